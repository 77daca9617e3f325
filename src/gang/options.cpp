// mx40gang's command line (the contract is in options.h).
#include "gang/options.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "mx40c/shell.h"

namespace gang {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Decimal digits only, no sign, within 64 bits.
bool decimal_number(const std::string& text, std::uint64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Hexadecimal digits as the controllers' addresses are typed, 1 to 8 of them.
bool hex_number(const std::string& text, std::uint32_t* value) {
    if (text.empty() || text.size() > 8) return false;
    *value = 0;
    for (char c : text) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                   : -1;
        if (digit < 0) return false;
        *value = *value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(at, start)) != std::string::npos; start = comma + 1)
        parts.push_back(text.substr(start, comma - start));
    parts.push_back(text.substr(start));
    return parts;
}

bool parse_rate(const std::string& text, std::uint16_t* rate, std::string* error) {
    const std::uint16_t value = baud_value(text.c_str());
    std::uint64_t digits = 0;
    if (!decimal_number(text, &digits) ||
        (value != 4800 && value != 9600 && value != 19200 && value != 38400)) {
        *error = "-S " + text + ": the rate is 4800, 9600, 19200 or 38400";
        return false;
    }
    *rate = value;
    return true;
}

bool parse_serial(const std::string& text, SerialPlan* plan, std::string* error) {
    const std::vector<std::string> parts = split(text, ',');
    const std::string form = "--serial " + text + ": ";
    if (parts.size() < 3 || parts.size() > 4) {
        *error = form + "give ADDR,SIZE,FIRST or ADDR,SIZE,FIRST,STEP";
        return false;
    }
    std::uint64_t size = 0;
    if (!hex_number(parts[0], &plan->address)) {
        *error = form + "ADDR is the buffer address in 1 to 8 hexadecimal digits";
        return false;
    }
    if (!decimal_number(parts[1], &size) || size < 1 || size > max_serial_size) {
        *error = form + "SIZE is 1 to " + std::to_string(max_serial_size) + " bytes, in decimal";
        return false;
    }
    plan->size = static_cast<unsigned>(size);
    if (!decimal_number(parts[2], &plan->first)) {
        *error = form + "FIRST is the first number, in decimal";
        return false;
    }
    plan->step = 1;
    if (parts.size() == 4 && (!decimal_number(parts[3], &plan->step) || plan->step == 0)) {
        *error = form + "STEP is 1 or more, in decimal";
        return false;
    }
    return true;
}

bool parse_seconds(const std::string& text, double* seconds) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *seconds = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(*seconds) && *seconds <= 86400;
}

// Every option that takes a value, and what it does with it.
using ValueOption = std::function<bool(GangOptions&, const std::string&, std::string*)>;

const std::map<std::string, ValueOption>& value_options() {
    static const std::map<std::string, ValueOption> options = {
        {"-S",
         [](GangOptions& o, const std::string& v, std::string* e) { return parse_rate(v, &o.rate, e); }},
        {"--units", [](GangOptions& o, const std::string& v,
                       std::string* e) { return read_units_file(v, &o.units, e); }},
        {"--logs",
         [](GangOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) *e = "--logs needs a folder";
             o.logs_dir = v;
             return !v.empty();
         }},
        {"--report",
         [](GangOptions& o, const std::string& v, std::string* e) {
             if (!ends_with(v, ".csv") && !ends_with(v, ".json")) {
                 *e = "--report " + v + ": the name ends in .csv or .json, which says the form";
                 return false;
             }
             o.report_file = v;
             o.report_form = ends_with(v, ".json") ? ReportForm::json : ReportForm::csv;
             return true;
         }},
        {"--serial",
         [](GangOptions& o, const std::string& v, std::string* e) {
             SerialPlan plan = o.serial.value_or(SerialPlan{});
             if (!parse_serial(v, &plan, e)) return false;
             o.serial = plan;
             return true;
         }},
        {"--serial-format",
         [](GangOptions& o, const std::string& v, std::string* e) {
             SerialPlan plan = o.serial.value_or(SerialPlan{});
             if (!parse_serial_format(v, &plan.format)) {
                 *e = "--serial-format " + v + ": the formats are le, be, bcd, ascii-hex and ascii-dec";
                 return false;
             }
             o.serial = plan;
             return true;
         }},
        {"--serial-state",
         [](GangOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) {
                 *e = "--serial-state needs a file";
                 return false;
             }
             SerialPlan plan = o.serial.value_or(SerialPlan{});
             plan.state_file = v;
             o.serial = plan;
             return true;
         }},
        {"--rounds",
         [](GangOptions& o, const std::string& v, std::string* e) {
             std::uint64_t n = 0;
             if (!decimal_number(v, &n) || n > 1000000) {
                 *e = "--rounds " + v + ": a number of rounds, 0 to go on until stopped";
                 return false;
             }
             o.rounds = static_cast<unsigned>(n);
             return true;
         }},
        {"--every",
         [](GangOptions& o, const std::string& v, std::string* e) {
             double seconds = 0;
             if (!parse_seconds(v, &seconds)) {
                 *e = "--every " + v + ": the pause between rounds in seconds (0 to 86400)";
                 return false;
             }
             o.every_seconds = seconds;
             return true;
         }},
    };
    return options;
}

const std::map<std::string, bool GangOptions::*>& flag_options() {
    static const std::map<std::string, bool GangOptions::*> flags = {
        {"--nec", &GangOptions::nec},     {"--trace", &GangOptions::trace},
        {"--json", &GangOptions::json},   {"--quiet", &GangOptions::quiet},
        {"--help", &GangOptions::help},   {"--version", &GangOptions::version},
        {"--ports", &GangOptions::ports},
    };
    return flags;
}

// The whole options' checks that no single option can make.
bool check_whole(GangOptions* options, bool job_given, std::string* error) {
    if (options->serial) {
        const SerialPlan& plan = *options->serial;
        if (plan.size == 0) {
            *error = "--serial-format and --serial-state need --serial ADDR,SIZE,FIRST[,STEP]";
            return false;
        }
        if (plan.state_file.empty()) {
            *error =
                "--serial needs --serial-state FILE, which keeps the next number so that none is given twice";
            return false;
        }
        std::vector<std::uint8_t> bytes;
        if (!serial_bytes(plan.first, plan.size, plan.format, &bytes, error)) return false;
    }
    if (options->json && options->quiet) {
        *error = "--json and --quiet do not go together: --json writes only events";
        return false;
    }
    if (options->every_seconds && options->rounds == 1) {
        *error = "--every needs --rounds N (more than 1, or 0 until stopped)";
        return false;
    }
    if (!job_given) {
        *error = "no job: give the commands after -- or a response file @JOB";
        return false;
    }
    return settle_units(&options->units, error);
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, GangOptions* options, std::string* error) {
    *options = GangOptions{};
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--help") {
            options->help = true;
            return true;
        }
        if (arg == "--version") {
            options->version = true;
            return true;
        }
        if (arg == "--ports") {
            options->ports = true;
            return true;
        }
    }
    bool job_given = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (arg.size() > 1 && arg[0] == '@') {
            if (!options->job_file.empty()) {
                *error =
                    arg + ": the job has one response file (" + "@" + options->job_file + " is the first)";
                return false;
            }
            options->job_file = arg.substr(1);
            job_given = true;
            continue;
        }
        if (arg.empty() || arg[0] != '-') {
            Unit unit;
            if (!parse_unit(arg, &unit, error)) return false;
            options->units.push_back(unit);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const std::size_t equals = arg.find('=');
            arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else if (arg.rfind("-S", 0) == 0 && arg.size() > 2) {
            name = "-S";
            value = arg.substr(2);
        }
        if (const auto flag = flag_options().find(name); flag != flag_options().end() && !value) {
            options->*(flag->second) = true;
            continue;
        }
        const auto option = value_options().find(name);
        if (option == value_options().end()) {
            *error = arg + ": unknown option (mx40gang --help lists them)";
            return false;
        }
        if (!value) {
            if (i + 1 >= args.size() || args[i + 1] == "--") {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (!option->second(*options, *value, error)) return false;
    }
    for (++i; i < args.size(); ++i) {
        const std::string& command = args[i];
        if (!command.empty() && (command[0] == '-' || command[0] == '@')) {
            *error = command + ": after -- come the job's commands only (options and @JOB stand before --)";
            return false;
        }
        options->commands.push_back(command);
        job_given = true;
    }
    return check_whole(options, job_given, error);
}

}  // namespace gang

// Units as written on the command line and in units files (the contract is in units.h).
#include "gang/units.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "line/line_net.h"
#include "mx40c/com_line.h"
#include "sim/options.h"

namespace gang {

namespace {

// Turns written units into a checked list, in two stages. Parsing splits off a label and tests the
// setting by its kind (simulator, network address or other), one unit at a time. Settling then
// needs the whole list: it names the unlabelled units and refuses labels or lines used twice. It
// must run after the last unit is added, since a unit added later would have neither check.
bool label_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool names_simulator(const std::string& setting) {
    return setting == "sim" || setting.rfind("sim:", 0) == 0;
}

// What the line would refuse at its open, found before any unit starts.
bool check_setting(const std::string& setting, std::string* error) {
    if (setting.empty()) {
        *error = "empty setting";
        return false;
    }
    if (names_simulator(setting)) {
        sim::Options options;
        std::string why;
        // The substring drops "sim:", so "sim:optime=0" hands "optime=0" to the simulator's own
        // parser; nothing is opened.
        if (sim::parse_options(setting.size() > 4 ? setting.substr(4) : "", options, &why)) return true;
        *error = why;
        return false;
    }
    if (host::names_network_line(setting)) {
        host::NetAddress address;
        return host::parse_net_address(setting, &address, error);
    }
    // Another setting is taken as it stands; a device that does not exist is not noticed here.
    return true;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool is_label(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!label_char(c)) return false;
    return true;
}

bool parse_unit(const std::string& text, Unit* unit, std::string* error) {
    *unit = Unit{};
    const std::size_t equals = text.find('=');
    // Only the first '=' can end a label, and only when what precedes it is one.
    // "bay1=sim:optime=0" splits after "bay1"; in "sim:optime=0" the text before '=' holds a ':',
    // so the whole is a setting.
    if (equals != std::string::npos && (equals == 0 || is_label(text.substr(0, equals)))) {
        if (equals == 0) {
            *error = "unit \"" + text + "\": empty label before '='";
            return false;
        }
        unit->label = text.substr(0, equals);
        unit->setting = text.substr(equals + 1);
        unit->labelled = true;
    } else {
        unit->setting = text;
    }
    std::string why;
    if (!check_setting(unit->setting, &why)) {
        *error = "unit \"" + text + "\": " + why;
        return false;
    }
    return true;
}

// Units are appended as they are read, so after a failure the list still holds those from the
// lines before the bad one.
bool read_units_file(const std::string& path, std::vector<Unit>* units, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // The cut comes before parsing, so a setting in a units file cannot contain '#'. Trimming
        // also removes the '\r' of a CRLF line end.
        const std::size_t comment = line.find('#');
        const std::string text = trimmed(comment == std::string::npos ? line : line.substr(0, comment));
        if (text.empty()) continue;
        Unit unit;
        std::string why;
        if (!parse_unit(text, &unit, &why)) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        units->push_back(unit);
    }
    // getline stops the loop at end of file and at a read error alike; bad() tells them apart, so
    // a partly read file is not taken for a whole one.
    if (file.bad()) {
        *error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool settle_units(std::vector<Unit>* units, std::string* error) {
    if (units->empty()) {
        *error = "no units: name at least one (UNIT... -- COMMAND... or --units FILE)";
        return false;
    }
    // Written labels are all collected before one is made up, so a generated label gives way to a
    // written one wherever it stands in the list.
    std::set<std::string> labels;
    for (const Unit& unit : *units) {
        if (unit.labelled && !labels.insert(unit.label).second) {
            *error = "label \"" + unit.label + "\" is given to two units";
            return false;
        }
    }
    for (Unit& unit : *units) {
        if (unit.labelled) continue;
        unit.label = unit.setting;
        // Three plain "sim" units become "sim", "sim#2" and "sim#3"; a number already taken is
        // passed over.
        for (int n = 2; labels.count(unit.label) != 0; ++n)
            unit.label = unit.setting + "#" + std::to_string(n);
        labels.insert(unit.label);
    }
    std::set<std::string> lines;
    for (const Unit& unit : *units) {
        if (names_simulator(unit.setting)) continue;  // each built-in unit is a unit of its own
        // Compares what com_line_path gives, not the settings as written, so two different
        // spellings can still count as one line.
        const std::string line = com_line_path(unit.setting);
        if (!lines.insert(line).second) {
            *error =
                "unit \"" + unit.label + "\": " + line + " is named twice (a line serves one job at a time)";
            return false;
        }
    }
    return true;
}

}  // namespace gang

// The job's check (the contract is in job.h). The controllers' own rules do the reading: the
// response file's line rules, the command table, the parameter splitter and the number fields.
#include "gang/job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/textfile.h"
#include "ibm/ibm_build.h"
#include "mx40c/build.h"
#include "mx40c/cmdproc.h"
#include "mx40c/command_table.h"
#include "mx40c/handler_kit.h"
#include "mx40c/shell.h"
#include "pc98/nec_build.h"

namespace gang {

namespace {

constexpr std::size_t command_line_chars = 129;  // before its line end
constexpr int file_line_chars = 538;             // one text read of the load

// The response file's command lines, read as the controllers read them.
bool response_lines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
    if (path.size() >= sizeof Respons_file) {
        *error = "@" + path + ": the name is too long";
        return false;
    }
    shell_reset();
    std::strcpy(Respons_file, path.c_str());
    char line[sizeof cmdline];
    for (;;) {
        const int r = gets_respons(line);
        if (r == 2) break;
        if (r == 1) {
            *error = "@" + path + ": cannot read: " + std::strerror(errno);
            shell_reset();
            return false;
        }
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines->push_back(text);
    }
    shell_reset();
    return true;
}

// The command's text from its letter on, as the dispatcher sees it.
const char* at_letter(const std::string& text) {
    const char* p = text.c_str();
    while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20) ++p;
    return p;
}

bool read_whole(const std::string& path, std::string* content, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file (every unit reads it, so it must be one)";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    content->clear();
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) *error = path + ": cannot read: " + std::strerror(errno);
    return !failed;
}

// The number of reads the text load makes of the file: its success line's count.
std::uint64_t text_reads(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    char line[file_line_chars + 2];
    std::uint64_t count = 0;
    while (host::text_read_line(file, line, file_line_chars) > 0 && std::ferror(file) == 0) ++count;
    std::fclose(file);
    return count;
}

bool check_load(const JobCommand& command, const char* text, JobLoad* load, std::string* error) {
    const std::string where = command.text + ": ";
    const char letter = upper(text[0]);
    if (letter != 'H' && letter != 'S' && letter != 'B') {
        *error = where + "the format letter after L is H, S or B";
        return false;
    }
    load->form = static_cast<TransferForm>(letter);
    const int pm = param_ck(text + 1);
    if (pm == 0 || pm > 2) {
        *error = where + "a load takes a file name and an offset at most";
        return false;
    }
    if (param_str[0][0] == '\0') {
        *error = where + "no file name";
        return false;
    }
    if (param_cut(0)) {
        *error = where + "the file name is longer than 79 characters";
        return false;
    }
    load->file = param_str[0];
    if (!number_param(param_str[1], offset_digits, 0, &load->offset)) {
        *error = where + "the offset is 1 to 8 hexadecimal digits";
        return false;
    }
    std::string why;
    if (!read_whole(load->file, &load->image, &why)) {
        *error = where + why;
        return false;
    }
    load->sum.size = load->image.size();
    load->sum.crc32 = crc32_update(0, load->image.data(), load->image.size());
    if (load->form == TransferForm::binary) {
        if (load->image.empty()) {
            *error = where + load->file + " is empty";
            return false;
        }
        if (load->offset >= load->image.size()) {
            *error = where + "the offset is not inside " + load->file + " (" +
                     std::to_string(load->image.size()) + " bytes)";
            return false;
        }
        load->total = load->image.size();
    } else {
        load->total = text_reads(load->file);
    }
    return true;
}

bool check_command(JobCommand* command, std::string* error) {
    if (command->text.size() > command_line_chars) {
        *error = command->text.substr(0, 20) + "...: longer than the 129 characters of a command line";
        return false;
    }
    const char* line = at_letter(command->text);
    const Command* entry = find_command(line);
    if (entry == nullptr) {
        *error = command->text + ": no such command";
        return false;
    }
    command->letters = entry->letters;
    if (command->letters == "!") {
        *error = command->text + ": starts a shell, which needs an operator";
        return false;
    }
    if (command->letters == "K") {
        *error = command->text + ": waits for a key, which a unit of a gang never gets";
        return false;
    }
    if (command->letters == "S") {
        *error = command->text + ": a save would have every unit write the one file";
        return false;
    }
    if (command->letters == "L") {
        JobLoad load;
        // Handed on as the dispatcher hands it: the text after the letter, with its line end.
        const std::string handed = std::string(line + 1) + "\n";
        if (!check_load(*command, handed.c_str(), &load, error)) return false;
        command->load = std::move(load);
    }
    return true;
}

}  // namespace

bool check_job(const std::vector<std::string>& commands, const std::string& job_file, bool nec, Job* job,
               std::string* error) {
    std::vector<std::string> lines = commands;
    if (!job_file.empty() && !response_lines(job_file, &lines, error)) return false;
    job->commands.clear();
    const BuildTable* before = Build;
    Build = nec ? &nec_ways : &ibm_ways;
    bool good = true;
    bool quit = false;
    for (const std::string& text : lines) {
        if (blank_line((text + "\n").c_str())) continue;  // passed over, as the controllers do
        JobCommand command{text, "", std::nullopt};
        if (quit) {
            *error = text + ": comes after Q and would never run";
            good = false;
            break;
        }
        if (!check_command(&command, error)) {
            good = false;
            break;
        }
        quit = command.letters == "Q";
        job->commands.push_back(std::move(command));
    }
    Build = before;
    for (auto& field : param_str) field[0] = '\0';
    if (!good) return false;
    if (!quit) job->commands.push_back(JobCommand{"Q", "Q", std::nullopt});
    if (job->commands.size() == 1) {
        *error = "the job has no command to run";
        return false;
    }
    return true;
}

}  // namespace gang

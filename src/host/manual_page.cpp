#include "host/manual_page.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#if !defined(MX40_BIN_DIR) || !defined(MX40_MAN_DIR) || !defined(MX40_MAN_FROM_BIN) || \
    !defined(MX40_BUILD_MAN_DIR)
#error \
    "MX40_BIN_DIR, MX40_MAN_DIR, MX40_MAN_FROM_BIN, MX40_BUILD_MAN_DIR: where the pages are, set by the build"
#endif

namespace host {
namespace {

// A path with its "." and ".." parts worked out and without a closing '/', so that two ways of
// writing one folder compare equal.
std::string normal(const std::filesystem::path& path) {
    std::filesystem::path p = path.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p.string();
}

// The folder of the running program, without symbolic links; empty when the system does not say.
std::string program_dir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return std::filesystem::path(path).parent_path().string();
}

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string manual_command(const std::string& name, const std::string& program_dir,
                           const ManualPlaces& places,
                           const std::function<bool(const std::string&)>& exists) {
    const std::string page = "man1/" + name + ".1";
    // A package installs its pages compressed (NAME.1.gz); man reads either.
    const auto page_in = [&](const std::string& dir) {
        for (const char* ending : {"", ".gz"}) {
            const std::string path = normal(dir + "/" + page + ending);
            if (exists(path)) return path;
        }
        return std::string();
    };
    if (!program_dir.empty()) {
        if (normal(program_dir) == normal(places.bin_dir) && !page_in(places.man_dir).empty())
            return "man " + name;
        const std::string beside = page_in(program_dir + "/" + places.man_from_bin);
        if (!beside.empty()) return "man -l " + beside;
    }
    if (!places.build_pages.empty()) {
        const std::string in_build = normal(places.build_pages + "/" + name + ".1");
        if (exists(in_build)) return "man -l " + in_build;
    }
    return "man " + name + " (its page was not found beside this program or in its source tree)";
}

std::string manual_command(const std::string& name) {
    const ManualPlaces places{MX40_BIN_DIR, MX40_MAN_DIR, MX40_MAN_FROM_BIN, MX40_BUILD_MAN_DIR};
    return manual_command(name, program_dir(), places, is_file);
}

}  // namespace host

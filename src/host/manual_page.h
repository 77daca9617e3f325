// Where a program's manual page is, for the last line of its --help: the controllers' and mx40sim's.
#pragma once

#include <functional>
#include <string>

namespace host {

// Where the build puts things, for finding the manual page of a program.
struct ManualPlaces {
    std::string bin_dir;       // the folder the install puts the programs in
    std::string man_dir;       // the folder of man1/ that the install puts the pages in
    std::string man_from_bin;  // man_dir relative to bin_dir ("../share/man")
    std::string build_pages;   // the pages of the build tree the program came from (its man/); empty: none
};

// The command that opens the manual page of program `name` from `program_dir`, the folder the running
// program is in (empty when it is not known). In order:
//   - the program is the installed one (in bin_dir) and its page is installed: "man NAME";
//   - the page lies where an install would put it beside the program's folder (an install under
//     another prefix, or a copy of one): "man -l PATH";
//   - the page is in the build tree (a program run from there): "man -l PATH";
//   - none of these: "man NAME", with a word that the page was not found.
// `exists` says whether a file is there.
std::string manual_command(const std::string& name, const std::string& program_dir,
                           const ManualPlaces& places, const std::function<bool(const std::string&)>& exists);

// The same for the running program, with this build's places and the file system: the bytes of a
// path, not a text of the program's.
std::string manual_command(const std::string& name);

}  // namespace host

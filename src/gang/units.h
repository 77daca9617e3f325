// The units of a gang run: which line each is and the label its rows, logs and report rows carry.
//
// A unit is written as a COM setting exactly as MXC_COM1 takes it (a device path, "PATH?pace",
// "tcp://HOST:PORT", "rfc2217://HOST:PORT", "sim" or "sim:OPTIONS"), optionally with a label in front:
// "LABEL=SETTING". A label is a word of letters, digits, '-' and '_'; so "sim:optime=0" is a setting
// alone (':' is in no label) and "bay1=sim:optime=0" is the label "bay1" with that setting.
//
// A unit without a label is labelled by its setting; the same setting twice (a second built-in "sim"
// is a unit of its own) gets "#2", "#3" after it. Checked before anything is opened: an empty setting,
// an empty label, simulator options the simulator refuses, a network address that is not well
// written, two units with one label, the same device or server twice (a line serves one job at a
// time). A units file holds one unit a line; '#' begins a comment, blanks around a unit are dropped,
// lines with nothing else are passed over.
#pragma once

#include <string>
#include <vector>

namespace gang {

struct Unit {
    std::string label;
    std::string setting;    // the value MXC_COM1 is given
    bool labelled = false;  // the label was written, not taken from the setting
};

// True when `text` is a label: one or more letters, digits, '-' and '_'.
bool is_label(const std::string& text);

// Reads one unit as written. False with *error naming the unit and what is wrong.
bool parse_unit(const std::string& text, Unit* unit, std::string* error);

// Appends the units of the file at `path`. False with *error ("FILE:LINE: ..." or "FILE: cannot
// open: CAUSE") at the first that cannot be read.
bool read_units_file(const std::string& path, std::vector<Unit>* units, std::string* error);

// Gives the unlabelled units their labels and checks the whole list (not empty, no label twice, no
// device or server twice). False with *error naming the first fault.
bool settle_units(std::vector<Unit>* units, std::string* error);

}  // namespace gang

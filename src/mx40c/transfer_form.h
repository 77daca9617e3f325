// What the upload (lfilec) and the download (chkfil) share besides their line buffer Hexbuf
// (lfilec.h): the form of a transfer, and the line that clears a text transfer's progress line.
#pragma once

// The form of the data of a load or a save. Its value is the letter that names it after L and S,
// in the command and in the request (LH, SB, ...).
enum class TransferForm : char {
    intel_hex = 'H',
    motorola_s = 'S',
    binary = 'B',
};

constexpr char form_letter(TransferForm form) {
    return static_cast<char>(form);
}

// Clears the progress line of a text transfer, or of a binary load: 28 blanks and CR.
inline constexpr const char* clearing_line = "                            \r";

// What the upload (lfilec) and the download (chkfil) share: the form of a transfer, their line
// buffer, and the line that clears a text transfer's progress line.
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

// The line buffer of the text transfers: 538 characters of a file line, its LF and the terminator on
// upload; a received record line of up to 540 characters with its line end on download.
inline char Hexbuf[540];

// Clears the progress line of a text transfer, or of a binary load: 28 blanks and CR.
inline constexpr const char* clearing_line = "                            \r";

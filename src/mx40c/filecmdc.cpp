// The file commands' handlers (their contract is in filecmdc.h), over the table of format letters;
// OpenFile closes the command's file on every way out.
#include "mx40c/filecmdc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/files.h"
#include "mx40c/chkfil.h"
#include "mx40c/critical_error.h"
#include "mx40c/file_probe.h"
#include "mx40c/handler_kit.h"
#include "mx40c/lfilec.h"
#include "mx40c/param_split.h"
#include "mx40c/results.h"
#include "mx40c/syscmdc.h"

namespace {

// What each format letter stands for.
struct FileForm {
    TransferForm form;
    const char* load_title;
    const char* save_title;
};

constexpr FileForm file_forms[] = {
    {TransferForm::intel_hex, "*Load Intel HEX file\n", "*Save Intel HEX file\n"},
    {TransferForm::motorola_s, "*Load Motorola S file\n", "*Save Motorola S file\n"},
    {TransferForm::binary, "*Load Binary file\n", "*Save Binary file\n"},
};

const FileForm* form_of(char letter) {
    for (const FileForm& form : file_forms)
        if (form_letter(form.form) == upper(letter)) return &form;
    return nullptr;
}

// A lead byte of a Shift-JIS double-byte character; its trail byte may be a letter a to z.
bool sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The file name as the parameter lines show it: a to z in capitals, every other byte as typed (the
// name is in the terminal's encoding already, and under Shift-JIS a trail byte is no letter).
void show_name(const char* label, const char* fname) {
    const bool sjis = host::output_encoding() == host::Encoding::cp932;
    char shown[80];
    std::size_t i = 0;
    for (; fname[i] != '\0' && i + 1 < sizeof shown; ++i) {
        shown[i] = upper(fname[i]);
        if (sjis && sjis_lead(static_cast<unsigned char>(fname[i])) && fname[i + 1] != '\0' &&
            i + 2 < sizeof shown) {
            ++i;
            shown[i] = fname[i];
        }
    }
    shown[i] = '\0';
    host::out_write(label);
    host::out_bytes(shown);
    host::out_write("\n");
}

// Closes the file of a command on every way out.
class OpenFile {
  public:
    explicit OpenFile(std::FILE* fp) : fp_(fp) {}
    ~OpenFile() {
        if (fp_ != nullptr) std::fclose(fp_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    std::FILE* get() const { return fp_; }
    // Closes it now; false when the system did not take the last of the data.
    bool close() {
        std::FILE* fp = fp_;
        fp_ = nullptr;
        if (std::fclose(fp) == 0) return true;
        host::file_failed(errno, host::FileOp::write);
        return false;
    }

  private:
    std::FILE* fp_;
};

// The file of a save, closed on every way out: one that was not committed leaves what was there
// before (host/files.h).
class SaveFile {
  public:
    explicit SaveFile(std::FILE* fp) : fp_(fp) {}
    ~SaveFile() {
        if (fp_ != nullptr) host::save_close(fp_);
    }
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    std::FILE* get() const { return fp_; }
    // Closes it now; false when the system did not take the last of the data.
    bool close() {
        std::FILE* fp = fp_;
        fp_ = nullptr;
        return host::save_close(fp);
    }

  private:
    std::FILE* fp_;
};

// One line on standard error before the error of a command that its file stopped: the name as
// typed, ": " and the cause.
void file_cause(const char* fname, const std::string& cause) {
    host::err_bytes(fname);
    host::err_write(": " + cause + "\n");
}

// A file that could not be opened (`doing`: "cannot open", "cannot create"), with the system's
// reason `err`. A failure that DOS raised as a critical error is shown by the shell in its own
// words instead.
void open_failed(const char* fname, const char* doing, int err) {
    if (Handerr_f == 1) return;
    std::string reason = std::strerror(err);
    if (err == ENXIO && std::strcmp(doing, "cannot create") == 0)
        reason = "a named pipe that no program reads";
    file_cause(fname, std::string(doing) + ": " + reason);
}

// True when the command's file name was longer than a field holds, after saying so on standard
// error: cut to the field it would name another file, so the command refuses it, and the error that
// follows ("File not found.", "Parameter Error.") does not tell the operator why.
bool name_too_long() {
    if (!param_cut(0)) return false;
    const std::size_t blanks = param_blanks(0);
    // The name itself may fit: the blanks before it count towards the field.
    if (blanks > 0 && param_word_size(0) <= 79) {
        host::err_write("The file name with the " + std::to_string(blanks) +
                        " blanks typed before it is longer than the 79 characters a field holds: leave the "
                        "blanks out.\n");
        return true;
    }
    host::err_write("The file name is longer than 79 characters: use a shorter name or a relative path.\n");
    return true;
}

}  // namespace

std::uint16_t load_cmd(const char* str) {
    const FileForm* form = form_of(str[0]);
    if (form == nullptr) return result::command_error;
    host::out_write(form->load_title);
    const int pm = param_ck(str + 1);
    if (pm == 0 || pm > 2) return result::parameter_count_error;
    if (param_str[0][0] == '\0' || name_too_long()) return result::file_not_found;
    char fname[80];
    std::strcpy(fname, param_str[0]);
    if (isfexist(fname) == 0) {
        open_failed(fname, "cannot open", errno);
        return result::file_not_found;
    }
    std::uint32_t offset = 0;
    if (!number_param(param_str[1], offset_digits, 0, &offset)) return result::parameter_error;
    OpenFile file(host::file_open_now(fname, "rb"));
    if (file.get() == nullptr) {
        open_failed(fname, "cannot open", errno);
        return result::file_not_found;
    }
    show_name("  file name = ", fname);
    host::out_printf("  offset    = %08lXH\n", static_cast<unsigned long>(offset));
    if (!confirmed_by(setparam_yn)) return result::quiet_end;
    std::strcpy(Load_name, fname);
    const std::uint16_t r = comu_load(form->form, file.get(), offset);
    Load_name[0] = '\0';
    if (Load_fault[0] != '\0') file_cause(fname, Load_fault);
    return r;
}

std::uint16_t save_cmd(const char* str) {
    const FileForm* form = form_of(str[0]);
    if (form == nullptr) return result::command_error;
    host::out_write(form->save_title);
    const bool binary = form->form == TransferForm::binary;
    const int pm = param_ck(str + 1);
    if (pm < 2 || pm > (binary ? 3 : 4)) return result::parameter_count_error;
    if (param_str[0][0] == '\0' || name_too_long()) return result::parameter_error;
    char fname[80];
    std::strcpy(fname, param_str[0]);
    if (at_prompt()) {
        if (isfexist(fname) == 1) {
            host::out_write("  Over write [");
            host::out_bytes(fname);
            host::out_write("] ? (Y/N)-->");
            if (yn_ck() != 1) return result::quiet_end;
        } else if (Handerr_f == 1) {
            return result::quiet_end;  // the probe met a critical error: the shell shows it
        }
    }
    std::uint32_t sadd = 0;
    std::uint32_t eadd = 0;
    std::uint32_t offset = 0;
    if (!number_param(param_str[1], address_digits, 0, &sadd)) return result::parameter_error;
    if (param_str[2][0] == '\0') return result::address_error;
    if (!number_param(param_str[2], address_digits, 0, &eadd)) return result::parameter_error;
    if (!binary && !number_param(param_str[3], offset_digits, 0, &offset)) return result::parameter_error;
    if (sadd > eadd) return result::address_error;
    show_name("  file name     = ", fname);
    host::out_printf("  start address = %05lXH\n", static_cast<unsigned long>(sadd));
    host::out_printf("  end address   = %05lXH\n", static_cast<unsigned long>(eadd));
    if (!binary) host::out_printf("  offset        = %08lXH\n", static_cast<unsigned long>(offset));
    if (!confirmed_by(setparam_yn)) return result::quiet_end;
    SaveFile file(host::save_open(fname));
    if (file.get() == nullptr) {
        open_failed(fname, "cannot create", errno);
        return result::file_not_found;
    }
    const std::uint16_t r = comu_save(form->form, file.get(), sadd, eadd, offset);
    if (!file.close() && r == result::quiet_end) return result::disk_full;
    return r;
}

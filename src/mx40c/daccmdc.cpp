// The device commands' handlers (their contract is in daccmdc.h), over two tables: the request and
// the heading of each device operation, and the mode letters A, O and E.
#include "mx40c/daccmdc.h"

#include "host/console.h"
#include "mx40c/comunic.h"
#include "mx40c/handler_kit.h"
#include "mx40c/param_split.h"
#include "mx40c/results.h"
#include "mx40c/strcmdc.h"
#include "mx40c/syscmdc.h"

namespace {

// The request and the heading of each device operation.
struct DeviceOperation {
    char letter;
    // Goes out directly before the start address: "WT" over 0 to 7FFF in mode 0 becomes
    // "WT0,7FFF,0".
    const char* request;
    const char* heading;
};

constexpr DeviceOperation device_operations[] = {
    {'W', "WT", "*Write device\n"},
    {'R', "RD", "*Read device\n"},
    {'P', "PG", "*Program device\n"},
    {'V', "CP", "*Compare device\n"},
};

// Compares the letter as it stands, without folding case, so the caller must pass upper case;
// nullptr becomes a command error in dac_cmd.
const DeviceOperation* operation_of(char letter) {
    for (const DeviceOperation& op : device_operations)
        if (op.letter == letter) return &op;
    return nullptr;
}

// The mode of a device operation, by the first letter of its field.
struct OperationMode {
    char letter;
    const char* word;
    std::uint8_t code;
};

// ALL has to stay the first entry, since mode_of returns entry 0 for an empty field.
constexpr OperationMode operation_modes[] = {{'A', "ALL", 0}, {'O', "ODD", 1}, {'E', "EVEN", 2}};

// Only the first letter counts, so "e", "EVEN" and "EX" all give EVEN; nullptr means a letter
// outside the table.
const OperationMode* mode_of(const char* field) {
    if (field[0] == '\0') return &operation_modes[0];
    const char letter = upper(field[0]);
    for (const OperationMode& mode : operation_modes)
        if (mode.letter == letter) return &mode;
    return nullptr;
}

// Fields 1 and 2 as a start address (default 0) and an end address (default the device's highest).
bool range_params(std::uint32_t* start, std::uint32_t* end) {
    // Works on the fields that param_ck has split, so that call must come first. Only the form of
    // each address is judged here; order and upper limit are left to the callers.
    return address_param(param_str[0], 0, start) && address_param(param_str[1], Dac_abs_eadd, end);
}

void show_range(std::uint32_t start, std::uint32_t end) {
    host::out_printf("  start address = %05lXH\n", static_cast<unsigned long>(start));
    host::out_printf("  end address   = %05lXH\n", static_cast<unsigned long>(end));
}

const char* kind_text() {
    if (D_type2 == device_kind::eprom) return " EPROM";
    if (D_type2 == device_kind::eeprom) return " EEPROM";
    return " FLASH MEMORY";
}

// The question for an erase that has no range to show; it is passed to confirmed_by in place of
// setparam_yn.
int ask_ok() {
    host::out_write("  OK? (Y/N)-->");
    return yn_ck();
}

}  // namespace

std::uint16_t tcmd(const char* str) {
    host::out_write("*Device select\n");
    if (param_ck(str) > 1) return result::parameter_count_error;
    const char* code = param_str[0];
    if (code[0] != '\0') {
        if (ishex(code, 2) == 0) return result::parameter_error;
        const std::uint8_t value = str2bytedata(code, 2);
        // The selection changes only after the unit has accepted the code: on a refusal comu_ts
        // leaves Dac_abs_eadd alone, and the return below skips dcode_f and Device_code.
        const std::uint16_t r = comu_ts(value, &Dac_abs_eadd);
        if (r != 0) return r;
        dcode_f = 1;
        Device_code = value;
    }
    // Reached without a code too, where T just shows the present selection.
    if (dcode_f != 1) return result::no_device;
    read_status();  // the rest of the device state, afresh; a failure here leaves it as it was
    // The size comes from the highest address: 7FFFh / 1024 is 31, plus 1 gives 32K.
    host::out_printf("OK: code = %X  %luK%s%s\n", unsigned{Device_code},
                     static_cast<unsigned long>(Dac_abs_eadd / 1024 + 1), D_type == 0 ? "BYTE" : "WORD",
                     kind_text());
    return result::quiet_end;
}

std::uint16_t bcmd(const char* str) {
    host::out_write("*Blank check\n");
    if (dcode_f == 0) return result::no_device;
    if (param_ck(str) > 2) return result::parameter_count_error;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!range_params(&start, &end)) return result::address_error;
    show_wait();
    // D_type tells comu_bl whether the data field of a blank error has two or four characters. The
    // cast loses nothing, as the status read keeps only the low 8 bits.
    return comu_bl(start, end, &msg_address, &msg_ddata, static_cast<std::uint8_t>(D_type));
}

std::uint16_t dac_cmd(const char* str, char cmd) {
    if (dcode_f == 0) return result::no_device;
    const DeviceOperation* op = operation_of(cmd);
    if (op == nullptr) return result::command_error;
    host::out_write(op->heading);
    if (param_ck(str) > 3) return result::parameter_count_error;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!range_params(&start, &end)) return result::address_error;
    const OperationMode* mode = mode_of(param_str[2]);
    if (mode == nullptr) return result::parameter_error;
    // Start needs no limit of its own, being held at or below end. With a highest address of
    // 7FFFh, "0,8000" is refused here, but "0,8000,X" has already failed on its mode.
    if (start > end || end > Dac_abs_eadd) return result::address_error;
    show_range(start, end);
    host::out_printf("  mode          = %s\n", mode->word);
    if (!confirmed_by(setparam_yn)) return result::quiet_end;
    show_wait();
    // On a blank, write or verify error the msg_ variables receive the failing address and data,
    // while msg_sum is written only on success.
    const std::uint16_t r = comu_dac(op->request, start, end, mode->code, static_cast<std::uint8_t>(D_type),
                                     &msg_address, &msg_bdata, &msg_ddata, &msg_sum);
    if (r != 0) return r;
    host::out_printf("OK: SUM = %04XH\n", unsigned{msg_sum});
    return result::quiet_end;
}

std::uint16_t ecmd(const char* str) {
    host::out_write("*Erase device\n");
    if (dcode_f == 0) return result::no_device;
    if (D_type2 == device_kind::eprom) return result::not_erasable;
    const int fields = param_ck(str);
    // Only kind 20h refuses every field. Another FLASH kind may carry up to two, which are not
    // read.
    if (fields > 2 || (D_type2 == device_kind::flash && fields > 0)) return result::parameter_count_error;
    std::uint32_t start = 0;
    // These defaults matter only to the call at the end; for a kind other than EEPROM comu_er
    // sends a bare "ER" and ignores both addresses.
    std::uint32_t end = Dac_abs_eadd;
    if (D_type2 == device_kind::eeprom) {
        if (!range_params(&start, &end)) return result::address_error;
        if (start > end) return result::address_error;
        show_range(start, end);
        if (!confirmed_by(setparam_yn)) return result::quiet_end;
    } else if (!confirmed_by(ask_ok)) {
        return result::quiet_end;
    }
    show_wait();
    return comu_er(start, end, static_cast<std::uint8_t>(D_type2));
}

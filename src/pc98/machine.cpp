// The PC-9801's serial port, timer and clock-series bits over a host serial line and a setting.
#include "pc98/machine.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "mx40c/com_line.h"

namespace {

constexpr int builtin_com = 1;  // the machine's one built-in port is COM1

constexpr std::uint8_t work_byte_clock_8mhz = 0x80;  // bit 7 of 0000:0501: the 8 MHz series

constexpr std::uint32_t clock_8mhz_series = 1996800;
constexpr std::uint32_t clock_other_series = 2457600;
constexpr std::uint32_t usart_factor = 16;  // the mode byte's clock x16

// How counter 2 takes its count, as the read/write bits of its last control word chose.
enum class CountAccess { low_only, high_only, low_then_high };

struct Machine {
    ComName name;  // what names the port (MXC_COM1 and its value), once it is opened
    std::string error;
    CountAccess access = CountAccess::low_then_high;
    bool high_next = false;  // low_then_high: the low byte has come, the high byte is next
    std::uint8_t low = 0;
    long count = -1;
    std::unique_ptr<host::Line> line;  // last, so that it goes first

    ~Machine() {
        if (line) line->stop();
    }
};

Machine machine;

bool clock_is_8mhz_series() {
    const char* clock = std::getenv("MXC_PC98_CLOCK");
    return clock != nullptr && std::strcmp(clock, "8") == 0;
}

// Counter 2 has its count: the USART, and so the line, runs at the rate it gives.
bool load_count(unsigned count) {
    machine.count = count;
    const std::uint32_t base =
        (clock_is_8mhz_series() ? clock_8mhz_series : clock_other_series) / usart_factor;
    const std::uint32_t divisor = count == 0 ? 0x10000 : count;
    if (base % divisor != 0) {
        std::string why = "counter 2 count ";
        why += std::to_string(divisor);
        why += " gives no whole bit rate";
        machine.error = machine.name.error_text(why);
        return false;
    }
    if (!machine.line) return true;
    if (machine.line->set_rate(base / divisor)) return true;
    machine.error = machine.name.error_text(machine.line->last_error());
    return false;
}

// A control word of the timer; only those that select counter 2 (bits 7-6 = 10) count here.
void timer_control(std::uint8_t value) {
    if ((value >> 6) != 2) return;
    switch ((value >> 4) & 3) {
        case 0:
            return;  // latching the counter for a read changes nothing
        case 1:
            machine.access = CountAccess::low_only;
            break;
        case 2:
            machine.access = CountAccess::high_only;
            break;
        default:
            machine.access = CountAccess::low_then_high;
            break;
    }
    machine.high_next = false;
}

bool counter2_write(std::uint8_t value) {
    switch (machine.access) {
        case CountAccess::low_only:
            return load_count(value);
        case CountAccess::high_only:
            return load_count(static_cast<unsigned>(value) << 8);
        case CountAccess::low_then_high:
            break;
    }
    if (!machine.high_next) {
        machine.low = value;
        machine.high_next = true;
        return true;
    }
    machine.high_next = false;
    return load_count(machine.low | (static_cast<unsigned>(value) << 8));
}

}  // namespace

namespace {

void use_port(ComLine port) {
    usart_close();
    machine.name = std::move(port.name);
    machine.line = std::move(port.line);
}

}  // namespace

bool usart_open() {
    if (machine.line) return true;
    ComLine port = open_com(builtin_com, &machine.error);
    if (!port.line) return false;
    use_port(std::move(port));
    return true;
}

void usart_use_line(std::unique_ptr<host::Line> line, const std::string& device) {
    use_port(ComLine{std::move(line), {com_setting(builtin_com), device}});
}

host::Line* usart_line() {
    return machine.line.get();
}

const ComName& usart_name() {
    return machine.name;
}

void usart_close() {
    if (!machine.line) return;
    machine.line->stop();
    machine.line.reset();
}

bool port_out(std::uint16_t port, std::uint8_t value) {
    if (port == port_timer_control) {
        timer_control(value);
        return true;
    }
    if (port == port_timer_counter2) return counter2_write(value);
    return true;
}

std::uint8_t port_in(std::uint16_t port) {
    if (port == port_system_b) return clock_is_8mhz_series() ? port_b_clock_8mhz : 0;
    return 0xFF;
}

std::uint8_t memory_byte(std::uint16_t segment, std::uint16_t offset) {
    if (segment == 0 && offset == 0x0501) return clock_is_8mhz_series() ? work_byte_clock_8mhz : 0;
    return 0;
}

long timer2_count() {
    return machine.count;
}

const std::string& machine_error() {
    return machine.error;
}

void machine_reset() {
    usart_close();
    machine.name.value.clear();
    machine.error.clear();
    machine.access = CountAccess::low_then_high;
    machine.high_next = false;
    machine.low = 0;
    machine.count = -1;
}

#include "line/port_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>

namespace host {

namespace {

namespace fs = std::filesystem;

std::string Sysfs_tty_dir;  // empty: the machine's own

// A device's parents are looked at up to here: deeper than any real tree of buses.
constexpr int max_parents = 16;

// "ttyUSB10" sorts after "ttyUSB9": compare the letters, then the number at the end (by its digits,
// so that no length of number can overflow).
bool natural_less(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        const std::size_t digits = s.find_last_not_of("0123456789") + 1;
        const std::size_t significant = std::min(s.find_first_not_of('0', digits), s.size());
        const std::string number = s.substr(significant);
        return std::make_tuple(s.substr(0, digits), number.size(), number, s);
    };
    return split(a) < split(b);
}

// A sysfs attribute without its line end, or empty when it cannot be read.
std::string attribute(const fs::path& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The last part of where a sysfs link points ("ftdi_sio" for .../drivers/ftdi_sio), or empty.
std::string link_name(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// The driver of the device at `device`. The serial core of newer kernels puts devices of its own
// ("serial-base", with the drivers "port" and "ctrl") between a UART and its controller; the
// controller's driver (serial8250, or serial for a PnP port) is the one that says what it is.
std::string driver_of(fs::path device) {
    for (int i = 0; i < max_parents && link_name(device / "subsystem") == "serial-base"; ++i)
        device = device.parent_path();
    return link_name(device / "driver");
}

// The USB device that `device` hangs from: the first parent with a vendor id.
void read_usb(fs::path device, SerialPort& port) {
    for (int i = 0; i < max_parents && device.has_relative_path() && device.filename() != "devices"; ++i) {
        std::error_code ec;
        if (fs::exists(device / "idVendor", ec)) {
            port.usb_id = attribute(device / "idVendor") + ":" + attribute(device / "idProduct");
            port.maker = attribute(device / "manufacturer");
            port.product = attribute(device / "product");
            port.serial = attribute(device / "serial");
            return;
        }
        device = device.parent_path();
    }
}

// A UART's I/O port and interrupt; a port that sysfs gives as 0 (memory-mapped, or none) is left out.
void read_io(const fs::path& entry, SerialPort& port) {
    const std::string io = attribute(entry / "port");
    if (io.empty() || std::strtoul(io.c_str(), nullptr, 0) == 0) return;
    port.io = io;
    port.irq = attribute(entry / "irq");
}

// The names in dev/`folder` that point at dev/`name`, as /dev/`folder`/NAME, sorted. udev makes them
// relative ("../../ttyUSB0"); a link that names /dev/ttyUSB0 itself counts too.
std::vector<std::string> links_to(const fs::path& dev, const char* folder, const std::string& name) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dev / folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        if (link_ec) continue;
        const fs::path resolved =
            target.is_absolute() ? target : (it->path().parent_path() / target).lexically_normal();
        if (resolved == dev / name || resolved == fs::path("/dev") / name)
            names.push_back("/dev/" + std::string(folder) + "/" + it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool is_console(const PortPlaces& places, const std::string& name) {
    std::istringstream active(attribute(places.tty_class / "console" / "active"));
    for (std::string console; active >> console;)
        if (console == name) return true;
    return false;
}

// The port `name` of tty_class, or false when it is none: no device behind it, or an 8250 slot
// without a UART.
bool read_port(const PortPlaces& places, const std::string& name, SerialPort& port) {
    const fs::path entry = places.tty_class / name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(entry / "device", ec))) return false;
    if (attribute(entry / "type") == "0") return false;
    port.name = name;
    const fs::path device = fs::canonical(entry / "device", ec);
    if (!ec) {
        port.driver = driver_of(device);
        read_usb(device, port);
    }
    read_io(entry, port);
    if (!places.dev.empty()) {
        port.links = links_to(places.dev, "serial/by-id", name);
        const std::vector<std::string> by_path = links_to(places.dev, "serial/by-path", name);
        port.links.insert(port.links.end(), by_path.begin(), by_path.end());
    }
    port.console = is_console(places, name);
    return true;
}

bool needs_quotes(const std::string& value) {
    return value.empty() || std::any_of(value.begin(), value.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte <= ' ' || byte >= 0x7F || c == '"' || c == '\\';
           });
}

std::string quoted(const std::string& value) {
    std::string text = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte < ' ' || byte >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

void add_field(std::string& line, const char* key, const std::string& value, bool always_quoted = false) {
    if (value.empty()) return;
    line += ' ';
    line += key;
    line += '=';
    line += always_quoted || needs_quotes(value) ? quoted(value) : value;
}

}  // namespace

void set_sysfs_tty_dir_for_test(const std::string& dir) {
    Sysfs_tty_dir = dir;
}

fs::path sysfs_tty_class_dir() {
    return Sysfs_tty_dir.empty() ? fs::path("/sys/class/tty") : fs::path(Sysfs_tty_dir);
}

std::vector<SerialPort> list_serial_ports(const PortPlaces& places) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(places.tty_class, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), natural_less);
    std::vector<SerialPort> ports;
    for (const std::string& name : names) {
        SerialPort port;
        if (read_port(places, name, port)) ports.push_back(std::move(port));
    }
    return ports;
}

std::string port_line(const SerialPort& port) {
    std::string line = "/dev/" + port.name;
    add_field(line, "driver", port.driver);
    add_field(line, "io", port.io);
    add_field(line, "irq", port.irq);
    add_field(line, "usb", port.usb_id);
    add_field(line, "maker", port.maker, true);
    add_field(line, "product", port.product, true);
    add_field(line, "serial", port.serial, true);
    for (const std::string& link : port.links)
        add_field(line, link.rfind("/dev/serial/by-id/", 0) == 0 ? "by-id" : "by-path", link);
    if (port.console) line += " console";
    return line;
}

PortPlaces port_places() {
    if (!Sysfs_tty_dir.empty()) return {Sysfs_tty_dir, {}};
    const char* root = std::getenv("MX40_PORTS_ROOT");
    if (root != nullptr && *root != '\0') return {fs::path(root) / "sys/class/tty", fs::path(root) / "dev"};
    return {"/sys/class/tty", "/dev"};
}

std::string ports_listing() {
    const std::vector<SerialPort> ports = list_serial_ports(port_places());
    if (ports.empty()) return "no serial ports here\n";
    std::string text;
    for (const SerialPort& port : ports) text += port_line(port) + "\n";
    return text;
}

std::vector<std::string> serial_ports_here() {
    std::vector<std::string> paths;
    for (const SerialPort& port : list_serial_ports(port_places())) paths.push_back("/dev/" + port.name);
    return paths;
}

}  // namespace host

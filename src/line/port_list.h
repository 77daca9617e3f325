// The serial ports of this machine and what the kernel (sysfs) and udev (the /dev/serial links) know
// of each: what --ports prints and what the error for a port that does not open lists.
//
//   list_serial_ports   every port under the given places, in natural order
//   port_line           one port as its line of the listing
//   port_places         where this program looks (the machine's own, or a test's tree)
//   ports_listing       the whole listing as --ports prints it
//
// A port is an entry of /sys/class/tty with a device behind it (consoles, virtual terminals and
// pseudo-terminals have none), except the slots that the 8250 driver makes for every possible UART:
// those whose sysfs "type" is 0 (PORT_UNKNOWN) have no chip behind them. The type is read from sysfs
// rather than with TIOCGSERIAL because that would open the device, which needs the dialout group
// and can wait on a port's carrier.
//
// Nothing here fails: what cannot be read is left out of the line (a folder that is missing, such as
// /dev/serial/by-id on a machine without USB adapters, gives no names).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host {

struct PortPlaces {
    std::filesystem::path tty_class;  // /sys/class/tty
    std::filesystem::path dev;        // /dev, for the serial/by-id and serial/by-path links; empty: none
};

struct SerialPort {
    std::string name;                    // "ttyUSB0": the device is /dev/ttyUSB0
    std::string driver;                  // "ftdi_sio", "serial8250", "cdc_acm"; empty when sysfs does not say
    std::string io;                      // a UART's I/O port as sysfs writes it, "0x3F8"; empty for none
    std::string irq;                     // its interrupt, "4"; empty with no I/O port
    std::string usb_id;                  // "0403:6001", vendor and product; empty when not on USB
    std::string maker, product, serial;  // the USB device's own strings, as it reports them
    std::vector<std::string> links;      // "/dev/serial/by-id/...", then by-path names, each sorted
    bool console = false;                // the kernel's console (tty_class/console/active lists it)
};

// The ports under `places`, ttyS2 before ttyS10.
std::vector<SerialPort> list_serial_ports(const PortPlaces& places);

// "/dev/ttyUSB0 driver=ftdi_sio usb=0403:6001 maker="FTDI" product="FT232R USB UART"
// serial="A50285BI" by-id=/dev/serial/by-id/... by-path=/dev/serial/by-path/...", without a line end.
// The path comes first, then the fields that are known, each as key=value, in the order of
// SerialPort, one by-id= or by-path= for each name; last the word "console" for the kernel's console.
// The USB strings are always in double quotes; any value that holds a blank, a quote, a backslash or a
// byte outside printable ASCII is quoted, with \" \\ and \xHH inside.
std::string port_line(const SerialPort& port);

// This machine's places: /sys/class/tty and /dev. MX40_PORTS_ROOT=DIR, for tests only, makes them
// DIR/sys/class/tty and DIR/dev; set_sysfs_tty_dir_for_test makes the first one its folder and
// leaves out the /dev links.
PortPlaces port_places();

// Every port's line, each ended, or "no serial ports here\n".
std::string ports_listing();

// The serial ports of this machine, as /dev paths in natural order (ttyS2 before ttyS10).
std::vector<std::string> serial_ports_here();

// Where serial_ports_here, the port lister and system_console_of (line_tty.h) look instead of
// /sys/class/tty (tests); empty for the real one. While it is set the lister finds no /dev/serial
// names.
void set_sysfs_tty_dir_for_test(const std::string& dir);

// The machine's /sys/class/tty, or the folder of set_sysfs_tty_dir_for_test: where the system
// console is looked up (MX40_PORTS_ROOT does not move it).
std::filesystem::path sysfs_tty_class_dir();

}  // namespace host

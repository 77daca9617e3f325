// The port lister over made-up machines laid out as the kernel and udev lay out a real one: which
// ttys count as serial ports, what is told of each, and the line each one gets.
#include "line/port_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/fake_machine.h"

namespace {

using testing_host::FakeMachine;

const char* const kUsbDevice = "pci0000:00/0000:00:14.0/usb1/1-2";
const char* const kById = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const char* const kByPath = "pci-0000:00:14.0-usb-0:2:1.0-port0";

// A PC with its COM1 (the console) and an empty 8250 slot, a memory-mapped UART, an FTDI adapter, a
// modem-style adapter, and the ttys that are no serial ports: a pseudo-terminal's, ptmx, a console's.
void add_the_usual_machine(FakeMachine& m) {
    m.add_uart("ttyS0", "serial8250", "serial8250", true, "4", "0x3F8", "4");
    m.add_uart("ttyS1", "serial8250", "serial8250", true, "0", "0x2F8", "3");
    m.add_uart("ttyS4", "fe215040.serial", "dw-apb-uart", false, "15", "0x0", "29");
    m.add_usb("ttyUSB0", kUsbDevice, {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, "ftdi_sio");
    m.add_usb("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-3",
              {"2341", "0043", "Arduino (www.arduino.cc)", "", ""}, "cdc_acm", false);
    m.add_virtual("ptmx");
    m.add_virtual("ttyp0");
    m.add_virtual("tty0");
    m.set_consoles("tty0 ttyS0");
}

std::string listing(const std::vector<host::SerialPort>& ports) {
    std::string text;
    for (const host::SerialPort& port : ports) text += host::port_line(port) + "\n";
    return text;
}

const std::string kOthers[] = {
    "/dev/ttyACM0 driver=cdc_acm usb=2341:0043 maker=\"Arduino (www.arduino.cc)\"\n",
    "/dev/ttyS0 driver=serial8250 io=0x3F8 irq=4 console\n",
    "/dev/ttyS4 driver=dw-apb-uart\n",
};
const std::string kAdapter =
    "/dev/ttyUSB0 driver=ftdi_sio usb=0403:6001 maker=\"FTDI\" product=\"FT232R USB UART\" "
    "serial=\"A50285BI\"";

TEST(PortList, EachPortOnALineWithWhatIsKnownOfIt) {
    struct Case {
        const char* what;
        bool by_id, by_path;
        std::string adapter;
    };
    const Case cases[] = {
        {"both udev folders", true, true,
         kAdapter + " by-id=/dev/serial/by-id/" + kById + " by-path=/dev/serial/by-path/" + kByPath + "\n"},
        {"no by-id folder", false, true, kAdapter + " by-path=/dev/serial/by-path/" + kByPath + "\n"},
        {"no /dev/serial at all", false, false, kAdapter + "\n"},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        add_the_usual_machine(m);
        if (c.by_id) m.add_dev_link("serial/by-id", kById, "../../ttyUSB0");
        if (c.by_path) m.add_dev_link("serial/by-path", kByPath, "../../ttyUSB0");
        EXPECT_EQ(listing(host::list_serial_ports(m.places())),
                  kOthers[0] + kOthers[1] + kOthers[2] + c.adapter)
            << c.what;
    }
}

// Every name that leads to the port is told, by-id before by-path and each sorted, and only those.
TEST(PortList, TheUdevNamesOfAPortAreTheOnesThatLeadToIt) {
    FakeMachine m;
    m.add_usb("ttyUSB0", kUsbDevice, {"0403", "6001", "", "", ""}, "ftdi_sio");
    m.add_usb("ttyUSB1", "pci0000:00/0000:00:14.0/usb1/1-4", {"067b", "2303", "", "", ""}, "pl2303");
    m.add_dev_link("serial/by-path", "pci-0000:00:14.0-usbv2-0:2:1.0-port0", "../../ttyUSB0");
    m.add_dev_link("serial/by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");
    m.add_dev_link("serial/by-id", "usb-FTDI-if00-port0", "/dev/ttyUSB0");  // written whole
    m.add_dev_link("serial/by-id", "usb-Prolific-if00-port0", "../../ttyUSB1");
    m.add_dev_link("serial/by-id", "usb-ttyUSB10", "../../ttyUSB10");  // a name that only begins alike
    EXPECT_EQ(listing(host::list_serial_ports(m.places())),
              "/dev/ttyUSB0 driver=ftdi_sio usb=0403:6001 by-id=/dev/serial/by-id/usb-FTDI-if00-port0 "
              "by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 "
              "by-path=/dev/serial/by-path/pci-0000:00:14.0-usbv2-0:2:1.0-port0\n"
              "/dev/ttyUSB1 driver=pl2303 usb=067b:2303 by-id=/dev/serial/by-id/usb-Prolific-if00-port0\n");
}

// ttyUSB10 after ttyUSB2, whatever the length of the number, and the 8250 slots without a chip left
// out, however many there are.
TEST(PortList, NaturalOrderWithoutEmptySlots) {
    FakeMachine m;
    for (int i = 0; i < 32; ++i)
        m.add_uart("ttyS" + std::to_string(i), "serial8250", "serial8250", true,
                   i == 2 || i == 10 ? "4" : "0", "0x0", "0");
    m.add_usb("ttyUSB10", "pci0000:00/0000:00:14.0/usb1/1-5", {}, "ch341");
    m.add_usb("ttyUSB2", "pci0000:00/0000:00:14.0/usb1/1-6", {}, "ch341");
    m.add_usb("ttyUSB123456789012345678901234567890", "pci0000:00/0000:00:14.0/usb1/1-7", {}, "ch341");
    std::vector<std::string> names;
    for (const host::SerialPort& port : host::list_serial_ports(m.places())) names.push_back(port.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyS2", "ttyS10", "ttyUSB2", "ttyUSB10",
                                               "ttyUSB123456789012345678901234567890"}));
}

// What a device says of itself goes out so that the line stays one line of plain words.
TEST(PortLine, QuotesWhatWouldBreakTheLine) {
    struct Case {
        const char* what;
        void (*fill)(host::SerialPort&);
        std::string line;
    };
    const Case cases[] = {
        {"only the path", [](host::SerialPort&) {}, "/dev/ttyUSB0"},
        {"quotes and backslashes", [](host::SerialPort& p) { p.product = "USB \"Serial\" \\ cable"; },
         "/dev/ttyUSB0 product=\"USB \\\"Serial\\\" \\\\ cable\""},
        {"bytes outside printable ASCII",
         [](host::SerialPort& p) {
             p.maker = "M\xC3\xBCller\tGmbH";
             p.serial = std::string("A\0B\x7F", 4);
         },
         "/dev/ttyUSB0 maker=\"M\\xC3\\xBCller\\x09GmbH\" serial=\"A\\x00B\\x7F\""},
        {"a name with a blank", [](host::SerialPort& p) { p.links = {"/dev/serial/by-id/usb-a b"}; },
         "/dev/ttyUSB0 by-id=\"/dev/serial/by-id/usb-a b\""},
    };
    for (const Case& c : cases) {
        host::SerialPort port;
        port.name = "ttyUSB0";
        c.fill(port);
        EXPECT_EQ(host::port_line(port), c.line) << c.what;
    }
}

// The programs' listing reads the tree that MX40_PORTS_ROOT names; one without ports says so.
TEST(PortsListing, ReadsTheTreeThatItsTestSettingNames) {
    FakeMachine with_ports, without_ports;
    add_the_usual_machine(with_ports);
    with_ports.add_dev_link("serial/by-id", kById, "../../ttyUSB0");
    without_ports.add_virtual("ttyp0");
    without_ports.add_virtual("ptmx");
    struct Case {
        std::string root;
        std::string text;
    };
    const Case cases[] = {
        {with_ports.root().string(),
         kOthers[0] + kOthers[1] + kOthers[2] + kAdapter + " by-id=/dev/serial/by-id/" + kById + "\n"},
        {without_ports.root().string(), "no serial ports here\n"},
        {(without_ports.root() / "nonexistent").string(), "no serial ports here\n"},
    };
    for (const Case& c : cases) {
        ::setenv("MX40_PORTS_ROOT", c.root.c_str(), 1);
        EXPECT_EQ(host::ports_listing(), c.text) << c.root;
    }
    ::unsetenv("MX40_PORTS_ROOT");
}

}  // namespace

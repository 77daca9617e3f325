// A made-up machine for the port lister: /sys as the kernel lays it out (class/tty links into
// /sys/devices, each tty's "device" link to its parent, drivers and subsystems as links into /sys/bus)
// and the /dev/serial links that udev makes, all under a folder of the test's own. The programs read
// it with MX40_PORTS_ROOT=root(); unit tests hand places() to the lister.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "line/port_list.h"

namespace testing_host {

class FakeMachine {
  public:
    FakeMachine() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mx40portsXXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
        std::filesystem::create_directories(root_ / "sys/class/tty");
    }
    ~FakeMachine() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    const std::filesystem::path& root() const { return root_; }
    host::PortPlaces places() const { return {root_ / "sys/class/tty", root_ / "dev"}; }

    struct Usb {
        std::string vendor, product_id, maker, product, serial;  // an empty string: no such file
    };
    // A USB serial adapter: the USB device at devices/`usb_device` (as "pci0000:00/0000:00:14.0/usb1/1-2")
    // with its ids and strings, its interface 1.0, and under that the tty `name` of the usb-serial
    // `driver` (a cdc_acm port hangs from the interface itself: `serial_device` false).
    void add_usb(const std::string& name, const std::string& usb_device, const Usb& usb,
                 const std::string& driver, bool serial_device = true) {
        const std::filesystem::path device = devices() / usb_device;
        attribute(device, "idVendor", usb.vendor);
        attribute(device, "idProduct", usb.product_id);
        attribute(device, "manufacturer", usb.maker);
        attribute(device, "product", usb.product);
        attribute(device, "serial", usb.serial);
        const std::filesystem::path interface = device / (device.filename().string() + ":1.0");
        std::filesystem::create_directories(interface);
        link(interface / "driver", sys() / "bus/usb/drivers" / driver);
        std::filesystem::path parent = interface;
        if (serial_device) {
            parent = interface / name;
            std::filesystem::create_directories(parent);
            link(parent / "driver", sys() / "bus/usb-serial/drivers" / driver);
        }
        add_tty(name, parent);
    }

    // A UART of the platform `driver` (serial8250) at devices/platform/`controller`: with `serial_base`,
    // as newer kernels lay it out (a serial-base controller and port device between the two); `type`
    // as sysfs gives it (0: an empty slot), `io` its I/O port ("0x3F8", or "0x0"), `irq`.
    void add_uart(const std::string& name, const std::string& controller, const std::string& driver,
                  bool serial_base, const std::string& type, const std::string& io, const std::string& irq) {
        const std::filesystem::path platform = devices() / "platform" / controller;
        std::filesystem::create_directories(platform);
        if (!std::filesystem::exists(platform / "driver"))
            link(platform / "driver", sys() / "bus/platform/drivers" / driver);
        std::filesystem::path parent = platform;
        if (serial_base) {
            parent =
                platform / (controller + ":" + name.substr(4)) / (controller + ":" + name.substr(4) + ".0");
            for (const auto& [dir, base_driver] :
                 {std::pair{parent.parent_path(), "ctrl"}, std::pair{parent, "port"}}) {
                std::filesystem::create_directories(dir);
                link(dir / "subsystem", sys() / "bus/serial-base");
                link(dir / "driver", sys() / "bus/serial-base/drivers" / base_driver);
            }
        }
        const std::filesystem::path tty = add_tty(name, parent);
        attribute(tty, "type", type);
        attribute(tty, "port", io);
        attribute(tty, "irq", irq);
    }

    // A tty with nothing behind it (a pseudo-terminal's, a virtual console's): no device link.
    void add_virtual(const std::string& name) {
        const std::filesystem::path tty = devices() / "virtual/tty" / name;
        std::filesystem::create_directories(tty);
        link(sys() / "class/tty" / name, tty);
    }

    // A udev name: dev/`folder`/`name` pointing at `target` as written ("../../ttyUSB0").
    void add_dev_link(const std::string& folder, const std::string& name, const std::string& target) {
        std::filesystem::create_directories(root_ / "dev" / folder);
        std::filesystem::create_symlink(target, root_ / "dev" / folder / name);
    }

    void set_consoles(const std::string& active) {
        add_virtual("console");
        attribute(devices() / "virtual/tty/console", "active", active);
    }

  private:
    std::filesystem::path sys() const { return root_ / "sys"; }
    std::filesystem::path devices() const { return root_ / "sys/devices"; }

    // A symbolic link at `at` to `to`, relative as the kernel makes them.
    static void link(const std::filesystem::path& at, const std::filesystem::path& to) {
        std::filesystem::create_directories(to);
        std::filesystem::create_directory_symlink(std::filesystem::relative(to, at.parent_path()), at);
    }

    static void attribute(const std::filesystem::path& dir, const char* name, const std::string& value) {
        if (value.empty()) return;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name) << value << "\n";
    }

    // The class device `name` under `parent`, with its device link, and its entry in class/tty.
    std::filesystem::path add_tty(const std::string& name, const std::filesystem::path& parent) {
        const std::filesystem::path tty = parent / "tty" / name;
        std::filesystem::create_directories(tty);
        link(tty / "device", parent);
        link(sys() / "class/tty" / name, tty);
        return tty;
    }

    std::filesystem::path root_;
};

}  // namespace testing_host

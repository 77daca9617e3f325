// A made-up /sys/class/tty for the tests of the serial lines: entries with or without a device link,
// an 8250 UART type, a device number, and the list of consoles. Installed for the object's lifetime.
#pragma once

#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "line/port_list.h"

namespace testing_lines {

class FakeSysfs {
  public:
    FakeSysfs()
        : root_(std::filesystem::temp_directory_path() / ("lines-sysfs-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        host::set_sysfs_tty_dir_for_test(root_.string());
    }
    ~FakeSysfs() {
        host::set_sysfs_tty_dir_for_test("");
        std::filesystem::remove_all(root_);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    // An entry `name`; `device`: with a device link (a real port); `type`: its 8250 UART type.
    void add(const std::string& name, bool device, const char* type = nullptr) {
        std::filesystem::create_directories(root_ / name);
        if (device)
            std::filesystem::create_directory_symlink("../../devices/" + name, root_ / name / "device");
        if (type) std::ofstream(root_ / name / "type") << type << "\n";
    }
    // The entry `name` stands for the character device `rdev`.
    void add_device_number(const std::string& name, dev_t rdev) {
        std::filesystem::create_directories(root_ / name);
        std::ofstream(root_ / name / "dev") << major(rdev) << ":" << minor(rdev) << "\n";
    }
    // What console/active lists, as the kernel writes it ("tty0 ttyS0").
    void set_consoles(const std::string& active) {
        std::filesystem::create_directories(root_ / "console");
        std::ofstream(root_ / "console" / "active") << active << "\n";
    }

  private:
    std::filesystem::path root_;
};

}  // namespace testing_lines

// A fixture for the transfers and the file commands: the driver under test on a scripted unit
// (scripted_unit.h), the recording console, the scripted keyboard and the test clock, whose every
// pause lets the unit hand over what is due. The critical-error hook is installed as the program
// installs it, and the files a test makes are closed and removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver_under_test.h"
#include "host/files.h"
#include "mx40c/build.h"
#include "mx40c/cmdproc.h"
#include "mx40c/msgs.h"
#include "mx40c/shell.h"
#include "scripted_unit.h"
#include "support/host_doubles.h"

namespace transfer_test {

// The cursor switches of the program under test, as the terminal gets them.
inline std::string cursor_off() {
    return driver.table.cursor_in_transfers ? "\033[?25l" : "";
}
inline std::string cursor_on() {
    return driver.table.cursor_in_transfers ? "\033[?25h" : "";
}

inline const std::string upload_clearing(28, ' ');

class TransferFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        unit = std::make_shared<ScriptedUnit>();
        ASSERT_TRUE(attach_driver(std::make_unique<ScriptedLine>(unit)));
        shell_reset();
        Build = &driver.table;
        Mode = 1;
        host::set_critical_handler(handler);
        clock.on_sleep([this](std::uint64_t now) {
            unit->tick();
            if (after_tick) after_tick(now);
        });
        char pattern[] = "/tmp/mx40xferXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        clock.on_sleep(nullptr);
        for (std::FILE* f : files_) std::fclose(f);
        detach_driver();
        host::set_critical_handler(nullptr);
        Build = nullptr;
        msgs_reset();
        shell_reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A file of the test's folder holding `bytes`; its path.
    std::string make_file(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The same, open for reading from its start (closed by the fixture).
    std::FILE* input(const std::string& bytes) {
        return keep(std::fopen(make_file("in", bytes).c_str(), "rb"));
    }
    // A new file of the test's folder, open for writing (closed by the fixture), and what it holds.
    std::FILE* output() { return keep(std::fopen((dir + "/out").c_str(), "wb")); }
    std::string output_bytes() {
        for (std::FILE* f : files_) std::fflush(f);
        return contents(dir + "/out");
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::FILE* keep(std::FILE* f) {
        if (f != nullptr) files_.push_back(f);
        return f;
    }

    testing_host::HostDoubles host;
    testing_host::RecordingConsole& console = host.console;
    testing_host::ScriptedKeyboard& keyboard = host.keyboard;
    testing_host::FakeClock& clock = host.clock;
    std::shared_ptr<ScriptedUnit> unit;
    std::string dir;
    // Runs after the unit's turn at every pause, with the time.
    std::function<void(std::uint64_t)> after_tick;

  private:
    std::vector<std::FILE*> files_;
};

}  // namespace transfer_test

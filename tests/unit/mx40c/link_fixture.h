// A fixture for the link requests and the commands above them: the IBM PC driver on a scripted line
// (fake_line.h), with the recording console, the scripted keyboard and the test clock, and every
// piece of link state back at its start.
//
// Things can be made to happen at a moment of virtual time (`at`): a key typed, bytes arriving. The
// peer answers each request line with the next scripted reply; `answer_escape` makes it answer the
// cancel byte as well.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fake_line.h"
#include "ibm/ibm_build.h"
#include "ibm/int14.h"
#include "mx40c/comunic.h"
#include "support/host_doubles.h"

namespace link_test {

class LinkFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        int14_reset();
        link_state_reset();
        Build = &ibm_build;
        auto [peer, line] = fake::make_line();
        peer_ = peer;
        ASSERT_TRUE(rs_attach_line(std::move(line)));
        clock.on_sleep([this](std::uint64_t now) { run_due(now); });
    }
    void TearDown() override {
        clock.on_sleep(nullptr);
        int14_reset();
        link_state_reset();
        Build = nullptr;
    }

    void answer(std::initializer_list<std::string> replies) { peer_->replies.assign(replies); }
    std::vector<std::string> requests() const { return peer_->requests; }
    std::string sent() const { return peer_->sent; }

    // Runs `action` at the first pause that reaches `ms` of virtual time.
    void at(std::uint64_t ms, std::function<void()> action) { timeline_.push_back({ms, std::move(action)}); }
    // The unit answers each ESC it receives with `reply` (line end included).
    void answer_escape(std::string reply) { escape_reply_ = std::move(reply); }

    testing_host::HostDoubles host;
    testing_host::RecordingConsole& console = host.console;
    testing_host::ScriptedKeyboard& keyboard = host.keyboard;
    testing_host::FakeClock& clock = host.clock;
    std::shared_ptr<fake::Peer> peer_;

  private:
    struct Event {
        std::uint64_t ms;
        std::function<void()> action;
    };

    void run_due(std::uint64_t now) {
        // By index: an action may schedule another.
        for (std::size_t i = 0; i < timeline_.size(); ++i) {
            if (timeline_[i].action && now >= timeline_[i].ms) {
                auto action = std::move(timeline_[i].action);
                timeline_[i].action = nullptr;
                action();
            }
        }
        if (escape_reply_.empty()) return;
        const std::string& sent = peer_->sent;
        if (escape_scan_ > sent.size()) escape_scan_ = 0;  // the test cleared the record
        for (; escape_scan_ < sent.size(); ++escape_scan_)
            if (sent[escape_scan_] == '\x1b') peer_->deliver(escape_reply_);
    }

    std::vector<Event> timeline_;
    std::string escape_reply_;
    std::size_t escape_scan_ = 0;  // how far peer_->sent has been looked at
};

}  // namespace link_test

// A unit on a scripted line, for the transfer tests: it answers the load and save requests, takes
// the records or bytes of an upload, streams a scripted download while RTS is on, and answers ESC,
// the way the unit does, but on the test's own thread and in virtual time.
//
// Everything the controller sends is recorded, also after the unit has spoken in the middle of an
// upload: a unit that refused a stream ignores the rest of it until the line is quiet, and what
// came meanwhile is still the controller's data. A reply is handed to the driver's receive routine
// either at once, inside the send that provoked it (a fast unit and link), or at the controller's
// next pause (tick, called from the test clock), which is when a unit that takes a moment to settle
// would have it there. A download is handed over `burst` bytes a pause, and only while RTS is on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line/line.h"

namespace transfer_test {

class ScriptedUnit {
  public:
    // ---- the script
    std::string ready = "01\r\n";        // the answer to a load request
    std::string final_reply = "00\r\n";  // after the end record, or the announced count of bytes
    bool prompt_final = false;           // the final reply comes with the last line or byte
    // Said at once after the n-th data line (text) or byte (binary) of an upload. The unit then takes
    // nothing more of that upload: what still comes, up to an ESC or the controller's next pause, it
    // records in lines or bytes as the upload's and does not act on.
    std::map<std::size_t, std::string> speak_after;
    std::string escape_answer = "34\r\n";  // to every ESC; empty: silent
    std::string download;                  // what a save request gets
    std::size_t burst = 64;                // download bytes handed over per pause
    // Called after each data line or byte of an upload with its number (to type a key, say).
    std::function<void(std::size_t)> on_data;
    // Called for every ESC the unit takes as a cancel, before it answers.
    std::function<void()> on_escape;

    // ---- the line
    bool cts = true;
    long fail_after = -1;  // the line fails every byte from this many bytes sent on
    long fail_bytes = -1;  // ... only this many (a line that drops out for a moment); -1: every one

    // ---- what the controller did
    std::string sent;  // every byte
    std::size_t spoke_at =
        std::string::npos;           // how much of sent had gone when the unit last spoke mid-upload
    std::vector<std::string> lines;  // data lines of text uploads, as received (LF included)
    std::string bytes;               // data bytes of binary uploads, those after the unit spoke too
    std::vector<std::string> requests;
    int escapes = 0;
    bool rts = false;
    std::vector<bool> rts_log;

    // Hands bytes to the controller at once.
    void deliver(std::string_view text) {
        for (unsigned char c : text) receive_(c);
    }

    // The controller pauses: replies and download bytes due now are handed over.
    void tick() {
        if (escape_pending_) cancel();
        if (phase_ == Phase::refused) end_refusal();  // the line was quiet: the next byte is a request
        if (phase_ == Phase::text && !line_.empty()) end_line();  // a last line without a line end
        if (!due_.empty()) {
            std::string due = std::move(due_);
            due_.clear();
            deliver(due);
        }
        if (rts && !outbox_.empty()) {
            const std::string part = outbox_.substr(0, burst);
            outbox_.erase(0, part.size());
            deliver(part);
        }
    }

    std::size_t download_left() const { return outbox_.size(); }

    // ---- called by the line
    void attach(host::Line::Receiver receive) { receive_ = std::move(receive); }
    void set_rts(bool on) {
        rts = on;
        rts_log.push_back(on);
    }
    bool write(std::uint8_t byte) {
        if (fail_after >= 0 && static_cast<long>(sent.size()) >= fail_after) {
            if (fail_bytes < 0) return false;
            if (failed_ < fail_bytes) {
                ++failed_;
                return false;
            }
        }
        sent += static_cast<char>(byte);
        take(byte);
        return true;
    }

  private:
    // refused: the unit has spoken in the middle of an upload and ignores the rest of it.
    enum class Phase { idle, text, binary, refused };

    void take(std::uint8_t byte) {
        constexpr std::uint8_t esc = 0x1B;
        if (phase_ == Phase::refused) {
            if (byte == esc) return cancel();
            return refused_data(byte);
        }
        if (phase_ == Phase::binary) {
            // ESC in a binary upload is data unless the controller then falls silent.
            if (escape_pending_) data_byte(esc);  // the byte after it shows it was data
            if (phase_ != Phase::binary) return;
            if (byte == esc && bytes.size() + 1 < count_) {
                escape_pending_ = true;
                return;
            }
            data_byte(byte);
            return;
        }
        if (byte == esc) return cancel();
        line_ += static_cast<char>(byte);
        if (byte == '\n') end_line();
    }

    void end_line() {
        std::string line = std::move(line_);
        line_.clear();
        if (phase_ == Phase::idle) return request(line);
        lines.push_back(line);
        if (spoke(lines.size())) return;
        const bool end = line.rfind(":00000001", 0) == 0 || line.rfind("S7", 0) == 0 ||
                         line.rfind("S8", 0) == 0 || line.rfind("S9", 0) == 0;
        if (end) finish();
    }

    void data_byte(std::uint8_t byte) {
        escape_pending_ = false;
        bytes += static_cast<char>(byte);
        if (spoke(bytes.size())) return;
        if (bytes.size() == count_) finish();
    }

    // A scripted word after data item n: true when the unit said it (and so stopped taking data).
    bool spoke(std::size_t n) {
        if (on_data) on_data(n);
        auto it = speak_after.find(n);
        if (it == speak_after.end()) return false;
        refused_binary_ = phase_ == Phase::binary;
        phase_ = Phase::refused;
        spoke_at = sent.size();
        deliver(it->second);
        return true;
    }

    // A byte the controller sent after the unit's word: recorded as its form records data.
    void refused_data(std::uint8_t byte) {
        if (refused_binary_) {
            bytes += static_cast<char>(byte);
            return;
        }
        line_ += static_cast<char>(byte);
        if (byte == '\n') {
            lines.push_back(std::move(line_));
            line_.clear();
        }
    }

    void end_refusal() {
        if (!line_.empty()) lines.push_back(std::move(line_));
        line_.clear();
        phase_ = Phase::idle;
    }

    void finish() {
        phase_ = Phase::idle;
        if (prompt_final) {
            deliver(final_reply);
        } else {
            due_ += final_reply;
        }
    }

    void request(const std::string& line) {
        requests.push_back(line);
        const std::string word = line.substr(0, 2);
        if (word == "LH" || word == "LS" || word == "LB") {
            if (ready == "01\r\n") phase_ = word == "LB" ? Phase::binary : Phase::text;
            if (word == "LB") count_ = std::stoul(line.substr(2));
            deliver(ready);
        } else if (word == "SH" || word == "SS" || word == "SB") {
            outbox_ = download;
        }
    }

    void cancel() {
        ++escapes;
        if (on_escape) on_escape();
        escape_pending_ = false;
        phase_ = Phase::idle;
        outbox_.clear();
        due_.clear();
        line_.clear();
        deliver(escape_answer);
    }

    host::Line::Receiver receive_;
    long failed_ = 0;  // bytes failed of fail_bytes
    Phase phase_ = Phase::idle;
    std::string line_;
    std::size_t count_ = 0;
    bool escape_pending_ = false;
    bool refused_binary_ = false;  // the upload the unit spoke in was binary
    std::string due_;
    std::string outbox_;
};

class ScriptedLine final : public host::Line {
  public:
    explicit ScriptedLine(std::shared_ptr<ScriptedUnit> unit) : unit_(std::move(unit)) {}
    bool set_rate(std::uint32_t) override { return true; }
    void set_dtr(bool) override {}
    void set_rts(bool on) override { unit_->set_rts(on); }
    bool cts() override { return unit_->cts; }
    bool tx_ready() override { return true; }
    bool write_byte(std::uint8_t byte) override { return unit_->write(byte); }
    void start(Receiver receive) override { unit_->attach(std::move(receive)); }
    void stop() override {}
    std::string last_error() const override { return "scripted line"; }

  private:
    std::shared_ptr<ScriptedUnit> unit_;
};

}  // namespace transfer_test

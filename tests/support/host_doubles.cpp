/*
 * Stands in for the host layer's console, keyboard and clock during tests, and restores
 * environment variables. The console and the keyboard each guard their state with one mutex and
 * answer queries with copies, so a test may look while another thread is still writing. The clock
 * counts in atomics and locks only its hook. Hooks are copied under the lock and called after it
 * is released, so they can call back into the same double. The guards register a double with the
 * host layer and withdraw it before the double is destroyed.
 */
#include "support/host_doubles.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace testing_host {

// ---- RecordingConsole

void RecordingConsole::append(Chunk::Kind kind, std::string_view bytes) {
    // Takes the mutex itself, so a caller must not already hold it: std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    // Consecutive writes to one stream make one chunk, so chunks show the interleaving only.
    if (!chunks_.empty() && chunks_.back().kind == kind) {
        chunks_.back().bytes.append(bytes);
    } else {
        chunks_.push_back({kind, std::string(bytes)});
    }
}

void RecordingConsole::write(host::Stream stream, std::string_view bytes) {
    // An empty write would otherwise start a chunk of its own and split two writes to another
    // stream that belong together.
    if (bytes.empty()) return;
    switch (stream) {
        case host::Stream::out:
            append(Chunk::out, bytes);
            break;
        case host::Stream::err:
            append(Chunk::err, bytes);
            break;
        case host::Stream::console:
            append(Chunk::console, bytes);
            break;
    }
}

void RecordingConsole::flush_out() {
    // Asked before locking, so the mutex is not held across the call into the host layer.
    const bool command_mode = host::term_in_command_mode();
    std::lock_guard lock(mutex_);
    ++flushes_;
    flush_modes_.push_back(command_mode);
}

bool RecordingConsole::read_line(char* buf, int size) {
    std::string line;
    {
        std::lock_guard lock(mutex_);
        if (size <= 0) return false;
        // A buffer of one byte has room for the terminator only: the call succeeds with an empty
        // string, takes nothing from the script and is not counted in lines_read_. With the script
        // used up it fails whatever the size, and only this marks the input as exhausted.
        if (input_.empty() || size == 1) {
            exhausted_ = exhausted_ || input_.empty();
            if (input_.empty()) return false;
            buf[0] = '\0';
            return true;
        }
        // One byte is kept back for the terminator. With "abcdef\n" and size 4, take is 3 and the
        // calls give "abc", "def" and "\n"; with "ab\ncd\n" and size 10, take starts at 6 and the
        // newline at index 2 cuts it to 3.
        std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(size - 1), input_.size());
        std::size_t nl = input_.find('\n');
        if (nl != std::string::npos && nl + 1 < take) take = nl + 1;
        line = input_.substr(0, take);
        input_.erase(0, take);
        ++lines_read_;
    }
    std::memcpy(buf, line.data(), line.size());
    buf[line.size()] = '\0';
    // Echoed only after the block above has released the mutex, since append locks it again.
    append(Chunk::input, line);
    return true;
}

void RecordingConsole::add_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    input_.append(line);
    input_.push_back('\n');
}

void RecordingConsole::add_input(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    input_.append(bytes);
}

namespace {
// Works on the chunks in place, so the caller holds the mutex for the whole call.
std::string join(const std::vector<RecordingConsole::Chunk>& chunks,
                 std::function<bool(RecordingConsole::Chunk::Kind)> keep) {
    std::string all;
    for (const auto& c : chunks)
        if (keep(c.kind)) all += c.bytes;
    return all;
}
}  // namespace

std::string RecordingConsole::out() const {
    std::lock_guard lock(mutex_);
    return join(chunks_, [](Chunk::Kind k) { return k == Chunk::out; });
}

std::string RecordingConsole::err() const {
    std::lock_guard lock(mutex_);
    return join(chunks_, [](Chunk::Kind k) { return k == Chunk::err; });
}

std::string RecordingConsole::console() const {
    std::lock_guard lock(mutex_);
    return join(chunks_, [](Chunk::Kind k) { return k == Chunk::console; });
}

std::string RecordingConsole::transcript() const {
    std::lock_guard lock(mutex_);
    return join(chunks_, [](Chunk::Kind k) { return k != Chunk::input; });
}

std::string RecordingConsole::screen() const {
    std::lock_guard lock(mutex_);
    return join(chunks_, [](Chunk::Kind) { return true; });
}

std::vector<RecordingConsole::Chunk> RecordingConsole::chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
}

int RecordingConsole::flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

std::vector<bool> RecordingConsole::flush_modes() const {
    std::lock_guard lock(mutex_);
    return flush_modes_;
}

int RecordingConsole::lines_read() const {
    std::lock_guard lock(mutex_);
    return lines_read_;
}

bool RecordingConsole::input_exhausted() const {
    std::lock_guard lock(mutex_);
    return exhausted_;
}

// The count of lines read and the exhausted flag stay too, so they cover the whole life of the
// object.
void RecordingConsole::clear() {
    std::lock_guard lock(mutex_);
    chunks_.clear();
    flushes_ = 0;
    flush_modes_.clear();
}

// ---- ScriptedKeyboard

bool ScriptedKeyboard::key_waiting() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (!present_) return false;
        if (!keys_.empty()) return true;
        hook = on_empty_;
    }
    // Called unlocked because the hook may push a key, which locks the mutex; the queue is then
    // looked at again, so a key pushed here counts as waiting at once.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    return !keys_.empty();
}

int ScriptedKeyboard::key_read() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // An absent keyboard counts as an empty read but does not run the hook.
        if (!present_) {
            ++empty_reads_;
            return -1;
        }
        if (keys_.empty()) hook = on_empty_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (keys_.empty()) {
        ++empty_reads_;
        return -1;
    }
    int code = keys_.front();
    keys_.pop_front();
    ++keys_read_;
    return code;
}

bool ScriptedKeyboard::present() {
    std::lock_guard lock(mutex_);
    return present_;
}

void ScriptedKeyboard::mode_changed(bool command_mode) {
    std::lock_guard lock(mutex_);
    command_mode_ = command_mode;
    mode_log_.push_back(command_mode);
}

void ScriptedKeyboard::push(int code) {
    std::lock_guard lock(mutex_);
    keys_.push_back(code);
}

void ScriptedKeyboard::push_keys(std::initializer_list<int> codes) {
    std::lock_guard lock(mutex_);
    keys_.insert(keys_.end(), codes.begin(), codes.end());
}

void ScriptedKeyboard::push_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    // Without the cast, a byte above 7Fh would turn negative where char is signed: FFh would
    // become -1, the same as the answer for no key.
    for (char c : text) keys_.push_back(static_cast<unsigned char>(c));
}

void ScriptedKeyboard::set_present(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
}

void ScriptedKeyboard::on_empty(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_empty_ = std::move(hook);
}

std::size_t ScriptedKeyboard::pending() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

int ScriptedKeyboard::empty_reads() const {
    std::lock_guard lock(mutex_);
    return empty_reads_;
}

int ScriptedKeyboard::keys_read() const {
    std::lock_guard lock(mutex_);
    return keys_read_;
}

bool ScriptedKeyboard::command_mode() const {
    std::lock_guard lock(mutex_);
    return command_mode_;
}

std::vector<bool> ScriptedKeyboard::mode_log() const {
    std::lock_guard lock(mutex_);
    return mode_log_;
}

// ---- FakeClock

std::uint64_t FakeClock::now_ms() {
    return now_.load();
}

void FakeClock::sleep_ms(unsigned ms) {
    // fetch_add gives the time before the pause, so adding ms yields this pause's own end: from
    // 1000, a pause of 50 hands the hook 1050, even if another thread moves the clock meanwhile.
    std::uint64_t now = now_.fetch_add(ms) + ms;
    slept_.fetch_add(ms);
    sleeps_.fetch_add(1);
    if (yield_.load()) std::this_thread::yield();
    std::function<void(std::uint64_t)> hook;
    {
        std::lock_guard lock(hook_mutex_);
        hook = on_sleep_;
    }
    if (hook) hook(now);
}

// Moves the time without counting as a pause: the sleep totals stay as they are and the hook is
// not called.
void FakeClock::advance(std::uint64_t ms) {
    now_.fetch_add(ms);
}
void FakeClock::set_now(std::uint64_t ms) {
    now_.store(ms);
}
std::uint64_t FakeClock::slept_ms() const {
    return slept_.load();
}
int FakeClock::sleeps() const {
    return sleeps_.load();
}

void FakeClock::on_sleep(std::function<void(std::uint64_t)> hook) {
    std::lock_guard lock(hook_mutex_);
    on_sleep_ = std::move(hook);
}

void FakeClock::set_yield(bool yield) {
    yield_.store(yield);
}

// ---- guards

ConsoleGuard::ConsoleGuard() : saved_encoding(host::output_encoding()) {
    host::set_console_backend(&console);
}
ConsoleGuard::~ConsoleGuard() {
    // Withdrawn in the destructor's body, while the console member still exists; members are
    // destroyed only afterwards.
    host::set_console_backend(nullptr);
    host::set_output_encoding(saved_encoding);
}

KeyboardGuard::KeyboardGuard() {
    host::set_keyboard_backend(&keyboard);
}
KeyboardGuard::~KeyboardGuard() {
    host::set_keyboard_backend(nullptr);
}

ClockGuard::ClockGuard(std::uint64_t start_ms) : clock(start_ms) {
    host::set_clock_backend(&clock);
}
ClockGuard::~ClockGuard() {
    host::set_clock_backend(nullptr);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied into a string at once, because changing the environment can invalidate the pointer
    // getenv returned. A variable that was unset leaves old_ without a value, which keeps it
    // distinct from one set to empty text.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace testing_host

/*
 * Encodes the unit's state as one checksummed byte string, decodes it again, and moves it to and
 * from a directory guarded by a lock file. At a start open_state_dir takes the lock, then
 * load_state reads a bounded number of bytes and passes them to decode, which touches the caller's
 * state only after every check has passed. save_state goes the other way, through encode, a
 * temporary file and a rename. It takes no lock itself, so exclusion rests on the caller still
 * holding the StateLock.
 */
#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace sim {
namespace {

// decode demands these bytes exactly, so changing them makes every existing file "not a state
// file".
constexpr std::string_view magic = "MX40SIM STATE 1\n";
constexpr const char* file_name = "mx40sim.state";
constexpr const char* lock_name = "mx40sim.lock";

// The common reflected CRC-32, for which the text "123456789" gives CBF43926. The table is built
// on the first call. Iterating as unsigned char keeps bytes above 7F from being sign-extended into
// the index.
std::uint32_t crc32(const std::string& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Least significant byte first whatever the host's byte order: 0x00012345 becomes 45 23 01 00.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// Reads the file's fields in order; any shortfall marks it damaged.
struct Reader {
    // A view, so the string behind it must outlive the Reader.
    std::string_view data;
    std::size_t pos = 0;

    bool take(std::size_t n, std::string_view& out) {
        // pos never passes the end, so this subtraction cannot wrap, whereas pos + n might for a
        // huge n.
        if (data.size() - pos < n) return false;
        out = data.substr(pos, n);
        pos += n;
        return true;
    }
    bool u8(std::uint8_t& v) {
        std::string_view s;
        if (!take(1, s)) return false;
        v = static_cast<std::uint8_t>(s[0]);
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::string_view s;
        if (!take(4, s)) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[i]);
        return true;
    }
};

// The order written here is the order decode reads: magic, selected code, buffer start, buffer
// type, buffer size, buffer, device count, devices, checksum. Change both together, and
// largest_state with them.
std::string encode(const UnitState& state) {
    std::string out(magic);
    // Code 0 stands for no selection, so no device with that code could be restored as selected.
    out += static_cast<char>(state.selected != nullptr ? state.selected->code : 0);
    put32(out, state.buffer_start);
    out += static_cast<char>(state.buffer_type);
    put32(out, buffer_size);
    out.append(reinterpret_cast<const char*>(state.buffer.data()), state.buffer.size());
    std::string devices;
    int count = 0;
    for (const auto& [code, cells] : state.contents) {
        // The keys of `contents` must be codes that find_device knows, since the result is used at
        // once.
        const DeviceType* device = find_device(code);
        bool blank = true;
        for (std::uint16_t c : cells) blank = blank && c == device->blank();
        // A device whose cells are all blank is left out, so after a load it is absent from
        // `contents` instead of present and blank.
        if (blank) continue;
        ++count;
        devices += static_cast<char>(code);
        put32(devices, static_cast<std::uint32_t>(cells.size()));
        for (std::uint16_t c : cells) {
            devices += static_cast<char>(c);
            // Wide devices take two bytes a cell, low byte first; for the others only the low byte
            // is kept.
            if (device->wide) devices += static_cast<char>(c >> 8);
        }
    }
    // The count precedes the devices but is known only after the blank ones are skipped, hence the
    // separate string. It has one byte, so at most 255 devices.
    out += static_cast<char>(count);
    out += devices;
    put32(out, crc32(out));
    return out;
}

// The size of the largest state encode() writes: every device of the catalogue written.
std::size_t largest_state() {
    // The terms follow encode's fields, the last 4 being the checksum. If this fell behind encode,
    // load_state would refuse a valid large state.
    std::size_t size = magic.size() + 1 + 4 + 1 + 4 + buffer_size + 1 + 4;
    for (const DeviceType& device : catalogue())
        size += 1 + 4 + std::size_t{device.cells()} * (device.wide ? 2 : 1);
    return size;
}

// The reason the file is damaged, or empty when `state` was filled.
std::string decode(const std::string& data, UnitState& state) {
    // The length test comes first because the lines below subtract 4 from the size.
    if (data.size() < magic.size() + 4 || data.compare(0, magic.size(), magic) != 0)
        return "not a state file";
    Reader check{data, data.size() - 4};
    std::uint32_t sum = 0;
    check.u32(sum);
    if (crc32(data.substr(0, data.size() - 4)) != sum) return "checksum does not match";

    // The view ends before the checksum, so no field can be read out of it.
    Reader r{std::string_view(data).substr(0, data.size() - 4), magic.size()};
    UnitState s;
    std::uint8_t selected = 0, type = 0, count = 0;
    std::uint32_t size = 0;
    std::string_view bytes;
    if (!r.u8(selected) || !r.u32(s.buffer_start) || !r.u8(type) || !r.u32(size)) return "truncated";
    if (selected != 0 && (s.selected = find_device(selected)) == nullptr) return "unknown selected device";
    // Requiring size to equal buffer_size also bounds the memcpy below.
    if (s.buffer_start > buffer_highest || type > 1 || size != buffer_size) return "bad buffer settings";
    s.buffer_type = type;
    if (!r.take(size, bytes)) return "truncated";
    std::memcpy(s.buffer.data(), bytes.data(), size);
    if (!r.u8(count)) return "truncated";
    for (int i = 0; i < count; ++i) {
        std::uint8_t code = 0;
        std::uint32_t cells = 0;
        if (!r.u8(code) || !r.u32(cells)) return "truncated";
        const DeviceType* device = find_device(code);
        // The cell count must match the catalogue before anything is allocated, so the file cannot
        // dictate the size. A repeated code is refused, not merged.
        if (device == nullptr || cells != device->cells() || s.contents.count(code) != 0)
            return "bad device contents";
        if (!r.take(std::size_t{cells} * (device->wide ? 2 : 1), bytes)) return "truncated";
        std::vector<std::uint16_t>& v = s.contents[code];
        v.resize(cells);
        for (std::uint32_t a = 0; a < cells; ++a) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
            // Bytes 34 12 of a wide device give 0x1234.
            v[a] = device->wide ? static_cast<std::uint16_t>(p[2 * a] | p[2 * a + 1] << 8) : p[a];
        }
    }
    if (r.pos != r.data.size()) return "trailing bytes";
    // Everything was built in `s`, so a failure above leaves the caller's state untouched, and
    // success replaces it whole.
    state = std::move(s);
    return {};
}

// Reads errno, so no call that may change it can come between the failure and this one. That is
// why callers save errno around close and unlink. The constant false lets them return the result
// directly.
bool fail(std::string* error, const std::string& what, const std::string& path) {
    if (error != nullptr) *error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

bool damaged(std::string* error, const std::string& path, const std::string& why) {
    if (error != nullptr)
        *error = "state file " + path + " is damaged (" + why + "); move it away to start with a fresh unit";
    return false;
}

bool make_dirs(const std::string& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec) return true;
    if (error != nullptr) *error = "cannot make state directory " + dir + ": " + ec.message();
    return false;
}

// Reads the whole of `fd` into `data`, but no more than `limit` bytes and one; false with errno set
// when a read fails.
bool read_at_most(int fd, std::size_t limit, std::string& data) {
    char chunk[65536];
    while (data.size() <= limit) {
        // Asks for one byte beyond the limit: with limit 100 at most 101 bytes are read, and a
        // size of 101 tells the caller that the file is too large.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit + 1 - data.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// A write may take only part of the data, so each round goes on from `done`; an interrupted one is
// repeated.
bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno. Giving it one supplies a reason for the message,
        // and stopping avoids looping forever.
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

StateLock::~StateLock() {
    // Closing the descriptor is what releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

StateLock::StateLock(StateLock&& other) noexcept : fd_(other.fd_) {
    // Leaves one owner, so the moved-from object's destructor does not close the descriptor and
    // drop the lock.
    other.fd_ = -1;
}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up first; assigning an empty StateLock is therefore the
        // way to release one.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::string state_path(const std::string& dir) {
    return dir + "/" + file_name;
}

bool lock_state_dir(const std::string& dir, StateLock& lock, std::string* error) {
    // Without this, a caller locking the same directory again with the same object would be
    // refused by its own earlier lock. It also means that any failure below leaves `lock` not
    // held.
    lock = StateLock();
    if (!make_dirs(dir, error)) return false;
    // flock, not fcntl locks: a second simulator in the same process is refused as well, and closing
    // some other descriptor of the file does not drop the lock.
    const std::string path = dir + "/" + lock_name;
    // The file's existence means nothing, only the flock on it does. It is left in place, and one
    // from an earlier run does not block a start.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return fail(error, "cannot lock state directory", dir);
    // LOCK_NB returns at once instead of waiting; EWOULDBLOCK then means that another descriptor
    // holds the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK) {
            if (error != nullptr) *error = "state directory " + dir + " is in use by another simulator";
            return false;
        }
        errno = saved;
        return fail(error, "cannot lock state directory", dir);
    }
    lock.fd_ = fd;
    return true;
}

bool open_state_dir(const std::string& dir, StateLock& lock, UnitState& state, std::string* error) {
    // Locked before loading, so that no other simulator that takes the lock can replace the file
    // between this load and the saves that follow.
    if (!lock_state_dir(dir, lock, error)) return false;
    if (load_state(dir, state, error)) return true;
    lock = StateLock();
    return false;
}

bool load_state(const std::string& dir, UnitState& state, std::string* error) {
    if (!make_dirs(dir, error)) return false;
    const std::string path = state_path(dir);
    // Neither a named pipe without a writer nor a device may hold up the start: O_NONBLOCK for the
    // open, and nothing but a regular file is read. A symbolic link is refused too: the next save
    // would replace the link, not the file it points to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // No file yet: success, with `state` as the caller set it up.
        if (errno == ENOENT) return true;
        // ELOOP is how open reports a symbolic link under O_NOFOLLOW.
        if (errno == ELOOP) return damaged(error, path, "a symbolic link, not a regular file");
        return fail(error, "cannot open state file", path);
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the checks concern the very file that is
    // read.
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return fail(error, "cannot read state file", path);
    }
    const std::size_t limit = largest_state();
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return damaged(error, path, "not a regular file");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        ::close(fd);
        return damaged(error, path, "larger than any state");
    }
    std::string data;
    if (!read_at_most(fd, limit, data)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return fail(error, "cannot read state file", path);
    }
    ::close(fd);
    // The size was checked before reading, but the file may have grown since.
    if (data.size() > limit) return damaged(error, path, "larger than any state");
    const std::string why = decode(data, state);
    if (why.empty()) return true;
    return damaged(error, path, why);
}

bool save_state(const std::string& dir, const UnitState& state, std::string* error) {
    const std::string path = state_path(dir);
    // In the same directory, hence on the same file system, as rename needs. The name is fixed, so
    // two saves into one directory must not overlap.
    const std::string temp = path + ".new";
    // A fresh file each time: whatever was left under the temporary name (a file of a save broken
    // off, or a named pipe or a symbolic link put there) is neither waited on nor written through.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(error, "cannot remove", temp);
    // O_EXCL makes this fail if something has appeared under the name since the unlink.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error, "cannot create", temp);
    // Flushed before the rename; otherwise a crash could leave the final name pointing at
    // incomplete data.
    if (!write_all(fd, encode(state)) || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return fail(error, "cannot write", temp);
    }
    // A failure here or at the rename leaves the temporary file behind; the next save unlinks it.
    if (::close(fd) != 0) return fail(error, "cannot write", temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(error, "cannot rename to", path);
    // The rename itself lasts through a crash only once the directory is flushed. A failure from
    // here on returns false although the new file already has the final name.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(error, "cannot open state directory", dir);
    const bool synced = ::fsync(dfd) == 0;
    ::close(dfd);
    if (!synced) return fail(error, "cannot flush state directory", dir);
    return true;
}

}  // namespace sim

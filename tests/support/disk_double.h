// A disk for the transfer tests: a stdio stream over a string (fopencookie) that can fill up or fail,
// and counts the calls that reach it below the stream's buffer.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace transfer_test {

// A stream over a string, counting the calls that reach the "system" below the stream's buffer;
// reads and writes fail with `err` once `capacity` bytes have passed.
struct Disk {
    std::string data;
    std::size_t read_at = 0;
    std::size_t capacity = static_cast<std::size_t>(-1);
    int err = ENOSPC;
    int reads = 0;
    int writes = 0;

    std::FILE* open(const char* mode) {
        cookie_io_functions_t io{};
        io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
            auto* d = static_cast<Disk*>(cookie);
            ++d->reads;
            if (d->read_at >= d->capacity) {
                errno = d->err;
                return -1;
            }
            const std::size_t n = std::min({size, d->data.size() - d->read_at, d->capacity - d->read_at});
            d->data.copy(buf, n, d->read_at);
            d->read_at += n;
            return static_cast<ssize_t>(n);
        };
        io.write = [](void* cookie, const char* buf, std::size_t size) -> ssize_t {
            auto* d = static_cast<Disk*>(cookie);
            ++d->writes;
            const std::size_t room = d->capacity > d->data.size() ? d->capacity - d->data.size() : 0;
            if (room == 0) {
                errno = d->err;
                return -1;
            }
            const std::size_t n = std::min(size, room);
            d->data.append(buf, n);
            return static_cast<ssize_t>(n);
        };
        return fopencookie(this, mode, io);
    }
};

}  // namespace transfer_test

// ser2net, the networked serial server (Debian's package; tools/setup.sh installs it), in front of a
// unit on a pseudo-terminal: mx40sim --pty of its own, or a pty the test names. It listens on
// loopback only, on a port found free first, with one of its two accepters: `telnet(rfc2217)` (Telnet
// with Com Port Control, for MXC_COM1=rfc2217://) or `tcp` (raw bytes, for MXC_COM1=tcp://). It opens
// the pty when a controller connects and closes it when the connection ends (once it has written
// what it still held for the pty), so the unit sees each controller come and go; killed, it drops
// the connection and the pty at once.
//
// The configuration, as it works with ser2net 4.3 in front of a pty:
//
//     connection: &unit
//       accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,PORT     (or tcp(nodelay),127.0.0.1,PORT)
//       connector: serialdev,/dev/pts/N,9600n81,local
//       options:
//         chardelay: false
//
// `local` because a pty has no modem lines, `nodelay` because ser2net otherwise leaves Nagle's
// algorithm on for the connection, `chardelay: false` so that a reply goes on as soon as ser2net has
// read it. The rate is where ser2net opens the pty; over RFC 2217 the controller sets its own.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_client.h"
#include "support/sim_process.h"

extern char** environ;

namespace testing_host {

class Ser2netRelay {
  public:
    enum class Accepter { rfc2217, tcp };

    // ser2net's own default: it holds what it reads from the port for a few milliseconds before it
    // sends it on, to gather more (some 3.4 ms on every reply).
    bool chardelay = false;
    // ser2net's kickolduser: a second controller that connects takes the port over, and the first
    // one's connection is closed (ser2net closes the pty and opens it again at once).
    bool kickolduser = false;
    // A second connection on the same pty through the other kind of accepter, on a port of its own
    // (other_address()): ser2net turns a client of one away while the other serves one.
    bool other_accepter = false;

    // mx40sim --pty with `sim_options`, and ser2net in front of it with its files in `dir`, opening
    // the pty at `bps` (over RFC 2217 the controller sets its own rate). False (with the reason in
    // *error) when either could not be started.
    bool start(const std::string& dir, Accepter accepter, const char* sim_program,
               const std::vector<std::string>& sim_options, std::string* error, unsigned bps = 9600) {
        if (!unit_.start(sim_program, sim_options)) {
            if (error) *error = "mx40sim --pty did not start";
            return false;
        }
        return start_on(dir, accepter, unit_.path(), error, bps);
    }

    // ser2net in front of the pty `pty`. It tries a few ports in case another program takes the one
    // found free before ser2net binds it.
    bool start_on(const std::string& dir, Accepter accepter, const std::string& pty, std::string* error,
                  unsigned bps = 9600) {
        accepter_ = accepter;
        bps_ = bps;
        pty_ = pty;
        config_ = dir + "/ser2net.yaml";
        log_ = dir + "/ser2net.log";
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_loopback_port();
            other_port_ = other_accepter ? free_loopback_port() : 0;
            if (port_ == 0 || (other_accepter && (other_port_ == 0 || other_port_ == port_))) continue;
            if (!write_config()) {
                if (error) *error = "cannot write " + config_;
                return false;
            }
            if (!spawn()) {
                if (error) *error = "ser2net could not be started (tools/setup.sh installs it)";
                return false;
            }
            if (wait_listening(port_, std::chrono::seconds(10)) &&
                (!other_accepter || wait_listening(other_port_, std::chrono::seconds(10))))
                return true;
            stop(SIGKILL);
        }
        if (error) *error = "ser2net did not listen on 127.0.0.1; its log:\n" + log();
        return false;
    }

    ~Ser2netRelay() { stop(SIGKILL); }

    // The controller's setting for it: "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
    std::string address() const {
        return std::string(accepter_ == Accepter::rfc2217 ? "rfc2217" : "tcp") +
               "://127.0.0.1:" + std::to_string(port_);
    }
    int port() const { return port_; }
    // The other accepter's setting, with other_accepter.
    std::string other_address() const {
        return std::string(accepter_ == Accepter::rfc2217 ? "tcp" : "rfc2217") +
               "://127.0.0.1:" + std::to_string(other_port_);
    }
    const std::string& pty() const { return pty_; }
    SimProcess& unit() { return unit_; }  // when start() made it
    bool running() const { return pid_ > 0; }

    // Ends ser2net with `sig` (SIGKILL: as a server that dies) and gives the wait status.
    int stop(int sig = SIGTERM) { return stop_child(pid_, sig); }

    // What ser2net said (it runs with -d, its log on standard output).
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    bool write_config() const {
        const char* telnet = "telnet(rfc2217),tcp(nodelay)";
        const char* raw = "tcp(nodelay)";
        const bool rfc2217 = accepter_ == Accepter::rfc2217;
        std::ofstream out(config_);
        out << "%YAML 1.1\n---\n";
        write_connection(out, "unit", rfc2217 ? telnet : raw, port_);
        if (other_accepter) write_connection(out, "other", rfc2217 ? raw : telnet, other_port_);
        return static_cast<bool>(out.flush());
    }

    void write_connection(std::ofstream& out, const char* name, const char* stack, int port) const {
        out << "connection: &" << name << "\n"
            << "  accepter: " << stack << ",127.0.0.1," << port << "\n"
            << "  connector: serialdev," << pty_ << "," << bps_ << "n81,local\n";
        if (!chardelay || kickolduser) out << "  options:\n";
        if (!chardelay) out << "    chardelay: false\n";
        if (kickolduser) out << "    kickolduser: true\n";
    }

    bool spawn() {
        // ser2net lives in /usr/sbin, which a user's PATH may not hold.
        std::string program = std::filesystem::exists("/usr/sbin/ser2net") ? "/usr/sbin/ser2net" : "ser2net";
        std::string dash_d = "-d", dash_c = "-c", config = config_;
        char* argv[] = {program.data(), dash_d.data(), dash_c.data(), config.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // True once ser2net itself listens on the port: a listening socket of 127.0.0.1:PORT in
    // /proc/net/tcp whose inode is one of ser2net's descriptors. Connecting to find out would open
    // the pty, which the unit would see as a controller.
    bool wait_listening(int port, std::chrono::seconds limit) {
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
        return wait_ready(pid_, limit, [&] {
            const std::set<std::string> mine = socket_inodes();
            std::ifstream table("/proc/net/tcp");
            std::string line;
            std::getline(table, line);  // the heading
            while (std::getline(table, line)) {
                std::istringstream fields(line);
                std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
                    timeout >> inode;
                if (address == local && state == "0A" && mine.count(inode)) return true;
            }
            return false;
        });
    }

    std::set<std::string> socket_inodes() const {
        namespace fs = std::filesystem;
        std::set<std::string> inodes;
        std::error_code scan;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", scan), end;
             !scan && it != end; it.increment(scan)) {
            std::error_code gone;  // a descriptor closed while it is looked at
            const std::string target = fs::read_symlink(it->path(), gone).string();
            if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
        }
        return inodes;
    }

    Accepter accepter_ = Accepter::tcp;
    SimProcess unit_;
    pid_t pid_ = -1;
    int port_ = 0;
    int other_port_ = 0;
    unsigned bps_ = 9600;
    std::string pty_, config_, log_;
};

}  // namespace testing_host

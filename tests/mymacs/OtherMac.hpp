#pragma once
// Another Mac for the windows to watch and pair with: the real `tovwelmo term-host` in a home of
// its own, with the real relay program on loopback, and small readers of what the processes do.

#include "platform/fake/TempDir.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "tests/relay/RunningRelay.hpp"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace welmo::testing_mymacs {

// A program run with the given environment added and its output in a file; ended when it goes.
struct Program {
    pid_t pid = -1;

    Program(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& output) {
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            for (const auto& e : env) {
                ::putenv(const_cast<char*>(e.c_str()));
            }
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // True once the program has ended (and is reaped).
    bool ended() {
        if (pid <= 0) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid = -1;
            return true;
        }
        return false;
    }
    ~Program() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int exitStatus = -1;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The local TCP ports of the process's sockets in one state ("0A" listening, "01" established),
// from its socket descriptors and the kernel's tables.
inline std::vector<uint16_t> tcpPorts(pid_t pid, const std::string& wantedState) {
    std::set<std::string> inodes;
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(fdDir.c_str())) {
        while (auto* entry = ::readdir(dir)) {
            char target[256];
            ssize_t n = ::readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n > 0) {
                std::string t(target, size_t(n));
                if (t.rfind("socket:[", 0) == 0) {
                    inodes.insert(t.substr(8, t.size() - 9));
                }
            }
        }
        ::closedir(dir);
    }
    std::vector<uint16_t> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            if (state == wantedState && inodes.count(inode)) {
                ports.push_back(uint16_t(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16)));
            }
        }
    }
    return ports;
}

inline std::vector<uint16_t> listeningPorts(pid_t pid) {
    return tcpPorts(pid, "0A");
}

// The session hosts whose environment names the data folder.
inline std::vector<pid_t> hostsWithData(const std::string& dataFolder) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return found;
    }
    const std::string wanted = "XDG_DATA_HOME=" + dataFolder;
    while (auto* entry = ::readdir(proc)) {
        pid_t pid = ::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        std::string base = std::string("/proc/") + entry->d_name;
        std::string cmdline = slurp(base + "/cmdline");
        // Only the arguments count: the first one is not always the path the host was started by.
        auto first = cmdline.find('\0');
        if (first == std::string::npos || cmdline.substr(first + 1) != std::string("term-host") + '\0') {
            continue;
        }
        std::string env = slurp(base + "/environ");
        std::istringstream items(env);
        std::string item;
        while (std::getline(items, item, '\0')) {
            if (item == wanted) {
                found.push_back(pid);
            }
        }
    }
    ::closedir(proc);
    return found;
}

// A home of its own: the folders the programs read from the environment.
struct Home {
    explicit Home(std::string root) : root(std::move(root)) {}
    std::string root;
    std::string data() const { return root + "/data"; }
    std::string remote() const { return data() + "/TovikWelmo/remote"; }
    std::string socket() const { return data() + "/TovikWelmo/term.sock"; }
    std::vector<std::string> env(const std::string& relayBase) const {
        return {"HOME=" + root + "/home", "XDG_DATA_HOME=" + data(), "XDG_CONFIG_HOME=" + root + "/config",
                "XDG_CACHE_HOME=" + root + "/cache", "TOVIK_WELMO_RELAY=" + relayBase,
                // No daemon answers here: the host never publishes on the test machine's network.
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root + "/no-bus"};
    }
};

} // namespace welmo::testing_mymacs

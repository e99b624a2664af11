#pragma once
// The relay program itself on a port the system picks, its standard error in a file (its bindings
// beside it, unless "--state" says otherwise, and its state folder too unless `environment` names
// one); ended with SIGTERM when it goes. The test program defines RELAY, the program's path.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::testing {

struct RunningRelay {
    // For the program to start, and to end once told to: generous, for a loaded machine.
    static constexpr std::chrono::seconds limit{30};
    pid_t pid = -1;
    uint16_t port = 0;

    // `environment`: NAME=value settings for the program; `stateOption` false leaves "--state" out.
    RunningRelay(const std::vector<std::string>& extra, const std::string& errorFile,
                 const std::vector<std::string>& environment = {}, bool stateOption = true) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            std::vector<std::string> args = {RELAY, "--listen", "127.0.0.1:0"};
            args.insert(args.end(), extra.begin(), extra.end());
            // The bindings go beside the log unless the test names a file for them.
            ::setenv("STATE_DIRECTORY", (errorFile + ".state").c_str(), 1);
            for (const auto& setting : environment) {
                auto eq = setting.find('=');
                if (eq == std::string::npos) {
                    ::unsetenv(setting.c_str());
                } else {
                    ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
                }
            }
            if (stateOption && std::find(extra.begin(), extra.end(), "--state") == extra.end()) {
                args.insert(args.end(), {"--state", errorFile + ".bindings.json"});
            }
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(RELAY, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // Its first line says where it listens; a program that ends first, or says nothing in time,
        // leaves port 0.
        std::string line;
        auto until = std::chrono::steady_clock::now() + limit;
        for (char c = 0;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd in{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&in, 1, int(left.count())) <= 0) {
                ADD_FAILURE() << "the relay program did not say where it listens within " << limit.count()
                              << " s; it said: " << line;
                break;
            }
            if (::read(out[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        ::close(out[0]);
        auto colon = line.rfind(':');
        if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos) {
            port = uint16_t(std::stoi(line.substr(colon + 1)));
        }
    }
    // The exit status after `signal`; one that has not ended within the deadline is killed.
    int stop(int signal = SIGTERM) {
        ::kill(pid, signal);
        int status = 0;
        auto until = std::chrono::steady_clock::now() + limit;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the relay program did not end within " << limit.count() << " s of signal "
                              << signal;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return status;
    }
    ~RunningRelay() {
        if (pid > 0) {
            stop();
        }
    }
};

} // namespace welmo::testing

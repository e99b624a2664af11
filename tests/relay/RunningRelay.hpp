#pragma once
// The relay program itself on a port the system picks, its standard error in a file (its bindings
// beside it, unless "--state" says otherwise); ended with SIGTERM when it goes. The test program
// defines RELAY, the program's path.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace welmo::testing {

struct RunningRelay {
    pid_t pid = -1;
    uint16_t port = 0;

    RunningRelay(const std::vector<std::string>& extra, const std::string& errorFile) {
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
            if (std::find(extra.begin(), extra.end(), "--state") == extra.end()) {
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
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(out[0]);
        auto colon = line.rfind(':');
        if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos) {
            port = uint16_t(std::stoi(line.substr(colon + 1)));
        }
    }
    // The exit status after `signal`.
    int stop(int signal = SIGTERM) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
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

#pragma once
// Runs a program as a child in its own process group, drains its output while it runs, and ends
// the whole group at the deadline (SIGTERM, then SIGKILL). The child is always reaped.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct ChildSpec {
    std::string program; // absolute path; callers take it from a setting so tests can swap it
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> environment; // "K=V"; the parent's when absent
    std::optional<std::string> workingDirectory;
    std::optional<std::string> input; // written to standard input, then closed; /dev/null when absent
    bool captureOutput = true;
    bool captureError = false; // standard error goes to /dev/null unless captured
    // Standard error joins the output's pipe, so the two come in the order they were written.
    bool errorToOutput = false;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds killGrace{std::chrono::seconds(2)};
};

struct ChildResult {
    bool launched = false;
    int launchError = 0; // the error number when the program could not be started
    bool timedOut = false;
    int exitCode = -1; // set when the child exited normally
    int signal = 0;    // set when a signal ended it
    std::string output;
    std::string error;
    bool succeeded() const { return launched && !timedOut && signal == 0 && exitCode == 0; }
};

ChildResult runChild(const ChildSpec& spec);

} // namespace welmo

#pragma once
// The command-line switches of the application: those that do their work and end the process, and
// those that ask for something to be shown once the application runs.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct StartSwitches {
    enum class Ending { none, fanHelperRegister, fanHelperReinstall, fanHelperPing, render };
    struct Deferred {
        enum class Kind { newTerminal, addMac, myMacs, attachTerminal };
        Kind kind;
        std::string value; // the pairing link or the session id
        std::chrono::milliseconds delay;
        bool operator==(const Deferred&) const = default;
    };

    // The first switch that ends the process, in the order they are examined.
    Ending ending = Ending::none;
    std::string renderFolder;
    // Queued in the order examined; only when no switch before "--render" ends the process.
    std::vector<Deferred> deferred;

    // Every element counts, the program path too; exact, case-sensitive, first occurrence only. A
    // switch that takes a value and stands last is ignored.
    static StartSwitches parse(const std::vector<std::string>& args);
};

} // namespace welmo

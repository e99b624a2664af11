#pragma once
// The command-line switches of the application: those that do their work and end the process, and
// those that ask for something to be shown once the application runs.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct StartSwitches {
    enum class Ending {
        none,
        fanHelperRegister,
        fanHelperReinstall,
        fanHelperPing,
        render,
        help,
        version,
        unknown,
        missingValue
    };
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
    // For Ending::unknown: the first argument that is no switch of this program or of Qt; for
    // Ending::missingValue: the switch without the value it takes (last, or followed by a switch).
    std::string unknownSwitch;
    // Queued in the order examined; only when no switch before "--render" ends the process.
    std::vector<Deferred> deferred;

    // Every element counts, the program path too; exact, case-sensitive, first occurrence only.
    // "--help" and "--version" end the process before anything starts; so do a switch nobody
    // knows and one of this program's that stands last without its value, which are never handed
    // to a running copy.
    static StartSwitches parse(const std::vector<std::string>& args);
    // What "--help" prints.
    static std::string helpText();
    // What a switch that takes a value needs after it, as the error says it ("a folder").
    static std::string valueNeeded(const std::string& name);

    // Where "--add-mac" finds its pairing link. A process's command line is readable by every local
    // user and the link holds a one-time pairing code, so the link comes from standard input ("-")
    // or a file; a link given in place ("tovikwelmo:…" or any other "…://…") is moved onto standard
    // input by the process starting itself again.
    enum class LinkSource { argument, standardInput, file };
    static LinkSource linkSource(const std::string& value);
    // The most read for a link; a pairing link is a few hundred bytes.
    static constexpr size_t maxLinkBytes = 4096;
    // The link in what was read: its first line, without the line's end.
    static std::string firstLine(const std::string& text);
};

} // namespace welmo

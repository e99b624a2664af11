#pragma once
// What the host reads in one chunk of a session's output: OSC payloads, the command marks of the
// shell integration (OSC 133 C and D) and the window title (OSC 0 and 2). A sequence split between
// two chunks is not seen; the chunk itself still reaches the screen whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::OutputMarks {

struct CommandMark {
    enum class Kind { commandStart, commandEnd }; // C and D
    Kind kind = Kind::commandStart;
    std::optional<std::string> command; // C: the command line, percent-decoded
    std::optional<int32_t> exitCode;    // D
    bool operator==(const CommandMark&) const = default;
};

// Payloads of the complete OSC sequences (ESC "]" … BEL or ESC "\"), UTF-8 with replacement.
std::vector<std::string> oscPayloads(std::string_view chunk);
std::optional<CommandMark> parseCommandMark(std::string_view payload);
std::vector<CommandMark> commandMarks(std::string_view chunk);
// Whether a complete prompt mark without parameters ("133;A") is in the chunk.
bool hasPromptMark(std::string_view chunk);
// The last complete OSC 0 or OSC 2 title of the chunk.
std::optional<std::string> lastTitle(std::string_view chunk);

} // namespace welmo::OutputMarks

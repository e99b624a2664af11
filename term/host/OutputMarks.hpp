#pragma once
// What the host reads in a session's output: OSC payloads, the command marks of the shell
// integration (OSC 133 C and D) and the window title (OSC 0 and 2). A program's write may reach
// the host in two reads, so a session reads with a Scanner that keeps an unfinished sequence for
// the next chunk.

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

// What the host follows in the output: the bare prompt mark ("133;A", which types a restored
// session's command), the command marks in order, and the last title.
struct Found {
    bool prompt = false;
    std::vector<CommandMark> marks;
    std::optional<std::string> title;
};

// Reads one session's output chunk by chunk. A payload runs from ESC "]" to BEL or ESC "\"; an
// ESC before anything else belongs to it, except a new ESC "]", which drops the unfinished one.
class Scanner {
  public:
    // An unfinished payload longer than this is dropped up to its end (a title is cut to 1 KiB
    // anyway; a command line's mark may be long), so a program that never ends one costs no more.
    static constexpr size_t kMaxUnfinished = size_t(256) << 10;

    // The payloads that end in `chunk`, in order, each whole though it began in an earlier chunk;
    // raw bytes, valid during the call.
    template <class Visit> void scan(std::string_view chunk, Visit&& visit) {
        for (size_t at = 0; at < chunk.size();) {
            std::optional<std::string_view> payload;
            at = step(chunk, at, payload);
            if (payload) {
                visit(*payload);
            }
        }
        release();
    }
    Found read(std::string_view chunk);

  private:
    enum class State {
        ground,
        escape,        // ground, after an ESC that ended the last chunk
        payload,       // after ESC "]"
        payloadEscape, // in a payload, after an ESC that ended the last chunk
    };
    // Read from `at` to the end of the next payload (set then) or of the chunk; where they stopped.
    size_t step(std::string_view chunk, size_t at, std::optional<std::string_view>& payload);
    size_t payloadFrom(std::string_view chunk, size_t at, std::optional<std::string_view>& payload);
    void begin();
    void keep(std::string_view bytes);
    std::optional<std::string_view> end(std::string_view tail);
    void release();

    State state_ = State::ground;
    std::string unfinished_; // the payload so far, when it began in an earlier chunk
    std::string ended_;      // the last payload that began in an earlier chunk, once it ended
    bool carried_ = false;   // the payload began in an earlier chunk
    bool dropping_ = false;  // the payload grew past kMaxUnfinished: skipped to its end
};

std::optional<CommandMark> parseCommandMark(std::string_view payload);
// The title an OSC 0 or OSC 2 payload sets.
std::optional<std::string> titleOf(std::string_view payload);

} // namespace welmo::OutputMarks

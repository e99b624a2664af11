#pragma once
// The output triggers of a pane: the profile's enabled patterns, each complete line of output with
// its escape sequences removed tested against them, and which trigger fires for which line. A
// trigger fires at most once a second; the unfinished line is bounded; a UTF-8 character cut
// between two frames is joined, not replaced. A "send" trigger that keeps answering (its reply
// echoed back matches it again) is held after a few rounds in a row. A pattern whose search ran
// out of time rests for a second, so a frame of many lines that make it backtrack costs one
// search's time limit, not one per line.

#include "Tovik_Welmo/schemes/model/TerminalTrigger.hpp"
#include "term/text/OwnerPattern.hpp"

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

class TerminalOutputTriggers {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxLineCharacters = 4096;
    static constexpr std::chrono::milliseconds kMinInterval{1000};
    // A "send" trigger fires at most this many times in a row, each within kSendRoundGap of the
    // one before; a pause of kSendRoundGap starts a new run.
    static constexpr int kMaxSendRounds = 3;
    static constexpr std::chrono::seconds kSendRoundGap{10};

    struct Firing {
        TerminalTrigger trigger;
        std::string line;
    };

    // The enabled triggers whose patterns compile, in the profile's order. The firing times stay.
    void setTriggers(const std::vector<TerminalTrigger>& triggers);
    bool empty() const { return compiled_.empty(); }
    size_t size() const { return compiled_.size(); }

    // One output frame's bytes; gives the triggers that fire, in line and then trigger order.
    std::vector<Firing> process(std::string_view bytes, Clock::time_point now);

    const std::string& lineBuffer() const { return lineBuffer_; }
    // How many searches ran out of time so far.
    size_t searchesOutOfTime() const { return searchesOutOfTime_; }

  private:
    struct Compiled {
        TerminalTrigger trigger;
        OwnerPattern pattern;
        Clock::time_point restUntil{};
    };
    struct SendRun {
        int rounds = 0;
        Clock::time_point last{};
    };

    bool allowSend(const std::string& id, Clock::time_point now);

    std::vector<Compiled> compiled_;
    std::string lineBuffer_;
    std::string carry_; // the start of a UTF-8 character the next frame completes
    std::map<std::string, Clock::time_point> lastTrigger_;
    std::map<std::string, SendRun> sendRuns_;
    size_t searchesOutOfTime_ = 0;
};

namespace TerminalOutputText {
// The bytes as UTF-8, each invalid byte a U+FFFD; an incomplete character at the very end is left
// in `carry` for the next call.
std::string decode(std::string_view bytes, std::string& carry);
// The last `count` characters (code points) of a UTF-8 text.
std::string lastCharacters(const std::string& text, size_t count);
} // namespace TerminalOutputText

} // namespace welmo

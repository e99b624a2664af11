#pragma once
// The command marks of a pane: where each prompt began and where its command's output began, as
// the shell integration reports them (OSC 133 "A", "C", "D;status"), with the exit status and the
// command's start. They let the owner jump from prompt to prompt, copy the last command's output,
// and hear of a long command that ended while they looked elsewhere. A mark holds its lines by the
// engine's line ids, so a line that left the scrollback is simply not found any more.

#include "term/engine/Line.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

namespace term {
class Terminal;
}

class TerminalCommandMarks {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxMarks = 2000;
    // A command counts as long from this many seconds.
    static constexpr double kLongCommandSeconds = 10.0;

    struct Mark {
        std::optional<term::LineId> prompt;
        std::optional<term::LineId> output;
        std::optional<Clock::time_point> started;
        std::optional<int64_t> exitCode;
    };

    // A command that ended after running long: its status and whole seconds.
    struct Finished {
        int64_t exitCode = 0;
        int64_t seconds = 0;
        bool operator==(const Finished&) const = default;
    };

    // One OSC 133 payload (the text after "133;"). Gives the finished command when "D" ended one
    // that ran at least kLongCommandSeconds; the caller posts the notice when the owner is away.
    std::optional<Finished> shellMark(const term::Terminal& engine, std::string_view payload,
                                      Clock::time_point now);
    // A prompt mark without the limit (OSC 1337 SetMark); the next prompt trims the list.
    void setMark(const term::Terminal& engine);

    // The buffer row to scroll to for the next (forward) or previous prompt; none at the end.
    std::optional<size_t> jumpTarget(const term::Terminal& engine, bool forward) const;
    // The text of the last finished command's output; none when there is none to copy.
    std::optional<std::string> lastOutput(const term::Terminal& engine) const;

    void clear() { marks_.clear(); }
    const std::vector<Mark>& marks() const { return marks_; }

    // The notice of a long command.
    static std::string noticeText(int64_t exitCode, int64_t seconds);
    // The exit status of a "D" payload: its second ";" piece as a decimal number, else 0.
    static int64_t exitStatus(std::string_view payload);

  private:
    // The line at the cursor's row as the view shows it.
    static std::optional<term::LineId> markLine(const term::Terminal& engine);

    std::vector<Mark> marks_;
};

} // namespace welmo

/*
 * Keeps one mark per prompt, filled from OSC 133 payloads in the order A (prompt), C (output
 * starts, the clock starts) and D (exit status). Each mark stores the line id at the cursor's row;
 * the queries turn ids back into buffer rows through the engine and skip ids it no longer finds.
 * shellMark, setMark and clear are the only writers; jumpTarget and lastOutput only read.
 */
#include "Tovik_Welmo/terminal/model/TerminalCommandMarks.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "term/engine/Terminal.hpp"

#include <charconv>

namespace welmo {

std::optional<term::LineId> TerminalCommandMarks::markLine(const term::Terminal& engine) {
    const term::Line* line = engine.line(engine.topVisibleRow() + size_t(engine.cursorRow()));
    // No line at that row gives no id, and the mark is still recorded with an empty line.
    if (line == nullptr) {
        return std::nullopt;
    }
    return line->id();
}

int64_t TerminalCommandMarks::exitStatus(std::string_view payload) {
    // Splits on ';' and drops empty pieces, so "D;;2" gives "D" and "2" and a status of 2.
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (at <= payload.size()) {
        size_t semi = payload.find(';', at);
        std::string_view piece =
            payload.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (semi == std::string_view::npos) {
            break;
        }
        at = semi + 1;
    }
    // A bare "D" has no status and gives 0.
    if (pieces.size() < 2) {
        return 0;
    }
    std::string_view number = pieces[1];
    // One leading '+' is accepted because from_chars takes only '-': "+5" gives 5, "+-5" gives 0,
    // "-3" gives -3.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
            return 0;
        }
    }
    int64_t value = 0;
    auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Trailing text ("2x"), an empty number or an overflowing one all give 0.
    if (ec != std::errc() || p != number.data() + number.size() || number.empty()) {
        return 0;
    }
    return value;
}

std::optional<TerminalCommandMarks::Finished> TerminalCommandMarks::shellMark(const term::Terminal& engine,
                                                                              std::string_view payload,
                                                                              Clock::time_point now) {
    auto line = markLine(engine);
    if (payload.empty()) {
        return std::nullopt;
    }
    switch (payload.front()) {
    case 'A':
        // Trims so the list holds kMaxMarks after the push: at 2000 marks one is dropped, and at
        // 2005 (after setMark calls) six are.
        if (marks_.size() >= kMaxMarks) {
            marks_.erase(marks_.begin(), marks_.begin() + std::ptrdiff_t(marks_.size() - kMaxMarks + 1));
        }
        marks_.push_back({line, std::nullopt, std::nullopt, std::nullopt});
        return std::nullopt;
    case 'C':
        // "C" goes to the newest mark, replacing an earlier "C" on it; with no mark it is ignored.
        if (!marks_.empty()) {
            marks_.back().output = line;
            marks_.back().started = now;
        }
        return std::nullopt;
    case 'D': {
        // "D" closes the newest mark that was started and has no status; when there is none, it
        // does nothing.
        for (auto it = marks_.rbegin(); it != marks_.rend(); ++it) {
            if (it->started && !it->exitCode) {
                int64_t code = exitStatus(payload);
                it->exitCode = code;
                double seconds = std::chrono::duration<double>(now - *it->started).count();
                if (seconds >= kLongCommandSeconds) {
                    // Seconds are truncated: 12.9 s reports 12.
                    return Finished{code, int64_t(seconds)};
                }
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void TerminalCommandMarks::setMark(const term::Terminal& engine) {
    marks_.push_back({markLine(engine), std::nullopt, std::nullopt, std::nullopt});
}

std::optional<size_t> TerminalCommandMarks::jumpTarget(const term::Terminal& engine, bool forward) const {
    size_t top = engine.topVisibleRow();
    std::optional<size_t> target;
    for (const Mark& m : marks_) {
        if (!m.prompt) {
            continue;
        }
        auto row = engine.rowOfLine(*m.prompt);
        if (!row) {
            continue;
        }
        // Forward returns the first mark in list order below the top; backward keeps the last one
        // above it.
        if (forward && *row > top) {
            // The first prompt below the view's top, in mark order.
            return row;
        }
        if (!forward && *row < top) {
            target = row;
        }
    }
    return target;
}

std::optional<std::string> TerminalCommandMarks::lastOutput(const term::Terminal& engine) const {
    std::optional<size_t> start;
    // Takes the newest finished mark whose output line the engine still finds.
    for (auto it = marks_.rbegin(); it != marks_.rend() && !start; ++it) {
        if (it->exitCode && it->output) {
            start = engine.rowOfLine(*it->output);
        }
    }
    // The output ends at the newest mark's prompt, which must still be in the buffer.
    if (!start || marks_.empty() || !marks_.back().prompt) {
        return std::nullopt;
    }
    auto prompt = engine.rowOfLine(*marks_.back().prompt);
    if (!prompt) {
        return std::nullopt;
    }
    // The output mark stands on the first line the command printed (the shell sends it after the
    // owner's Enter), and the output ends on the line before the next prompt.
    if (*prompt <= *start) {
        // A prompt at or above the output's start gives an empty text rather than none.
        return std::string();
    }
    // From column 0 of the first output row through the full width of the row before the prompt.
    return engine.text(0, *start, engine.cols(), *prompt - 1);
}

std::string TerminalCommandMarks::noticeText(int64_t exitCode, int64_t seconds) {
    // Only a nonzero status is named in the notice.
    if (exitCode != 0) {
        return localized("Команда завершилась с кодом ") + std::to_string(exitCode) + localized(" за ") +
               std::to_string(seconds) + localized(" с");
    }
    return localized("Команда завершилась за ") + std::to_string(seconds) + localized(" с");
}

} // namespace welmo

/*
 * Decodes each output frame as UTF-8, cuts it into complete lines and tests every line against the
 * compiled trigger patterns. The only path in is process: decode (which holds a cut character in
 * carry_) appends to lineBuffer_, and the text after the last newline stays there for the next
 * frame, bounded by lastCharacters. Each trigger is gated three ways: a rest after a timed-out
 * search, a minimum interval per trigger id, and for send triggers a count of rounds in a row.
 * setTriggers must come first, since process does nothing without compiled patterns.
 */
#include "Tovik_Welmo/terminal/model/TerminalOutputTriggers.hpp"

#include "term/text/TerminalText.hpp"

namespace welmo {

namespace TerminalOutputText {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the valid character at `i` (1 to 4), 0 when it is invalid, -1 when the text ends
// before a character that is valid so far.
int characterAt(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        return 1;
    }
    int n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The tighter second-byte ranges follow the UTF-8 standard: they reject overlong forms
        // after E0 and F0, surrogates after ED, and code points above U+10FFFF after F4.
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (int k = 1; k < n; ++k) {
        // The text ended while every byte so far was valid, e.g. E2 82 at the end. The caller
        // keeps these bytes rather than replacing them.
        if (i + size_t(k) >= s.size()) {
            return -1;
        }
        auto cc = static_cast<unsigned char>(s[i + size_t(k)]);
        unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
        if (cc < low || cc > high) {
            return 0;
        }
    }
    return n;
}

} // namespace

std::string decode(std::string_view bytes, std::string& carry) {
    // Bytes held back from the previous frame go first. E2 82 held, then AC arriving, make one
    // three-byte character.
    std::string input = carry + std::string(bytes);
    carry.clear();
    std::string out;
    out.reserve(input.size());
    size_t i = 0;
    while (i < input.size()) {
        int n = characterAt(input, i);
        if (n > 0) {
            out.append(input, i, size_t(n));
            i += size_t(n);
        } else if (n < 0) {
            carry = input.substr(i);
            break;
        } else {
            out += kReplacement;
            // Only one byte is replaced, so the bytes after it are examined again and can start a
            // valid character.
            ++i;
        }
    }
    return out;
}

std::string lastCharacters(const std::string& text, size_t count) {
    size_t i = text.size();
    size_t seen = 0;
    while (i > 0 && seen < count) {
        --i;
        // Only bytes that are not continuation bytes (10xxxxxx) count, so the cut lands on a
        // character start. With count 2 on 61 C3 A9, the loop stops at index 0 and keeps both
        // characters.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++seen;
        }
    }
    return text.substr(i);
}

} // namespace TerminalOutputText

void TerminalOutputTriggers::setTriggers(const std::vector<TerminalTrigger>& triggers) {
    compiled_.clear();
    for (const auto& t : triggers) {
        if (!t.enabled) {
            continue;
        }
        if (auto pattern = OwnerPattern::compile(t.pattern)) {
            compiled_.push_back({t, std::move(*pattern)});
        }
    }
    // process returns before touching the buffers when there are no triggers, so a partial line
    // left here would later be joined to unrelated output.
    if (compiled_.empty()) {
        lineBuffer_.clear();
        carry_.clear();
    }
}

bool TerminalOutputTriggers::allowSend(const std::string& id, Clock::time_point now) {
    SendRun& run = sendRuns_[id];
    // Calls at 0 s, 3 s and 6 s give rounds 1 to 3. At 9 s the round is 4 and is refused. last is
    // updated even when a round is refused, so only a 10 s pause resets the run.
    if (run.rounds > 0 && now - run.last < kSendRoundGap) {
        ++run.rounds;
    } else {
        run.rounds = 1;
    }
    run.last = now;
    return run.rounds <= kMaxSendRounds;
}

std::vector<TerminalOutputTriggers::Firing> TerminalOutputTriggers::process(std::string_view bytes,
                                                                            Clock::time_point now) {
    std::vector<Firing> fired;
    if (compiled_.empty()) {
        return fired;
    }
    lineBuffer_ += TerminalOutputText::decode(bytes, carry_);
    size_t newline = lineBuffer_.rfind('\n');
    if (newline == std::string::npos) {
        lineBuffer_ = TerminalOutputText::lastCharacters(lineBuffer_, kMaxLineCharacters);
        return fired;
    }
    std::string complete = lineBuffer_.substr(0, newline);
    lineBuffer_ = TerminalOutputText::lastCharacters(lineBuffer_.substr(newline + 1), kMaxLineCharacters);
    size_t at = 0;
    // Using <= also tests the final segment, which may be empty. A frame that is just "\n" tests
    // one empty line.
    while (at <= complete.size()) {
        size_t end = complete.find('\n', at);
        if (end == std::string::npos) {
            end = complete.size();
        }
        std::string line = TerminalText::stripEscapes(std::string_view(complete).substr(at, end - at));
        for (auto& c : compiled_) {
            if (now < c.restUntil) {
                continue;
            }
            auto found = c.pattern.search(line);
            // An empty result means the search ran out of time. That pattern then rests for
            // kMinInterval and skips the remaining lines.
            if (!found) {
                ++searchesOutOfTime_;
                c.restUntil = now + kMinInterval;
                continue;
            }
            if (!*found) {
                continue;
            }
            auto last = lastTrigger_.find(c.trigger.id);
            if (last != lastTrigger_.end() && now - last->second < kMinInterval) {
                continue;
            }
            // The time is recorded before the send check, so a held send still waits out the
            // interval.
            lastTrigger_[c.trigger.id] = now;
            if (c.trigger.action == TriggerAction::send && !allowSend(c.trigger.id, now)) {
                continue;
            }
            fired.push_back({c.trigger, line});
        }
        at = end + 1;
    }
    return fired;
}

} // namespace welmo

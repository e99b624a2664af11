/*
 * Finds OSC payloads in a session's output chunk by chunk and sorts them into prompt marks,
 * command marks and titles. step looks for ESC "]" in ground state and hands over to payloadFrom,
 * which runs to BEL or ESC "\". A payload cut by the chunk's end is kept through keep, and end
 * joins it with its tail into ended_. When the chunk ends on an ESC, state_ records it so the next
 * chunk can finish the sequence. release runs after each scan, so a returned view stays valid only
 * while the visitor runs.
 */
#include "term/host/OutputMarks.hpp"

#include "core/common/Url.hpp"
#include "core/monitor/CommandLineText.hpp"

#include <charconv>
#include <cstring>

namespace welmo::OutputMarks {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Keeps empty parts: "133;;" gives "133", "" and "", and an empty string gives one empty part.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(separator, start);
        parts.push_back(
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Only an optional sign and ASCII digits are taken. Anything else, including spaces or an empty
// digit string, gives nothing.
std::optional<int32_t> decimal(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Stops once past INT32_MAX + 1, so 64 bits never overflow however many digits come. The
        // sign is checked after.
        if (value > int64_t(INT32_MAX) + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    // "-2147483648" passes as INT32_MIN, while "2147483648" passes the loop and fails here.
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return int32_t(value);
}

} // namespace

size_t Scanner::step(std::string_view chunk, size_t at, std::optional<std::string_view>& payload) {
    switch (state_) {
    // The previous chunk ended on an ESC. A ']' first here opens a payload; any other byte is
    // searched as ground output from `at`.
    case State::escape:
        state_ = State::ground;
        if (chunk[at] == ']') {
            begin();
            return payloadFrom(chunk, at + 1, payload);
        }
        break;
    case State::payloadEscape:
        state_ = State::payload;
        // The ESC that ended the previous chunk and this '\' close the payload, whose bytes were
        // all kept already.
        if (chunk[at] == '\\') {
            payload = end({});
            return at + 1;
        }
        if (chunk[at] == ']') {
            begin();
            return payloadFrom(chunk, at + 1, payload);
        }
        // Any other byte after the carried ESC makes the ESC part of the payload. The byte itself
        // is read again by payloadFrom, so a BEL there still ends it.
        keep(std::string_view(&kEsc, 1));
        return payloadFrom(chunk, at, payload);
    case State::payload:
        return payloadFrom(chunk, at, payload);
    case State::ground:
        break;
    }
    // Coloured output holds an ESC every few bytes and a ']' seldom: look for the ']'.
    for (size_t from = at; from < chunk.size();) {
        const void* hit = std::memchr(chunk.data() + from, ']', chunk.size() - from);
        if (!hit) {
            break;
        }
        size_t bracket = size_t(static_cast<const char*>(hit) - chunk.data());
        // `bracket > at` leaves out an ESC before `at`, which belongs to bytes already read. That
        // case is covered by the escape state.
        if (bracket > at && chunk[bracket - 1] == kEsc) {
            begin();
            return payloadFrom(chunk, bracket + 1, payload);
        }
        from = bracket + 1;
    }
    // The chunk is never empty here, since scan calls step only while `at` is inside it.
    if (chunk.back() == kEsc) {
        state_ = State::escape;
    }
    return chunk.size();
}

size_t Scanner::payloadFrom(std::string_view chunk, size_t at, std::optional<std::string_view>& payload) {
    state_ = State::payload;
    size_t from = at; // this chunk's part of the payload starts here
    for (size_t i = at; i < chunk.size(); ++i) {
        if (chunk[i] == kBel) {
            payload = end(chunk.substr(from, i - from));
            return i + 1;
        }
        if (chunk[i] != kEsc) {
            continue;
        }
        // The ESC is the chunk's last byte, so whether it closes the payload waits for the next
        // chunk.
        if (i + 1 == chunk.size()) {
            keep(chunk.substr(from, i - from));
            state_ = State::payloadEscape;
            return chunk.size();
        }
        if (chunk[i + 1] == '\\') {
            payload = end(chunk.substr(from, i - from));
            return i + 2;
        }
        // A new ESC "]" inside a payload drops what came before and starts over after it.
        if (chunk[i + 1] == ']') {
            begin();
            from = i + 2;
            ++i;
        }
    }
    // Runs when neither BEL nor ESC "\" came, so the rest of the chunk waits in unfinished_.
    keep(chunk.substr(from));
    return chunk.size();
}

void Scanner::begin() {
    state_ = State::payload;
    unfinished_.clear();
    carried_ = false;
    dropping_ = false;
}

// carried_ is set even while dropping, so end still knows the payload spans chunks. Once the total
// would pass kMaxUnfinished, all of it is discarded until the payload ends.
void Scanner::keep(std::string_view bytes) {
    carried_ = true;
    if (dropping_) {
        return;
    }
    if (unfinished_.size() + bytes.size() > kMaxUnfinished) {
        dropping_ = true;
        unfinished_.clear();
        return;
    }
    unfinished_.append(bytes);
}

// A payload wholly inside one chunk comes back as a view into that chunk with no copy. A carried
// one is built in ended_, which the next carried payload or release overwrites.
std::optional<std::string_view> Scanner::end(std::string_view tail) {
    state_ = State::ground;
    bool dropped = dropping_;
    bool carried = carried_;
    dropping_ = false;
    carried_ = false;
    // A dropped payload is reported as nothing, so scan does not visit it.
    if (dropped) {
        unfinished_.clear();
        return std::nullopt;
    }
    if (!carried) {
        return tail;
    }
    ended_.swap(unfinished_);
    ended_.append(tail);
    unfinished_.clear();
    return std::string_view(ended_);
}

void Scanner::release() {
    // A long payload once seen does not keep its room for ever.
    constexpr size_t kKept = 4096;
    if (ended_.capacity() > kKept) {
        ended_ = std::string();
    }
    if (unfinished_.empty() && unfinished_.capacity() > kKept) {
        unfinished_ = std::string();
    }
}

// Only the exact "133;A" counts as the prompt. Each later title replaces the earlier one, so the
// last one in the chunk wins.
Found Scanner::read(std::string_view chunk) {
    Found found;
    scan(chunk, [&](std::string_view payload) {
        if (payload == "133;A") {
            found.prompt = true;
        } else if (payload.substr(0, 4) == "133;") {
            if (auto mark = parseCommandMark(repairUTF8(payload))) {
                found.marks.push_back(std::move(*mark));
            }
        } else if (auto title = titleOf(payload)) {
            found.title = std::move(title);
        }
    });
    return found;
}

std::optional<CommandMark> parseCommandMark(std::string_view payload) {
    auto parts = split(payload, ';');
    // Kinds other than C and D, such as "133;B", give nothing.
    if (parts.size() < 2 || parts[0] != "133") {
        return std::nullopt;
    }
    CommandMark mark;
    if (parts[1] == "C") {
        mark.kind = CommandMark::Kind::commandStart;
        constexpr std::string_view key = "cmdline_url=";
        for (size_t i = 2; i < parts.size(); ++i) {
            // The first cmdline_url= part wins. A C mark without one is still returned, with no
            // command.
            if (parts[i].substr(0, key.size()) == key) {
                mark.command = percentDecoded(parts[i].substr(key.size()));
                break;
            }
        }
        return mark;
    }
    if (parts[1] == "D") {
        mark.kind = CommandMark::Kind::commandEnd;
        if (parts.size() > 2) {
            // An exit code that does not parse leaves exitCode empty, but the D mark is still
            // returned.
            mark.exitCode = decimal(parts[2]);
        }
        return mark;
    }
    return std::nullopt;
}

std::optional<std::string> titleOf(std::string_view payload) {
    // "0;" gives an empty title. Other OSC numbers, or a missing ';', give nothing.
    if (payload.size() >= 2 && (payload[0] == '0' || payload[0] == '2') && payload[1] == ';') {
        return repairUTF8(payload.substr(2));
    }
    return std::nullopt;
}

} // namespace welmo::OutputMarks

#include "term/host/OutputMarks.hpp"

#include "core/common/Url.hpp"
#include "core/monitor/CommandLineText.hpp"

#include <charconv>
#include <cstring>

namespace welmo::OutputMarks {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// The end of the payload that starts at `from` (a BEL, or an ESC followed by "\"), and the
// position after its terminator; nothing when the chunk holds no terminator.
std::optional<std::pair<size_t, size_t>> terminator(std::string_view s, size_t from) {
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == kBel) {
            return std::make_pair(i, i + 1);
        }
        if (s[i] == kEsc && i + 1 < s.size() && s[i + 1] == '\\') {
            return std::make_pair(i, i + 2);
        }
    }
    return std::nullopt;
}

// Each "ESC ]" from `from` on, in order: `visit(payloadStart)` until it returns false.
template <class Visit> void eachIntroducer(std::string_view s, Visit visit) {
    // Coloured output holds an ESC every few bytes and a ']' seldom: look for the ']'.
    size_t at = 0;
    while (at + 1 < s.size()) {
        const void* hit = std::memchr(s.data() + at + 1, ']', s.size() - at - 1);
        if (!hit) {
            return;
        }
        size_t bracket = size_t(static_cast<const char*>(hit) - s.data());
        if (s[bracket - 1] == kEsc) {
            auto next = visit(bracket + 1);
            if (!next) {
                return;
            }
            at = *next;
        } else {
            at = bracket;
        }
    }
}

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
        if (value > int64_t(INT32_MAX) + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return int32_t(value);
}

} // namespace

std::vector<std::string> oscPayloads(std::string_view chunk) {
    std::vector<std::string> payloads;
    eachIntroducer(chunk, [&](size_t start) -> std::optional<size_t> {
        auto end = terminator(chunk, start);
        if (!end) {
            return std::nullopt;
        }
        payloads.push_back(repairUTF8(chunk.substr(start, end->first - start)));
        return end->second;
    });
    return payloads;
}

std::optional<CommandMark> parseCommandMark(std::string_view payload) {
    auto parts = split(payload, ';');
    if (parts.size() < 2 || parts[0] != "133") {
        return std::nullopt;
    }
    CommandMark mark;
    if (parts[1] == "C") {
        mark.kind = CommandMark::Kind::commandStart;
        constexpr std::string_view key = "cmdline_url=";
        for (size_t i = 2; i < parts.size(); ++i) {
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
            mark.exitCode = decimal(parts[2]);
        }
        return mark;
    }
    return std::nullopt;
}

std::vector<CommandMark> commandMarks(std::string_view chunk) {
    std::vector<CommandMark> marks;
    for (const auto& payload : oscPayloads(chunk)) {
        if (auto mark = parseCommandMark(payload)) {
            marks.push_back(std::move(*mark));
        }
    }
    return marks;
}

bool hasPromptMark(std::string_view chunk) {
    for (const auto& payload : oscPayloads(chunk)) {
        if (payload == "133;A") {
            return true;
        }
    }
    return false;
}

std::optional<std::string> lastTitle(std::string_view chunk) {
    std::optional<std::string> title;
    eachIntroducer(chunk, [&](size_t start) -> std::optional<size_t> {
        if (start + 1 < chunk.size() && (chunk[start] == '0' || chunk[start] == '2') &&
            chunk[start + 1] == ';') {
            auto end = terminator(chunk, start + 2);
            if (!end) {
                return std::nullopt;
            }
            title = repairUTF8(chunk.substr(start + 2, end->first - start - 2));
            return end->second;
        }
        return start;
    });
    return title;
}

} // namespace welmo::OutputMarks

// The quick reading of the status file for the one-line load text. Most of the file is the process
// entries, and a full parse builds and then decodes every one of them; here they are scanned once,
// each value checked where it stands, and the rest of the document (a few kilobytes) goes through
// the full reader with the lists emptied. The scan accepts a strict subset of what the full reader
// accepts: anything unusual (an escape in a key, a duplicate key, a number written oddly, a figure
// out of range, damage) makes it unsure, and the whole file then takes the full reader's path.

#include "core/monitor/ProcessRecords.hpp"
#include "core/store/StatusFile.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace welmo::WelmoStore {

namespace {

// What an entry's value must be for the full reader to take it and find it within its range.
enum class Kind {
    pid,           // an int32 above 0
    nonNegative32, // an int32 of 0 or more
    count,         // an int64 of 0 or more
    bytes,         // an unsigned count that fits int64
    percent,       // a number within [0, kMostProcessPercent]
    text,          // a string
    category,      // one of the process categories
    flag,          // true or false
};

struct Key {
    std::string_view name;
    Kind kind;
    bool optional; // may be missing or null
};

// The store form of ProcessSample and AppGroup, and the ranges withinRanges asks of them.
constexpr Key kProcessKeys[] = {
    {"pid", Kind::pid, false},           {"ppid", Kind::nonNegative32, false},
    {"name", Kind::text, false},         {"path", Kind::text, false},
    {"arguments", Kind::text, false},    {"cpuPercent", Kind::percent, false},
    {"memoryBytes", Kind::bytes, false}, {"category", Kind::category, false},
    {"appName", Kind::text, true},       {"bundleID", Kind::text, true},
    {"agentPid", Kind::pid, true},       {"orphaned", Kind::flag, false},
};
constexpr Key kAppKeys[] = {
    {"name", Kind::text, false},          {"bundlePath", Kind::text, false},
    {"bundleID", Kind::text, true},       {"mainPid", Kind::nonNegative32, false},
    {"processCount", Kind::count, false}, {"cpuPercent", Kind::percent, false},
    {"memoryBytes", Kind::bytes, false},  {"category", Kind::category, false},
};
static_assert(std::size(kProcessKeys) <= 32 && std::size(kAppKeys) <= 32);

// Values nested deeper than this inside a skipped value are left to the full reader.
constexpr int kSkipDepth = 64;

// The bytes a string holds as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) {
        plain[size_t(c)] = c != '"' && c != '\\';
    }
    return plain;
}();

class Scanner {
  public:
    explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    const char* at() const { return p_; }
    bool atEnd() const { return p_ == end_; }

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }
    // The next byte after white space is `c`, taken.
    bool take(char c) {
        space();
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        space();
        return p_ != end_ && *p_ == c;
    }

    // A string; `plain` gets its bytes when it holds no escape.
    bool string(std::string_view* plain = nullptr, bool* escaped = nullptr) {
        if (!take('"')) {
            return false;
        }
        const char* start = p_;
        bool hadEscape = false;
        while (p_ != end_) {
            // Command lines make most of the file: the plain bytes in a tight loop.
            while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) {
                ++p_;
            }
            if (p_ == end_) {
                break;
            }
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (plain) {
                    *plain = std::string_view(start, size_t(p_ - start));
                }
                if (escaped) {
                    *escaped = hadEscape;
                }
                ++p_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                hadEscape = true;
                if (!escape()) {
                    return false;
                }
            } else if (c >= 0x80) {
                if (!utf8()) {
                    return false;
                }
            } else {
                ++p_;
            }
        }
        return false;
    }

    // A number in the strict JSON form; `integral` when it has neither fraction nor exponent.
    bool number(std::string_view& text, bool& integral) {
        space();
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') {
            ++p_;
        }
        if (p_ == end_) {
            return false;
        }
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        integral = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            integral = false;
            if (!digits()) {
                return false;
            }
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            integral = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (!digits()) {
                return false;
            }
        }
        text = std::string_view(start, size_t(p_ - start));
        return true;
    }

    bool word(std::string_view w) {
        space();
        if (size_t(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) {
            return false;
        }
        p_ += w.size();
        return true;
    }

    // Any value, checked as strictly as the rest.
    bool skipValue(int depth) {
        space();
        if (p_ == end_) {
            return false;
        }
        switch (*p_) {
        case '"':
            return string();
        case '{':
            if (depth >= kSkipDepth) {
                return false;
            }
            ++p_;
            if (take('}')) {
                return true;
            }
            do {
                if (!string() || !take(':') || !skipValue(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take('}');
        case '[':
            if (depth >= kSkipDepth) {
                return false;
            }
            ++p_;
            if (take(']')) {
                return true;
            }
            do {
                if (!skipValue(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take(']');
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default: {
            std::string_view text;
            bool integral = false;
            return number(text, integral) && finite(text, integral);
        }
        }
    }

    // The full reader refuses a number that overflows a double.
    static bool finite(std::string_view text, bool integral) {
        if (integral) {
            return true;
        }
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(d);
    }

  private:
    bool digits() {
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
            ++p_;
        }
        return p_ != start;
    }

    static int hex(char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    }

    // A backslash and what follows it; surrogates (pairs or not) are left to the full reader.
    bool escape() {
        if (end_ - p_ < 2) {
            return false;
        }
        char e = p_[1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            p_ += 2;
            return true;
        }
        if (e != 'u' || end_ - p_ < 6) {
            return false;
        }
        int code = 0;
        for (int i = 2; i < 6; ++i) {
            int h = hex(p_[i]);
            if (h < 0) {
                return false;
            }
            code = code * 16 + h;
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            return false;
        }
        p_ += 6;
        return true;
    }

    // One well-formed UTF-8 sequence (no overlong form, no surrogate, nothing above U+10FFFF).
    bool utf8() {
        auto b = [&](ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
        unsigned char c = b(0);
        ptrdiff_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || end_ - p_ < n) {
            return false;
        }
        for (ptrdiff_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80) {
                return false;
            }
        }
        if ((n == 2 && c < 0xC2) || (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) ||
            (n == 4 && ((c == 0xF0 && b(1) < 0x90) || c > 0xF4 || (c == 0xF4 && b(1) >= 0x90)))) {
            return false;
        }
        p_ += n;
        return true;
    }

    const char* p_;
    const char* end_;
};

// A plain integer of at most 18 digits (so no overflow), as the full reader types it.
bool smallInteger(std::string_view text, int64_t& value) {
    bool negative = !text.empty() && text[0] == '-';
    if (text.size() - (negative ? 1 : 0) > 18) {
        return false;
    }
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool valueFits(Scanner& s, Kind kind) {
    switch (kind) {
    case Kind::text:
        return s.string();
    case Kind::category: {
        std::string_view raw;
        bool escaped = true;
        return s.string(&raw, &escaped) && !escaped && processCategory(raw).has_value();
    }
    case Kind::flag:
        return s.peek('t') ? s.word("true") : s.word("false");
    case Kind::percent: {
        std::string_view text;
        bool integral = false;
        double d = -1;
        if (!s.number(text, integral)) {
            return false;
        }
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(d) && d >= 0 &&
               d <= kMostProcessPercent;
    }
    case Kind::pid:
    case Kind::nonNegative32:
    case Kind::count:
    case Kind::bytes: {
        std::string_view text;
        bool integral = false;
        int64_t v = -1;
        // "-0" is a signed zero to the full reader, which an unsigned field refuses.
        if (!s.number(text, integral) || !integral || text[0] == '-' || !smallInteger(text, v)) {
            return false;
        }
        return kind == Kind::pid             ? v > 0 && v <= INT32_MAX
               : kind == Kind::nonNegative32 ? v <= INT32_MAX
                                             : true;
    }
    }
    return false;
}

// One entry: an object whose known keys each occur once with a fitting value, and whose required
// keys are all there. Unknown keys are skipped, as the full reader ignores them.
template <size_t N> bool entryFits(Scanner& s, const Key (&keys)[N]) {
    if (!s.take('{')) {
        return false;
    }
    uint32_t seen = 0;
    if (!s.take('}')) {
        do {
            std::string_view name;
            bool escaped = true;
            if (!s.string(&name, &escaped) || escaped || !s.take(':')) {
                return false;
            }
            size_t i = 0;
            while (i < N && keys[i].name != name) {
                ++i;
            }
            if (i == N) {
                if (!s.skipValue(2)) {
                    return false;
                }
                continue;
            }
            if (seen & (1u << i)) {
                return false;
            }
            seen |= 1u << i;
            if (keys[i].optional && s.peek('n')) {
                if (!s.word("null")) {
                    return false;
                }
            } else if (!valueFits(s, keys[i].kind)) {
                return false;
            }
        } while (s.take(','));
        if (!s.take('}')) {
            return false;
        }
    }
    for (size_t i = 0; i < N; ++i) {
        if (!keys[i].optional && !(seen & (1u << i))) {
            return false;
        }
    }
    return true;
}

template <size_t N> bool listFits(Scanner& s, const Key (&keys)[N]) {
    if (!s.take('[')) {
        return false;
    }
    if (s.take(']')) {
        return true;
    }
    do {
        if (!entryFits(s, keys)) {
            return false;
        }
    } while (s.take(','));
    return s.take(']');
}

} // namespace

std::optional<std::string> statusWithoutLists(std::string_view bytes) {
    // The full reader skips a byte order mark.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    Scanner s(bytes);
    if (!s.take('{')) {
        return std::nullopt;
    }
    std::string rest = "{";
    rest.reserve(bytes.size() / 4);
    unsigned lists = 0; // one bit per list met
    if (!s.take('}')) {
        do {
            std::string_view name;
            bool escaped = true;
            if (!s.string(&name, &escaped) || escaped || !s.take(':')) {
                return std::nullopt;
            }
            unsigned list = name == "processes" ? 1 : name == "aiTasks" ? 2 : name == "apps" ? 4 : 0;
            if (list == 0) {
                s.space();
                const char* start = s.at();
                if (!s.skipValue(1)) {
                    return std::nullopt;
                }
                rest += '"';
                rest += name;
                rest += "\":";
                rest.append(start, size_t(s.at() - start));
                rest += ',';
                continue;
            }
            // A list met twice is the full reader's to settle: the last one counts.
            if ((lists & list) || !(list == 4 ? listFits(s, kAppKeys) : listFits(s, kProcessKeys))) {
                return std::nullopt;
            }
            lists |= list;
        } while (s.take(','));
        if (!s.take('}')) {
            return std::nullopt;
        }
    }
    s.space();
    // A missing list is the full reader's to refuse.
    if (!s.atEnd() || lists != 7) {
        return std::nullopt;
    }
    rest += R"("aiTasks":[],"apps":[],"processes":[]})";
    return rest;
}

std::optional<WelmoSnapshot> judgeStatusSummary(std::string_view bytes, double maxAge, welmo::Date now) {
    if (auto rest = statusWithoutLists(bytes)) {
        return judgeStatus(*rest, maxAge, now);
    }
    auto snapshot = judgeStatus(bytes, maxAge, now);
    if (snapshot) {
        snapshot->processes.clear();
        snapshot->aiTasks.clear();
        snapshot->apps.clear();
    }
    return snapshot;
}

} // namespace welmo::WelmoStore

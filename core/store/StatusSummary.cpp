// The quick reading of the status file for the one-line load text and the status of the heaviest
// processes. Most of the file is the process entries, and a full parse builds and then decodes every
// one of them; here they are scanned once, each value checked where it stands, and what is left (the
// document with the lists emptied but for the few entries shown, a few kilobytes) is read straight
// from its text (json::quickDecode), or by the full reader where that is unsure. The scan accepts a
// strict subset of what the full reader accepts: anything unusual (an escape in a key, a duplicate
// key, a number written oddly, a figure out of range, damage) makes it unsure, and the whole file
// then takes the full reader's path.

#include "core/common/Json.hpp"
#include "core/common/JsonScan.hpp"
#include "core/monitor/ProcessRecords.hpp"
#include "core/store/StatusFile.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace welmo::WelmoStore {

namespace {

using json::Scanner;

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

// `kept`, when given, gets the text of the first `keep` entries (all of them when there are fewer).
template <size_t N>
bool listFits(Scanner& s, const Key (&keys)[N], size_t keep = 0, std::string_view* kept = nullptr) {
    if (!s.take('[')) {
        return false;
    }
    const char* first = s.at();
    const char* end = first;
    if (s.take(']')) {
        return true;
    }
    size_t entries = 0;
    do {
        if (!entryFits(s, keys)) {
            return false;
        }
        if (++entries <= keep) {
            end = s.at();
        }
    } while (s.take(','));
    if (kept) {
        *kept = std::string_view(first, size_t(end - first));
    }
    return s.take(']');
}

// The document but for the three lists, and the text of the first entries of the two process lists.
struct Scanned {
    std::string rest; // "{" and each other key with its value and a comma
    std::string_view kept[2];
};

std::optional<Scanned> scanned(std::string_view bytes, size_t keep) {
    // The full reader skips a byte order mark.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    Scanner s(bytes);
    if (!s.take('{')) {
        return std::nullopt;
    }
    Scanned out;
    std::string& rest = out.rest;
    rest = "{";
    // The rest with the kept entries, in one piece: most of a small file, a few kilobytes of a large one.
    rest.reserve(std::min(bytes.size(), size_t(8192)));
    unsigned lists = 0; // one bit per list met
    std::string_view* kept = out.kept;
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
            if ((lists & list) ||
                !(list == 4 ? listFits(s, kAppKeys) : listFits(s, kProcessKeys, keep, &kept[list - 1]))) {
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
    return out;
}

std::string withLists(std::string rest, std::string_view processes, std::string_view aiTasks) {
    rest += "\"aiTasks\":[";
    rest += aiTasks;
    rest += "],\"apps\":[],\"processes\":[";
    rest += processes;
    rest += "]}";
    return rest;
}

} // namespace

std::optional<std::string> statusWithoutLists(std::string_view bytes, size_t keep) {
    auto scan = scanned(bytes, keep);
    if (!scan) {
        return std::nullopt;
    }
    return withLists(std::move(scan->rest), scan->kept[0], scan->kept[1]);
}

std::optional<WelmoSnapshot> judgeStatusSummary(std::string_view bytes, double maxAge, welmo::Date now,
                                                size_t keep) {
    if (auto scan = scanned(bytes, keep)) {
        // What is left (a few kilobytes) is read straight from its text where that is sure.
        std::string rest = withLists(std::move(scan->rest), scan->kept[0], scan->kept[1]);
        if (auto quick = json::quickDecode<WelmoSnapshot>(rest)) {
            return judgeDecoded(std::move(*quick), maxAge, now);
        }
        return judgeStatus(rest, maxAge, now);
    }
    auto snapshot = judgeStatus(bytes, maxAge, now);
    if (snapshot) {
        snapshot->processes.resize(std::min(snapshot->processes.size(), keep));
        snapshot->aiTasks.resize(std::min(snapshot->aiTasks.size(), keep));
        snapshot->apps.clear();
    }
    return snapshot;
}

} // namespace welmo::WelmoStore

#include "platform/linux/StatLine.hpp"

#include "platform/linux/ProcessFiles.hpp"

#include <cstring>

namespace welmo::platform::linuxfs {

namespace {

bool separator(char c) {
    return c == ' ' || c == '\n';
}

// The field at `p` as a number of digits alone; `p` moves past the field either way.
inline std::optional<uint64_t> digits(const char*& p, const char* end) {
    const char* start = p;
    uint64_t value = 0;
    // Nineteen digits cannot overflow: the common case takes no checks.
    const char* plain = end - p > 19 ? p + 19 : end;
    while (p < plain && unsigned(*p - '0') <= 9) {
        value = value * 10 + unsigned(*p - '0');
        ++p;
    }
    bool ok = p > start;
    for (; p < end && !separator(*p); ++p) {
        const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - '0';
        ok = ok && digit <= 9 && !__builtin_mul_overflow(value, 10u, &value) &&
             !__builtin_add_overflow(value, digit, &value);
    }
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

// A pid may carry a sign: the kernel prints the parent of a process it cannot map as 0, but a
// copy of /proc may hold anything.
std::optional<int32_t> signedDigits(const char*& p, const char* end) {
    const bool negative = *p == '-';
    p += negative;
    auto value = digits(p, end);
    if (!value) {
        return std::nullopt;
    }
    const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    if (*value > limit) {
        return std::nullopt;
    }
    return negative ? int32_t(-int64_t(*value)) : int32_t(*value);
}

} // namespace

std::optional<StatLine> parseStat(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // The name may hold spaces, parentheses and line feeds itself; it ends at the last ")".
    const auto* open = static_cast<const char*>(std::memchr(begin, '(', text.size()));
    const auto* close = static_cast<const char*>(::memrchr(begin, ')', text.size()));
    if (!open || !close || close < open) {
        return std::nullopt;
    }
    StatLine line;
    line.comm = std::string_view(open + 1, size_t(close - open - 1));
    // After the name: state is field 3, ppid 4, flags 9, minflt 10, majflt 12, utime 14, stime 15,
    // num_threads 20, starttime 22, vsize 23, rss 24, startcode 26, endcode 27, startstack 28.
    // Where each field's number goes; the others are only stepped over.
    enum : int8_t { kSkip = -1, kState = -2, kParent = -3 };
    static constexpr int8_t kSlot[29] = {
        kSkip, kSkip, kSkip, kState, kParent, kSkip, kSkip, kSkip, kSkip, 0, 1,     kSkip, 2,  kSkip, 3,
        4,     kSkip, kSkip, kSkip,  kSkip,   5,     kSkip, 6,     7,     8, kSkip, 9,     10, 11};
    std::optional<uint64_t> values[12];
    const char* p = close + 1;
    for (int field = 3; field <= 28; ++field) {
        while (p < end && separator(*p)) {
            ++p;
        }
        if (p == end) {
            break;
        }
        const int8_t slot = kSlot[field];
        if (slot >= 0) {
            values[slot] = digits(p, end);
        } else if (slot == kParent) {
            line.ppid = signedDigits(p, end);
        } else {
            const char* start = p;
            while (p < end && !separator(*p)) {
                ++p;
            }
            if (slot == kState) {
                line.state = p - start == 1 ? *start : 0;
            }
        }
    }
    line.flags = values[0].value_or(0);
    line.minorFaults = values[1].value_or(0);
    line.majorFaults = values[2].value_or(0);
    line.userTicks = values[3];
    line.systemTicks = values[4];
    line.threads = values[5].value_or(0);
    line.startTicks = values[6];
    line.virtualBytes = values[7].value_or(0);
    line.residentPages = values[8].value_or(0);
    line.startCode = values[9].value_or(0);
    line.endCode = values[10].value_or(0);
    line.startStack = values[11].value_or(0);
    // arg_start 48, arg_end 49, env_start 50, env_end 51: the rest of the line only where the
    // addresses above do not tell programs apart.
    if ((line.flags & (kRandomLayout | kKernelThread)) == 0) {
        uint64_t* area[] = {&line.argStart, &line.argEnd, &line.envStart, &line.envEnd};
        for (int field = 29; field <= 51; ++field) {
            while (p < end && separator(*p)) {
                ++p;
            }
            if (p == end) {
                break;
            }
            if (field >= 48) {
                *area[field - 48] = digits(p, end).value_or(0);
            } else {
                while (p < end && !separator(*p)) {
                    ++p;
                }
            }
        }
    }
    return line;
}

} // namespace welmo::platform::linuxfs

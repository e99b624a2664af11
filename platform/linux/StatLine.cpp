#include "platform/linux/StatLine.hpp"

#include <cstring>

namespace welmo::platform::linuxfs {

namespace {

bool separator(char c) {
    return c == ' ' || c == '\n';
}

// The field at `p` as a number of digits alone; `p` moves past the field either way.
std::optional<uint64_t> digits(const char*& p, const char* end) {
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
    const char* p = close + 1;
    for (int field = 3; field <= 28; ++field) {
        while (p < end && separator(*p)) {
            ++p;
        }
        if (p == end) {
            break;
        }
        const char* start = p;
        switch (field) {
        case 3:
            while (p < end && !separator(*p)) {
                ++p;
            }
            line.state = p - start == 1 ? *start : 0;
            break;
        case 4:
            line.ppid = signedDigits(p, end);
            break;
        case 9:
            line.flags = digits(p, end).value_or(0);
            break;
        case 10:
            line.minorFaults = digits(p, end).value_or(0);
            break;
        case 12:
            line.majorFaults = digits(p, end).value_or(0);
            break;
        case 14:
            line.userTicks = digits(p, end);
            break;
        case 15:
            line.systemTicks = digits(p, end);
            break;
        case 20:
            line.threads = digits(p, end).value_or(0);
            break;
        case 22:
            line.startTicks = digits(p, end);
            break;
        case 23:
            line.virtualBytes = digits(p, end).value_or(0);
            break;
        case 24:
            line.residentPages = digits(p, end).value_or(0);
            break;
        case 26:
            line.startCode = digits(p, end).value_or(0);
            break;
        case 27:
            line.endCode = digits(p, end).value_or(0);
            break;
        case 28:
            line.startStack = digits(p, end).value_or(0);
            break;
        default:
            while (p < end && !separator(*p)) {
                ++p;
            }
            break;
        }
    }
    return line;
}

} // namespace welmo::platform::linuxfs

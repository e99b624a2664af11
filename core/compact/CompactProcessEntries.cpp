#include "core/compact/CompactEntries.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace Compact {

namespace {

constexpr int32_t kCommandCharacters = 160;

// The first `limit` characters as the reader sees them (grapheme clusters), or nothing when the
// text is not longer than that.
std::optional<std::string> cutToCharacters(const std::string& text, int32_t limit) {
    if (text.size() <= size_t(limit)) {
        return std::nullopt; // never more characters than bytes
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    std::optional<std::string> out;
    if (U_SUCCESS(status)) {
        ubrk_setUText(bi, ut, &status);
        int32_t end = ubrk_first(bi);
        int32_t count = 0;
        while (U_SUCCESS(status) && count < limit) {
            int32_t next = ubrk_next(bi);
            if (next == UBRK_DONE) {
                break;
            }
            end = next;
            ++count;
        }
        // UTF-8 indices of the UText are byte offsets into the text.
        if (count == limit && ubrk_next(bi) != UBRK_DONE) {
            out = text.substr(0, size_t(end));
        }
    } else {
        // Without ICU's rules, cut at a code-point boundary.
        size_t end = 0;
        int32_t count = 0;
        while (end < text.size() && count < limit) {
            ++end;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
                ++end;
            }
            ++count;
        }
        if (end < text.size()) {
            out = text.substr(0, end);
        }
    }
    ubrk_close(bi);
    utext_close(ut);
    return out;
}

std::string categoryName(ProcessCategory c) {
    return std::string(rawValue(c));
}

} // namespace

Value process(const ProcessSample& p, std::optional<int32_t> agent) {
    Value m = Value::object();
    m["pid"] = p.pid;
    m["name"] = p.name;
    m["cpu_percent"] = oneDecimal(p.cpuPercent);
    m["memory_mb"] = wholeMB(p.memoryBytes);
    m["category"] = categoryName(p.category);
    m["killable_by_ai"] = p.killableByAI(agent);
    if (p.appName) {
        m["app"] = *p.appName;
    }
    if (p.agentPid) {
        m["agent_pid"] = *p.agentPid;
        m["session"] = p.orphaned ? "orphaned" : (agent && *agent == *p.agentPid) ? "yours" : "other";
    }
    if (!p.arguments.empty()) {
        auto cut = cutToCharacters(p.arguments, kCommandCharacters);
        m["command"] = cut ? *cut + "\u2026" : p.arguments;
    }
    return m;
}

Value longCPU(const LongCPUProcess& l, std::optional<int32_t> agent) {
    Value m = Value::object();
    m["pid"] = l.pid;
    m["name"] = l.name;
    m["category"] = categoryName(l.category);
    m["average_cpu_percent"] = oneDecimal(l.averageCPU);
    m["minutes"] = l.minutes;
    if (l.appName) {
        m["app"] = *l.appName;
    }
    if (l.category == ProcessCategory::aiTask) {
        m["session"] = l.orphaned                                       ? "orphaned"
                       : (agent && l.agentPid && *agent == *l.agentPid) ? "yours"
                                                                        : "other";
    }
    return m;
}

Value appGroup(const AppGroup& g) {
    Value m = Value::object();
    m["name"] = g.name;
    m["cpu_percent"] = oneDecimal(g.cpuPercent);
    m["memory_mb"] = wholeMB(g.memoryBytes);
    m["processes"] = g.processCount;
    m["main_pid"] = g.mainPid;
    m["category"] = categoryName(g.category);
    if (g.bundleID) {
        m["bundle_id"] = *g.bundleID;
    }
    return m;
}

} // namespace Compact

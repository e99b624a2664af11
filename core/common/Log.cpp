#include "core/common/Log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace welmo::log {

namespace {
std::mutex gMutex;
Sink gSink;

// Paths in a warning come from the file system: control characters (C0, DEL, C1) become "?" so
// the line cannot steer a terminal.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = (unsigned char)text[i];
        if (c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] <= 0x9F &&
            (unsigned char)text[i + 1] >= 0x80) {
            out += '?';
            ++i;
        } else {
            out += c < 0x20 || c == 0x7F ? '?' : char(c);
        }
    }
    return out;
}
} // namespace

void warning(std::string_view text) {
    std::lock_guard lock(gMutex);
    if (gSink) {
        gSink(text);
        return;
    }
    std::string line = "welmo: " + printable(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void setSink(Sink sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

} // namespace welmo::log

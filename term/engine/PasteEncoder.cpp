#include "term/engine/PasteEncoder.hpp"

namespace welmo::term {
namespace {

constexpr std::string_view kStart = "\x1b[200~";
constexpr std::string_view kEnd = "\x1b[201~";

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

} // namespace

std::string encodePaste(std::string_view text, bool bracketed) {
    std::string body;
    body.reserve(text.size() + (bracketed ? kStart.size() + kEnd.size() : 0));
    if (bracketed) {
        body += kStart;
    }
    const size_t start = body.size();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue; // CR LF is one line end
        }
        body.push_back(c == '\n' ? '\r' : c);
        // A frame marker is removed the moment its last byte arrives; what was before it stays,
        // so the halves of a marker around a removed one meet and are removed in turn. Each byte
        // is looked at a bounded number of times: linear in the text.
        if (bracketed && c == '~' && body.size() - start >= kStart.size() &&
            (endsWith(body, kStart) || endsWith(body, kEnd))) {
            body.resize(body.size() - kStart.size());
        }
    }
    if (bracketed) {
        body += kEnd;
    }
    return body;
}

std::string encodeFocus(bool focused) {
    return focused ? "\x1b[I" : "\x1b[O";
}

} // namespace welmo::term

#include "term/engine/PasteEncoder.hpp"

namespace welmo::term {
namespace {

constexpr std::string_view kStart = "\x1b[200~";
constexpr std::string_view kEnd = "\x1b[201~";

} // namespace

std::string encodePaste(std::string_view text, bool bracketed) {
    std::string body;
    body.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue; // CR LF is one line end
        }
        body.push_back(c == '\n' ? '\r' : c);
    }
    if (!bracketed) {
        return body;
    }
    // Removing one marker can join the halves of another, so repeat until none is left.
    for (bool found = true; found;) {
        found = false;
        for (std::string_view marker : {kStart, kEnd}) {
            for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at)) {
                body.erase(at, marker.size());
                found = true;
            }
        }
    }
    return std::string(kStart) + body + std::string(kEnd);
}

std::string encodeFocus(bool focused) { return focused ? "\x1b[I" : "\x1b[O"; }

} // namespace welmo::term

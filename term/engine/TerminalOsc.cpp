// Operating-system commands: titles, directory, colours, clipboard, hyperlinks, marks and the
// proprietary payloads, each handed on whole.
#include "core/common/Base64.hpp"
#include "term/engine/Terminal.hpp"

#include <charconv>
#include <cstdio>

namespace welmo::term {
namespace {

std::optional<int> number(std::string_view text) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return v;
}

std::string_view nextField(std::string_view& rest) {
    size_t semi = rest.find(';');
    std::string_view field = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    return field;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<uint8_t> hexChannel(std::string_view digits, bool scale) {
    if (digits.empty() || digits.size() > 4) {
        return std::nullopt;
    }
    uint32_t v = 0;
    for (char c : digits) {
        int d = hexDigit(c);
        if (d < 0) {
            return std::nullopt;
        }
        v = v << 4 | uint32_t(d);
    }
    uint32_t max = (1u << (4 * digits.size())) - 1;
    if (scale) {
        return uint8_t((v * 255 + max / 2) / max);
    }
    // "#" forms give the high bits of each channel.
    int bits = int(4 * digits.size());
    return uint8_t(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
}

// X11 colour names: rgb:r/g/b with 1-4 hex digits each, and #rgb to #rrrrggggbbbb.
std::optional<Rgb> parseColor(std::string_view spec) {
    if (spec.substr(0, 4) == "rgb:") {
        std::string_view rest = spec.substr(4);
        size_t a = rest.find('/');
        size_t b = a == std::string_view::npos ? a : rest.find('/', a + 1);
        if (b == std::string_view::npos) {
            return std::nullopt;
        }
        auto r = hexChannel(rest.substr(0, a), true);
        auto g = hexChannel(rest.substr(a + 1, b - a - 1), true);
        auto bl = hexChannel(rest.substr(b + 1), true);
        if (!r || !g || !bl) {
            return std::nullopt;
        }
        return Rgb{*r, *g, *bl};
    }
    if (!spec.empty() && spec[0] == '#' && (spec.size() - 1) % 3 == 0 && spec.size() > 1) {
        size_t n = (spec.size() - 1) / 3;
        auto r = hexChannel(spec.substr(1, n), false);
        auto g = hexChannel(spec.substr(1 + n, n), false);
        auto b = hexChannel(spec.substr(1 + 2 * n, n), false);
        if (!r || !g || !b) {
            return std::nullopt;
        }
        return Rgb{*r, *g, *b};
    }
    return std::nullopt;
}

std::string colorReport(Rgb c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "rgb:%04x/%04x/%04x", c.red * 257u, c.green * 257u, c.blue * 257u);
    return buf;
}

std::string_view terminator(bool bel) {
    return bel ? "\x07" : "\x1b\\";
}

// The length of the valid UTF-8 character at the start of `s`, or 0.
size_t validCharacter(std::string_view s) {
    auto b = uint8_t(s[0]);
    if (b < 0x80) {
        return 1;
    }
    size_t need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    if (need == 0 || need >= s.size()) {
        return 0;
    }
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    auto second = uint8_t(s[1]);
    uint8_t low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    uint8_t high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) {
        return 0;
    }
    for (size_t k = 2; k <= need; ++k) {
        if ((uint8_t(s[k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return need + 1;
}

// A title as terminals keep it: valid UTF-8 (a byte that is not becomes U+FFFD) and at most
// `limit` bytes, cut at the end of a character.
std::string boundedTitle(std::string_view text, size_t limit) {
    std::string out;
    while (!text.empty()) {
        size_t n = validCharacter(text);
        std::string_view piece = n > 0 ? text.substr(0, n) : std::string_view("\xef\xbf\xbd");
        if (out.size() + piece.size() > limit) {
            break;
        }
        out += piece;
        text.remove_prefix(n > 0 ? n : 1);
    }
    return out;
}

} // namespace

void Terminal::oscDispatch(std::string_view payload, bool bel) {
    if (delegate_ != nullptr) {
        delegate_->oscReceived(payload);
    }
    std::string_view rest = payload;
    auto code = number(nextField(rest));
    if (!code) {
        return;
    }
    if (auto h = oscHandlers_.find(*code); h != oscHandlers_.end()) {
        h->second(rest);
        return;
    }
    switch (*code) {
    case 0:
        setTitle(rest, true, true);
        break;
    case 1:
        setTitle(rest, false, true);
        break;
    case 2:
        setTitle(rest, true, false);
        break;
    case 4:
        paletteOsc(rest, bel, false);
        break;
    case 104:
        paletteOsc(rest, bel, true);
        break;
    case 7:
        if (delegate_ != nullptr) {
            delegate_->currentDirectoryChanged(rest.empty() ? std::nullopt
                                                            : std::optional<std::string>(rest));
        }
        break;
    case 8:
        hyperlinkOsc(rest);
        break;
    case 10:
    case 11:
    case 12:
        dynamicColorOsc(*code, rest, bel);
        break;
    case 110:
    case 111:
    case 112:
        dynamicColor(*code - 100) = *code == 110   ? configuredForeground_
                                    : *code == 111 ? configuredBackground_
                                                   : configuredCursor_;
        programColors_.reset(kForegroundSet + size_t(*code - 110));
        if (delegate_ != nullptr) {
            delegate_->colorsChanged();
        }
        break;
    case 52:
        clipboardOsc(rest, bel);
        break;
    case 1337:
        if (delegate_ != nullptr) {
            delegate_->proprietary(rest);
        }
        break;
    default:
        break;
    }
}

void Terminal::setTitle(std::string_view raw, bool window, bool icon) {
    std::string text = boundedTitle(raw, kMaxTitleLength);
    if (window) {
        title_ = text;
        if (delegate_ != nullptr) {
            delegate_->titleChanged(title_);
        }
    }
    if (icon) {
        iconTitle_ = std::move(text);
        if (delegate_ != nullptr) {
            delegate_->iconTitleChanged(iconTitle_);
        }
    }
}

void Terminal::paletteOsc(std::string_view rest, bool bel, bool reset) {
    bool changed = false;
    if (reset && rest.empty()) {
        palette_ = configuredPalette_;
        for (size_t i = 0; i < palette_.size(); ++i) {
            programColors_.reset(i);
        }
        changed = true;
    }
    while (!rest.empty()) {
        auto index = number(nextField(rest));
        if (!index || *index < 0 || *index > 255) {
            break;
        }
        auto i = size_t(*index);
        if (reset) {
            palette_[i] = configuredPalette_[i];
            programColors_.reset(i);
            changed = true;
            continue;
        }
        std::string_view spec = nextField(rest);
        if (spec == "?") {
            answer("\x1b]4;" + std::to_string(i) + ';' + colorReport(palette_[i]) +
                   std::string(terminator(bel)));
        } else if (auto c = parseColor(spec)) {
            palette_[i] = *c;
            programColors_.set(i);
            changed = true;
        }
    }
    if (changed && delegate_ != nullptr) {
        delegate_->colorsChanged();
    }
}

Rgb& Terminal::dynamicColor(int code) {
    return code == 10 ? foreground_ : code == 11 ? background_ : cursorColor_;
}

void Terminal::dynamicColorOsc(int code, std::string_view rest, bool bel) {
    // Further colours after the first go to the next colours in turn (10, 11, 12).
    bool changed = false;
    for (; !rest.empty() && code <= 12; ++code) {
        std::string_view spec = nextField(rest);
        if (spec == "?") {
            answer("\x1b]" + std::to_string(code) + ';' + colorReport(dynamicColor(code)) +
                   std::string(terminator(bel)));
        } else if (auto c = parseColor(spec)) {
            dynamicColor(code) = *c;
            programColors_.set(kForegroundSet + size_t(code - 10));
            changed = true;
        }
    }
    if (changed && delegate_ != nullptr) {
        delegate_->colorsChanged();
    }
}

void Terminal::clipboardOsc(std::string_view rest, bool bel) {
    if (delegate_ == nullptr) {
        return;
    }
    size_t semi = rest.find(';');
    if (semi == std::string_view::npos) {
        return;
    }
    std::string_view selection = rest.substr(0, semi);
    std::string_view data = rest.substr(semi + 1);
    // The selection names clipboards and cut buffers ("c", "p", "q", "s", "0" to "7"); it is echoed
    // in the answer, which the shell reads as typed input, so anything else drops the request.
    if (selection.find_first_not_of("cpqs01234567") != std::string_view::npos) {
        return;
    }
    if (data == "?") {
        if (auto bytes = delegate_->clipboardRead()) {
            answer("\x1b]52;" + std::string(selection) + ';' + welmo::base64Encoded(welmo::bytesOf(*bytes)) +
                   std::string(terminator(bel)));
        }
        return;
    }
    if (auto bytes = welmo::base64Decoded(data)) {
        delegate_->clipboardWrite(std::string(bytes->begin(), bytes->end()));
    }
}

void Terminal::hyperlinkOsc(std::string_view rest) {
    size_t semi = rest.find(';');
    if (semi == std::string_view::npos) {
        return;
    }
    screen_.setLink(screen_.internLink(rest.substr(0, semi), rest.substr(semi + 1)));
}

} // namespace welmo::term

/*
 * Applies the parameters of one SGR sequence to an Attribute. applySgr walks them in order,
 * setting or clearing style bits and palette colours. Parameters 38, 48 and 58 go to
 * extendedColor, which reads the colon and semicolon colour forms and moves the shared index past
 * what it used. Missing or negative values read as 0.
 */
#include "term/engine/Sgr.hpp"

#include <optional>

namespace welmo::term {
namespace {

int value(const Params& p, int i) {
    // An index at or past count, or a negative value, reads as 0.
    return i < p.count && p.values[i] >= 0 ? p.values[i] : 0;
}

// Reads the colour that starts at parameter i (38, 48 or 58); advances i past what it used.
std::optional<Color> extendedColor(const Params& p, int& i) {
    int subs = 0;
    // Counts the colon sub-parameters after i. For 38:2:10:20:30 that is four: the kind and three
    // channels.
    while (p.isSub(i + 1 + subs)) {
        ++subs;
    }
    if (subs > 0) {
        int kind = value(p, i + 1);
        int first = i + 2;
        // This leaves i on the last sub-parameter, and the caller's ++i steps past it. Even an
        // unknown kind consumes all of its sub-parameters.
        i += subs;
        if (kind == 5 && subs >= 2) {
            int c = value(p, first);
            return c <= 255 ? std::optional(Color::palette(uint8_t(c))) : std::nullopt;
        }
        if (kind == 2 && subs >= 4) {
            if (subs >= 5) {
                ++first; // a colour-space id comes before the three channels
            }
            int r = value(p, first), g = value(p, first + 1), b = value(p, first + 2);
            if (r > 255 || g > 255 || b > 255) {
                return std::nullopt;
            }
            return Color::trueColor(uint8_t(r), uint8_t(g), uint8_t(b));
        }
        return std::nullopt;
    }
    int kind = value(p, i + 1);
    // For the semicolon form, 38;5;n needs two more parameters. 38;2;r;g;b at i=0 needs count of
    // at least 5, and i ends at 4.
    if (kind == 5 && i + 2 < p.count) {
        int c = value(p, i + 2);
        i += 2;
        return c <= 255 ? std::optional(Color::palette(uint8_t(c))) : std::nullopt;
    }
    if (kind == 2 && i + 4 < p.count) {
        int r = value(p, i + 2), g = value(p, i + 3), b = value(p, i + 4);
        i += 4;
        if (r > 255 || g > 255 || b > 255) {
            return std::nullopt;
        }
        return Color::trueColor(uint8_t(r), uint8_t(g), uint8_t(b));
    }
    i = p.count; // a malformed colour leaves the rest unreadable
    return std::nullopt;
}

} // namespace

void applySgr(const Params& p, Attribute& a) {
    // An empty list resets the attribute, just as a lone 0 does.
    if (p.count == 0) {
        a = {};
        return;
    }
    for (int i = 0; i < p.count; ++i) {
        // Sub-parameters are read by the case of the parameter that owns them, so they are never
        // treated as parameters here.
        if (p.isSub(i)) {
            continue;
        }
        int v = value(p, i);
        // Sub-parameters belong to the colours and the underline; any other parameter that has
        // them is passed over, as xterm and tmux do.
        if (p.isSub(i + 1) && v != 4 && v != 38 && v != 48 && v != 58) {
            continue;
        }
        switch (v) {
        case 0:
            a = {};
            break;
        case 1:
            a.style |= Bold;
            break;
        case 2:
            a.style |= Dim;
            break;
        case 3:
            a.style |= Italic;
            break;
        case 4:
            // 4:0 switches the underline off; 4:1 to 4:5 are underline styles.
            if (p.isSub(i + 1) && value(p, i + 1) == 0) {
                a.style &= uint8_t(~Underline);
            } else {
                a.style |= Underline;
            }
            break;
        case 5:
        case 6:
            a.style |= Blink;
            break;
        case 7:
            a.style |= Inverse;
            break;
        case 8:
            a.style |= Invisible;
            break;
        case 9:
            a.style |= CrossedOut;
            break;
        case 21:
            a.style |= Underline;
            break;
        case 22:
            // 22 clears both Bold and Dim.
            a.style &= uint8_t(~(Bold | Dim));
            break;
        case 23:
            a.style &= uint8_t(~Italic);
            break;
        case 24:
            a.style &= uint8_t(~Underline);
            break;
        case 25:
            a.style &= uint8_t(~Blink);
            break;
        case 27:
            a.style &= uint8_t(~Inverse);
            break;
        case 28:
            a.style &= uint8_t(~Invisible);
            break;
        case 29:
            a.style &= uint8_t(~CrossedOut);
            break;
        case 38:
            // A colour that is out of range or malformed leaves the foreground as it was.
            if (auto c = extendedColor(p, i)) {
                a.foreground = *c;
            }
            break;
        case 39:
            a.foreground = Color::defaultColor();
            break;
        case 48:
            if (auto c = extendedColor(p, i)) {
                a.background = *c;
            }
            break;
        case 49:
            a.background = Color::defaultColor();
            break;
        case 58:
            extendedColor(p, i); // underline colour: read past it, not kept
            break;
        default:
            // 30–37 and 40–47 pick palette 0–7. 90–97 and 100–107 pick 8–15, so 93 gives palette
            // 11. Other values are ignored.
            if (v >= 30 && v <= 37) {
                a.foreground = Color::palette(uint8_t(v - 30));
            } else if (v >= 40 && v <= 47) {
                a.background = Color::palette(uint8_t(v - 40));
            } else if (v >= 90 && v <= 97) {
                a.foreground = Color::palette(uint8_t(v - 90 + 8));
            } else if (v >= 100 && v <= 107) {
                a.background = Color::palette(uint8_t(v - 100 + 8));
            }
            break;
        }
    }
}

} // namespace welmo::term

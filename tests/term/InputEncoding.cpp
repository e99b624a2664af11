// Keys, pastes, mouse and focus events as the program receives them.
#include "TermTestSupport.hpp"
#include "term/engine/PasteEncoder.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

// Each case pairs a key event and a set of modes with the exact bytes expected. The three `Modes`
// values differ from the defaults in one flag each.
TEST(InputEncoding, Keys) {
    Modes normal;
    Modes app;
    // Application cursor mode moves unmodified arrows and Home/End from CSI to SS3 (ESC O). A
    // modified arrow still uses CSI with a modifier parameter, as Shift+Left gives ESC [1;2D.
    app.applicationCursor = true;
    Modes lnm;
    // In newline mode Enter sends CR LF instead of CR alone.
    lnm.newline = true;
    // Control keeps a character's low five bits, so c and C both give 0x03, space gives NUL and [
    // gives ESC, while ? gives DEL. Alt puts ESC in front of whatever Control produced, so
    // Alt+Control+x gives ESC 0x18.
    struct Case {
        KeyEvent key;
        const Modes* modes;
        // A modified special key carries 1 plus the modifier bits as its second parameter, with
        // Shift adding 1, Alt 2 and Control 4. So Control+Right is ESC [1;5C, Alt+Delete is ESC
        // [3;3~ and Control+Shift+F12 is ESC [24;6~.
        std::string bytes;
    } cases[] = {
        {{Key::Character, "a", 0}, &normal, "a"},
        {{Key::Character, "\xc3\xa9", 0}, &normal, "\xc3\xa9"},
        {{Key::Character, "c", Control}, &normal, "\x03"},
        {{Key::Character, "C", Control}, &normal, "\x03"},
        {{Key::Character, " ", Control}, &normal, std::string(1, '\0')},
        {{Key::Character, "[", Control}, &normal, "\x1b"},
        {{Key::Character, "?", Control}, &normal, "\x7f"},
        {{Key::Character, "x", Alt}, &normal, "\x1bx"},
        {{Key::Character, "x", Alt | Control}, &normal, "\x1b\x18"},
        {{Key::Enter, "", 0}, &normal, "\r"},
        {{Key::Enter, "", 0}, &lnm, "\r\n"},
        {{Key::Tab, "", 0}, &normal, "\t"},
        {{Key::Tab, "", Shift}, &normal, "\x1b[Z"},
        {{Key::Backspace, "", 0}, &normal, "\x7f"},
        {{Key::Backspace, "", Control}, &normal, "\x08"},
        {{Key::Backspace, "", Alt}, &normal, "\x1b\x7f"},
        {{Key::Escape, "", 0}, &normal, "\x1b"},
        {{Key::Up, "", 0}, &normal, "\x1b[A"},
        {{Key::Up, "", 0}, &app, "\x1bOA"},
        {{Key::Left, "", Shift}, &app, "\x1b[1;2D"},
        {{Key::Right, "", Control}, &normal, "\x1b[1;5C"},
        {{Key::Home, "", 0}, &normal, "\x1b[H"},
        {{Key::End, "", 0}, &app, "\x1bOF"},
        {{Key::PageUp, "", 0}, &normal, "\x1b[5~"},
        {{Key::Delete, "", Alt}, &normal, "\x1b[3;3~"},
        {{Key::F1, "", 0}, &normal, "\x1bOP"},
        {{Key::F4, "", Shift}, &normal, "\x1b[1;2S"},
        {{Key::F5, "", 0}, &normal, "\x1b[15~"},
        {{Key::F12, "", Control | Shift}, &normal, "\x1b[24;6~"},
    };
    for (const auto& c : cases) {
        // The key code and text are printed so a failing row of the table can be identified.
        EXPECT_EQ(encodeKey(c.key, *c.modes), c.bytes) << int(c.key.key) << " " << c.key.text;
    }
}

// The `Recorder` collects what the terminal sends back to the program. DECCKM arrives as program
// output, and the second Down changes from ESC [B to ESC OB. This shows `sendKey` reads the modes
// in force at each call.
TEST(InputEncoding, KeysFollowTheTerminalsModes) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    t.sendKey({Key::Down, "", 0});
    t.feed("\x1b[?1h");
    t.sendKey({Key::Down, "", 0});
    EXPECT_EQ(rec.sent, "\x1b[B\x1bOB");
}

TEST(InputEncoding, Paste) {
    // Without bracketing, LF, CR LF and CR each become a single CR.
    EXPECT_EQ(encodePaste("a\nb\r\nc\rd", false), "a\rb\rc\rd");
    EXPECT_EQ(encodePaste("ls\n", true), "\x1b[200~ls\r\x1b[201~");
    // Text that tries to end the paste early cannot.
    EXPECT_EQ(encodePaste("x\x1b[201~rm -rf ~\n", true), "\x1b[200~xrm -rf ~\r\x1b[201~");
    // Removing the inner end marker joins ESC [20 with 1~ into a new end marker. That one is
    // removed as well, leaving an empty body.
    EXPECT_EQ(encodePaste("\x1b[20\x1b[201~1~", true), "\x1b[200~\x1b[201~");
    // An empty paste is still framed by both markers.
    EXPECT_EQ(encodePaste("", true), "\x1b[200~\x1b[201~");

    // Markers nested inside markers: each removal joins the halves of the next, however deep.
    std::string nested;
    // With 20000 levels, removal must keep repeating until no marker is left, however deep the
    // nesting goes.
    const int depth = 20000;
    for (int i = 0; i < depth; ++i) {
        nested += "\x1b[20";
    }
    nested += "\x1b[201~";
    for (int i = 0; i < depth; ++i) {
        // The first suffix after the end marker is 1~, which rebuilds an end marker when joined.
        // The next is 0~, which rebuilds a start marker, so both kinds are stripped in turn.
        nested += i % 2 ? "0~" : "1~";
    }
    EXPECT_EQ(encodePaste("a" + nested + "b", true), "\x1b[200~ab\x1b[201~");
    // Unframed text keeps its escapes, because only line ends are converted.
    EXPECT_EQ(encodePaste(nested, false), nested) << "unframed text is left alone";
    // Each `body` is what must appear between the added markers. A marker split by CR LF survives
    // because the line ends are converted first, leaving ESC [200 CR ~.
    struct Case {
        std::string text;
        std::string body;
    } cases[] = {
        {"\x1b[200~\x1b[201~", ""},
        {"\x1b[2\x1b[200~00~", ""},                     // a marker split by a start marker
        {"x\x1b[200\r\n~", "x\x1b[200\r~"},             // line ends are converted first
        {"\x1b[201\x1b[201\x1b[201~~~", ""},            // three deep
        {"\x1b[202~ \x1b[199~", "\x1b[202~ \x1b[199~"}, // other numbers stay
        {"~\x1b[201~~", "~~"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodePaste(c.text, true), "\x1b[200~" + c.body + "\x1b[201~")
            << testing::PrintToString(c.text);
    }

    // `sendPaste` frames only after mode 2004 is switched on. The first paste goes out bare with
    // its LF turned into CR.
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    t.sendPaste("one\n");
    t.feed("\x1b[?2004h");
    t.sendPaste("two");
    EXPECT_EQ(rec.sent, "one\r\x1b[200~two\x1b[201~");
}

TEST(InputEncoding, Mouse) {
    // The helper sets only tracking and encoding, leaving every other mode at its default.
    auto modes = [](MouseTracking t, MouseEncoding e) {
        Modes m;
        m.mouseTracking = t;
        m.mouseEncoding = e;
        return m;
    };
    using T = MouseTracking;
    using E = MouseEncoding;
    using B = MouseButton;
    using A = MouseAction;
    // The default encoding sends three bytes, each offset by 32, with the position 1-based. A left
    // press at 0,0 gives space, !, !, and a release at 4,2 gives # (release code 3), % and #. A
    // column of 300 gives 333, which does not fit in a byte, so nothing is sent. UTF-8 encoding
    // writes it as U+014D, and urxvt encoding writes it in decimal.
    struct Case {
        MouseEvent event;
        Modes modes;
        std::string bytes;
    } cases[] = {
        {{B::Left, A::Press, 0, 0, 0}, modes(T::Off, E::Default), ""},
        {{B::Left, A::Press, 0, 0, 0}, modes(T::Normal, E::Default), "\x1b[M !!"},
        {{B::Left, A::Release, 4, 2, 0}, modes(T::Normal, E::Default), "\x1b[M#%#"},
        {{B::Right, A::Press, 4, 2, Shift | Control}, modes(T::Normal, E::Sgr), "\x1b[<22;5;3M"},
        {{B::Right, A::Release, 4, 2, 0}, modes(T::Normal, E::Sgr), "\x1b[<2;5;3m"},
        {{B::Left, A::Motion, 1, 1, 0}, modes(T::Normal, E::Sgr), ""},
        {{B::Left, A::Motion, 1, 1, 0}, modes(T::ButtonEvent, E::Sgr), "\x1b[<32;2;2M"},
        {{B::NoButton, A::Motion, 1, 1, 0}, modes(T::ButtonEvent, E::Sgr), ""},
        {{B::NoButton, A::Motion, 1, 1, 0}, modes(T::AnyEvent, E::Sgr), "\x1b[<35;2;2M"},
        {{B::WheelUp, A::Press, 0, 0, 0}, modes(T::Normal, E::Sgr), "\x1b[<64;1;1M"},
        {{B::WheelDown, A::Release, 0, 0, 0}, modes(T::Normal, E::Sgr), ""},
        {{B::Left, A::Press, 0, 0, Alt}, modes(T::X10, E::Default), "\x1b[M !!"},
        {{B::Left, A::Release, 0, 0, 0}, modes(T::X10, E::Default), ""},
        {{B::Left, A::Press, 300, 0, 0}, modes(T::Normal, E::Default), ""},
        {{B::Left, A::Press, 300, 0, 0}, modes(T::Normal, E::Utf8), "\x1b[M \xc5\x8d!"},
        {{B::Left, A::Press, 300, 0, 0}, modes(T::Normal, E::Urxvt), "\x1b[32;301;1M"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeMouse(c.event, c.modes), c.bytes)
            << int(c.event.button) << "/" << int(c.event.action) << "/" << int(c.modes.mouseTracking);
    }
}

// `sendMouse` returns false and focus sends nothing until the program asks. After 1000, 1006 and
// 1004 are set, a press at 0,0 goes out in SGR form at 1;1, and losing focus sends ESC [O.
TEST(InputEncoding, MouseAndFocusGoOutOnlyWhenAsked) {
    termtest::Recorder rec;
    Terminal t(80, 24, 0, &rec);
    EXPECT_FALSE(t.sendMouse({MouseButton::Left, MouseAction::Press, 0, 0, 0}));
    t.sendFocus(true);
    EXPECT_EQ(rec.sent, "");
    t.feed("\x1b[?1000h\x1b[?1006h\x1b[?1004h");
    EXPECT_TRUE(t.sendMouse({MouseButton::Left, MouseAction::Press, 0, 0, 0}));
    t.sendFocus(false);
    EXPECT_EQ(rec.sent, "\x1b[<0;1;1M\x1b[O");
}

} // namespace

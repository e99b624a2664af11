// A window that attaches to a running session gets the mirror's snapshot and then the rest of the
// stream: the pair must leave the window's engine as the stream alone leaves it, whatever state
// (pen, character sets, margins, modes, saved cursors) the program had set when the window came.
#include "TermTestSupport.hpp"
#include "term/mirror/ScreenMirror.hpp"
#include "tests/term/SnapshotStateCases.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace welmo::term;
using welmo::snapshot_cases::repeatAround;
using welmo::snapshot_cases::sameState;
using welmo::snapshot_cases::stateOf;

namespace {

// Where a stream can be cut between two things a terminal reads: outside escape sequences and
// strings, and not inside a UTF-8 character. A window attaches only there.
std::vector<size_t> cutPoints(std::string_view s) {
    enum class State { Ground, Escape, Csi, String } state = State::Ground;
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (state == State::Ground && (b & 0xC0) != 0x80) {
            out.push_back(i);
        }
        switch (state) {
        case State::Ground:
            if (b == 0x1B) {
                state = State::Escape;
            }
            break;
        case State::Escape:
            if (b == '[') {
                state = State::Csi;
            } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
                state = State::String;
            } else if (b >= 0x30 && b != 0x7F) {
                state = State::Ground;
            }
            break;
        case State::Csi:
            if (b == 0x1B) {
                state = State::Escape;
            } else if (b >= 0x40 && b <= 0x7E) {
                state = State::Ground;
            }
            break;
        case State::String:
            if (b == 0x07) {
                state = State::Ground;
            } else if (b == 0x1B) {
                state = State::Escape; // ST's ESC
            }
            break;
        }
    }
    return out;
}

// The cursor positions, moves and margins of a snapshot that have a parameter below 1 (or one
// that is no number at all).
std::vector<std::string> positionsBelowOne(std::string_view snapshot) {
    std::vector<std::string> bad;
    for (size_t at = snapshot.find("\x1b["); at != std::string_view::npos;
         at = snapshot.find("\x1b[", at + 2)) {
        size_t end = at + 2;
        while (end < snapshot.size() && (snapshot[end] < 0x40 || snapshot[end] > 0x7E)) {
            ++end;
        }
        if (end == snapshot.size() ||
            std::string_view("ABGHr").find(snapshot[end]) == std::string_view::npos) {
            continue;
        }
        std::string_view params = snapshot.substr(at + 2, end - at - 2);
        std::istringstream fields{std::string(params)};
        for (std::string field; !params.empty() && std::getline(fields, field, ';');) {
            if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(field) < 1) {
                bad.emplace_back(snapshot.substr(at, end - at + 1));
                break;
            }
        }
    }
    return bad;
}

// The state after the snapshot of `prefix` (checked against the mirror's own) and then `rest`. The
// snapshot ends with what the prefix left unfinished, which the saved form leaves out.
std::string attachedState(std::string_view prefix, std::string_view rest, int cols, int rows,
                          const std::string& name) {
    ScreenMirror mirror(cols, rows, 2000);
    mirror.terminal->feed(prefix);
    std::string snapshot = mirror.snapshot(1000);
    std::string saved = mirror.snapshot(1000, ScreenMirror::Unfinished::LeaveOut);
    EXPECT_EQ(snapshot, saved + mirror.terminal->unfinishedSequence()) << name;
    EXPECT_EQ(positionsBelowOne(saved), std::vector<std::string>{}) << name;
    Terminal window(cols, rows, 2000);
    window.feed(snapshot);
    EXPECT_TRUE(sameState(stateOf(window), stateOf(*mirror.terminal)))
        << name << ": right after the snapshot";
    window.feed(rest);
    return stateOf(window);
}

std::string streamState(std::string_view bytes, int cols, int rows) {
    Terminal t(cols, rows, 2000);
    t.feed(bytes);
    return stateOf(t);
}

TEST(SnapshotCarriesTheState, WhatFollowsDrawsAsTheStreamAlone) {
    for (const auto& c : welmo::snapshot_cases::cases()) {
        EXPECT_TRUE(sameState(attachedState(c.prefix, c.rest, 80, 24, c.name),
                              streamState(c.prefix + c.rest, 80, 24)))
            << c.name;
    }
}

// What a terminal tells the program and the view (answers, titles, the clipboard, OSC payloads).
std::string said(const termtest::Recorder& r) {
    std::string out = "sent " + testing::PrintToString(r.sent) + "\n";
    for (const auto& o : r.oscs) {
        out += "osc " + o + "\n";
    }
    for (const auto& e : r.events) {
        out += e + "\n";
    }
    return out;
}

void forget(termtest::Recorder& r) {
    r.sent.clear();
    r.oscs.clear();
    r.events.clear();
}

// A window attaches while the program is inside a sequence, a string or a character (the host's
// last read ended there): the snapshot ends with its start, so that the program's next output
// finishes it in the window as in the session. Each stream is cut at every byte.
TEST(SnapshotCarriesTheState, CutInsideASequenceOrCharacter) {
    struct Case {
        const char* name;
        std::string stream;
    } cases[] = {
        {"a colour, then a character", "ab\x1b[31mRED\x1b[0m \xe4\xb8\xad"},
        {"private modes", "\x1b[?1049h\x1b[?25l\x1b[?1002;1006hfull"},
        {"parameters left out and sub-parameters", "\x1b[;5H\x1b[38:2::10:20:30mT\x1b[4:3mU"},
        {"an intermediate: the cursor style", "\x1b[5 qx"},
        {"one intermediate too many, dropped", "\x1b[1!!!pX"},
        {"a sequence read and dropped", "\x1b[1<2mX\x1b[?1;<5hY"},
        {"character sets: ESC with an intermediate", "\x1b(0lqk\x1b(Bx\x1b)0\x0eq\x0f"},
        {"the alignment test", "\x1b#8"},
        {"a title ended by BEL", "\x1b]2;a title\x07$ "},
        {"a hyperlink ended by ST", "\x1b]8;;http://e.x/\x1b\\link\x1b]8;;\x1b\\ "},
        {"the clipboard", "\x1b]52;c;aGVsbG8=\x07ok"},
        {"a status request (DCS)", "\x1bP$qm\x1b\\ok"},
        {"a device control string with parameters", "\x1bP1;2|data\x1b\\ok"},
        {"an application program command", "\x1b_app\x1b\\ok"},
        {"two-byte characters", "\xc2\xa9\xc3\xa9\xdf\xbf"},
        {"three-byte characters", "\xe0\xa0\x80\xe4\xb8\xad\xed\x9f\xbf\xef\xbf\xbd"},
        {"four-byte characters", "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        {"characters broken off", "\xe4\xb8X\xf0\x9f\x98Y\xe4\x1b[1mZ\xc3"},
        {"a combining mark", "e\xcc\x81\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7"},
        // Under origin mode, a cursor restored above the margins and moved along there.
        {"origin mode, outside the margins", "\x1b[?6h\x1b"
                                             "7\x1b[5;24r\x1b"
                                             "8ab\x1b[2BX\x1b[AY\x1b[?6l\x1b[?6h\x1b"
                                             "8\x1b[5;1r\x1b[3;24r\x1b[24;1H\x1b"
                                             "7\x1b[1;2r\x1b"
                                             "8Z\x1b[2A"},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            std::string where = std::string(c.name) + ", cut at byte " + std::to_string(cut);
            std::string_view prefix = std::string_view(c.stream).substr(0, cut);
            std::string_view rest = std::string_view(c.stream).substr(cut);
            // What each says from the cut on.
            termtest::Recorder before, after;
            Terminal stream(80, 24, 2000, &before);
            stream.feed(prefix);
            forget(before);
            stream.feed(rest);

            ScreenMirror mirror(80, 24, 2000);
            mirror.terminal->feed(prefix);
            Terminal window(80, 24, 2000, &after);
            window.feed(mirror.snapshot(1000));
            forget(after);
            window.feed(rest);
            EXPECT_TRUE(sameState(stateOf(window), stateOf(stream))) << where;
            EXPECT_EQ(said(after), said(before)) << where;

            // The saved form ends at rest: a new program's output after it is read from its start.
            std::string saved = mirror.snapshot(1000, ScreenMirror::Unfinished::LeaveOut);
            EXPECT_EQ(positionsBelowOne(saved), std::vector<std::string>{}) << where;
            Terminal restored(80, 24, 2000);
            restored.feed(saved);
            EXPECT_EQ(restored.unfinishedSequence(), "") << where;
            EXPECT_TRUE(sameState(stateOf(restored), stateOf(*mirror.terminal))) << where;
        }
    }
}

// The window attached right after printed text has no character for a REP to repeat; that is all
// that differs.
TEST(SnapshotCarriesTheState, ARepeatRightAfterTheSnapshotRepeatsNothing) {
    const std::string stream = "ab\x1b[3bX";
    for (size_t cut = 2; cut < 6; ++cut) {
        EXPECT_TRUE(sameState(attachedState(std::string_view(stream).substr(0, cut),
                                            std::string_view(stream).substr(cut), 80, 24, "REP"),
                              streamState("abX", 80, 24)))
            << "cut at byte " << cut;
    }
}

// A string too long to hand on is dropped at its end; the snapshot does not carry its text, only
// a string that is dropped as well. One within the bound is carried whole.
TEST(SnapshotCarriesTheState, StringsInFlightAreCarriedWithinTheParsersBound) {
    const std::string tooLong(Parser::kMaxStringLength + 1, 'A');
    const std::string title(100000, 't');
    struct Case {
        const char* name;
        std::string prefix, rest;
        size_t carried; // bytes of the prefix the snapshot carries, about
    } cases[] = {
        {"a clipboard write past the bound", "\x1b]52;c;" + tooLong,
         "AAAA\x07"
         "after",
         0},
        // The rest of a dropped string that would read as a command after the stand-in's start.
        {"a string past the bound whose rest reads as a title", "\x1b]" + tooLong,
         "0;taken\x07"
         "after",
         0},
        {"a device control string past the bound", "\x1bP$q" + tooLong, "m\x1b\\after", 0},
        {"a long title within the bound", "\x1b]2;" + title,
         "\x07"
         "after",
         title.size()},
    };
    for (const auto& c : cases) {
        termtest::Recorder before, after;
        Terminal stream(80, 24, 2000, &before);
        stream.feed(c.prefix + c.rest);
        ScreenMirror mirror(80, 24, 2000);
        mirror.terminal->feed(c.prefix);
        std::string snapshot = mirror.snapshot(1000);
        EXPECT_LT(snapshot.size(), c.carried + 100) << c.name;
        EXPECT_GE(snapshot.size(), c.carried) << c.name;
        Terminal window(80, 24, 2000, &after);
        window.feed(snapshot);
        window.feed(c.rest);
        EXPECT_TRUE(sameState(stateOf(window), stateOf(stream))) << c.name;
        // The payload of a string past the bound reaches no command (it is not even the same).
        EXPECT_EQ(after.events, before.events) << c.name;
        EXPECT_EQ(after.sent, before.sent) << c.name;
    }
}

// The snapshot is bytes any terminal reads: in tmux too, the snapshot and what follows show the
// text and cursor the stream alone shows.
TEST(SnapshotCarriesTheState, TmuxShowsTheSameAfterTheSnapshot) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("welmo-attach-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& c : welmo::snapshot_cases::cases()) {
        ScreenMirror mirror(80, 24, 2000);
        mirror.terminal->feed(c.prefix);
        std::ofstream(dir / "attached", std::ios::binary) << mirror.snapshot(1000) << c.rest;
        std::ofstream(dir / "stream", std::ios::binary) << c.prefix << c.rest;
        auto attached = termtest::tmuxReport(dir / "attached", 80, 24);
        if (!attached) {
            fs::remove_all(dir);
            GTEST_SKIP() << "tmux is not installed";
        }
        EXPECT_EQ(*attached, termtest::tmuxReport(dir / "stream", 80, 24).value_or("")) << c.name;
    }
    fs::remove_all(dir);
}

TEST(SnapshotCarriesTheState, RecordedProgramsCutAnywhere) {
    const char* recordings[] = {
        "term-sessions/boxes.out",
        "term-sessions/vim.out",
        "term-sessions/less.out",
        "term-sessions/top.out",
        "term-sessions/modes.out",
        "term/recordings/vi-file.out",
        "term/recordings/vi-quit.out",
        "term/recordings/less-file.out",
        "term/recordings/tmux-pane.out",
        "term/recordings/ls-color.out",
        "term/recordings/colour-table.out",
        "term/recordings/bash-emoji.out",
        "term/recordings/bash-devanagari-wrap.out",
    };
    std::mt19937 random(71);
    // At the size the programs drew for, and at sizes that wrap and scroll their output elsewhere.
    const std::pair<int, int> sizes[] = {{80, 24}, {53, 17}, {132, 43}};
    for (const char* name : recordings) {
        std::string stream = termtest::readFixture(name);
        ASSERT_FALSE(stream.empty()) << name;
        // Between two things a terminal reads, and inside one: a sequence, a string, a character.
        std::vector<size_t> between = cutPoints(stream);
        std::vector<bool> isBetween(stream.size());
        for (size_t at : between) {
            isBetween[at] = true;
        }
        std::vector<size_t> inside;
        for (size_t at = 1; at < stream.size(); ++at) {
            if (!isBetween[at]) {
                inside.push_back(at);
            }
        }
        ASSERT_FALSE(inside.empty()) << name;
        for (auto [cols, rows] : sizes) {
            std::string whole = streamState(stream, cols, rows);
            for (int i = 0; i < 40; ++i) {
                const auto& points = i % 2 == 0 ? between : inside;
                size_t cut = points[random() % points.size()];
                std::string where = std::string(name) + " at " + std::to_string(cols) + "x" +
                                    std::to_string(rows) + ", cut at byte " + std::to_string(cut);
                auto repeat = repeatAround(stream, cut);
                EXPECT_TRUE(sameState(attachedState(std::string_view(stream).substr(0, cut),
                                                    std::string_view(stream).substr(cut), cols, rows, where),
                                      repeat ? streamState(*repeat, cols, rows) : whole))
                    << where;
            }
        }
    }
}

// Random streams of what programs write, at a small size where text wraps and scrolls often, cut
// between two of their pieces or at any byte.
TEST(SnapshotCarriesTheState, RandomStreamsCutAnywhere) {
    std::mt19937 random(109);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto number = [&](int n) { return std::to_string(1 + pick(n)); };
    auto either = [&](const char* a, const char* b) { return std::string(pick(2) ? a : b); };
    const int cols = 12;
    const int rows = 6;
    const char* modes[] = {"?1",    "?2004", "?1000", "?1002", "?1003", "?1004", "?1005", "?1006",
                           "?1015", "?9",    "?12",   "?5",    "?66",   "?1007", "?25",   "?3",
                           "?6",    "?7",    "?1049", "?1048", "4",     "20"};
    const std::vector<std::function<std::string()>> pieceKinds = {
        [&] { return std::string("ab"); },
        [&] { return std::string(size_t(1 + pick(14)), char('c' + pick(20))); },
        [&] { return std::string(size_t(pick(cols) + 1), 'w') + "\xe6\xbc\xa2"; },
        [&] { return std::string("lqkx"); },
        [&] { return either("e\xcc\x81", "\xcc\x81"); },
        [&] { return either("\xe2\x9d\xa4\xef\xb8\x8f", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"); },
        [&] { return std::string("\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7\xe0\xa4\xbf"); },
        [&] { return either("\r\n", "\t"); },
        [&] { return either("\b", "\x1b#8"); },
        [&] { return std::string("\x1b") + "()*+"[pick(4)] + "0B"[pick(2)]; },
        [&] { return either("\x0e", "\x0f"); },
        [&] {
            return either("\x1b"
                          "7",
                          "\x1b"
                          "8");
        },
        [&] { return either("\x1b[s", "\x1b[u"); },
        [&] { return "\x1b[" + number(rows) + ";" + number(rows) + "r"; },
        [&] { return std::string("\x1b[r"); },
        [&] { return std::string("\x1b[") + modes[pick(int(std::size(modes)))] + "hl"[pick(2)]; },
        [&] { return "\x1b[" + number(rows + 1) + ";" + number(cols + 1) + "H"; },
        [&] { return "\x1b[" + number(cols) + "G"; },
        [&] {
            return "\x1b[" + std::to_string(pick(8)) + ";3" + std::to_string(pick(8)) + ";4" +
                   std::to_string(pick(9)) + "m";
        },
        [&] { return std::string("\x1b[m"); },
        [&] { return std::string("\x1b[") + "012"[pick(3)] + "JK"[pick(2)]; },
        [&] { return "\x1b[" + number(3) + "@LMPSTX"[pick(7)]; },
        [&] { return either("\x1bH", "\x1b[3g"); },
        [&] { return std::string("\x1b") + "MDE"[pick(3)]; },
        [&] {
            return either("\x1b[!p", "\x1b"
                                     "c");
        },
        [&] { return "\x1b[" + std::to_string(pick(7)) + " q"; },
        [&] { return either("\x1b=", "\x1b>"); },
        [&] { return either("\x1b]2;title\x07", "\x1b]8;;http://e.x/\x1b\\"); },
        [&] { return either("\x1bP$qm\x1b\\", "\x1b_x\x1b\\"); },
        [&] { return either("\x1b[4:3m", "\x1b[38:2::1:2:3m"); },
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> pieces;
        for (int i = 0; i < 40; ++i) {
            pieces.push_back(pieceKinds[size_t(pick(int(pieceKinds.size())))]());
        }
        std::string stream;
        for (const auto& p : pieces) {
            stream += p;
        }
        size_t cut = 0;
        for (int i = pick(int(pieces.size()) + 1); i > 0; --i) {
            cut += pieces[size_t(i - 1)].size();
        }
        if (round % 2 == 1) {
            cut = size_t(pick(int(stream.size()) + 1));
        }
        std::string_view prefix = std::string_view(stream).substr(0, cut);
        // Left out: what the snapshot cannot say in bytes a terminal reads (see the mirror).
        {
            Terminal t(cols, rows, 2000);
            t.feed(prefix);
            const Screen& s = t.screen();
            // Under origin mode, a cursor outside the margins that this screen's saved cursor
            // cannot take it back to (the other screen's did).
            int row = t.cursorRow();
            bool alternate = t.isAlternateScreen();
            int savedRow = s.savedCursor(alternate).row;
            if (t.modes().origin && (row < s.marginTop() || row > s.marginBottom()) &&
                (!t.savedModes(alternate).origin ||
                 (row < s.marginTop() ? savedRow >= s.marginTop() : savedRow <= s.marginBottom()))) {
                continue;
            }
            if (welmo::snapshot_cases::bottomRowWrapped(t)) {
                continue;
            }
            if (!t.isAlternateScreen() && !(s.savedCursor(true) == Screen::SavedCursor{} &&
                                            t.savedModes(true) == Terminal::SavedModes{})) {
                continue;
            }
        }
        std::string where = "round " + std::to_string(round) + ", " +
                            testing::PrintToString(std::string(prefix)) + " | " +
                            testing::PrintToString(stream.substr(cut));
        std::string attached = attachedState(prefix, std::string_view(stream).substr(cut), cols, rows, where);
        ASSERT_TRUE(!HasFailure() && sameState(attached, streamState(stream, cols, rows))) << where;
    }
}

} // namespace

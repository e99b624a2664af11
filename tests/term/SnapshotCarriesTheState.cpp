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
#include <random>
#include <sstream>
#include <unistd.h>

using namespace welmo::term;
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

// The state after the snapshot of `prefix` (checked against the mirror's own) and then `rest`.
std::string attachedState(std::string_view prefix, std::string_view rest, int cols, int rows,
                          const std::string& name) {
    ScreenMirror mirror(cols, rows, 2000);
    mirror.terminal->feed(prefix);
    std::string snapshot = mirror.snapshot(1000);
    EXPECT_EQ(positionsBelowOne(snapshot), std::vector<std::string>{}) << name;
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
        std::vector<size_t> points = cutPoints(stream);
        for (auto [cols, rows] : sizes) {
            std::string whole = streamState(stream, cols, rows);
            for (int i = 0; i < 20; ++i) {
                size_t cut = points[random() % points.size()];
                std::string where = std::string(name) + " at " + std::to_string(cols) + "x" +
                                    std::to_string(rows) + ", cut at byte " + std::to_string(cut);
                EXPECT_TRUE(sameState(attachedState(std::string_view(stream).substr(0, cut),
                                                    std::string_view(stream).substr(cut), cols, rows, where),
                                      whole))
                    << where;
            }
        }
    }
}

// Random streams of what programs write, at a small size where text wraps and scrolls often, cut
// between two of their pieces.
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

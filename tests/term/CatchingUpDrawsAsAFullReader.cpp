// A paired device that falls behind stops getting a session's output at some point and is sent the
// screen copy's catch-up bytes at a later one, on top of whatever the output it did read left on
// its terminal (the other screen, margins, modes, character sets, a sequence half read). From then
// on it must draw as a terminal that read every byte.
#include "TermTestSupport.hpp"
#include "term/mirror/ScreenMirror.hpp"
#include "tests/term/GeneratedPrograms.hpp"
#include "tests/term/SnapshotStateCases.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

using namespace welmo::term;
using welmo::snapshot_cases::repeatAround;
using welmo::snapshot_cases::sameState;
using welmo::snapshot_cases::stateOf;

namespace {

// All a terminal keeps that later output draws on: the attached window's state, the saved cursor
// of the screen not in use, which a later switch to it may restore, and the colours.
std::string fullState(const Terminal& t) {
    std::string out = stateOf(t);
    const Screen::SavedCursor& c = t.screen().savedCursor(true);
    const Terminal::SavedModes& m = t.savedModes(true);
    out += "saved on the alternate screen " + std::to_string(c.col) + "," + std::to_string(c.row) +
           (c.pendingWrap ? " waiting" : "") + " pen " + welmo::snapshot_cases::attributeText(c.pen) +
           " origin " + std::to_string(m.origin) + " charsets";
    for (Charset cs : m.charsets) {
        out += " " + std::to_string(int(cs));
    }
    out += " shifted " + std::to_string(m.gl) + "\n";
    auto rgb = [](Rgb c) {
        return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
    };
    out += "colours";
    for (int i = 0; i < 256; ++i) {
        out += " " + rgb(t.paletteColor(i));
    }
    out += "\nforeground " + rgb(t.foregroundColor()) + " background " + rgb(t.backgroundColor()) +
           " cursor " + rgb(t.cursorColor()) + "\n";
    return out;
}

struct Program {
    std::string name;
    std::string bytes;
};

std::vector<Program> streams(int cols, int rows) {
    std::vector<Program> out = {
        {"apt-like", welmo::generated::aptLike(300, rows)},
        {"opened and quit again and again", welmo::generated::openAndQuit(1, 12, rows)},
        {"a dialog", welmo::generated::dialogGauge(cols, rows)},
    };
    for (const char* name :
         {"term-sessions/boxes.out", "term-sessions/vim.out", "term-sessions/less.out",
          "term-sessions/top.out", "term-sessions/modes.out", "term/recordings/vi-file.out",
          "term/recordings/vi-quit.out", "term/recordings/less-file.out", "term/recordings/tmux-pane.out",
          "term/recordings/bash-devanagari-wrap.out"}) {
        out.push_back({name, termtest::readFixture(name)});
    }
    return out;
}

// The device read bytes [0, behind), the host's copy [0, caughtUp); the device is sent the copy's
// catch-up bytes and then the rest. Its state right after, and at the end, are those of a terminal
// that read every byte.
::testing::AssertionResult catchesUp(const std::string& stream, size_t behind, size_t caughtUp, int cols,
                                     int rows) {
    termtest::Recorder heard;
    Terminal device(cols, rows, 2000, &heard);
    device.feed(std::string_view(stream).substr(0, behind));
    heard = {};
    ScreenMirror copy(cols, rows, 2000);
    copy.terminal->feed(std::string_view(stream).substr(0, caughtUp));
    device.feed(copy.catchUp(1000));
    auto now = sameState(fullState(device), fullState(*copy.terminal));
    if (!now) {
        return now << "\n  right after the catch-up";
    }
    // A string the device was cut off in (a title, a clipboard write, a query) is not carried out.
    for (const auto& e : heard.events) {
        if (e.rfind("alt:", 0) != 0 && e.rfind("cursor:", 0) != 0 && e != "colors") {
            return ::testing::AssertionFailure() << "the catch-up made the device hear " << e;
        }
    }
    if (!heard.sent.empty()) {
        return ::testing::AssertionFailure()
               << "the catch-up made the device answer " << ::testing::PrintToString(heard.sent);
    }
    device.feed(std::string_view(stream).substr(caughtUp));
    // Right after printed text there is no character for a REP to repeat, as for an attach.
    auto repeat = repeatAround(stream, caughtUp);
    Terminal reader(cols, rows, 2000);
    reader.feed(repeat ? *repeat : stream);
    auto end = sameState(fullState(device), fullState(reader));
    if (!end) {
        return end << "\n  at the end";
    }
    return ::testing::AssertionSuccess();
}

TEST(CatchingUp, AtRandomPointsOfRecordedAndGeneratedPrograms) {
    std::mt19937 random(101);
    for (auto [cols, rows] : {std::pair{80, 24}, std::pair{53, 17}}) {
        for (const auto& s : streams(cols, rows)) {
            ASSERT_GT(s.bytes.size(), 100u) << s.name;
            for (int pair = 0; pair < 40; ++pair) {
                size_t a = random() % s.bytes.size();
                size_t b = random() % s.bytes.size();
                if (a == b) {
                    continue;
                }
                size_t behind = std::min(a, b);
                size_t caughtUp = std::max(a, b);
                EXPECT_TRUE(catchesUp(s.bytes, behind, caughtUp, cols, rows))
                    << s.name << " at " << cols << "x" << rows << ": behind from byte " << behind
                    << ", caught up at byte " << caughtUp;
            }
        }
    }
}

// A device that falls behind again and again: it reads [cuts[0], cuts[1]) ... between catch-ups,
// the host's copy catching it up at cuts[1], cuts[3], ... Each catch-up leaves it in the copy's
// state, and at the end it draws as a terminal that read every byte.
::testing::AssertionResult catchesUpAgainAndAgain(const std::string& stream, const std::vector<size_t>& cuts,
                                                  int cols, int rows) {
    Terminal device(cols, rows, 2000);
    ScreenMirror copy(cols, rows, 2000);
    size_t read = 0;
    for (size_t i = 0; i + 1 < cuts.size(); i += 2) {
        device.feed(std::string_view(stream).substr(read, cuts[i] - read));
        copy.terminal->feed(std::string_view(stream).substr(read, cuts[i + 1] - read));
        read = cuts[i + 1];
        device.feed(copy.catchUp(1000));
        auto now = sameState(fullState(device), fullState(*copy.terminal));
        if (!now) {
            return now << "\n  right after catch-up " << i / 2 + 1 << ", at byte " << read;
        }
    }
    device.feed(std::string_view(stream).substr(read));
    Terminal reader(cols, rows, 2000);
    reader.feed(stream);
    auto end = sameState(fullState(device), fullState(reader));
    if (!end) {
        return end << "\n  at the end";
    }
    return ::testing::AssertionSuccess();
}

TEST(CatchingUp, AgainAndAgainAtRandomPoints) {
    std::mt19937 random(5);
    for (const auto& s : streams(80, 24)) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<size_t> cuts;
            for (int i = 0; i < 10; ++i) {
                cuts.push_back(random() % s.bytes.size());
            }
            std::sort(cuts.begin(), cuts.end());
            bool repeats = false;
            for (size_t i = 1; i < cuts.size(); i += 2) {
                repeats = repeats || repeatAround(s.bytes, cuts[i]);
            }
            if (repeats) {
                continue;
            }
            EXPECT_TRUE(catchesUpAgainAndAgain(s.bytes, cuts, 80, 24))
                << s.name << ", cut at " << ::testing::PrintToString(cuts);
        }
    }
}

// Caught up while a full-screen program is open, then again after it quit, and so on for five
// catch-ups in a row.
TEST(CatchingUp, WhileAFullScreenProgramIsOpenThenAfterItQuit) {
    const std::string s = welmo::generated::openAndQuit(1, 3, 24, 3);
    std::vector<size_t> cuts;
    size_t from = 0;
    for (int round = 1; round <= 3; ++round) {
        std::string r = std::to_string(round);
        size_t open = s.find("line 5 of round " + r + ", draw 2", from);
        size_t quit = s.find("round " + r + " saved", open);
        ASSERT_NE(quit, std::string::npos);
        // Behind from before the program opened, caught up while it is open; behind again from
        // within it, caught up after it quit.
        cuts.insert(cuts.end(), {s.find("$ vi notes" + r, from) + 2, open, open + 40, quit + 3});
        from = quit;
    }
    cuts.resize(10);
    for (size_t i = 1; i < cuts.size(); i += 2) {
        ScreenMirror at(80, 24, 2000);
        at.terminal->feed(std::string_view(s).substr(0, cuts[i]));
        ASSERT_EQ(at.terminal->isAlternateScreen(), i % 4 == 1) << "catch-up " << i / 2 + 1;
    }
    EXPECT_TRUE(catchesUpAgainAndAgain(s, cuts, 80, 24));
}

// A device cut off inside a string: the catch-up ends it without carrying it out.
TEST(CatchingUp, InsideAString) {
    for (std::string stream : {"$ \x1b]2;a title\x07$ ", "\x1b]52;c;aGVsbG8=\x07ok", "\x1bP$qm\x1b\\ok",
                               "\x1b]8;;http://e.x/\x1b\\link\x1b]8;;\x1b\\ "}) {
        for (size_t behind = 1; behind < stream.size(); ++behind) {
            EXPECT_TRUE(catchesUp(stream, behind, stream.size(), 80, 24))
                << ::testing::PrintToString(stream) << ": behind from byte " << behind;
        }
    }
}

// Colours the program set stay set, and those it gave back stay given back, wherever the device was
// cut off and caught up.
TEST(CatchingUp, KeepsTheColoursTheProgramSet) {
    const std::string stream = "a\x1b]4;1;rgb:12/34/56\x1b\\b\x1b]11;#102030\x07c\x1b]4;200;rgb:ff/00/80;"
                               "2;rgb:01/02/03\x07d\x1b]12;rgb:aa/bb/cc\x07e\x1b]104;1\x07f\x1b]111\x07g";
    for (size_t caughtUp = 1; caughtUp <= stream.size(); ++caughtUp) {
        for (size_t behind = 0; behind < caughtUp; ++behind) {
            EXPECT_TRUE(catchesUp(stream, behind, caughtUp, 80, 24))
                << "behind from byte " << behind << ", caught up at byte " << caughtUp;
        }
    }
}

// A device has colours of its own (a phone's theme), which the host's copy does not know: a colour
// the program set is the program's there too, even when it is the one the copy starts with, and
// the colours the program left alone, or gave back, stay the device's own.
TEST(CatchingUp, KeepsTheColoursTheProgramSetOnADeviceWithColoursOfItsOwn) {
    auto theme = [](Terminal& t) {
        std::vector<Rgb16> palette;
        for (uint16_t i = 0; i < 16; ++i) {
            palette.push_back({uint16_t(0x1000 * i), 0x4242, uint16_t(0xffff - 0x1000 * i)});
        }
        t.installPalette(palette);
        t.setDefaultColors({20, 30, 40}, {250, 250, 240}, {200, 10, 10});
    };
    auto colours = [](const Terminal& t) {
        std::string out;
        auto rgb = [&](Rgb c) {
            out += " " + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
        };
        for (int i = 0; i < 256; ++i) {
            rgb(t.paletteColor(i));
        }
        rgb(t.foregroundColor());
        rgb(t.backgroundColor());
        rgb(t.cursorColor());
        return out;
    };
    // The copy's own colours set again (xterm's red, a black background, a light grey foreground),
    // another colour set and given back, and the copy's cursor colour set after the device's.
    const std::string stream = "a\x1b]4;1;rgb:cd/00/00\x07"
                               "b\x1b]11;rgb:00/00/00\x1b\\c\x1b]4;2;rgb:01/02/03;3;rgb:cd/cd/00\x07"
                               "d\x1b]10;rgb:e5/e5/e5\x07"
                               "e\x1b]104;2\x07"
                               "f\x1b]12;rgb:e5/e5/e5\x07g";
    for (size_t caughtUp = 1; caughtUp <= stream.size(); ++caughtUp) {
        for (size_t behind = 0; behind < caughtUp; ++behind) {
            Terminal device(80, 24, 2000);
            theme(device);
            device.feed(std::string_view(stream).substr(0, behind));
            ScreenMirror copy(80, 24, 2000);
            copy.terminal->feed(std::string_view(stream).substr(0, caughtUp));
            device.feed(copy.catchUp(1000));
            Terminal reader(80, 24, 2000);
            theme(reader);
            reader.feed(std::string_view(stream).substr(0, caughtUp));
            EXPECT_EQ(colours(device), colours(reader))
                << "behind from byte " << behind << ", caught up at byte " << caughtUp;
            device.feed(std::string_view(stream).substr(caughtUp));
            reader.feed(std::string_view(stream).substr(caughtUp));
            EXPECT_EQ(colours(device), colours(reader))
                << "at the end, behind from byte " << behind << ", caught up at byte " << caughtUp;
        }
    }
}

// A program that switches screens without clearing the alternate one (?47h) finds there what it left:
// a device caught up on the main screen has it too.
TEST(CatchingUp, KeepsWhatTheAlternateScreenHolds) {
    const std::string stream = "$ top\r\n\x1b[?47h\x1b[2;3Hload \x1b[41m1.0\x1b[m\r\n\x1b[7mtasks\x1b[m " +
                               std::string(90, 'w') +
                               "\x1b[?47l$ ls\r\nfile\r\n$ top\r\n\x1b[?47h\x1b[6;1Hagain";
    const size_t left = stream.find("\x1b[?47l") + 6;
    const size_t back = stream.rfind("\x1b[?47h");
    for (size_t caughtUp = left; caughtUp <= back; caughtUp += 2) {
        for (size_t behind = 0; behind < caughtUp; behind += 3) {
            EXPECT_TRUE(catchesUp(stream, behind, caughtUp, 80, 24))
                << "behind from byte " << behind << ", caught up at byte " << caughtUp;
        }
    }
}

// The cases the attached window's snapshot must carry, with the device cut off at every byte of
// the prefix, whatever that left on it.
TEST(CatchingUp, FromEveryPointOfTheStateCases) {
    for (const auto& c : welmo::snapshot_cases::cases()) {
        std::string stream = c.prefix + c.rest;
        for (size_t behind = 0; behind < c.prefix.size(); ++behind) {
            EXPECT_TRUE(catchesUp(stream, behind, c.prefix.size(), 80, 24))
                << c.name << ": behind from byte " << behind;
        }
    }
}

// The catch-up bytes are read by another terminal too: in tmux, a device that fell behind and
// caught up shows the text and cursor of one that read every byte.
TEST(CatchingUp, TmuxShowsWhatAFullReaderShows) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("welmo-catch-up-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 random(7);
    for (const auto& s : streams(80, 24)) {
        if (s.name.find('/') != std::string::npos) {
            // Recordings ask the terminal questions, and tmux's answers, echoed by the pane, come
            // between the bytes where they happen to.
            continue;
        }
        for (int pair = 0; pair < 3; ++pair) {
            size_t behind = random() % (s.bytes.size() / 2);
            size_t caughtUp = behind + 1 + random() % (s.bytes.size() - behind - 1);
            if (repeatAround(s.bytes, caughtUp)) {
                continue;
            }
            ScreenMirror copy(80, 24, 2000);
            copy.terminal->feed(std::string_view(s.bytes).substr(0, caughtUp));
            std::ofstream(dir / "device", std::ios::binary)
                << s.bytes.substr(0, behind) << copy.catchUp(1000) << s.bytes.substr(caughtUp);
            std::ofstream(dir / "stream", std::ios::binary) << s.bytes;
            auto device = termtest::tmuxReport(dir / "device", 80, 24);
            if (!device) {
                fs::remove_all(dir);
                GTEST_SKIP() << "tmux is not installed";
            }
            EXPECT_EQ(*device, termtest::tmuxReport(dir / "stream", 80, 24).value_or(""))
                << s.name << ": behind from byte " << behind << ", caught up at byte " << caughtUp;
        }
    }
    fs::remove_all(dir);
}

// In tmux too, a device cut off inside a string (a title, a sixel image, a status request, an
// image) takes the catch-up as a reset and a repaint rather than as more of the string, and shows
// what it missed after the string.
TEST(CatchingUp, TmuxCutOffInsideAString) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("welmo-catch-up-string-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string before = "$ printf old\r\nold\r\n";
    for (std::string string : {"\x1b]2;a title that is long\x07", "\x1bPq#0;2;0;0;0#0~~~~~~~~~~~~~~\x1b\\",
                               "\x1bP$qm\x1b\\", "\x1b_Ga=T,f=100;AAAAAAAAAAAA\x1b\\"}) {
        const std::string missed = string + "$ new\r\n";
        std::string stream = before + missed + "new text";
        size_t behind = before.size() + string.size() / 2;
        size_t caughtUp = before.size() + missed.size();
        ScreenMirror copy(80, 24, 2000);
        copy.terminal->feed(std::string_view(stream).substr(0, caughtUp));
        std::ofstream(dir / "device", std::ios::binary)
            << stream.substr(0, behind) << copy.catchUp(1000) << stream.substr(caughtUp);
        std::ofstream(dir / "stream", std::ios::binary) << stream;
        auto device = termtest::tmuxReport(dir / "device", 80, 24);
        if (!device) {
            fs::remove_all(dir);
            GTEST_SKIP() << "tmux is not installed";
        }
        EXPECT_EQ(*device, termtest::tmuxReport(dir / "stream", 80, 24).value_or(""))
            << ::testing::PrintToString(string);
    }
    fs::remove_all(dir);
}

} // namespace

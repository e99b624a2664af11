// "termctl mirror" turns a program's output into the host's snapshot; the snapshot, and what the
// program writes after it, draw on the reading terminal what xterm draws for the stream itself:
// in our engine (the pane's) and, when it is installed, in tmux.

#include "core/common/ChildProcess.hpp"
#include "term/engine/Terminal.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

extern char** environ;

using namespace welmo;

namespace {

namespace fs = std::filesystem;

constexpr int kCols = 80, kRows = 24;

// The cursor ("cursor COL ROW", from 0) and the rows with trailing spaces removed, one a line.
std::string report(int col, int row, const std::vector<std::string>& rows) {
    std::string out = "cursor " + std::to_string(col) + ' ' + std::to_string(row) + '\n';
    for (int r = 0; r < kRows; ++r) {
        out += (size_t(r) < rows.size() ? rows[size_t(r)] : "") + '\n';
    }
    return out;
}

std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string engineReport(std::string_view bytes) {
    term::Terminal t(kCols, kRows, 100);
    t.feed(bytes);
    std::vector<std::string> rows;
    for (int r = 0; r < kRows; ++r) {
        rows.push_back(trimmed(t.line(t.screenTop() + size_t(r))->text(0, kCols, false)));
    }
    return report(t.cursorColumn(), t.cursorRow(), rows);
}

// What tmux shows for the file, cat in a detached pane; none when tmux is not installed.
std::optional<std::string> tmuxReport(const fs::path& file, const fs::path& dir) {
    if (!fs::exists("/usr/bin/tmux")) {
        return std::nullopt;
    }
    std::string sock = (dir / "tmux.sock").string();
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", sock, "-f", "/dev/null"});
        ChildSpec spec{"/usr/bin/tmux", args};
        std::vector<std::string> env{"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            if (entry.rfind("LC_ALL=", 0) != 0 && entry.rfind("LANG=", 0) != 0 &&
                entry.rfind("TMUX=", 0) != 0) {
                env.push_back(entry);
            }
        }
        spec.environment = env;
        spec.timeout = std::chrono::seconds(30);
        return runChild(spec);
    };
    std::string script = "cat '" + file.string() + "'; tmux -S '" + sock + "' wait-for -S done; sleep 30";
    std::string out = "error: tmux did not show " + file.string();
    if (tmux({"new-session", "-d", "-x", std::to_string(kCols), "-y", std::to_string(kRows), script})
            .succeeded() &&
        tmux({"wait-for", "done"}).succeeded()) {
        std::string cursor = tmux({"display", "-p", "#{cursor_x} #{cursor_y}"}).output;
        std::string screen = tmux({"capture-pane", "-p"}).output;
        std::vector<std::string> rows;
        for (size_t at = 0; at < screen.size();) {
            size_t end = screen.find('\n', at);
            end = end == std::string::npos ? screen.size() : end;
            rows.push_back(trimmed(screen.substr(at, end - at)));
            at = end + 1;
        }
        int col = -1, row = -1;
        std::sscanf(cursor.c_str(), "%d %d", &col, &row);
        out = report(col, row, rows);
    }
    tmux({"kill-server"});
    return out;
}

TEST(TermctlMirror, SnapshotsDrawWhatXtermDraws) {
    const std::string wide = "\xe4\xb8\xad";
    struct Case {
        const char* name;
        std::string stream; // what the program wrote before the snapshot
        std::string after;  // what it writes after it
        std::vector<std::string> rows;
        int col, row; // as xterm shows them for stream + after
    } cases[] = {
        {"REP right after REP", "+\x1b[b\x1b[3b|", "", {"++|"}, 3, 0},
        {"1049 reset on the main screen",
         "ab\x1b[?1049hX\x1b[?1049l\x1b[5;5H\x1b[?1049lZ",
         "",
         {"abZ"},
         3,
         0},
        {"a wide character at the last column without autowrap",
         std::string(79, '.') + "\x1b[?7l" + wide + "\x1b[?7h",
         "",
         {std::string(79, '.')},
         79,
         0},
        {"output that ended at the right edge", std::string(80, 'a'), "B", {std::string(80, 'a'), "B"}, 1, 1},
        {"a wide character that ended at the right edge",
         std::string(78, '.') + wide,
         "B",
         {std::string(78, '.') + wide, "B"},
         1,
         1},
        // The program's output stopped inside a sequence, then inside a character.
        {"inside a colour", "ab\x1b[3", "1mRED\x1b[0m " + wide, {"abRED " + wide}, 8, 0},
        {"inside a character", "ab\x1b[31mRED\x1b[0m \xe4\xb8", "\xad", {"abRED " + wide}, 8, 0},
        // Under origin mode a restored cursor stays above the margins, and moves along there.
        {"a cursor restored above the margins",
         "\x1b[?6h\x1b"
         "7\x1b[5;24r\x1b"
         "8",
         "X",
         {"X"},
         1,
         0},
        {"a restored cursor moved above the margins",
         "\x1b[?6h\x1b"
         "7\x1b[5;24r\x1b"
         "8ab\x1b[2B",
         "X\x1b[AY",
         {"ab", "   Y", "  X"},
         4,
         1},
    };
    fs::path dir = fs::temp_directory_path() / ("welmo-mirror-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& c : cases) {
        std::string expected = report(c.col, c.row, c.rows);
        EXPECT_EQ(engineReport(c.stream + c.after), expected) << c.name << ": the stream itself";
        std::string whole;
        for (bool bytewise : {false, true}) {
            std::vector<std::string> args{"mirror", "80x24"};
            if (bytewise) {
                args.insert(args.end(), {"--chunk", "1"});
            }
            ChildSpec spec{TERMCTL, args};
            spec.input = c.stream;
            spec.timeout = std::chrono::seconds(20);
            auto r = runChild(spec);
            ASSERT_TRUE(r.succeeded()) << c.name;
            if (whole.empty()) {
                whole = r.output;
            }
            EXPECT_EQ(r.output, whole) << c.name << ": one byte at a time";
            EXPECT_EQ(engineReport(r.output + c.after), expected) << c.name << ": the snapshot";
        }
        fs::path file = dir / "replay";
        std::ofstream(file, std::ios::binary) << whole << c.after;
        if (auto shown = tmuxReport(file, dir)) {
            EXPECT_EQ(*shown, expected) << c.name << ": the snapshot in tmux";
        }
    }
    fs::remove_all(dir);
}

} // namespace

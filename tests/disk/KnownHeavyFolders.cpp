/*
 * Checks DiskReport's use of du and its list of known heavy folders. FakeDu writes a shell script
 * whose output per folder is chosen by the test, installs it with setDuProgram, and puts
 * "/usr/bin/du" back when destroyed. duBytes runs the program on one path under a time limit and
 * reads a KiB figure from its output, or gives nothing. measure calls it for each known folder
 * that exists under a home and returns entries sorted largest first, carrying a note and bytes, or
 * no bytes when du did not answer in time.
 */
#include "core/common/Json.hpp"
#include "core/disk/DiskReport.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;

namespace {

// A stand-in du: its answer per folder comes from the case list; unknown folders get 100 KiB.
class FakeDu {
  public:
    // The script matches its second argument against the given patterns and ends with exit 1 in
    // every answering branch, so the figures below show that output is read even when the exit
    // status is nonzero.
    explicit FakeDu(const std::string& cases) {
        std::ofstream(program) << "#!/bin/sh\ncase \"$2\" in\n"
                               << cases << "\n*) printf '100\\t%s\\n' \"$2\";;\nesac\nexit 1\n";
        ::chmod(program.c_str(), 0755);
        DiskReport::setDuProgram(program);
    }
    // Puts the real du back so later tests do not run a script whose folder is gone.
    ~FakeDu() { DiskReport::setDuProgram("/usr/bin/du"); }

    // t is declared before program so the folder exists when program's path is built from it.
    platform::fake::TempDir t;
    std::string program = t / "du";
};

void folder(const std::string& path) {
    std::filesystem::create_directories(path);
}

} // namespace

TEST(KnownHeavyFolders, DuFiguresAndTheirAbsence) {
    // Each branch is one output shape: a plain figure, nothing, a word, leading tabs, a plus sign,
    // and a figure with no tab after it.
    FakeDu du("*/two) printf '2048\\t%s\\n' \"$2\";;\n"
              "*/empty) ;;\n"
              "*/word) printf 'abc\\t%s\\n' \"$2\";;\n"
              "*/tabs) printf '\\t\\t12\\tx' ;;\n"
              "*/plus) printf '+7\\tx' ;;\n"
              "*/nl) printf '12\\n' ;;\n"
              "*/slow) sleep 10 ;;");
    struct Case {
        const char* path;
        std::optional<int64_t> kib;
    };
    for (const Case& c : {Case{"/p/two", 2048}, Case{"/p/empty", std::nullopt}, Case{"/p/word", std::nullopt},
                          Case{"/p/tabs", 12}, Case{"/p/plus", 7}, Case{"/p/nl", std::nullopt}}) {
        // Leading tabs and a "+" are tolerated (12 and 7), while empty output, a non-number, or a
        // figure not followed by a tab give nothing.
        EXPECT_EQ(DiskReport::duBytes(c.path, 5), c.kib) << c.path;
    }
    auto start = std::chrono::steady_clock::now();
    // The second argument is the time limit in seconds; the script sleeps 10 s but must be cut off
    // at 0.3 s, well inside the 5 s bound below.
    EXPECT_EQ(DiskReport::duBytes("/p/slow", 0.3), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "ended at the limit";

    // A program that does not exist also yields nothing.
    DiskReport::setDuProgram(du.t / "missing");
    EXPECT_EQ(DiskReport::duBytes("/p/two", 5), std::nullopt);
}

// Without FakeDu this runs the real du, whose figure times 1024 must equal the file's allocated
// 512-byte blocks, not its 70000-byte length.
TEST(KnownHeavyFolders, TheRealDuMeasuresAllocatedKibibytes) {
    platform::fake::TempDir t;
    std::ofstream(t / "f") << std::string(70000, 'x');
    struct stat st {};
    ::lstat((t / "f").c_str(), &st);
    auto kib = DiskReport::duBytes(t / "f", 30);
    ASSERT_TRUE(kib);
    EXPECT_EQ(*kib * 1024, int64_t(st.st_blocks) * 512);
}

TEST(KnownHeavyFolders, OnlyExistingFoldersLargestFirst) {
    // Library/Caches gets 300 KiB, Homebrew and npm tie at 100 KiB, Ollama models sleep past the
    // limit, and .Trash reports 0.
    FakeDu du("*/Library/Caches) printf '300\\t%s\\n' \"$2\";;\n"
              "*/Library/Caches/Homebrew) printf '100\\t%s\\n' \"$2\";;\n"
              "*/.npm/_cacache) printf '100\\t%s\\n' \"$2\";;\n"
              "*/.ollama/models) sleep 10 ;;\n"
              "*/.Trash) printf '0\\t%s\\n' \"$2\";;");
    platform::fake::TempDir t;
    std::string home = t / "home";
    // A folder that does not exist is not measured or listed.
    EXPECT_TRUE(DiskReport::measure(5, home).empty()) << "none of the folders exists";

    // An existing folder measuring 0 bytes is still listed.
    folder(home + "/.Trash");
    auto trash = DiskReport::measure(5, home);
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].path, home + "/.Trash");
    EXPECT_EQ(trash[0].bytes, 0);

    // Creating Homebrew also creates Library/Caches as its parent, which is why Caches shows up in
    // the list below.
    folder(home + "/Library/Caches/Homebrew");
    folder(home + "/.npm/_cacache");
    folder(home + "/.ollama/models");
    // A 0.5 s limit lets the sleeping Ollama branch time out while the others answer at once.
    auto list = DiskReport::measure(0.5, home);
    std::vector<std::string> paths;
    for (const auto& e : list) {
        paths.push_back(e.path.substr(home.size()));
    }
    // 300 KiB comes first, the two 100 KiB entries stay in table order, the unmeasured Ollama
    // entry comes next, and .Trash with 0 comes last.
    EXPECT_EQ(paths, (std::vector<std::string>{"/Library/Caches", "/Library/Caches/Homebrew",
                                               "/.npm/_cacache", "/.ollama/models", "/.Trash"}))
        << "equal sizes keep the table order; no size sorts after every positive one";
    // Entry bytes are du's KiB times 1024: 300 * 1024 = 307200.
    EXPECT_EQ(list[0].bytes, 300 * 1024);
    EXPECT_EQ(list[0].note, "app caches; mostly regenerated");
    EXPECT_EQ(list[3].bytes, std::nullopt);
    // An unmeasured entry's note gains a remark that its size was not measured in time.
    EXPECT_EQ(list[3].note, "Ollama models; `ollama rm <model>` (size not measured in time)");
    // With no bytes, the JSON leaves the key out instead of writing null.
    EXPECT_EQ(welmo::json::encode(list[3])->find("bytes"), std::string::npos);
    // A measured entry survives encoding and decoding unchanged.
    EXPECT_EQ(welmo::json::decode<DiskReport::Entry>(*welmo::json::encode(list[0])), list[0]);
}

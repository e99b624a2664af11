#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace welmo;

using platform::fake::TempDir;

namespace {

std::vector<std::string> firstWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        words.push_back(line.substr(0, line.find(' ')));
    }
    return words;
}

} // namespace

// A plain read cuts at the limit; a private read refuses what is longer.
TEST(OneFileReader, LimitsCutOrRefuse) {
    TempDir t;
    ASSERT_TRUE(platform::writeFileAtomically(t / "f", "0123456789"));
    struct Case {
        size_t limit;
        std::optional<std::string> cut;
        std::optional<std::string> refused;
    } cases[] = {
        {10, "0123456789", "0123456789"},
        {9, "012345678", std::nullopt},
        {0, "", std::nullopt},
        {SIZE_MAX, "0123456789", "0123456789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::readFile(t / "f", c.limit), c.cut) << c.limit;
        EXPECT_EQ(platform::readRegularFile(t / "f", c.limit), c.refused) << c.limit;
    }
    EXPECT_FALSE(platform::readFile(t / "missing"));
}

// One buffer over many files: each view holds its own file only, a short one after a long one too.
TEST(OneFileReader, AKeptBufferGivesEachFileWhole) {
    TempDir t;
    const std::string big(20000, 'x');
    ASSERT_TRUE(platform::writeFileAtomically(t / "big", big));
    ASSERT_TRUE(platform::writeFileAtomically(t / "small", "abc"));
    ASSERT_TRUE(platform::writeFileAtomically(t / "empty", ""));
    int folder = ::open(t.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string buffer;
    for (bool oneRead : {false, true}) {
        platform::ReadOptions options{.wholeInOneRead = oneRead};
        EXPECT_EQ(platform::readFileAt(folder, "big", buffer, options), big);
        EXPECT_EQ(platform::readFileAt(folder, "small", buffer, options), "abc");
        EXPECT_EQ(platform::readFileAt(folder, "empty", buffer, options), "");
        EXPECT_EQ(platform::readFileAt(folder, "gone", buffer, options), std::nullopt);
    }
    ::close(folder);
}

// /proc tables of many records come a page per read: every record is there, not the first page.
TEST(OneFileReader, KernelTablesOfManyRecordsComeWhole) {
    for (const char* path : {"/proc/vmstat", "/proc/self/mountinfo"}) {
        std::ostringstream expected;
        expected << std::ifstream(path).rdbuf();
        auto got = platform::linuxfs::readSmall(path, 4 << 20);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(firstWords(*got), firstWords(expected.str())) << path;
    }
    // A table far longer than a page, cut at the limit.
    constexpr size_t kLimit = 256 * 1024;
    std::string expected(kLimit, '\0');
    std::ifstream symbols("/proc/kallsyms");
    symbols.read(expected.data(), std::streamsize(kLimit));
    expected.resize(size_t(symbols.gcount()));
    if (expected.size() < 64 * 1024) {
        GTEST_SKIP() << "no long kernel table here";
    }
    auto got = platform::linuxfs::readSmall("/proc/kallsyms", kLimit);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), expected.size());
    EXPECT_TRUE(*got == expected) << "the same length, other records";
}

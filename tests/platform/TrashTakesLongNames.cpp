// A name too long for its ".trashinfo" file still goes to the Trash: under a shortened name that
// stays unique, keeps its extension and never splits a character, while the info file keeps the
// original path whole for a restore.

#include "platform/Trash.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ValidUtf8.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace welmo;
namespace fs = std::filesystem;

using welmo::test_common::validUTF8;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The Path key of an info file, decoded.
std::string recordedPath(const std::string& info) {
    std::string text = readText(info);
    size_t at = text.find("\nPath=");
    size_t end = text.find('\n', at + 1);
    return at == std::string::npos ? "" : percentDecoded(text.substr(at + 6, end - at - 6));
}

std::string repeated(std::string_view piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

} // namespace

TEST(TrashNames, ANameOfAnyLengthGoesWithItsPathKeptWhole) {
    struct Case {
        std::string name;
        bool shortened;
        std::string extension; // kept on a shortened name
    };
    const Case cases[] = {
        {std::string(245, 'a'), false, ""},                             // fits with ".trashinfo" exactly
        {std::string(246, 'b'), true, ""},                              // one byte over
        {std::string(251, 'c') + ".txt", true, ".txt"},                 // 255 bytes
        {repeated("ж", 125) + ".pdf", true, ".pdf"},                    // 255 bytes of two-byte characters
        {repeated("字", 85), true, ""},                                 // 255 bytes of three-byte characters
        {std::string(200, 'd') + "." + std::string(54, 'e'), true, ""}, // no sensible extension
    };
    platform::fake::TempDir t;
    auto trash = platform::makeLinuxTrash(t / "Trash");
    for (const auto& c : cases) {
        ASSERT_LE(c.name.size(), 255u);
        std::string item = t / c.name;
        std::ofstream(item) << c.name.size();
        std::string moved;
        ASSERT_NO_THROW(moved = trash->moveToTrash(item)) << c.name;
        EXPECT_FALSE(fs::exists(item));
        std::string trashed = moved.substr(moved.rfind('/') + 1);
        EXPECT_EQ(moved, t / "Trash/files/" + trashed);
        EXPECT_EQ(readText(moved), std::to_string(c.name.size()));
        EXPECT_LE(trashed.size() + std::string_view(".trashinfo").size(), 255u) << c.name;
        EXPECT_EQ(trashed != c.name, c.shortened) << c.name;
        EXPECT_TRUE(validUTF8(trashed)) << trashed;
        if (c.shortened) {
            EXPECT_TRUE(trashed.ends_with(c.extension)) << trashed;
            // The head of the name stays readable.
            EXPECT_EQ(trashed.substr(0, 8), c.name.substr(0, 8));
        }
        std::string info = t / "Trash/info/" + trashed + ".trashinfo";
        ASSERT_TRUE(fs::exists(info)) << trashed;
        EXPECT_EQ(recordedPath(info), item);
    }
}

TEST(TrashNames, LongNamesStayApart) {
    platform::fake::TempDir t;
    auto trash = platform::makeLinuxTrash(t / "Trash");
    std::string head(240, 'h');
    // Two names that differ only past the kept head, and the same long name twice.
    const std::string names[] = {head + "-one.log", head + "-two.log", head + "-one.log"};
    std::set<std::string> trashed;
    for (const auto& name : names) {
        fs::create_directories(t / "from");
        std::ofstream(t / "from/" + name) << name;
        std::string moved = trash->moveToTrash(t / "from/" + name);
        trashed.insert(moved);
        EXPECT_TRUE(moved.ends_with(".log")) << moved;
        EXPECT_EQ(recordedPath(t / "Trash/info/" + moved.substr(moved.rfind('/') + 1) + ".trashinfo"),
                  t / "from/" + name);
    }
    EXPECT_EQ(trashed.size(), 3u);
}

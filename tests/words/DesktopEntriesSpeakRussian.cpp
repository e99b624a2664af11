// The desktop entries the package installs are what a menu or a launcher shows of the program:
// every name and comment a person reads there has its Russian text beside it.

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// The keys of the entry's group, with their values.
std::map<std::string, std::string> keysOf(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (auto eq = line.find('='); eq != std::string::npos && line.front() != '#') {
            keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return keys;
}

TEST(DesktopEntries, EveryNameAndCommentHasItsRussianText) {
    const std::filesystem::path packaging = std::filesystem::path(WELMO_FIXTURES) / "../../packaging";
    struct Case {
        const char* file;
        // What a launcher shows beside the name, which the program's main entry must have.
        bool generic;
    } cases[] = {{"tovik-welmo.desktop.in", true}, {"tovik-welmo-widget.desktop.in", false}};
    for (const auto& c : cases) {
        auto keys = keysOf(packaging / c.file);
        ASSERT_TRUE(keys.count("Name")) << c.file;
        if (c.generic) {
            EXPECT_TRUE(keys.count("GenericName")) << c.file;
        }
        for (const char* key : {"Name", "GenericName", "Comment"}) {
            if (keys.count(key)) {
                const std::string ru = std::string(key) + "[ru]";
                EXPECT_TRUE(keys.count(ru) && !keys[ru].empty())
                    << c.file << " has " << key << " without " << ru;
            }
        }
    }
}

} // namespace

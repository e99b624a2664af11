/*
 * Checks how the monitor's configuration is loaded from config.json in the store folder. A missing
 * file silently gives the built-in defaults. An unreadable, malformed, incomplete, mistyped or
 * oversized file also gives the whole defaults, but leaves an English and a Russian problem
 * message naming the file. A complete file with all four lists replaces the defaults exactly as
 * written, and the optional projectRoots is taken only when it is a list. The fixture points the
 * store at a fresh temporary folder before each test, so load() and problem() see only what that
 * test wrote.
 */
#include "core/common/Json.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;

using platform::fake::TempDir;

namespace {

// Each test gets its own store folder under a temporary directory, so a file written by one test
// never reaches another.
class WelmoConfigTest : public ::testing::Test {
  protected:
    // The store is redirected before any test body runs, so every WelmoStore::path call in the
    // test resolves inside tmp.
    void SetUp() override { WelmoStore::setDirectory(tmp / "store"); }
    // The store folder is created first because the temporary directory starts empty; a failed
    // write ends only this helper, not the calling test.
    void writeConfig(const std::string& text) {
        platform::createDirectories(WelmoStore::directory());
        ASSERT_TRUE(platform::writeFileAtomically(WelmoStore::path("config.json"), text));
    }
    TempDir tmp;
};

// The four required lists with no closing brace: each test appends its own tail, such as "}" or
// extra members. The repeated command shows that duplicates are kept.
const char* kComplete = R"({"agentCommands":["claude","claude"],"agentArgumentMarkers":[],"aiApps":["Zed"],)"
                        R"("neverSuggest":[])";

} // namespace

TEST(WelmoConfigDefaults, AreTheBuiltInLists) {
    const auto& d = WelmoConfig::defaults();
    ASSERT_EQ(d.agentCommands.size(), 12u);
    EXPECT_EQ(d.agentCommands.front(), "claude");
    EXPECT_EQ(d.agentCommands.back(), "claude-ios-sim");
    EXPECT_EQ(d.agentArgumentMarkers,
              (std::vector<std::string>{"@anthropic-ai/claude-code", "claude-code/cli", "@openai/codex",
                                        "@google/gemini-cli", "aider-chat", "bin/aider"}));
    ASSERT_EQ(d.aiApps.size(), 10u);
    EXPECT_EQ(d.aiApps[4], "LM Studio");
    EXPECT_EQ(d.neverSuggest, (std::vector<std::string>{"com.ravek.TovikWelmo", "com.apple.finder"}));
    EXPECT_FALSE(d.projectRoots);
    // defaults() hands back the same object on every call, not a fresh copy.
    EXPECT_EQ(&WelmoConfig::defaults(), &d);
}

TEST_F(WelmoConfigTest, MissingFileGivesDefaults) {
    EXPECT_EQ(WelmoConfig::load(), WelmoConfig::defaults());
    // Missing is no fault: nothing to say.
    EXPECT_EQ(WelmoConfig::problem(), std::nullopt);
    EXPECT_EQ(WelmoConfig::problemRu(), std::nullopt);
}

TEST_F(WelmoConfigTest, UnusableFilesGiveTheWholeDefaults) {
    // Each text fails in a different way: three lists missing, empty text, a top-level array, text
    // that is not JSON, a number inside a string list, a null list, and projectRoots as a string
    // rather than a list. None of them is merged with the defaults.
    const char* cases[] = {
        R"({"agentCommands":["mytool"]})", // three lists missing: no merge
        "",
        "[]",
        "not json",
        R"({"agentCommands":["a"],"agentArgumentMarkers":[],"aiApps":["Zed",7],"neverSuggest":[]})",
        R"({"agentCommands":null,"agentArgumentMarkers":[],"aiApps":[],"neverSuggest":[]})",
        R"({"agentCommands":[],"agentArgumentMarkers":[],"aiApps":[],"neverSuggest":[],"projectRoots":"~/src"})",
    };
    // The expected messages embed this full path, computed once for every case.
    const std::string file = WelmoStore::path("config.json");
    for (const char* text : cases) {
        writeConfig(text);
        EXPECT_EQ(WelmoConfig::load(), WelmoConfig::defaults()) << text;
        // Said, naming the file, never passed over.
        EXPECT_EQ(WelmoConfig::problem(), file +
                                              " is not a usable configuration (four lists are needed); the "
                                              "built-in lists are used instead")
            << text;
        // And in the owner's words for the panel.
        EXPECT_EQ(WelmoConfig::problemRu(),
                  "файл " + file +
                      " — негодная конфигурация (нужны четыре списка); используются встроенные списки")
            << text;
    }
    // A folder in the file's place cannot be read either.
    platform::removePath(WelmoStore::path("config.json"));
    // A folder at the path gives a different message, "cannot be read", from text that parses
    // badly.
    platform::createDirectories(WelmoStore::path("config.json"));
    EXPECT_EQ(WelmoConfig::load(), WelmoConfig::defaults());
    EXPECT_EQ(WelmoConfig::problem(), file + " cannot be read; the built-in lists are used instead");
    EXPECT_EQ(WelmoConfig::problemRu(), "файл " + file + " не читается; используются встроенные списки");
    // Nor is a pipe waited on.
    platform::removePath(WelmoStore::path("config.json"));
    // A FIFO with no writer: load() must return the defaults rather than block on opening or
    // reading it, or the test would hang here.
    ASSERT_EQ(::mkfifo(WelmoStore::path("config.json").c_str(), 0600), 0);
    EXPECT_EQ(WelmoConfig::load(), WelmoConfig::defaults());
}

TEST_F(WelmoConfigTest, ACompleteFileReplacesTheDefaultsAsWritten) {
    // A closing brace alone, a null projectRoots and an unknown member are all accepted; a null
    // projectRoots reads the same as an absent one.
    const std::vector<std::string> tails = {"}", ",\"projectRoots\":null}", ",\"extra\":{\"x\":1}}"};
    for (const auto& tail : tails) {
        writeConfig(kComplete + tail);
        auto c = WelmoConfig::load();
        EXPECT_EQ(c.agentCommands, (std::vector<std::string>{"claude", "claude"})) << tail; // duplicates kept
        EXPECT_TRUE(c.agentArgumentMarkers.empty());
        EXPECT_EQ(c.aiApps, (std::vector<std::string>{"Zed"}));
        EXPECT_TRUE(c.neverSuggest.empty()); // protects nothing, this application included
        EXPECT_FALSE(c.projectRoots) << tail;
        EXPECT_EQ(WelmoConfig::problem(), std::nullopt) << tail;
    }
    // Roots are kept in order and as written, with "~" left unexpanded.
    writeConfig(kComplete + std::string(R"(,"projectRoots":["~/src","/work"]})"));
    EXPECT_EQ(WelmoConfig::load().projectRoots, (std::vector<std::string>{"~/src", "/work"}));
}

// Without projectRoots the encoded object holds just the four list members; setting it adds a
// fifth, and decoding that text gives back the same record.
TEST(WelmoConfigJson, ProjectRootsAreWrittenOnlyWhenPresent) {
    auto c = WelmoConfig::defaults();
    auto v = *welmo::json::parse(*welmo::json::encode(c));
    EXPECT_EQ(v.size(), 4u);
    c.projectRoots = std::vector<std::string>{"/src"};
    v = *welmo::json::parse(*welmo::json::encode(c));
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(welmo::json::decode<WelmoConfig>(welmo::json::write(v)), c);
}

TEST_F(WelmoConfigTest, AFileFarLargerThanAnyConfigurationGivesTheDefaults) {
    // Valid JSON all the same: only its size refuses it.
    writeConfig(kComplete + std::string("}") + std::string(2 << 20, ' '));
    // The 2 << 20 = 2,097,152 spaces after the closing brace still leave valid JSON, so the size
    // alone makes load() fall back.
    EXPECT_EQ(WelmoConfig::load(), WelmoConfig::defaults());
    writeConfig(kComplete + std::string("}"));
    // The same text without the padding loads as written and differs from the defaults.
    EXPECT_NE(WelmoConfig::load(), WelmoConfig::defaults());
}

// Reading the listing scripts' output and taking tab ids apart.

#include "term/gateway/ExternalTerminals.hpp"

#include <gtest/gtest.h>

using namespace welmo;
namespace ext = welmo::ExternalTerminals;

namespace {

const std::string kTerminal(ext::terminalBundleID);
const std::string kITerm(ext::iTermBundleID);

std::vector<std::string> ids(const std::vector<ExternalSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) {
        out.push_back(s.id);
    }
    return out;
}

} // namespace

TEST(ExternalTabsParse, LinesBecomeEntriesFieldByField) {
    struct Case {
        std::string line;
        std::string bundleID;
        std::optional<ExternalSession> entry;
    };
    const Case cases[] = {
        {"/dev/ttys001\tbuild\t/dev/ttys001\ttrue", kTerminal,
         ExternalSession{"com.apple.Terminal|/dev/ttys001", "Terminal", "build", "/dev/ttys001", true}},
        // An empty custom title: the device path names the tab.
        {"/dev/ttys002\t\t/dev/ttys002\tfalse", kTerminal,
         ExternalSession{"com.apple.Terminal|/dev/ttys002", "Terminal", "/dev/ttys002", "/dev/ttys002",
                         false}},
        {"w0t0p0:1A2B\tzsh\t/dev/ttys003\ttrue", kITerm,
         ExternalSession{"com.googlecode.iterm2|w0t0p0:1A2B", "iTerm2", "zsh", "/dev/ttys003", true}},
        // Three fields: not busy. "True" is not "true".
        {"k\tname\t/dev/ttys004", kTerminal,
         ExternalSession{"com.apple.Terminal|k", "Terminal", "name", "/dev/ttys004", false}},
        {"k\tname\t/dev/ttys004\tTrue", kTerminal,
         ExternalSession{"com.apple.Terminal|k", "Terminal", "name", "/dev/ttys004", false}},
        {"k\tname\t/dev/ttys004\tTRUE", kITerm,
         ExternalSession{"com.googlecode.iterm2|k", "iTerm2", "name", "/dev/ttys004", false}},
        // Fields after the fourth are ignored.
        {"k\tname\t/dev/ttys005\ttrue\textra\tmore", kTerminal,
         ExternalSession{"com.apple.Terminal|k", "Terminal", "name", "/dev/ttys005", true}},
        // A tab inside the title moves the fields that follow it.
        {"k\tmy\ttitle\t/dev/ttys006\ttrue", kTerminal,
         ExternalSession{"com.apple.Terminal|k", "Terminal", "my", "title", false}},
        // Empty title and empty device path still make an entry.
        {"k\t\t", kTerminal, ExternalSession{"com.apple.Terminal|k", "Terminal", "", "", false}},
        // Any identifier but iTerm2's is shown as Terminal.
        {"k\tt\t/dev/x\ttrue", "org.example.Other",
         ExternalSession{"org.example.Other|k", "Terminal", "t", "/dev/x", true}},
        {"\ttitle\t/dev/ttys007\ttrue", kTerminal, std::nullopt},
        {"k\ttitle", kTerminal, std::nullopt},
        {"k", kTerminal, std::nullopt},
        {"", kTerminal, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ext::parseLine(c.line, c.bundleID), c.entry) << c.line;
    }
}

TEST(ExternalTabsParse, ListingSplitsAtEveryKindOfNewlineAndSkipsBadLines) {
    std::string output = "a\tA\t/dev/1\ttrue\n"     // line feed
                         "b\tB\t/dev/2\r\n"         // carriage return and line feed count as one
                         "c\tC\t/dev/3\r"           // carriage return
                         "\n\n"                     // empty lines
                         "\tno key\t/dev/0\ttrue\n" // rejected, the rest still listed
                         "d\tD\t/dev/4\v"           // vertical tab
                         "e\tE\t/dev/5\f"           // form feed
                         "f\tF\t/dev/6\xC2\x85"     // next line
                         "too\tfew\xE2\x80\xA8"     // line separator
                         "g\tG\t/dev/7\xE2\x80\xA9" // paragraph separator
                         "h\t\xC3\xA9t\xC3\xA9\t/dev/8";
    auto entries = ext::parseListing(output, kTerminal);
    EXPECT_EQ(ids(entries), (std::vector<std::string>{"com.apple.Terminal|a", "com.apple.Terminal|b",
                                                      "com.apple.Terminal|c", "com.apple.Terminal|d",
                                                      "com.apple.Terminal|e", "com.apple.Terminal|f",
                                                      "com.apple.Terminal|g", "com.apple.Terminal|h"}));
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_TRUE(entries[0].busy);
    EXPECT_EQ(entries[1].tty, "/dev/2");
    EXPECT_EQ(entries[7].name, "\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(ext::parseListing("", kITerm).empty());
    EXPECT_TRUE(ext::parseListing("\n\r\n\n", kITerm).empty());
}

TEST(ExternalTabsParse, IdsSplitIntoASupportedApplicationAndItsKey) {
    using Parts = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        std::string id;
        Parts parts;
    };
    const Case cases[] = {
        {"com.apple.Terminal|/dev/ttys001", Parts{{kTerminal, "/dev/ttys001"}}},
        {"com.googlecode.iterm2|w0t0p0:1A2B", Parts{{kITerm, "w0t0p0:1A2B"}}},
        // Everything after the identifier's "|" is the key, further bars included.
        {"com.apple.Terminal|a|b", Parts{{kTerminal, "a|b"}}},
        {"com.apple.Terminal||x", Parts{{kTerminal, "|x"}}},
        // Leading bars are skipped.
        {"|com.apple.Terminal|/dev/ttys001", Parts{{kTerminal, "/dev/ttys001"}}},
        {"|||com.googlecode.iterm2|s", Parts{{kITerm, "s"}}},
        {"com.apple.Terminal|", std::nullopt},
        {"com.apple.Terminal", std::nullopt},
        {"org.example.Other|k", std::nullopt},
        {"com.apple.terminal|k", std::nullopt},
        {"|k", std::nullopt},
        {"||", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ext::splitID(c.id), c.parts) << c.id;
    }
}

TEST(ExternalTabsParse, EveryScriptAddressesItsApplicationByIdentifier) {
    for (auto bundleID : ext::supported) {
        for (auto script :
             {ext::listingScript(bundleID), ext::readingScript(bundleID), ext::typingScript(bundleID)}) {
            EXPECT_NE(script.find("tell application id \"" + std::string(bundleID) + "\""),
                      std::string_view::npos)
                << script;
            EXPECT_FALSE(script.ends_with('\n'));
            EXPECT_EQ(script.find('\t'), std::string_view::npos) << "indented by spaces";
        }
    }
    EXPECT_EQ(ext::listingScript("org.example.Other"), ext::listingScript(ext::terminalBundleID));
}

// The saved-session folder: what a save writes and removes, what a load gives back, and how a
// saved command is typed again.

#include "HostTestSupport.hpp"
#include "core/common/Json.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "term/host/ShellWords.hpp"
#include "term/host/TermSessionStore.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;

namespace {

// The same store setup as in the bounds tests, with helpers to read and write files by name inside
// the store's folder.
struct SavedStore : ::testing::Test {
    platform::fake::TempDir dir;
    std::string folder = dir / "term-sessions";
    TermSessionStore store{folder};

    static SavedSession session(const std::string& id) {
        SavedSession s;
        s.id = id;
        s.cols = 80;
        s.rows = 24;
        return s;
    }
    std::optional<std::string> read(const std::string& name) {
        return platform::readFile(folder + "/" + name);
    }
    void write(const std::string& name, const std::string& bytes) {
        // The folder is created first because tests write files into it before any save has made
        // it.
        platform::createDirectories(folder, 0700);
        std::ofstream(folder + "/" + name) << bytes;
    }
};

} // namespace

// Saving an empty list writes "[]" and removes every screen file, but leaves files that are not
// screens in place.
TEST_F(SavedStore, AnEmptyListRemovesEveryScreenAndKeepsOtherFiles) {
    write("0000000a.screen", "old");
    write("note.txt", "mine");
    store.save({}, {});
    EXPECT_EQ(read("sessions.json"), "[]");
    EXPECT_FALSE(platform::pathExists(folder + "/0000000a.screen"));
    EXPECT_EQ(read("note.txt"), "mine");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; the folder remains readable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SavedStore, ScreensKeepTheirLastTwoMebibytes) {
    // The marker S sits exactly maxScreenBytes from the end of a 3,000,000-byte screen, so a kept
    // screen starting with S shows the tail was kept.
    std::string big(3'000'000, 'x');
    big.replace(big.size() - TermSessionStore::maxScreenBytes, 1, "S");
    // 2,097,151 is one byte under two mebibytes, so this screen is stored unchanged.
    std::string fits(2'097'151, 'y');
    store.save({session("0000000a"), session("0000000b")}, {{"0000000a", big}, {"0000000b", fits}});
    auto a = read("0000000a.screen");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), TermSessionStore::maxScreenBytes);
    EXPECT_EQ(a->front(), 'S');
    EXPECT_EQ(read("0000000b.screen"), fits);
}

TEST_F(SavedStore, AbsentFieldsAreLeftOutAndAllComeBack) {
    SavedSession full = session("0000000b");
    full.title = "build";
    full.cwd = "/tmp/p";
    full.command = "npm run dev";
    full.claudeSession = "abc-1";
    // Only b gets a screen; a has none.
    store.save({session("0000000a"), full}, {{"0000000b", "screen b"}});
    auto text = read("sessions.json");
    ASSERT_TRUE(text);
    // Empty optional fields are left out entirely, and the keys are written sorted as cols, id,
    // rows.
    EXPECT_NE(text->find(R"({"cols":80,"id":"0000000a","rows":24})"), std::string::npos) << *text;
    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].first, session("0000000a"));
    // A record with no screen file loads with an empty screen.
    EXPECT_EQ(loaded[0].second, ""); // no screen file
    EXPECT_EQ(loaded[1].first, full);
    EXPECT_EQ(loaded[1].second, "screen b");
    EXPECT_TRUE(store.hasSessions());
}

// Each list is damaged in a different way: a missing field, a field of the wrong type, a bare
// number among the records, an id with a path in it, a cut list, an object instead of an array,
// and an empty file. The records that are well formed still load.
TEST_F(SavedStore, ADamagedRecordIsSkippedAndTheDamagedListKeptAside) {
    struct Case {
        std::string list;
        std::vector<std::string> loaded;
    };
    const Case cases[] = {
        {R"([{"id":"0000000a","cols":80,"rows":24},{"id":"0000000b","rows":24},)"
         R"({"id":"0000000c","cols":80,"rows":24}])",
         {"0000000a", "0000000c"}},
        {R"([{"id":"0000000a","cols":"80","rows":24},7,{"id":"0000000c","cols":80,"rows":24}])",
         {"0000000c"}},
        {R"([{"id":"../0000000a","cols":80,"rows":24},{"id":"0000000c","cols":80,"rows":24}])", {"0000000c"}},
        {"[{", {}},
        {"{}", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        platform::removePath(folder + "/sessions.json.bad");
        write("sessions.json", c.list);
        // Both screens are rewritten in every round; b's record is never loaded in any case, and
        // c's record loads only in some cases.
        write("0000000b.screen", "screen of the damaged record");
        write("0000000c.screen", "screen c");
        std::vector<std::string> ids;
        for (const auto& [session, screen] : store.load()) {
            ids.push_back(session.id);
        }
        EXPECT_EQ(ids, c.loaded) << c.list;
        EXPECT_EQ(store.hasSessions(), !c.loaded.empty()) << c.list;
        // The damaged list is kept aside byte for byte, whatever is wrong with it.
        EXPECT_EQ(read("sessions.json.bad"), c.list) << c.list;

        // The next save keeps what it can: the good records and their screens, and the damaged
        // record's screen aside with the damaged list.
        std::vector<SavedSession> kept;
        for (const auto& id : ids) {
            kept.push_back(session(id));
        }
        store.save(kept, {});
        // The save does not replace the copy that is already kept aside.
        EXPECT_EQ(read("sessions.json.bad"), c.list) << c.list;
        EXPECT_EQ(read("0000000b.screen.bad"), "screen of the damaged record") << c.list;
        // Whether c's screen stays or goes aside depends only on whether c's record loaded.
        if (std::find(ids.begin(), ids.end(), "0000000c") != ids.end()) {
            EXPECT_EQ(read("0000000c.screen"), "screen c") << c.list;
        } else {
            EXPECT_EQ(read("0000000c.screen.bad"), "screen c") << c.list;
        }
        // Clears the copies set aside in this round, so the next case starts with none.
        platform::removePath(folder + "/0000000b.screen.bad");
        platform::removePath(folder + "/0000000c.screen.bad");
    }
}

// A list that is there but cannot be read at all goes aside with every screen, so the next save
// (which removes unlisted screens) loses none of them; a list that cannot be written removes none.
TEST_F(SavedStore, AListThatCannotBeReadOrWrittenCostsNoScreen) {
    // Not a file: no reader takes it, whoever runs the test.
    platform::createDirectories(folder + "/sessions.json", 0700);
    write("0000000a.screen", "screen a");
    // A directory standing where the list should be loads as no sessions and is still recorded as
    // a damaged list.
    EXPECT_TRUE(store.load().empty());
    EXPECT_TRUE(platform::pathExists(folder + "/sessions.json.bad"));
    store.save({}, {});
    // Screen a is not in the list, but the list could not be read, so its screen is moved aside
    // instead of being deleted.
    EXPECT_EQ(read("0000000a.screen.bad"), "screen a");

    // The list's place is taken by a folder that is not empty: the write fails, the screens stay.
    platform::removePath(folder + "/sessions.json");
    write("0000000b.screen", "screen b");
    // A non-empty directory at the list's path cannot be replaced, so writing the list fails.
    platform::createDirectories(folder + "/sessions.json/in-the-way", 0700);
    store.save({session("0000000c")}, {{"0000000c", "c"}});
    // Screen b is not listed, yet it stays because the list that would drop it was never written.
    EXPECT_EQ(read("0000000b.screen"), "screen b");
}

TEST_F(SavedStore, AWholeListPutsNothingAside) {
    store.save({session("0000000a")}, {{"0000000a", "a"}});
    ASSERT_EQ(store.load().size(), 1u);
    EXPECT_FALSE(platform::pathExists(folder + "/sessions.json.bad"));
    EXPECT_FALSE(platform::pathExists(folder + "/0000000a.screen.bad"));
    // A list that loads cleanly leaves no .bad file behind, and the screen stays where it was.
    EXPECT_EQ(read("0000000a.screen"), "a");
}

TEST_F(SavedStore, AFolderWhoseNameIsNotUtf8ComesBackByteForByte) {
    // The folder names include invalid UTF-8 (\xff\xfe, a lone Latin-1 byte, a cut lead byte)
    // alongside plain and valid multibyte names.
    for (std::string cwd :
         {std::string("/srv/\xff\xfe dir"), std::string("/srv/caf\xe9"), std::string("/srv/\xc3"),
          std::string("/srv/plain"), std::string("/srv/\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0")}) {
        SavedSession s = session("0000000a");
        s.cwd = cwd;
        store.save({s}, {});
        auto text = read("sessions.json");
        ASSERT_TRUE(text);
        // The list stays text any reader takes.
        EXPECT_TRUE(json::parse(*text)) << *text;
        auto loaded = store.load();
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].first.cwd, cwd) << *text;
    }
}

TEST_F(SavedStore, AListedSessionWithoutNewBytesKeepsItsScreen) {
    store.save({session("0000000a"), session("0000000b")}, {{"0000000a", "a1"}, {"0000000b", "b1"}});
    write("0000000f.screen", "unlisted");
    // b drops out of the list, and this save passes no screen bytes for a.
    store.save({session("0000000a")}, {});
    // With no new bytes, a keeps the screen it already had; b and the unlisted f lose theirs.
    EXPECT_EQ(read("0000000a.screen"), "a1");
    EXPECT_FALSE(platform::pathExists(folder + "/0000000b.screen"));
    EXPECT_FALSE(platform::pathExists(folder + "/0000000f.screen"));
}

TEST_F(SavedStore, IdsOfAnotherFormNeverNameAFile) {
    // Written by hand or by a peer: such ids reach neither a path nor the restored list.
    std::string outside = dir / "outside.screen";
    std::ofstream(outside) << "secret";
    write("sessions.json",
          R"([{"id":"../outside","cols":80,"rows":24},{"id":"0000000a","cols":80,"rows":24}])");
    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].first.id, "0000000a");

    store.save({session("../outside"), session("ABCDEF01"), session("0000000a")},
               {{"../outside", "x"}, {"ABCDEF01", "y"}, {"0000000a", "z"}});
    EXPECT_EQ(platform::readFile(outside), "secret");
    EXPECT_FALSE(platform::pathExists(folder + "/ABCDEF01.screen"));
    EXPECT_EQ(read("sessions.json"), R"([{"cols":80,"id":"0000000a","rows":24}])");

    for (std::string id : {"0000000a", "deadbeef"}) {
        EXPECT_TRUE(TermSessionStore::isSessionID(id)) << id;
    }
    // Judging by these cases, an id must be exactly eight lowercase hex digits: seven or nine
    // digits, uppercase letters, a non-hex letter or a newline are all rejected.
    for (std::string id : {"", "0000000", "000000000", "DEADBEEF", "0000000g", "../a/b/c", "0000000\n"}) {
        EXPECT_FALSE(TermSessionStore::isSessionID(id)) << id;
    }
}

// When the command is claude and the session id is usable, any --resume, -r, -c or --continue is
// removed, together with the old id that follows --resume, and "--resume id" is appended. Every
// other command is only trimmed, a blank command gives nullopt, and an id with shell syntax or
// longer than 64 characters leaves the command unchanged.
TEST(ResumeCommand, RewritesOnlyClaudeCommandsWithASessionOfTheSafeForm) {
    struct Case {
        std::optional<std::string> command;
        std::optional<std::string> claude;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"claude --resume OLD -c --model opus", "X", "claude --model opus --resume X"},
        {"claude -r --verbose", "X", "claude --verbose --resume X"},
        {"/opt/homebrew/bin/claude --continue", "a-1", "/opt/homebrew/bin/claude --resume a-1"},
        {"  npm run dev \n", "X", "npm run dev"},
        {"  npm run dev \n", std::nullopt, "npm run dev"},
        {"claude -c", std::nullopt, "claude -c"},
        {"   ", "X", std::nullopt},
        {std::nullopt, "X", std::nullopt},
        // A session id that could carry shell syntax is never put into the line.
        {"claude -c", "x; rm -rf ~", "claude -c"},
        {"claude -c", "$(id)", "claude -c"},
        {"claude -c", std::string(65, 'a'), "claude -c"},
        {"claude -c", std::string(64, 'a'), "claude --resume " + std::string(64, 'a')},
    };
    for (const auto& c : cases) {
        SavedSession s;
        s.command = c.command;
        s.claudeSession = c.claude;
        EXPECT_EQ(TermSessionStore::resumeCommand(s), c.expected) << c.command.value_or("(none)");
    }
    // The first word must be claude, either bare or as the last part of a path, and it must match
    // exactly and in the same case; leading spaces are allowed.
    EXPECT_TRUE(TermSessionStore::isClaudeCommand("/opt/homebrew/bin/claude -c"));
    EXPECT_TRUE(TermSessionStore::isClaudeCommand("  claude"));
    EXPECT_FALSE(TermSessionStore::isClaudeCommand("claude-code"));
    EXPECT_FALSE(TermSessionStore::isClaudeCommand("Claude"));
    EXPECT_FALSE(TermSessionStore::isClaudeCommand(""));
}

TEST_F(SavedStore, ClaudeSessionComesFromTheFirstProcessWithANonEmptyId) {
    // pid 10 has no file at all, and pid 20's file holds an empty id, so neither gives a session.
    std::string home = dir / "home";
    platform::createDirectories(home + "/.claude/sessions");
    std::ofstream(home + "/.claude/sessions/20.json") << R"({"sessionId":""})";
    EXPECT_EQ(TermSessionStore::claudeSessionID({10, 20}, home), std::nullopt);
    // std::ofstream truncates the file it opens, so 20.json now holds only the new id.
    std::ofstream(home + "/.claude/sessions/20.json") << R"({"sessionId":"s-20"})";
    std::ofstream(home + "/.claude/sessions/30.json") << R"({"sessionId":"s-30"})";
    std::ofstream(home + "/.claude/sessions/11.json") << R"(["sessionId"])";
    // 10 has no file, 11's file holds an array rather than an object, so 20 is the first usable
    // pid, found before 30.
    EXPECT_EQ(TermSessionStore::claudeSessionID({10, 11, 20, 30}, home), "s-20");
    EXPECT_EQ(TermSessionStore::claudeSessionID({}, home), std::nullopt);
}

TEST(ProcessDirectory, IsTheFolderThisProcessRunsIn) {
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    // For the calling process the result equals its own working directory; pid 0 gives nothing.
    EXPECT_EQ(TermSessionStore::processDirectory(::getpid()), std::string(here));
    EXPECT_EQ(TermSessionStore::processDirectory(0), std::nullopt);
}

// A quoted line must round-trip: quote, then isQuoted, then unquote gives back the same words.
// Words that need it are single-quoted, an embedded quote becomes '\'' and an empty word becomes
// ''. Control characters, a line of kMaxLine bytes or more, and an empty word list give no line at
// all.
TEST(ShellWords, QuotesArgumentListsAndRecognisesOnlyThatForm) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {{"sleep", "1000"}, "sleep 1000"},
        {{"vim", "my notes.txt"}, "vim 'my notes.txt'"},
        {{"echo", "it's"}, "echo 'it'\\''s'"},
        {{"echo", ""}, "echo ''"},
        {{"echo", "$(id)", "a;b", "|"}, "echo '$(id)' 'a;b' '|'"},
        {{"printf", "\x1b[2J"}, std::nullopt}, // a terminal would act on it while it is typed
        {{"echo", "a\nb"}, std::nullopt},
        {{"cat", std::string(ShellWords::kMaxLine, 'x')}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto line = ShellWords::quote(c.words);
        EXPECT_EQ(line, c.line) << (c.words.empty() ? "" : c.words.back());
        if (line) {
            EXPECT_TRUE(ShellWords::isQuoted(*line)) << *line;
            EXPECT_EQ(ShellWords::unquote(*line), c.words) << *line;
        }
    }
    // Cut or typed text is not in that form.
    for (std::string line : {"sleep 1000 …", "ls | grep x", "sleep  1000", " sleep", "sleep ", "echo 'open",
                             "echo \"x\"", "a\\ b", "echo $HOME", "cat 'a'b'"}) {
        EXPECT_FALSE(ShellWords::isQuoted(line)) << line;
    }
}

// What a client sets is bounded before it is kept or saved, and a saved list of any size is read a
// record at a time: an oversized or bad record costs its own session, never the others.

#include "HostTestSupport.hpp"
#include "term/host/TermSessionStore.hpp"
#include "tests/common/ValidUtf8.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::hosttest;

using welmo::test_common::validUTF8;

namespace {

// Appends whole copies of piece only while the next copy still fits, so the result never exceeds
// bytes and never ends inside a copy: "я" is two bytes in UTF-8, so 7 << 20 (7,340,032) bytes
// gives 3,670,016 copies and exactly that many bytes.
std::string repeated(std::string_view piece, size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes) {
        out += piece;
    }
    return out;
}

// Members are built in declaration order: the temporary directory first, then the folder path
// inside it, then the store that uses that path.
struct Bounded : ::testing::Test {
    platform::fake::TempDir dir;
    std::string folder = dir / "term-sessions";
    TermSessionStore store{folder};

    // A record with only the id and an 80x24 size set, and every optional field left empty.
    static SavedSession session(const std::string& id) {
        SavedSession s;
        s.id = id;
        s.cols = 80;
        s.rows = 24;
        return s;
    }
    // Only the ids, in the order load() returns them; the screens are dropped.
    std::vector<std::string> loadedIDs() {
        std::vector<std::string> ids;
        for (const auto& [s, screen] : store.load()) {
            ids.push_back(s.id);
        }
        return ids;
    }
};

} // namespace

TEST_F(Bounded, ASavedSessionKeepsOnlyWhatFitsItsBounds) {
    SavedSession s = session("0000000a");
    s.title = repeated("я", 7 << 20); // two bytes a character, cut between them would split one
    // One ASCII byte in front moves every two-byte character to an odd offset, so the bound can
    // fall inside a character; the checks below therefore accept a kept title one byte short of
    // the bound.
    s.title->insert(0, "x");
    s.cwd = "/" + std::string(5000, 'd');
    // The "echo " prefix puts the command five bytes over maxCommandBytes.
    s.command = "echo " + std::string(TermSessionStore::maxCommandBytes, 'c');
    s.claudeSession = "x; rm -rf ~";
    SavedSession fits = session("0000000b");
    fits.title = "build";
    fits.cwd = "/tmp/p";
    fits.command = "npm run dev";
    // No screens are passed, so only the list is written.
    ASSERT_TRUE(store.save({s, fits}, {}).ok());

    auto list = platform::readFile(folder + "/sessions.json");
    ASSERT_TRUE(list);
    // A list this small shows that the 7 MiB title was never written whole.
    EXPECT_LT(list->size(), 4096u);
    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    // Records load in the order they were saved, so the first is the oversized one.
    const SavedSession& back = loaded[0].first;
    ASSERT_TRUE(back.title);
    EXPECT_LE(back.title->size(), TermSessionStore::maxTitleBytes);
    EXPECT_GE(back.title->size(), TermSessionStore::maxTitleBytes - 1);
    EXPECT_TRUE(validUTF8(*back.title));
    // Being a prefix of the original shows the title is cut only at its end.
    EXPECT_TRUE(s.title->starts_with(*back.title));
    // A cut folder or command would name something else: neither is kept.
    EXPECT_EQ(back.cwd, std::nullopt);
    EXPECT_EQ(back.command, std::nullopt);
    EXPECT_EQ(back.claudeSession, std::nullopt);
    // A record within every bound comes back equal to what was saved.
    EXPECT_EQ(loaded[1].first, fits);
}

// As an older host wrote them: ten records whose 7 MiB titles make a list of 70 MiB.
TEST_F(Bounded, OversizedRecordsCostOnlyThemselves) {
    // The list is written by hand here, so the folder has to exist before any save makes it.
    platform::createDirectories(folder, 0700);
    std::vector<std::string> ids;
    {
        std::ofstream out(folder + "/sessions.json", std::ios::binary);
        out << "[";
        // Written seven times per title, this makes each title from record 6 to 11 seven mebibytes
        // long.
        std::string mebibyte(1 << 20, 't');
        for (int i = 0; i < 12; ++i) {
            char id[9];
            // Eight lowercase hex digits plus the terminating nul: i = 0 gives "000000a0" and i =
            // 11 gives "000000ab".
            std::snprintf(id, sizeof id, "%08x", 0xa0 + i);
            ids.emplace_back(id);
            // Every record except the first is preceded by a comma.
            out << (i ? "," : "") << "{\"id\":\"" << id << "\",\"cols\":80,\"rows\":24";
            if (i == 3) {
                // Under the record bound but over the title's: it comes back cut.
                out << ",\"title\":\"" << std::string(100'000, 'm') << "\"";
            } else if (i == 5) {
                // The frame's own characters inside a text change nothing.
                out << ",\"title\":\"a],{[\\\"}\"";
            } else if (i > 5) {
                out << ",\"title\":\"";
                for (int k = 0; k < 7; ++k) {
                    out << mebibyte;
                }
                out << "\"";
            }
            out << "}";
            // Each record gets its own "screen i" file, so a screen that comes back paired with
            // the wrong record shows up.
            std::ofstream(folder + "/" + ids.back() + ".screen") << "screen " << i;
        }
        out << "]";
    }
    auto loaded = store.load();
    // Records 0 to 5 load; the six whose titles are seven mebibytes are dropped.
    ASSERT_EQ(loaded.size(), 6u);
    for (size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i].first.id, ids[i]);
        EXPECT_EQ(loaded[i].second, "screen " + std::to_string(i));
    }
    // Record 3's title is all ASCII, so the cut lands exactly on the bound with no character to
    // back off from.
    EXPECT_EQ(loaded[3].first.title->size(), TermSessionStore::maxTitleBytes);
    // The escaped quote is decoded, and the brackets and braces inside the string do not end the
    // record.
    EXPECT_EQ(loaded[5].first.title, "a],{[\"}");
    // The list is kept aside, and the next save puts the lost sessions' screens beside it.
    EXPECT_TRUE(platform::pathExists(folder + "/sessions.json.bad"));
    std::vector<SavedSession> kept;
    for (const auto& [s, screen] : loaded) {
        kept.push_back(s);
    }
    // Saving only the records that loaded is what moves the dropped records' screens aside.
    ASSERT_TRUE(store.save(kept, {}).ok());
    EXPECT_EQ(platform::readFile(folder + "/" + ids[6] + ".screen.bad"), "screen 6");
    // After that save, the list on disk holds exactly the six records that survived.
    EXPECT_EQ(loadedIDs(), std::vector<std::string>(ids.begin(), ids.begin() + 6));
}

// Whitespace between tokens is not damage. A record cut short, a trailing comma or text after the
// closing bracket each mark the list as damaged, yet every complete record before that point still
// loads.
TEST_F(Bounded, AListCutShortKeepsItsWholeRecords) {
    struct Case {
        std::string list;
        std::vector<std::string> loaded;
        bool keptAside;
    };
    const Case cases[] = {
        {R"([{"id":"0000000a","cols":80,"rows":24},{"id":"0000000b","cols":80,"ro)", {"0000000a"}, true},
        {R"([{"id":"0000000a","cols":80,"rows":24},)", {"0000000a"}, true},
        {R"([{"id":"0000000a","cols":80,"rows":24},])", {"0000000a"}, true},
        {R"([{"id":"0000000a","cols":80,"rows":24}] trailing)", {"0000000a"}, true},
        {R"( [ {"id":"0000000a","cols":80,"rows":24} , {"id":"0000000b","cols":80,"rows":24} ] )",
         {"0000000a", "0000000b"},
         false},
        {"[]", {}, false},
    };
    for (const auto& c : cases) {
        // Removes the copy left by the previous case, so that pathExists reflects only this case.
        platform::removePath(folder + "/sessions.json.bad");
        platform::createDirectories(folder, 0700);
        std::ofstream(folder + "/sessions.json") << c.list;
        EXPECT_EQ(loadedIDs(), c.loaded) << c.list;
        EXPECT_EQ(platform::pathExists(folder + "/sessions.json.bad"), c.keptAside) << c.list;
    }
}

namespace {

// Each test gets a running host from HostFixture, started before the test body.
struct BoundedProtocol : ::testing::Test, HostFixture {
    void SetUp() override { host->start(); }
};

} // namespace

TEST_F(BoundedProtocol, ATitleIsCutAndAnOverlongFolderStartsAtHome) {
    auto c = client();
    TermMessage create{"create"};
    // The folder is one byte longer than maxFolderBytes: the leading slash plus maxFolderBytes
    // characters.
    create.cwd = "/" + std::string(TermSessionStore::maxFolderBytes, 'd');
    // this-> is needed because the local TermMessage named create hides the fixture's create
    // method.
    std::string id = this->create(*c, create);

    TermMessage rename{"rename"};
    rename.session = id;
    // Seven mebibytes of two-byte characters, with no prefix, so every character starts at an even
    // offset.
    rename.title = repeated("ж", 7 << 20);
    c->send(rename);
    // The host answers the rename with a title notice that carries the title as it was kept.
    auto notice = c->expect("title");
    ASSERT_TRUE(notice && notice->title);
    EXPECT_EQ(notice->title->size(), TermSessionStore::maxTitleBytes);
    EXPECT_TRUE(validUTF8(*notice->title));

    c->send(TermMessage{"list"});
    auto reply = c->expect("sessions");
    ASSERT_TRUE(reply && reply->sessions && reply->sessions->size() == 1);
    // The session list reports the same cut title that the notice carried.
    EXPECT_EQ(reply->sessions->front().title, *notice->title);
    // The overlong folder is not cut; the session starts in the home folder instead.
    EXPECT_EQ(reply->sessions->front().cwd, home());
}

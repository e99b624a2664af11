// The four request mailboxes: filing, listing oldest first, answering, looking up, expiry, and the
// files and ids that are never read or written.

#include "core/common/Uuid.hpp"
#include "core/store/Mailboxes.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace welmo;
using platform::fake::TempDir;
using WelmoStore::Mailbox;

namespace {

// Dereferences without a check, so only well-formed timestamps are ever passed in.
welmo::Date at(const char* t) {
    return *welmo::parseISO8601(t);
}

// Two ids of the accepted upper-case form. Which one lists first depends on the created time
// given, not on the id.
const std::string kOlder = "00000000-0000-4000-8000-000000000001";
const std::string kNewer = "00000000-0000-4000-8000-000000000002";

// One mailbox seen through the same four operations, so every case runs on all four.
struct Box {
    // Selects the mailbox's folders in path checks, and names the failing box in messages.
    Mailbox mailbox;
    // Files a new request with the given id and creation time, returning false when the store
    // refuses it.
    std::function<bool(const std::string& id, welmo::Date created)> submit;
    std::function<std::vector<std::string>()> pendingIds;
    std::function<bool(const std::string& id)> answer;
    std::function<bool(const std::string& id)> found; // the look-up finds an answer or a request
};

// Builds the four boxes in the order suggestions, cleanups, uninstalls, scans, so index 1 is the
// cleanup box. Each answer reads the request back, marks it "answered" and writes it, returning
// false when the look-up finds nothing. A scan is instead answered by id with a JSON text.
std::vector<Box> boxes() {
    // Generic over the record type, this keeps only each record's id, in listing order.
    auto ids = [](const auto& records) {
        std::vector<std::string> out;
        for (const auto& r : records) {
            out.push_back(r.id);
        }
        return out;
    };
    return {
        {Mailbox::suggestions,
         [](const std::string& id, welmo::Date created) {
             auto s = QuitSuggestion::make("ai", "slow",
                                           {{"Notes", "/Applications/Notes.app", {}, 812, 12.5, 1024}});
             s.id = id;
             s.created = created;
             return WelmoStore::submitQuitSuggestion(s);
         },
         [ids] { return ids(WelmoStore::pendingQuitSuggestions()); },
         [](const std::string& id) {
             auto s = WelmoStore::quitSuggestion(id);
             if (!s) {
                 return false;
             }
             s->status = "answered";
             return WelmoStore::answerQuitSuggestion(*s);
         },
         [](const std::string& id) { return WelmoStore::quitSuggestion(id).has_value(); }},
        {Mailbox::cleanups,
         [](const std::string& id, welmo::Date created) {
             auto s = CleanupSuggestion::make("disk", {"npm-cache"});
             s.id = id;
             s.created = created;
             return WelmoStore::submitCleanupSuggestion(s);
         },
         [ids] { return ids(WelmoStore::pendingCleanupSuggestions()); },
         [](const std::string& id) {
             auto s = WelmoStore::cleanupSuggestion(id);
             if (!s) {
                 return false;
             }
             s->status = "answered";
             return WelmoStore::answerCleanupSuggestion(*s);
         },
         [](const std::string& id) { return WelmoStore::cleanupSuggestion(id).has_value(); }},
        {Mailbox::uninstalls,
         [](const std::string& id, welmo::Date created) {
             Uninstall::App app{"Notes", "/Applications/Notes.app", {}, {}, {}, {}, false};
             auto s = UninstallSuggestion::make("unused", app);
             s.id = id;
             s.created = created;
             return WelmoStore::submitUninstallSuggestion(s);
         },
         [ids] { return ids(WelmoStore::pendingUninstallSuggestions()); },
         [](const std::string& id) {
             auto s = WelmoStore::uninstallSuggestion(id);
             if (!s) {
                 return false;
             }
             s->status = "answered";
             return WelmoStore::answerUninstallSuggestion(*s);
         },
         [](const std::string& id) { return WelmoStore::uninstallSuggestion(id).has_value(); }},
        {Mailbox::scans,
         [](const std::string& id, welmo::Date created) {
             auto r = WelmoStore::ScanRequest::make(std::nullopt, "/home/o/Projects");
             r.id = id;
             r.created = created;
             return WelmoStore::submitScanRequest(r);
         },
         [ids] { return ids(WelmoStore::pendingScanRequests()); },
         [](const std::string& id) { return WelmoStore::answerScanRequest(id, R"({"volumes":[]})"); },
         [](const std::string& id) {
             // A scan counts as found either by its answer or by its still-pending request.
             return WelmoStore::scanAnswer(id).has_value() || WelmoStore::pendingScanRequest(id).has_value();
         }},
    };
}

// Gives the folder name of a mailbox, used to label failing expectations.
std::string name(Mailbox m) {
    return std::string(WelmoStore::folderName(m));
}

// Every file below a folder, as paths relative to it.
std::set<std::string> filesUnder(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    // The error_code forms never throw. A missing root gives an empty set, and any error ends the
    // walk.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Only files are kept, so folders the store creates don't count as changes.
        if (!it->is_directory()) {
            out.insert(std::filesystem::relative(it->path(), root).string());
        }
    }
    return out;
}

class Mailboxes : public ::testing::Test {
  protected:
    // Each test points the store at a folder inside its own temp directory that doesn't exist yet.
    void SetUp() override { WelmoStore::setDirectory(tmp / "store/TovikWelmo"); }
    // Writes bytes straight to disk, bypassing the store, and creates the parent folders first.
    static void writeRaw(const std::string& p, const std::string& text) {
        platform::createDirectories(platform::parentPath(p));
        std::ofstream(p, std::ios::binary) << text;
    }
    TempDir tmp;
};

} // namespace

TEST_F(Mailboxes, NoFoldersListNothingAndCreateNothing) {
    for (const auto& box : boxes()) {
        EXPECT_TRUE(box.pendingIds().empty()) << name(box.mailbox);
        EXPECT_FALSE(box.found(kOlder)) << name(box.mailbox);
    }
    // Listing and looking up create no folder. The store directory first appears with a submit.
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory()));

    // boxes()[1] is the cleanup box, and its pending file is named after the id with a .json
    // suffix.
    ASSERT_TRUE(boxes()[1].submit(kOlder, at("2026-12-12T12:00:00Z")));
    EXPECT_TRUE(platform::pathExists(WelmoStore::path("cleanups/pending/" + kOlder + ".json")));
}

TEST_F(Mailboxes, OlderRequestComesFirstWhateverTheWritingOrder) {
    for (const auto& box : boxes()) {
        // The newer request is filed first, yet it must be listed second, after the older one.
        ASSERT_TRUE(box.submit(kNewer, at("2026-12-12T12:00:10Z"))) << name(box.mailbox);
        ASSERT_TRUE(box.submit(kOlder, at("2026-12-12T12:00:00Z"))) << name(box.mailbox);
        EXPECT_EQ(box.pendingIds(), (std::vector<std::string>{kOlder, kNewer})) << name(box.mailbox);
    }
}

TEST_F(Mailboxes, AnswerIsWrittenBeforeThePendingFileGoes) {
    for (const auto& box : boxes()) {
        ASSERT_TRUE(box.submit(kOlder, at("2026-12-12T12:00:00Z")));
        ASSERT_TRUE(box.found(kOlder)) << name(box.mailbox);
        // After answering, the pending file is gone and the done file exists. The look-up still
        // finds the request.
        ASSERT_TRUE(box.answer(kOlder)) << name(box.mailbox);
        EXPECT_TRUE(box.pendingIds().empty()) << name(box.mailbox);
        EXPECT_FALSE(
            platform::pathExists(WelmoStore::pendingDirectory(box.mailbox) + "/" + kOlder + ".json"));
        EXPECT_TRUE(platform::pathExists(WelmoStore::doneDirectory(box.mailbox) + "/" + kOlder + ".json"));
        EXPECT_TRUE(box.found(kOlder)) << name(box.mailbox);
    }
}

TEST_F(Mailboxes, OtherFilesInPendingAreNeitherReadNorMoved) {
    for (const auto& box : boxes()) {
        const std::string pending = WelmoStore::pendingDirectory(box.mailbox);
        // A sound request under each name, so only the name or the damage keeps it out.
        ASSERT_TRUE(box.submit(kOlder, at("2026-12-12T12:00:00Z")));
        // The submitted file is read and removed, then its text is reused under other names.
        std::string sound = *platform::readFile(pending + "/" + kOlder + ".json");
        platform::removePath(pending + "/" + kOlder + ".json");
        writeRaw(pending + "/a.txt", sound);
        // b.JSON differs from the suffix only in letter case, and c.json has the right suffix but
        // only half the text. So neither yields a listed record.
        writeRaw(pending + "/b.JSON", sound);
        writeRaw(pending + "/c.json", sound.substr(0, sound.size() / 2));

        EXPECT_TRUE(box.pendingIds().empty()) << name(box.mailbox);
        // Nothing is moved out or renamed: the folder holds exactly the three planted files.
        EXPECT_EQ(filesUnder(pending), (std::set<std::string>{"a.txt", "b.JSON", "c.json"}))
            << name(box.mailbox);
    }
}

TEST_F(Mailboxes, IdsOutsideTheUuidFormAreNeverListedAnsweredOrWritten) {
    // The bad ids cover path steps, an absolute path, the empty id, lower-case hex, a 13-digit
    // last group, an underscore for a hyphen, and a valid id followed by "/..".
    const std::vector<std::string> badIds = {
        "../x",
        "../../escaped",
        "/tmp/abs",
        "",
        "00000000-0000-4000-8000-00000000000a", // lower case
        "00000000-0000-4000-8000-0000000000011",
        "00000000_0000-4000-8000-000000000001",
        "00000000-0000-4000-8000-000000000001/..",
    };
    const auto root = tmp.path();
    for (const auto& box : boxes()) {
        for (const auto& id : badIds) {
            // Planted by hand under a harmless name: the store must not take the id up.
            writeRaw(WelmoStore::pendingDirectory(box.mailbox) + "/planted.json",
                     std::string(R"({"id":")") + id +
                         R"(","created":"2026-12-12T12:00:00Z","source":"ai","reason":"r","items":[],)"
                         R"("status":"pending","quit":[],"kept":[],"itemIDs":[],"cleaned":[],"freedBytes":0,)"
                         R"("appPath":"/A.app","appName":"A","removed":false,"bytes":0})");
            // The planted record carries the keys of all four record kinds, so only its id can
            // keep it from being listed. A snapshot of every file is compared after each refusal.
            auto before = filesUnder(root);
            EXPECT_TRUE(box.pendingIds().empty()) << name(box.mailbox) << " " << id;
            // Submitting, answering and looking up must all refuse the id.
            EXPECT_FALSE(box.submit(id, at("2026-12-12T12:00:00Z"))) << name(box.mailbox) << " " << id;
            EXPECT_FALSE(box.answer(id)) << name(box.mailbox) << " " << id;
            EXPECT_FALSE(box.found(id)) << name(box.mailbox) << " " << id;
            EXPECT_EQ(filesUnder(root), before) << name(box.mailbox) << " " << id;
        }
    }
    // The answer of a scan is given by id alone: a bad one writes nothing either.
    auto before = filesUnder(root);
    // The scan answer and the scan expiry each take a bare id, and each refuses a path-like one
    // without writing.
    EXPECT_FALSE(WelmoStore::answerScanRequest("../x", "{}"));
    EXPECT_FALSE(WelmoStore::expireScanRequest("../../x"));
    EXPECT_EQ(filesUnder(root), before);
}

TEST_F(Mailboxes, QuitRequestWithoutQuitOrKeptIsNotListed) {
    // An empty quit request is written by hand, with one required key erased each time.
    auto s = QuitSuggestion::make("ai", "slow", {});
    s.id = kOlder;
    auto j = welmo::json::toValue(s);
    // Each of quit, kept and status is required. Without any one of them, the record is neither
    // listed nor found.
    for (const char* key : {"quit", "kept", "status"}) {
        auto broken = j;
        broken.erase(key);
        writeRaw(WelmoStore::suggestionsPendingDirectory() + "/" + kOlder + ".json",
                 welmo::json::write(broken));
        EXPECT_TRUE(WelmoStore::pendingQuitSuggestions().empty()) << key;
        EXPECT_FALSE(WelmoStore::quitSuggestion(kOlder)) << key;
    }
}

TEST_F(Mailboxes, ExpiredRequestIsAnsweredWithoutAnAnswerTime) {
    auto s = QuitSuggestion::make("ai", "slow", {{"Notes", "/Applications/Notes.app", {}, 812, 1, 1}});
    s.created = at("2026-12-12T12:00:00Z");
    s.answeredAt = at("2026-12-12T12:10:00Z"); // an expiry clears whatever was there
    ASSERT_TRUE(WelmoStore::submitQuitSuggestion(s));

    // At 15 minutes after creation the request is still live. One second later, hasExpired is
    // true.
    EXPECT_FALSE(WelmoStore::hasExpired(s.created, at("2026-12-12T12:15:00Z"), WelmoStore::kRequestLifetime));
    ASSERT_TRUE(WelmoStore::hasExpired(s.created, at("2026-12-12T12:15:01Z"), WelmoStore::kRequestLifetime));
    // Expiring moves the record to done with status "expired" and no answeredAt, and removes the
    // pending file.
    ASSERT_TRUE(WelmoStore::expireQuitSuggestion(s));

    auto done = platform::readFile(WelmoStore::suggestionsDoneDirectory() + "/" + s.id + ".json");
    ASSERT_TRUE(done);
    EXPECT_NE(done->find(R"("status":"expired")"), std::string::npos);
    EXPECT_EQ(done->find("answeredAt"), std::string::npos);
    EXPECT_FALSE(platform::pathExists(WelmoStore::suggestionsPendingDirectory() + "/" + s.id + ".json"));
    auto found = WelmoStore::quitSuggestion(s.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, "expired");
    EXPECT_FALSE(found->answeredAt);

    // The cleanup and uninstall requests were never submitted, yet expiring them still writes a
    // done record that the look-up finds.
    auto c = CleanupSuggestion::make("disk", {"npm-cache"});
    ASSERT_TRUE(WelmoStore::expireCleanupSuggestion(c));
    EXPECT_EQ(WelmoStore::cleanupSuggestion(c.id)->status, "expired");
    Uninstall::App app{"Notes", "/Applications/Notes.app", {}, {}, {}, {}, false};
    auto u = UninstallSuggestion::make("unused", app);
    ASSERT_TRUE(WelmoStore::expireUninstallSuggestion(u));
    EXPECT_EQ(WelmoStore::uninstallSuggestion(u.id)->status, "expired");
}

TEST_F(Mailboxes, ScanAnswersComeAsTextOnlyOnceAnswered) {
    auto r = WelmoStore::ScanRequest::make("/", std::nullopt);
    ASSERT_TRUE(WelmoStore::submitScanRequest(r));
    // Before any answer, the scan has no answer text, and its pending request reads back equal to
    // what was filed.
    EXPECT_FALSE(WelmoStore::scanAnswer(r.id));
    EXPECT_EQ(WelmoStore::pendingScanRequest(r.id), r);

    ASSERT_TRUE(WelmoStore::expireScanRequest(r.id));
    // Expiring a scan writes a fixed error JSON as its answer and removes the pending request.
    EXPECT_EQ(WelmoStore::scanAnswer(r.id), R"({"error":"expired before Tovik Welmo got to it"})");
    EXPECT_FALSE(WelmoStore::pendingScanRequest(r.id));

    auto bad = WelmoStore::ScanRequest::make(std::nullopt, std::nullopt);
    // The lone 0xFF and the lead byte 0xC3, which has no continuation byte, each come back as the
    // UTF-8 replacement character EF BF BD.
    ASSERT_TRUE(WelmoStore::answerScanRequest(bad.id, "{\"a\":\"x\xFFy\xC3\"}"));
    EXPECT_EQ(WelmoStore::scanAnswer(bad.id), "{\"a\":\"x\xEF\xBF\xBDy\xEF\xBF\xBD\"}");
    // An id never filed has no answer.
    EXPECT_FALSE(WelmoStore::scanAnswer(kNewer));
}

TEST_F(Mailboxes, RecordFiledUnderAnotherNameBelongsToItsOwnId) {
    auto c = CleanupSuggestion::make("disk", {"npm-cache"});
    c.id = kOlder;
    // The record's content says kOlder, but the file is named kNewer.json.
    writeRaw(WelmoStore::pendingDirectory(Mailbox::cleanups) + "/" + kNewer + ".json",
             *WelmoStore::encode(c));

    auto listed = WelmoStore::pendingCleanupSuggestions();
    ASSERT_EQ(listed.size(), 1u);
    // Listing takes the id from the record's content, not from the file name.
    EXPECT_EQ(listed[0].id, kOlder);
    // Asked for by the file's name, the record of another id is not the answer.
    EXPECT_FALSE(WelmoStore::cleanupSuggestion(kNewer));

    c.status = "answered";
    // Answering writes the done record under kOlder. The file named kNewer.json stays in pending,
    // so the listing still has one entry.
    ASSERT_TRUE(WelmoStore::answerCleanupSuggestion(c));
    EXPECT_EQ(WelmoStore::cleanupSuggestion(kOlder)->status, "answered");
    EXPECT_EQ(WelmoStore::pendingCleanupSuggestions().size(), 1u);
}

TEST(RequestIds, OnlyTheUpperCaseUuidForm) {
    struct Case {
        std::string id;
        bool accepted;
    };
    // The accepted form is five hyphen-separated groups of 8, 4, 4, 4 and 12 upper-case hex
    // digits. The rejected cases differ by lower case, missing hyphens, braces, a short last
    // group, a trailing space, a non-hex G, a dot for a hyphen, and a path.
    const std::vector<Case> cases = {
        {"9340DD5F-C20B-42AC-B288-2910E77793E5", true},    {"00000000-0000-0000-0000-000000000000", true},
        {"9340dd5f-c20b-42ac-b288-2910e77793e5", false},   {"9340DD5FC20B42ACB2882910E77793E5", false},
        {"{9340DD5F-C20B-42AC-B288-2910E77793E5}", false}, {"9340DD5F-C20B-42AC-B288-2910E77793E", false},
        {"9340DD5F-C20B-42AC-B288-2910E77793E5 ", false},  {"9340DD5F-C20B-42AC-B288-2910E77793G5", false},
        {"9340DD5F-C20B-42AC-B288.2910E77793E5", false},   {"../../../../../../../../../../tmp/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WelmoStore::isRequestId(c.id), c.accepted) << c.id;
    }
    // Freshly generated ids always meet the form, checked over 100 draws.
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(WelmoStore::isRequestId(welmo::uuidString()));
    }
}

TEST(RequestRecords, FreshRequestsArePendingAndReadBack) {
    auto c = CleanupSuggestion::make("space", {});
    auto text = *welmo::json::encode(c);
    // A fresh cleanup request is pending, with nothing cleaned, zero bytes freed and no answeredAt
    // key.
    EXPECT_NE(text.find(R"("status":"pending")"), std::string::npos);
    EXPECT_NE(text.find(R"("cleaned":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("freedBytes":0)"), std::string::npos);
    EXPECT_EQ(text.find("answeredAt"), std::string::npos);
    EXPECT_EQ(welmo::json::decode<CleanupSuggestion>(text), c);

    Uninstall::App app{"Notes", "/Applications/Notes.app", "com.apple.Notes", "4.1", 100, {}, true};
    auto u = UninstallSuggestion::make("unused", app);
    // make copies the app's path and name into the request.
    EXPECT_EQ(u.appPath, app.path);
    EXPECT_EQ(u.appName, "Notes");
    auto utext = *welmo::json::encode(u);
    EXPECT_EQ(utext.find("deleted"), std::string::npos);
    EXPECT_EQ(utext.find("answeredAt"), std::string::npos);
    EXPECT_EQ(welmo::json::decode<UninstallSuggestion>(utext), u);
    // The decoder requires each of these keys.
    for (const char* key : {"removed", "bytes", "appPath", "status"}) {
        auto j = welmo::json::toValue(u);
        j.erase(key);
        EXPECT_FALSE(welmo::json::decode<UninstallSuggestion>(welmo::json::write(j))) << key;
    }

    u.status = "answered";
    u.answeredAt = at("2026-12-12T12:00:00Z");
    // Answered with no other change, the request reads back with nothing removed or deleted, zero
    // bytes, and the answer time kept.
    auto declined = welmo::json::decode<UninstallSuggestion>(*welmo::json::encode(u));
    ASSERT_TRUE(declined);
    EXPECT_FALSE(declined->removed);
    EXPECT_FALSE(declined->deleted);
    EXPECT_EQ(declined->bytes, 0);
    EXPECT_EQ(declined->answeredAt, u.answeredAt);

    QuitSuggestion::Item item{"Notes", "/Applications/Notes.app", std::nullopt, 812, 97.5, 734003200};
    auto q = QuitSuggestion::make("welmo", "overloaded", {item});
    auto qtext = *welmo::json::encode(q);
    // An empty bundle id leaves its key out.
    EXPECT_EQ(qtext.find("bundleID"), std::string::npos);
    EXPECT_EQ(qtext.find("answeredAt"), std::string::npos);
    EXPECT_EQ(welmo::json::decode<QuitSuggestion>(qtext), q);

    auto scan = WelmoStore::ScanRequest::make(std::nullopt, std::nullopt);
    // With both optional paths empty, a scan request encodes to only created and id, in that
    // order.
    EXPECT_EQ(*welmo::json::encode(scan),
              R"({"created":")" + welmo::iso8601(scan.created) + R"(","id":")" + scan.id + R"("})");
}

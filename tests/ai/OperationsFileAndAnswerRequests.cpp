// The operations behind the companion tool's request commands, on stand-in sources: what they
// file, what they log, what they refuse, what they print, and how the wait for capacity polls.

#include "core/ai/AIOperations.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/store/Mailboxes.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"
#include "platform/fake/PrivateMounts.hpp"
#include "platform/fake/TempDir.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;
using AIOperations::BadInput;
using AIOperations::Failed;
using platform::fake::TempDir;

namespace {

// Fixed load numbers (2 processes, 80.5 percent CPU, 1 << 30 bytes) let filed items be compared
// field by field.
AppGroup app(std::string name, std::string bundle, std::optional<std::string> id, int32_t mainPid) {
    AppGroup g;
    g.name = std::move(name);
    g.bundlePath = std::move(bundle);
    g.bundleID = std::move(id);
    g.mainPid = mainPid;
    g.processCount = 2;
    g.cpuPercent = 80.5;
    g.memoryBytes = 1 << 30;
    return g;
}

// Two apps with main pids 900 and 812, and one helper process, pid 905, tied to the pid-900 app by
// app name and bundle id, so a helper pid can resolve to its app.
WelmoSnapshot machine(LoadLevel level = LoadLevel::busy) {
    WelmoSnapshot s;
    s.assessment.level = level;
    s.assessment.reasons = {"CPU " + std::string(rawValue(level))};
    s.apps = {app("Google Chrome", "/Applications/Google Chrome.app", "com.google.Chrome", 900),
              app("Notes", "/Applications/Notes.app", "com.apple.Notes", 812)};
    ProcessSample helper;
    helper.pid = 905;
    helper.name = "Google Chrome Helper";
    helper.appName = "Google Chrome";
    helper.bundleID = "com.google.Chrome";
    s.processes = {helper};
    return s;
}

// Points the store at a fresh folder and routes every outside source to a closure over the fields
// below, so a test changes the snapshot, clock or app state by assigning to them.
class Operations : public ::testing::Test {
  protected:
    void SetUp() override {
        WelmoStore::setDirectory(tmp / "store");
        // Reads the member at call time, so a test that replaces or resets snapshot changes what
        // the next operation sees.
        sources.snapshot = [this] { return snapshot; };
        sources.appRunning = [] { return false; };
        // Only the exact text "Notes" resolves, so a request typed with spaces around it must be
        // trimmed before this lookup.
        sources.findApp = [](const std::string& typed) -> std::optional<Uninstall::App> {
            if (typed != "Notes") {
                return std::nullopt;
            }
            return Uninstall::App{"Notes", "/Applications/Notes.app", "com.apple.Notes", {}, {}, {}, false};
        };
        sources.myAgent = [] { return std::optional<int32_t>(4190001); };
        sources.config = [] { return WelmoConfig::defaults(); };
        sources.currentDirectory = [this] { return tmp.path(); };
        sources.clock = [this] { return now; };
        // Records each requested length and advances now by it, so waits return at once yet the
        // clock shows the time that passed.
        sources.sleep = [this](double s) {
            slept.push_back(s);
            now += s;
        };
    }
    std::vector<std::string> pendingFiles(WelmoStore::Mailbox m) {
        // A missing pending folder gives an empty list.
        return platform::folderEntries(WelmoStore::pendingDirectory(m)).value_or(std::vector<std::string>{});
    }
    TempDir tmp;
    AIOperations::Sources sources;
    std::optional<WelmoSnapshot> snapshot = machine();
    // The test clock starts at 1000 seconds and only moves through sleep.
    double now = 1000;
    std::vector<double> slept;
};

} // namespace

TEST_F(Operations, QuitRequestNamesEachProgramOnceHoweverItIsNamed) {
    // "notes", "com.apple.NOTES" and "Notes.app" all name the pid-812 app despite case and form,
    // and "905" is the helper of the pid-900 app. Duplicates collapse to one item each, in
    // first-seen order.
    auto out = AIOperations::suggestQuit(" builds are slow ",
                                         {"notes", "905", "com.apple.NOTES", "Notes.app"}, sources);
    std::string id = out["id"];
    EXPECT_EQ(out["mailbox"], "suggestions");
    EXPECT_EQ(out["status"], "pending");
    EXPECT_EQ(out["app_running"], false);
    // A note comes with the reply when app_running is false; the uninstall test shows it missing
    // when true.
    EXPECT_TRUE(out.contains("note"));
    EXPECT_EQ(out["items"], (std::vector<std::string>{"Notes", "Google Chrome"}));

    auto filed = WelmoStore::quitSuggestion(id);
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->source, "ai");
    // The stored reason is trimmed of its surrounding spaces.
    EXPECT_EQ(filed->reason, "builds are slow");
    EXPECT_EQ(filed->status, "pending");
    ASSERT_EQ(filed->items.size(), 2u);
    // Each item copies path, bundle id, main pid, CPU and memory from the snapshot.
    EXPECT_EQ(filed->items[0], (QuitSuggestion::Item{"Notes", "/Applications/Notes.app", "com.apple.Notes",
                                                     812, 80.5, uint64_t(1) << 30}));
    EXPECT_EQ(filed->items[1].mainPid, 900);

    auto log = WelmoStore::readActions(12);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].actor, "ai");
    EXPECT_EQ(log[0].kind, "suggested");
    EXPECT_EQ(log[0].name, "Notes, Google Chrome");
    // The action log gets one line per request: the item names joined with ", ", and pid 0 because
    // two programs were named.
    EXPECT_EQ(log[0].pid, 0);
    EXPECT_EQ(log[0].detail, "builds are slow");

    // A request naming one program by pid logs that program's pid.
    AIOperations::suggestQuit("one", {"900"}, sources);
    EXPECT_EQ(WelmoStore::readActions(1).at(0).pid, 900);
}

TEST_F(Operations, BadRequestsFileNothingAndLogNothing) {
    auto twoNotes = machine();
    // A second app of the same name, without a bundle id, for the ambiguity case.
    twoNotes.apps.push_back(app("Notes", "/Users/o/Applications/Notes.app", std::nullopt, 700));
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message; // what the complaint begins with
    };
    // Each call must throw BadInput whose text starts with the given prefix; the unknown-program
    // message lists every running program with its pid.
    const std::vector<Case> cases = {
        {"blank reason", [&] { AIOperations::suggestQuit("  ", {"Notes"}, sources); }, "give a reason"},
        {"no program", [&] { AIOperations::suggestQuit("r", {}, sources); }, "name at least one program"},
        {"unknown program", [&] { AIOperations::suggestQuit("r", {"Xcode"}, sources); },
         "no running program matches \"Xcode\"; running programs: Google Chrome (pid 900), Notes (pid 812)"},
        {"unknown pid", [&] { AIOperations::suggestQuit("r", {"4242"}, sources); },
         "no running program matches"},
        {"two of a name",
         [&] {
             // This case replaces the snapshot inside its own call, after the earlier cases ran on
             // the default one.
             snapshot = twoNotes;
             AIOperations::suggestQuit("r", {"notes"}, sources);
         },
         "\"notes\" names more than one running program"},
        {"empty item id",
         [&] {
             AIOperations::suggestCleanup("r", {"npm-cache", " "}, sources);
         },
         "a cleanup item"},
        {"no item", [&] { AIOperations::suggestCleanup("r", {}, sources); },
         "name at least one cleanup item"},
        {"unknown app", [&] { AIOperations::suggestUninstall("r", "Pages", sources); },
         "no installed program"},
        {"unknown item id",
         [&] {
             AIOperations::suggestCleanup("r", {"npm-cache", "no-such-item"}, sources);
         },
         "no cleanup item has the id \"no-such-item\""},
        {"not a folder",
         [&] {
             std::ofstream(tmp / "plain") << "x";
             AIOperations::scan(std::nullopt, tmp / "plain", sources);
         },
         "the folder "},
        {"empty volume", [&] { AIOperations::scan("", std::nullopt, sources); }, "the volume is empty"},
    };
    // A call that returns is a failure; any exception other than BadInput escapes the try and
    // fails the test.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const BadInput& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.what;
        }
    }
    // No refused request leaves a mailbox folder or a log line behind.
    EXPECT_FALSE(platform::pathExists(WelmoStore::path("suggestions")));
    EXPECT_FALSE(platform::pathExists(WelmoStore::path("cleanups")));
    EXPECT_TRUE(WelmoStore::readActions(12).empty());

    // With no snapshot at all the work itself fails: Failed, not BadInput.
    snapshot.reset();
    EXPECT_THROW(AIOperations::suggestQuit("r", {"Notes"}, sources), Failed);
}

TEST_F(Operations, CleanupAndUninstallRequestsAreFiledAndLogged) {
    auto cleanup = AIOperations::suggestCleanup("space", {"xcode-derived-data", "npm-cache"}, sources);
    // The pending folder holds exactly one file, the returned id plus ".json".
    EXPECT_EQ(pendingFiles(WelmoStore::Mailbox::cleanups),
              std::vector<std::string>{cleanup["id"].get<std::string>() + ".json"});
    auto c = WelmoStore::cleanupSuggestion(cleanup["id"].get<std::string>());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->itemIDs, (std::vector<std::string>{"xcode-derived-data", "npm-cache"}));

    // With the app running, the reply has no note.
    sources.appRunning = [] { return true; };
    auto uninstall = AIOperations::suggestUninstall("unused for a year", " Notes ", sources);
    EXPECT_EQ(uninstall["app"], "Notes");
    EXPECT_EQ(uninstall["app_path"], "/Applications/Notes.app");
    EXPECT_EQ(uninstall["app_running"], true);
    EXPECT_FALSE(uninstall.contains("note"));
    auto u = WelmoStore::uninstallSuggestion(uninstall["id"].get<std::string>());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->appName, "Notes");
    EXPECT_EQ(u->reason, "unused for a year");

    // readActions returns newest first: the uninstall, filed after the cleanup, comes first.
    auto log = WelmoStore::readActions(12);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, "uninstall_suggested");
    EXPECT_EQ(log[0].name, "Notes");
    EXPECT_EQ(log[1].kind, "cleanup_suggested");
    EXPECT_EQ(log[1].name, "xcode-derived-data, npm-cache");
    for (const auto& a : log) {
        EXPECT_EQ(a.actor, "ai");
        EXPECT_EQ(a.pid, 0);
    }
}

TEST_F(Operations, ScanPathsAreMadeWholeAndMustBeFolders) {
    std::filesystem::create_directories(tmp / "Projects/app");
    std::ofstream(tmp / "file.txt") << "x";
    struct Case {
        std::optional<std::string> volume, path;
        std::optional<std::string> filedVolume, filedPath; // nothing: refused
    };
    // The volume is kept as given. A relative path is joined to the working folder and normalized,
    // losing a trailing slash, ./ and .. parts and doubled slashes. With neither given, both stay
    // empty.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"/", std::nullopt, "/", std::nullopt},
        {std::nullopt, "Projects/app/", std::nullopt, tmp / "Projects/app"},
        {std::nullopt, "./Projects/../Projects", std::nullopt, tmp / "Projects"},
        {"/", tmp / "Projects//app", "/", tmp / "Projects/app"},
    };
    for (const auto& c : cases) {
        auto out = AIOperations::scan(c.volume, c.path, sources);
        auto filed = WelmoStore::pendingScanRequest(out["id"].get<std::string>());
        ASSERT_TRUE(filed);
        EXPECT_EQ(filed->volumePath, c.filedVolume);
        EXPECT_EQ(filed->path, c.filedPath);
    }
    // A path naming a file is bad input; a path that does not exist, as volume or as folder, is a
    // failure of the work.
    EXPECT_THROW(AIOperations::scan(std::nullopt, "file.txt", sources), BadInput);
    // Nothing there is a failure of the work, not of the call.
    EXPECT_THROW(AIOperations::scan(tmp / "none", std::nullopt, sources), AIOperations::Failed);
    EXPECT_THROW(AIOperations::scan(std::nullopt, "nowhere", sources), AIOperations::Failed);

    // With the working folder gone a relative path is refused, an absolute one still filed.
    sources.currentDirectory = [] { return std::nullopt; };
    try {
        AIOperations::scan(std::nullopt, "Projects", sources);
        ADD_FAILURE() << "a relative path was filed without a working folder";
    } catch (const BadInput& e) {
        EXPECT_STREQ(e.what(), "the working folder is gone: give the folder as an absolute path");
    }
    // The absolute form of the same folder is still filed.
    EXPECT_TRUE(AIOperations::scan(std::nullopt, tmp / "Projects", sources).contains("id"));
}

TEST_F(Operations, AnswerFindsTheRequestInWhicheverMailboxHoldsIt) {
    // Five requests in three mailboxes; scanned and odd get answers below, waiting stays pending.
    auto quit = AIOperations::suggestQuit("slow", {"Notes"}, sources)["id"].get<std::string>();
    auto cleanup = AIOperations::suggestCleanup("space", {"npm-cache"}, sources)["id"].get<std::string>();
    auto scanned = AIOperations::scan(std::nullopt, std::nullopt, sources)["id"].get<std::string>();
    auto waiting = AIOperations::scan("/", std::nullopt, sources)["id"].get<std::string>();
    auto odd = AIOperations::scan(std::nullopt, std::nullopt, sources)["id"].get<std::string>();

    // Answers the cleanup as the application would: status, cleaned items, freed bytes and the
    // time in whole seconds.
    auto c = *WelmoStore::cleanupSuggestion(cleanup);
    c.status = "answered";
    c.cleaned = {"npm-cache"};
    c.freedBytes = 1024;
    c.answeredAt = welmo::wholeSeconds(welmo::Clock::now());
    WelmoStore::answerCleanupSuggestion(c);
    // A JSON scan answer is printed as the object itself: its compact text equals what was stored.
    WelmoStore::answerScanRequest(scanned, R"({"volumes":[{"free_gb":12.5}]})");
    // An answer that is not JSON is still stored; answer returns it under an "answer" key instead
    // of failing.
    WelmoStore::answerScanRequest(odd, "not json");

    EXPECT_EQ(AIOperations::answer(quit)["status"], "pending");
    // A pending quit request comes back as the filed record, its items included.
    EXPECT_EQ(AIOperations::answer(quit)["items"][0]["name"], "Notes");
    auto answered = AIOperations::answer(cleanup);
    EXPECT_EQ(answered["status"], "answered");
    EXPECT_EQ(answered["freedBytes"], 1024);
    EXPECT_EQ(Compact::jsonText(AIOperations::answer(scanned)), R"({"volumes":[{"free_gb":12.5}]})");
    EXPECT_EQ(AIOperations::answer(waiting)["status"], "pending");
    // A pending scan shows the request as filed, its volume included.
    EXPECT_EQ(AIOperations::answer(waiting)["volumePath"], "/");
    EXPECT_EQ(AIOperations::answer(odd)["answer"], "not json");

    // A well-formed id with no file anywhere is a failure of the work; each of the texts in the
    // loop is refused as bad input before any lookup.
    EXPECT_THROW(AIOperations::answer("00000000-0000-4000-8000-000000000009"), Failed);
    for (const char* bad : {"not-an-id", "../x", "", "9340dd5f-c20b-42ac-b288-2910e77793e5"}) {
        EXPECT_THROW(AIOperations::answer(bad), BadInput) << bad;
    }
}

TEST_F(Operations, CapacityIsWaitedForInStepsOfOneSample) {
    std::vector<LoadLevel> levels = {LoadLevel::critical, LoadLevel::overloaded, LoadLevel::busy};
    size_t next = 0;
    // Each snapshot call takes the next level and then keeps the last one: critical, overloaded,
    // busy, busy.
    sources.snapshot = [&] { return std::optional(machine(levels[std::min(next++, levels.size() - 1)])); };
    // Trace: critical, sleep 3; overloaded, sleep 3; busy is ready, having waited 6 seconds of
    // test clock.
    auto ready = AIOperations::waitForCapacity(60, sources);
    EXPECT_TRUE(ready.ready);
    EXPECT_EQ(ready.json["level"], "busy");
    EXPECT_EQ(Compact::jsonText(ready.json["waited_s"]), "6");
    EXPECT_EQ(slept, (std::vector<double>{3, 3}));
    EXPECT_TRUE(ready.json["advice"].is_array());

    slept.clear();
    levels = {LoadLevel::overloaded};
    next = 0;
    // Always overloaded with a 5-second limit: sleep 3, then only the remaining 2, then not ready
    // at 5 seconds.
    auto late = AIOperations::waitForCapacity(5, sources);
    EXPECT_FALSE(late.ready);
    EXPECT_EQ(late.json["level"], "overloaded");
    EXPECT_EQ(slept, (std::vector<double>{3, 2}));

    slept.clear();
    // A zero limit checks once without sleeping; a negative or NaN limit is bad input.
    EXPECT_FALSE(AIOperations::waitForCapacity(0, sources).ready);
    EXPECT_TRUE(slept.empty());
    EXPECT_THROW(AIOperations::waitForCapacity(-1, sources), BadInput);
    EXPECT_THROW(AIOperations::waitForCapacity(std::nan(""), sources), BadInput);
}

TEST(FindApp, PathOrNameInExactlyOneFolder) {
    TempDir tmp;
    const std::string system = tmp / "Applications", home = tmp / "home/Applications";
    // One app in the system folder only, one name in both folders, one in a subfolder, one kept
    // outside and linked in below, one whose plist carries a bundle id, and one with a doubled
    // .app suffix.
    for (const auto& p :
         {system + "/Notes.app", system + "/Pages.app", home + "/Pages.app", system + "/Tools/X.app",
          tmp / "elsewhere/Keynote.app", system + "/Safari.app/Contents", system + "/Old.app.app"}) {
        std::filesystem::create_directories(p);
    }
    // The linked app is reached only through this directory link, which findApp does not accept.
    std::filesystem::create_directory_symlink(tmp / "elsewhere/Keynote.app", system + "/Keynote.app");
    std::ofstream(system + "/Safari.app/Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << R"(<key>CFBundleIdentifier</key><string>com.apple.Safari</string></dict></plist>)";
    const std::vector<std::string> folders = {system, home};
    // Lists the installed apps in the two folders, with the home under the temporary folder.
    const auto apps = Uninstall::installedApps(false, tmp / "home", folders, 20);

    struct Case {
        std::string typed;
        std::optional<std::string> path;
    };
    // A name is found only when exactly one folder holds it at the top level; a full path picks
    // its own folder; links, the plist-marked app, nested apps and a plain folder are not found.
    const std::vector<Case> cases = {
        {"Notes", system + "/Notes.app"},
        {"  Notes.app\t", system + "/Notes.app"},
        {system + "/Notes.app", system + "/Notes.app"},
        {"Pages", std::nullopt}, // one in each folder
        {home + "/Pages.app", home + "/Pages.app"},
        {"Keynote", std::nullopt}, // a link
        {system + "/Keynote.app", std::nullopt},
        {"Safari", std::nullopt}, // protected
        {"Tools/X", std::nullopt},
        {system + "/Tools", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = Uninstall::findApp(c.typed, apps);
        EXPECT_EQ(found ? std::optional(found->path) : std::nullopt, c.path) << c.typed;
    }
    // The full path still finds the app with the doubled suffix.
    auto old = Uninstall::findApp(system + "/Old.app.app", apps);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->name, "Old"); // every ".app" goes from the name
}

TEST_F(Operations, RequestThatCannotBeFiledIsAnErrorNotAnId) {
    // A file where the store folder should be: nothing can be written below it.
    WelmoStore::setDirectory(tmp / "blocked");
    // With a file at the store path no mailbox folder can be made, so filing throws Failed naming
    // the pending folder instead of returning an id.
    std::ofstream(tmp / "blocked") << "not a folder";
    try {
        AIOperations::suggestCleanup("space", {"npm-cache"}, sources);
        ADD_FAILURE() << "reported as filed";
    } catch (const Failed& e) {
        EXPECT_NE(
            std::string(e.what()).find("could not file the request in " + (tmp / "blocked/cleanups/pending")),
            std::string::npos)
            << e.what();
    }
    // Scan requests fail the same way.
    EXPECT_THROW(AIOperations::scan(std::nullopt, std::nullopt, sources), Failed);
}

// As the typed mailboxes do: a scan answer that names another request is not this one's.
TEST_F(Operations, AScanAnswerNamingAnotherRequestIsNotPrintedForThisOne) {
    auto mine = AIOperations::scan(std::nullopt, std::nullopt, sources)["id"].get<std::string>();
    auto other = AIOperations::scan(std::nullopt, std::nullopt, sources)["id"].get<std::string>();
    // The answer stored for mine names other in its id field, so reading mine fails; other's
    // answer, carrying its own id, is printed.
    WelmoStore::answerScanRequest(mine, R"({"id":")" + other + R"(","volumes":[]})");
    EXPECT_THROW(AIOperations::answer(mine), Failed);
    WelmoStore::answerScanRequest(other, R"({"id":")" + other + R"(","volumes":[{"free_gb":1.5}]})");
    EXPECT_EQ(AIOperations::answer(other)["volumes"][0]["free_gb"], 1.5);
}

namespace {

// What `call` throws as a failure of the work; empty when it did not fail so.
template <class Call> std::string failure(const Call& call) {
    try {
        call();
    } catch (const Failed& e) {
        return e.what();
    }
    return "";
}

// Every file below `folder`, however deep.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            out.push_back(it->path().string());
        }
    }
    return out;
}

} // namespace

// The store folder, a mailbox or its pending folder replaced by a link to a folder elsewhere that
// would take the request just as well: nothing is filed through it, and the error names the link.
TEST_F(Operations, ARequestIsNeverFiledThroughALinkInThePlaceOfAStoreFolder) {
    // Three places to replace: the store itself, the scans mailbox, and its pending folder.
    for (const std::string below : {"", "scans", "scans/pending"}) {
        // Names differ by the length of below (0, 5, 13), so each case gets its own store and
        // target folder.
        const std::string store = tmp / ("store-" + std::to_string(below.size()));
        WelmoStore::setDirectory(store);
        // A first scan creates the folders that are then moved away and replaced by links to their
        // new place.
        AIOperations::scan(std::nullopt, std::nullopt, sources);
        const std::string replaced = below.empty() ? store : store + "/" + below;
        const std::string elsewhere = tmp / ("elsewhere-" + std::to_string(below.size()));
        std::filesystem::rename(replaced, elsewhere);
        std::filesystem::create_symlink(elsewhere, replaced);
        // The files already at the target, to show the second scan adds none through the link.
        const auto before = filesBelow(elsewhere);

        const std::string error = failure([&] { AIOperations::scan(std::nullopt, std::nullopt, sources); });
        EXPECT_NE(error.find("could not file the request in " + store + "/scans/pending: " + replaced +
                             " is a link or a file where a folder of the store belongs"),
                  std::string::npos)
            << below << ": " << error;
        EXPECT_EQ(filesBelow(elsewhere), before) << below;
        // The other mailboxes go on taking requests unless the store itself is the link.
        EXPECT_EQ(failure([&] { AIOperations::suggestCleanup("space", {"npm-cache"}, sources); }).empty(),
                  !below.empty())
            << below;
    }
}

// A full disk or a read-only one is said as such.
TEST(RequestsOnAStoreThatTakesNothing, TheErrorSaysWhy) {
    platform::fake::PrivateMounts mounts;
    // Skipped with the reason where private mounts cannot be made.
    if (mounts.problem()) {
        GTEST_SKIP() << *mounts.problem();
    }
    TempDir tmp;
    AIOperations::Sources sources;
    sources.appRunning = [] { return false; };
    sources.currentDirectory = [&] { return tmp.path(); };
    struct Case {
        const char* what;
        std::function<bool(const std::string& at)> make;
        std::string reason;
    } cases[] = {
        {"full",
         [&](const std::string& at) {
             if (!mounts.tmpfs(at)) {
                 return false;
             }
             // Fills it up to the last byte.
             std::ofstream fill(at + "/fill");
             const std::string block(1 << 16, 'x');
             // Writes 64 KiB blocks (1 << 16 bytes) until a write fails, leaving no free space on
             // the mount.
             while (fill.write(block.data(), std::streamsize(block.size()))) {
             }
             return true;
         },
         "the disk is full (No space left on device)"},
        {"read-only", [&](const std::string& at) { return mounts.tmpfs(at) && mounts.readOnly(at); },
         "the store is on a read-only file system (Read-only file system)"},
    };
    for (const auto& c : cases) {
        const std::string at = tmp / c.what;
        std::filesystem::create_directories(at);
        ASSERT_TRUE(c.make(at)) << c.what << ": " << mounts.problem().value_or("");
        WelmoStore::setDirectory(at + "/store");
        // The read-only one cannot even take the store folder: made beforehand on the full one.
        const std::string error = failure([&] { AIOperations::scan(std::nullopt, std::nullopt, sources); });
        EXPECT_NE(error.find("could not file the request in " + at + "/store/scans/pending: " + c.reason),
                  std::string::npos)
            << c.what << ": " << error;
    }
}

// A request file that is there but does not read (cut short, not JSON, another record) is said to
// be damaged, in each mailbox and whether pending or answered; an id without a file is unknown.
TEST_F(Operations, ADamagedRequestIsSaidToBeDamaged) {
    // One fixed well-formed id names the damaged file in every mailbox.
    const std::string id = "00000000-0000-4000-8000-00000000000A";
    // n numbers the store folders, so each mailbox and state starts from an empty store.
    int n = 0;
    for (auto m : {WelmoStore::Mailbox::suggestions, WelmoStore::Mailbox::cleanups,
                   WelmoStore::Mailbox::uninstalls, WelmoStore::Mailbox::scans}) {
        for (const bool answered : {false, true}) {
            // A scan's answer is any text the application wrote: printed as it is, never damaged.
            if (m == WelmoStore::Mailbox::scans && answered) {
                continue;
            }
            WelmoStore::setDirectory(tmp / ("damaged-" + std::to_string(n++)));
            const std::string folder =
                answered ? WelmoStore::doneDirectory(m) : WelmoStore::pendingDirectory(m);
            std::filesystem::create_directories(folder);
            const std::string file = folder + "/" + id + ".json";
            // Three damaged contents: JSON cut short, bytes that are no JSON, and a complete
            // object holding only the id, which does not read as that mailbox's record.
            for (const std::string bytes : {std::string("{\"id\":\"") + id, std::string("\x01\x02 noise"),
                                            std::string("{\"id\":\"") + id + "\"}"}) {
                std::ofstream(file, std::ios::trunc) << bytes;
                // The same message for every mailbox and both states, naming the file that failed
                // to read.
                EXPECT_EQ(failure([&] { AIOperations::answer(id); }), "the request with id " + id +
                                                                          " is damaged: " + file +
                                                                          " does not read as that request")
                    << folder << ": " << bytes;
            }
        }
    }
    // An id with no file in any mailbox gets the unknown message instead.
    EXPECT_EQ(failure([] { AIOperations::answer("00000000-0000-4000-8000-000000000009"); }),
              "no request with id 00000000-0000-4000-8000-000000000009 in any mailbox");
}

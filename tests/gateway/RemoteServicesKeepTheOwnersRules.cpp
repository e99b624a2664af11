// What the session host answers to each remote operation, with stand-ins for the engines: a peer
// names only what the owner's own lists offer, and stops go through the stopping rules.
#include "RemoteCore/RemoteOp.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/gateway/RemoteServices.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Records what the sources wired by make() were asked to do. Rows reset it by assigning `{}`.
struct Recorded {
    std::vector<std::pair<int32_t, bool>> quits; // pid, forced
    std::vector<WelmoStore::Action> logged;
    std::vector<std::vector<std::string>> cleaned;
    std::vector<std::string> uninstalled;
    std::vector<int32_t> stopped;
    // Counts calls of the sample source, so the status test can tell whether a held sample was
    // reused.
    int samples = 0;
};

// The bundle path is derived from the name, so "Mail" gets "/Applications/Mail.app"; quit requests
// must match both this path and the pid.
AppGroup program(std::string name, int32_t pid, ProcessCategory category) {
    AppGroup g;
    g.name = name;
    g.bundlePath = "/Applications/" + name + ".app";
    g.mainPid = pid;
    g.category = category;
    return g;
}

class Services : public ::testing::Test {
  protected:
    // One running program of each category: a user app, an AI agent and a system process.
    Services() {
        sample.apps = {program("Mail", 512, ProcessCategory::userApp),
                       program("Agent", 600, ProcessCategory::aiAgent),
                       program("Finder", 700, ProcessCategory::system)};
        // Notes and Mail differ in their last field; the uninstall rows treat Mail as running and
        // Notes as not.
        apps = {{"Notes", "/Applications/Notes.app", {}, {"1.0"}, {2048}, {}, false},
                {"Mail", "/Applications/Mail.app", {}, {}, {}, {}, true}};
    }

    // The sources read `sample`, `apps`, `exits` and `recorded` through `this` when they are
    // called, but `external` is copied when make() runs.
    RemoteServices make() {
        RemoteServices::Sources s;
        s.sample = [this] {
            ++recorded.samples;
            return sample;
        };
        s.macName = [] { return std::string("Studio"); };
        s.config = [] { return WelmoConfig{}; };
        s.stop = [this](int32_t pid, const WelmoConfig&) {
            recorded.stopped.push_back(pid);
            // Stop always refuses with this message, so the test can check that the stopping
            // rules' own result reaches the peer.
            return StopResult{false, "it is a system process", {}, {pid}};
        };
        s.quitApp = [this](int32_t pid, const std::string&, bool force) {
            recorded.quits.emplace_back(pid, force);
            return true;
        };
        // Returns the fixture's `exits`, so each uninstall row decides whether a quit program
        // really exits.
        s.waitForExit = [this](int32_t, double) { return exits; };
        s.actions = [](size_t limit) {
            // Also checks that the history request asks for exactly historyLimit entries.
            EXPECT_EQ(limit, RemoteServices::historyLimit);
            return std::vector<WelmoStore::Action>{
                {Date(std::chrono::seconds(1733851500)), "owner", "quit_app", 42, "Mail", "panel"}};
        };
        s.log = [this](const WelmoStore::Action& a) { recorded.logged.push_back(a); };
        s.cleanupItems = [] {
            Cleanup::Item item;
            item.id = "caches";
            item.title = "Caches";
            item.titleRu = "Кэши";
            // The expected reduced cleanup record has no field for this path.
            item.paths = {"/secret/path"};
            item.bytes = 10;
            return std::vector<Cleanup::Item>{item};
        };
        s.clean = [this](const std::vector<std::string>& ids) {
            recorded.cleaned.push_back(ids);
            // Reports "caches" cleaned, "logs" failed as in use, and 10 bytes freed; the answer
            // must carry all three.
            return Cleanup::Result{{"caches"}, {{"logs", "in use"}}, 10, {}};
        };
        s.volumes = [] {
            return std::vector<DiskUsage::Volume>{{"/", "Root", 100, 40, 5, true, true, "ext4"}};
        };
        s.installedApps = [this] { return apps; };
        s.runningPids = [](const std::string&) { return std::vector<int32_t>{900}; };
        s.uninstall = [this](const std::string& path) {
            recorded.uninstalled.push_back(path);
            return Uninstall::Result{};
        };
        s.updates = [] { return RemoteUpdates{Date(std::chrono::seconds(1733851500)), {}, 1, {}}; };
        // Because this is a copy, a test must set `external` before calling make().
        s.external = external;
        return RemoteServices(s);
    }

    // Fails the test when there is no reply, checks that the reply echoes the request's op, and
    // decodes the reply's data as `Answer`.
    template <class Answer> std::optional<Answer> ask(RemoteServices& services, TermMessage request) {
        auto reply = services.answer(request);
        if (!reply) {
            ADD_FAILURE() << "no answer to " << request.op;
            return std::nullopt;
        }
        EXPECT_EQ(reply->op, request.op);
        return RemoteOp::decode<Answer>(*reply);
    }

    WelmoSnapshot sample;
    std::vector<Uninstall::App> apps;
    bool exits = true;
    Recorded recorded;
    ExternalTerminals::Scripting external;
};

} // namespace

TEST_F(Services, QuitsOnlyARunningProgramOfTheOwnerNamedExactly) {
    struct Row {
        const char* what;
        RemoteQuit request;
        bool ok;
    };
    // A quit needs the pid and the bundle path of one listed program together, and only the
    // user-app category qualifies. The AI agent and the system program are refused even when both
    // fields match.
    const std::vector<Row> rows = {
        {"the owner's program", {"Mail", "/Applications/Mail.app", {}, 512, false}, true},
        {"forced", {"Mail", "/Applications/Mail.app", {}, 512, true}, true},
        {"another pid of that bundle", {"Mail", "/Applications/Mail.app", {}, 1, false}, false},
        {"another bundle at that pid", {"Mail", "/Applications/Other.app", {}, 512, false}, false},
        {"an AI tool", {"Agent", "/Applications/Agent.app", {}, 600, false}, false},
        {"a system program", {"Finder", "/Applications/Finder.app", {}, 700, false}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts with empty records and a fresh RemoteServices.
        recorded = {};
        auto services = make();
        auto result = ask<RemoteResult>(services, RemoteOp::message(RemoteOp::quit, row.request));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok, row.ok);
        // Every answer, accepted or refused, carries a Russian message.
        EXPECT_TRUE(result->messageRu);
        if (row.ok) {
            EXPECT_EQ(recorded.quits, (std::vector<std::pair<int32_t, bool>>{{512, row.request.force}}));
            ASSERT_EQ(recorded.logged.size(), 1u);
            EXPECT_EQ(recorded.logged[0].actor, "owner");
            EXPECT_EQ(recorded.logged[0].kind, "quit_app");
            EXPECT_EQ(recorded.logged[0].name, "Mail");
            // A logged quit's detail adds "force · " before "remote" when it was forced.
            EXPECT_EQ(recorded.logged[0].detail, row.request.force ? "force · remote" : "remote");
        } else {
            EXPECT_TRUE(recorded.quits.empty());
            EXPECT_TRUE(recorded.logged.empty());
        }
    }
}

TEST_F(Services, StopsGoThroughTheStoppingRules) {
    auto services = make();
    auto result = ask<RemoteResult>(services, RemoteOp::message(RemoteOp::stop, RemoteStop{1}));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, "it is a system process");
    // The pid goes to the stop source unchanged.
    EXPECT_EQ(recorded.stopped, std::vector<int32_t>{1});
}

TEST_F(Services, UninstallsOnlyAListedProgramAndQuitsItFirstWhenAsked) {
    struct Row {
        const char* what;
        RemoteUninstall request;
        bool exits;
        bool ok;
        std::vector<std::string> uninstalled;
    };
    // The path must equal a listed path string exactly, so a spelling with "../" is refused. A
    // running program is removed only when the request asks to quit it first and it then exits.
    const std::vector<Row> rows = {
        {"a listed program", {"/Applications/Notes.app", false}, true, true, {"/Applications/Notes.app"}},
        {"another spelling of its path", {"/Applications/../Applications/Notes.app", false}, true, false, {}},
        {"a path nobody lists", {"/home/owner/.ssh", false}, true, false, {}},
        {"a running one without quitting first", {"/Applications/Mail.app", false}, true, false, {}},
        {"a running one that quits",
         {"/Applications/Mail.app", true},
         true,
         true,
         {"/Applications/Mail.app"}},
        {"a running one that will not quit", {"/Applications/Mail.app", true}, false, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        recorded = {};
        // Set before make() for clarity; the source reads it through `this` in any case.
        exits = row.exits;
        auto services = make();
        auto result = ask<RemoteResult>(services, RemoteOp::message(RemoteOp::uninstall, row.request));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok, row.ok) << result->message;
        EXPECT_EQ(recorded.uninstalled, row.uninstalled);
    }
}

TEST_F(Services, ListsCarryTheReducedRecords) {
    auto services = make();
    auto items = ask<std::vector<RemoteCleanupItem>>(services, RemoteOp::bare(RemoteOp::cleanup));
    ASSERT_TRUE(items);
    EXPECT_EQ(*items,
              (std::vector<RemoteCleanupItem>{{"caches", "Caches", "Кэши", 10, "", "", false, {}, {}}}));
    auto disks = ask<std::vector<RemoteDisk>>(services, RemoteOp::bare(RemoteOp::disks));
    // The volume's name and mount point swap places, and its last flag and file system type are
    // dropped.
    EXPECT_EQ(disks, (std::vector<RemoteDisk>{{"Root", "/", 100, 40, 5, true}}));
    auto installed = ask<std::vector<RemoteInstalledApp>>(services, RemoteOp::bare(RemoteOp::apps));
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->at(0), (RemoteInstalledApp{"Notes", "/Applications/Notes.app", "1.0", 2048, false}));
    auto history = ask<std::vector<RemoteAction>>(services, RemoteOp::bare(RemoteOp::history));
    ASSERT_TRUE(history);
    // The identity is the action's date in seconds, with one decimal, then a dash and the name.
    EXPECT_EQ(history->at(0).identity(), "1733851500.0-Mail");
    auto cleaned =
        ask<RemoteCleanResult>(services, RemoteOp::message(RemoteOp::clean, RemoteClean{{"caches"}}));
    EXPECT_EQ(cleaned, (RemoteCleanResult{{"caches"}, {{"logs", "in use"}}, 10, {}}));
    EXPECT_EQ(recorded.cleaned, (std::vector<std::vector<std::string>>{{"caches"}}));
    auto external = ask<std::vector<ExternalSession>>(services, RemoteOp::bare(RemoteOp::external));
    // With no scripting tool set and no terminal running, the list is empty.
    EXPECT_EQ(external, std::vector<ExternalSession>{});
    EXPECT_TRUE(ask<RemoteUpdates>(services, RemoteOp::bare(RemoteOp::updates)));
}

TEST_F(Services, StatusComesFromAFreshSample) {
    auto services = make();
    auto first = ask<RemoteStatus>(services, RemoteOp::bare(RemoteOp::status));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->macName, "Studio");
    EXPECT_EQ(first->apps.size(), 3u);
    // A second ask at once reuses the sample; an older one is taken again.
    ask<RemoteStatus>(services, RemoteOp::bare(RemoteOp::status));
    EXPECT_EQ(recorded.samples, 1);
    // A negative maximum age makes any held sample too old, so the source is asked again.
    services.snapshot(std::chrono::milliseconds(-1));
    EXPECT_EQ(recorded.samples, 2);
}

TEST_F(Services, UnreadableRequestsAndUnknownNames) {
    auto services = make();
    for (auto op : {RemoteOp::quit, RemoteOp::stop, RemoteOp::clean, RemoteOp::uninstall}) {
        TermMessage request = RemoteOp::bare(op);
        // A pid given as a string fails to decode, and every op that needs data answers "bad
        // request".
        request.data = "{\"pid\":\"512\"}";
        auto reply = services.answer(request);
        ASSERT_TRUE(reply) << op;
        EXPECT_EQ(reply->op, "error");
        EXPECT_EQ(reply->error, "bad request");
    }
    // Ops this host does not know get no answer at all, and pushTest is not answered here either.
    EXPECT_FALSE(services.answer(RemoteOp::bare("welmo.nosuch")));
    EXPECT_FALSE(services.answer(RemoteOp::bare(RemoteOp::pushTest)));
    // A read with no session is answered with an error.
    auto read = services.answer(RemoteOp::bare(RemoteOp::externalRead));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->op, "error");
    EXPECT_TRUE(recorded.quits.empty());
    EXPECT_TRUE(recorded.stopped.empty());
}

TEST_F(Services, OtherTerminalsTabsAreListedReadAndTypedIntoByTheirScripts) {
    // A scripting tool with one iTerm2 session: it lists it, reads it, and records what is typed.
    platform::fake::TempDir dir;
    // The script gets the AppleScript text as $2, the tab id as $3 and the typed text as $4. A
    // listing prints one tab-separated row, a write saves $4 to "typed", and any other script
    // prints a prompt. An id other than w0t0p0:AA exits 1.
    std::ofstream(dir / "osascript") << R"sh(#!/bin/sh
case "$2" in
*"set out"*) printf 'w0t0p0:AA\tzsh\t/dev/ttys009\ttrue\n' ;;
*"write text"*) [ "$3" = w0t0p0:AA ] || exit 1; printf '%s' "$4" > "$(dirname "$0")/typed"; echo ok ;;
*) [ "$3" = w0t0p0:AA ] || exit 1; printf '\nprompt $ \n' ;;
esac
)sh";
    // Makes the script executable for its owner, so it can be run in place of osascript.
    std::filesystem::permissions(dir / "osascript", std::filesystem::perms::owner_all);
    external.osascript = dir / "osascript";
    external.isRunning = [](std::string_view bundleID) {
        // Only one bundle reports running, so ids for the other application are refused.
        return bundleID == ExternalTerminals::iTermBundleID;
    };
    auto services = make();

    auto tabs = ask<std::vector<ExternalSession>>(services, RemoteOp::bare(RemoteOp::external));
    // A tab's id joins the bundle ID and the script's id with "|".
    EXPECT_EQ(tabs, (std::vector<ExternalSession>{
                        {"com.googlecode.iterm2|w0t0p0:AA", "iTerm2", "zsh", "/dev/ttys009", true}}));

    TermMessage read = RemoteOp::bare(RemoteOp::externalRead);
    read.session = "com.googlecode.iterm2|w0t0p0:AA";
    // The script prints "\nprompt $ \n", and the answer drops the newline on each end but keeps
    // the trailing space.
    EXPECT_EQ(ask<std::string>(services, read), "prompt $ ");
    // An unknown id in a running application and an id in one that isn't running both read as "no
    // such tab".
    for (const char* gone : {"com.googlecode.iterm2|w0t0p0:BB", "com.apple.Terminal|/dev/ttys001"}) {
        read.session = gone;
        auto reply = services.answer(read);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->op, "error") << gone;
        EXPECT_EQ(reply->error, "no such tab") << gone;
    }

    auto typed =
        ask<RemoteResult>(services, RemoteOp::message(RemoteOp::externalSend, ExternalInput{"ls -l"},
                                                      std::string("com.googlecode.iterm2|w0t0p0:AA")));
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->ok);
    std::ifstream in(dir / "typed");
    // The script saved exactly the text that was typed.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ls -l");
    auto refused =
        ask<RemoteResult>(services, RemoteOp::message(RemoteOp::externalSend, ExternalInput{"ls"},
                                                      std::string("com.apple.Terminal|/dev/ttys001")));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    // A refused send still carries a Russian message.
    EXPECT_TRUE(refused->messageRu);
}

TEST_F(Services, WithoutOtherTerminalsTheTabsAreEmptyAndReadsAndTypingFail) {
    // This machine's own: neither application runs here.
    auto services = make();
    EXPECT_EQ(ask<std::vector<ExternalSession>>(services, RemoteOp::bare(RemoteOp::external)),
              std::vector<ExternalSession>{});
    TermMessage read = RemoteOp::bare(RemoteOp::externalRead);
    read.session = "com.apple.Terminal|/dev/ttys001";
    auto reply = services.answer(read);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->op, "error");
    EXPECT_EQ(reply->error, "no such tab");
    auto typed =
        ask<RemoteResult>(services, RemoteOp::message(RemoteOp::externalSend, ExternalInput{"ls"},
                                                      std::string("com.apple.Terminal|/dev/ttys001")));
    ASSERT_TRUE(typed);
    EXPECT_FALSE(typed->ok);
    TermMessage unreadable = RemoteOp::bare(RemoteOp::externalSend);
    unreadable.session = "com.apple.Terminal|/dev/ttys001";
    // A send with a session but no data fails to decode. `answer` is dereferenced directly, so the
    // test relies on it answering.
    EXPECT_EQ(services.answer(unreadable)->error, "bad request");
}

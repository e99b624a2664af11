// The self-updater without a display or a network: the daily check and its date, the release a
// full check records, the refusals and failures of an installation and the steps it shows, where
// the running copy and its version come from, and the settings that name the release source.

#include "ModelDoubles.hpp"
#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesModel.hpp"
#include "platform/Http.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;
using namespace std::chrono_literals;

namespace {

// Builds a release for the given version with the same build, address and a 64-character text of
// 'a' each time, so two calls with one version compare equal in the checks below.
SelfUpdate::Release release(const std::string& version) {
    return {version, "210", "https://ravek.com/rel/TovikWelmo.tar", std::string(64, 'a')};
}

// Stands in for everything the updater touches: a memory-backed settings store, main and
// background queues run by hand, and hooks whose behaviour each test sets. The hooks decide what
// the feed returns, what the download yields and whether the swap throws, while the counters and
// lists record what the updater asked for.
struct SelfUpdaterTest : ::testing::Test {
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    ManualQueue main;
    ManualQueue background;
    welmo::Date now = *parseISO8601("2026-12-12T13:05:00Z");
    std::string bundle = "/Applications/Tovik Welmo.app";
    int checks = 0;
    // By default the feed finds nothing; tests replace it before checkIfDue to return a release or
    // to throw.
    std::function<std::optional<SelfUpdate::Release>()> feed = [] { return std::nullopt; };
    // There is no default, so a test sets it before any installation's background work is run by
    // settle.
    std::function<std::string(const std::function<void(SelfUpdate::Step)>&)> fetch;
    std::vector<std::string> swaps;
    std::function<void()> swapFails;
    std::vector<WelmoStore::Action> actions;
    int terminated = 0;
    std::unique_ptr<SelfUpdater> updater;

    // Builds a fresh updater whose hooks capture this, so later changes to feed, fetch, bundle or
    // now still reach it; looping tests call it again for each case.
    void make() {
        SelfUpdaterServices s;
        s.now = [this] { return now; };
        s.background = [this](std::function<void()> work) { background.post(std::move(work)); };
        // Asserts that the updater hands over the running copy's version and build exactly as
        // s.version below gives them.
        s.check = [this](const std::string& version, const std::string& build) {
            ++checks;
            EXPECT_EQ(version, "1.0");
            EXPECT_EQ(build, "100");
            return feed();
        };
        s.download = [this](const SelfUpdate::Release&, const std::function<void(SelfUpdate::Step)>& progress,
                            const std::string& installed) {
            EXPECT_EQ(installed, bundle);
            return fetch(progress);
        };
        // swapFails runs before the entry is recorded, so a throwing swapFails leaves swaps
        // unchanged.
        s.swap = [this](const std::string& installed, const std::string& staged, int32_t pid) {
            if (swapFails) {
                swapFails();
            }
            swaps.push_back(installed + " ← " + staged + " after " + std::to_string(pid));
        };
        s.appendAction = [this](const WelmoStore::Action& a) { actions.push_back(a); };
        s.terminate = [this] { ++terminated; };
        s.bundlePath = [this] { return bundle; };
        s.version = [] { return AppVersion{"1.0", "100"}; };
        s.pid = [] { return 4242; };
        s.home = [] { return std::string("/home/owner"); };
        updater = std::make_unique<SelfUpdater>(s, settings, main);
    }
    // Alternates the two queues until a round runs nothing, because work run on one may post more
    // work to the other.
    void settle() {
        while (background.runAll() + main.runAll() > 0) {
        }
    }
};

// The checked time is in the store before settle runs anything, so it is written when the check
// starts. The next check is due only strictly after 86400 seconds: at +86400s checks stays 1, at
// +86401s it becomes 2.
TEST_F(SelfUpdaterTest, TheDailyCheckRunsOnceADayAndItsDateIsWrittenFirst) {
    make();
    feed = [] { return release("2.1"); };
    updater->checkIfDue();
    EXPECT_EQ(store.values["updatesCheckedAt"], "2026-12-12T13:05:00Z");
    settle();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(updater->available(), release("2.1"));

    // Exactly a day later nothing is asked; a second more and the check runs.
    now += 86400s;
    updater->checkIfDue();
    settle();
    EXPECT_EQ(checks, 1);
    now += 1s;
    // A timeout thrown from the feed stands for a failed transfer; the updater must absorb it
    // without setting error().
    feed = []() -> std::optional<SelfUpdate::Release> {
        throw platform::UrlError(platform::UrlError::Code::timedOut, "");
    };
    updater->checkIfDue();
    settle();
    EXPECT_EQ(checks, 2);
    // A failed check shows nothing, keeps the release and is not tried again that day.
    EXPECT_FALSE(updater->error());
    EXPECT_EQ(updater->available(), release("2.1"));
    // One hour after the failed attempt is still within its day, so checks stays 2: the failed
    // attempt's time was recorded too.
    now += 3600s;
    updater->checkIfDue();
    settle();
    EXPECT_EQ(checks, 2);
    // A check that finds nothing newer keeps what was found before.
    now += 86401s;
    feed = [] { return std::nullopt; };
    updater->checkIfDue();
    settle();
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(updater->available(), release("2.1"));
}

TEST_F(SelfUpdaterTest, TheCheckFollowsTheAutomaticSettingAndWaitsForAnInstallation) {
    const struct {
        std::optional<std::string> stored;
        bool on;
    } cases[] = {{std::nullopt, true}, {"true", true}, {"false", false}, {"yes please", true}, {"0", false}};
    // In these cases only "false" and "0" turn the check off; an absent value and any other text,
    // even "yes please", leave it on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<absent>"));
        // Clearing the store removes the checked time as well, so a check is due in every case.
        store.values.clear();
        if (c.stored) {
            store.values["autoCheckUpdates"] = *c.stored;
        }
        checks = 0;
        make();
        EXPECT_EQ(updater->autoCheck(), c.on);
        updater->checkIfDue();
        settle();
        EXPECT_EQ(checks, c.on ? 1 : 0);
    }
    updater->setAuto(true);
    EXPECT_EQ(store.values["autoCheckUpdates"], "true");

    // While an installation runs no check starts, and a second installation does nothing.
    store.values.erase("updatesCheckedAt");
    // With the checked time gone a check would be due, so checks staying 0 below shows that the
    // running installation holds it back.
    updater->setAvailable(release("2.1"));
    fetch = [](const std::function<void(SelfUpdate::Step)>& progress) {
        progress(SelfUpdate::Step::downloading);
        return std::string("/Applications/.Tovik Welmo.app.update/new/Tovik Welmo.app");
    };
    // install only posts the download to background, yet step() is already set before any queue
    // runs.
    updater->install();
    ASSERT_TRUE(updater->step());
    checks = 0;
    updater->checkIfDue();
    updater->install();
    // A single waiting piece shows that neither the second install nor checkIfDue posted work.
    EXPECT_EQ(background.waiting(), 1u);
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(store.values.count("updatesCheckedAt"));
}

// record sets or clears the available release and writes the checked time, so checkIfDue right
// after finds no check due.
TEST_F(SelfUpdaterTest, AFullCheckRecordsTheReleaseOrWithdrawsIt) {
    make();
    updater->record(release("2.1"));
    EXPECT_EQ(updater->available(), release("2.1"));
    EXPECT_EQ(store.values["updatesCheckedAt"], "2026-12-12T13:05:00Z");
    updater->record(std::nullopt);
    EXPECT_FALSE(updater->available());
    // The full check postpones the daily one.
    updater->checkIfDue();
    settle();
    EXPECT_EQ(checks, 0);
}

// Bundles under /Applications or the home's Applications folder, subfolders included, proceed;
// anywhere else is refused, and so is "/applications", so the match is case-sensitive.
TEST_F(SelfUpdaterTest, ACopyOutsideTheProgramsFolderDownloadsNothing) {
    const struct {
        std::string bundle;
        bool proceeds;
    } cases[] = {
        {"/Applications/Tovik Welmo.app", true},
        {"/Applications/Tools/Tovik Welmo.app", true},
        {"/home/owner/Applications/Tovik Welmo.app", true},
        {"/home/owner/Downloads/Tovik Welmo.app", false},
        {"/Volumes/Tovik Welmo/Tovik Welmo.app", false},
        {"/applications/Tovik Welmo.app", false},
        {"/home/owner/build/tools/tovwelmo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        bundle = c.bundle;
        make();
        updater->setAvailable(release("2.1"));
        // On refusal install sets the error text, leaves step empty and posts no background work.
        updater->install();
        if (c.proceeds) {
            EXPECT_EQ(updater->step(), SelfUpdate::Step::downloading);
            EXPECT_FALSE(updater->error());
        } else {
            EXPECT_FALSE(updater->step());
            EXPECT_EQ(updater->error(),
                      "Эта копия Tovik Welmo запущена не из папки «Программы»: обновить можно "
                      "только установленную.");
            EXPECT_EQ(background.waiting(), 0u);
        }
        // A fresh queue drops a proceeding case's posted download so it does not count in the next
        // case's waiting().
        background = ManualQueue{};
    }
}

// Each case fails at a different point: the signature check inside fetch, a transfer error from
// fetch, or the swap after a good fetch. Every time the error is a fixed prefix plus the failure's
// message, step() is cleared, the release stays available, and nothing is logged or terminated. A
// UrlError with an empty message still yields "timed out", so that text comes from its code.
TEST_F(SelfUpdaterTest, AFailedInstallationEndsWithItsTextAndNoStep) {
    const struct {
        const char* what;
        std::function<std::string(const std::function<void(SelfUpdate::Step)>&)> fetch;
        bool swapFails;
        std::string error;
    } cases[] = {
        {"bad signature",
         [](const auto& progress) -> std::string {
             progress(SelfUpdate::Step::downloading);
             progress(SelfUpdate::Step::verifying);
             throw SelfUpdate::Failure("the signature is not Tovik Welmo's");
         },
         false, "Обновление не установлено: the signature is not Tovik Welmo's"},
        {"transfer",
         [](const auto&) -> std::string { throw platform::UrlError(platform::UrlError::Code::timedOut, ""); },
         false, "Обновление не установлено: timed out"},
        {"swap", [](const auto&) { return std::string("/staged"); }, true,
         "Обновление не установлено: /Applications is not writable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        fetch = c.fetch;
        // nullptr leaves swapFails empty, so the swap hook skips it.
        swapFails =
            c.swapFails
                ? std::function<void()>([] { throw SelfUpdate::Failure("/Applications is not writable"); })
                : nullptr;
        updater->setAvailable(release("2.1"));
        updater->install();
        settle();
        EXPECT_FALSE(updater->step());
        EXPECT_EQ(updater->error(), c.error);
        EXPECT_EQ(updater->available(), release("2.1"));
        EXPECT_TRUE(actions.empty());
        EXPECT_EQ(terminated, 0);
    }
    // The next installation clears the old text as it starts.
    fetch = [](const auto&) { return std::string("/staged"); };
    swapFails = nullptr;
    // The error is already cleared right after install, before settle runs the background work.
    updater->install();
    EXPECT_FALSE(updater->error());
}

// After settle there is one swap from the bundle to the staged path with pid 4242, one self_update
// action reading "1.0 → 2.1" with pid 0, and one terminate call; step stays ready.
TEST_F(SelfUpdaterTest, ASuccessfulInstallationShowsItsStepsLogsAndEnds) {
    make();
    updater->setAvailable(release("2.1"));
    std::vector<std::optional<SelfUpdate::Step>> seen;
    // Each change notifies the observer, which records step(); the subscription is held in
    // watching for the whole test.
    auto watching = updater->observe([&] { seen.push_back(updater->step()); });
    fetch = [](const std::function<void(SelfUpdate::Step)>& progress) {
        progress(SelfUpdate::Step::downloading);
        progress(SelfUpdate::Step::verifying);
        progress(SelfUpdate::Step::ready);
        return std::string("/Applications/.Tovik Welmo.app.update/new/Tovik Welmo.app");
    };
    updater->install();
    settle();
    EXPECT_EQ(swaps, std::vector<std::string>{
                         "/Applications/Tovik Welmo.app ← /Applications/.Tovik Welmo.app.update/"
                         "new/Tovik Welmo.app after 4242"});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, "self_update");
    EXPECT_EQ(actions[0].actor, "owner");
    EXPECT_EQ(actions[0].name, "Tovik Welmo");
    EXPECT_EQ(actions[0].pid, 0);
    EXPECT_EQ(actions[0].detail, "1.0 → 2.1");
    EXPECT_EQ(terminated, 1);
    // The window says it restarts until the process has gone.
    EXPECT_EQ(updater->step(), SelfUpdate::Step::ready);
    EXPECT_EQ(stepText(*updater->step()), "Перезапускаю…");
    // Finding verifying among the recorded steps shows that progress reported from the background
    // reaches observers.
    EXPECT_NE(std::find(seen.begin(), seen.end(), SelfUpdate::Step::verifying), seen.end());
}

// The first observer resets both subscriptions while it is being notified. second, though
// registered, never counts, and first does not run on the second change, so notifying must cope
// with removals during the loop.
TEST_F(SelfUpdaterTest, AnObserverMayEndItsOwnOrAnothersSubscriptionWhileNotified) {
    make();
    int first = 0, second = 0;
    std::optional<ChangeObservers::Subscription> b;
    std::optional<ChangeObservers::Subscription> a = updater->observe([&] {
        ++first;
        b.reset();
        a.reset();
    });
    b = updater->observe([&] { ++second; });
    updater->setAvailable(release("2.1"));
    updater->setAvailable(std::nullopt);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

// A trailing "/Contents/MacOS/<name>" is stripped only when what remains ends in a named ".app".
// Otherwise the executable's folder is returned, as the /opt and "/.app" cases show.
TEST(RunningCopy, TheBundleAndVersionComeFromWhereTheProgramRuns) {
    const struct {
        const char* executable;
        const char* bundle;
    } bundles[] = {
        {"/Applications/Tovik Welmo.app/Contents/MacOS/Tovik Welmo", "/Applications/Tovik Welmo.app"},
        {"/home/o/Applications/Tools/Tovik Welmo.app/Contents/MacOS/x",
         "/home/o/Applications/Tools/Tovik Welmo.app"},
        {"/home/o/build/tools/tovwelmo/tovik-welmo", "/home/o/build/tools/tovwelmo"},
        {"/opt/Contents/MacOS/tovik-welmo", "/opt/Contents/MacOS"},
        {"/.app/Contents/MacOS/x", "/.app/Contents/MacOS"},
    };
    for (const auto& b : bundles) {
        EXPECT_EQ(bundleOfExecutable(b.executable), b.bundle) << b.executable;
    }

    platform::fake::TempDir tmp;
    std::string app = tmp / "Tovik Welmo.app";
    std::filesystem::create_directories(app + "/Contents");
    // The build is written as an integer element, not a string, so versionOf gives "0" for it
    // rather than the fallback "99", while the short version "2.1" is read.
    std::ofstream(app + "/Contents/Info.plist")
        << R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleShortVersionString</key>)"
           R"(<string>2.1</string><key>CFBundleVersion</key><integer>210</integer></dict></plist>)";
    auto v = versionOf(app, "9.9", "99");
    EXPECT_EQ(v.version, "2.1");
    EXPECT_EQ(v.build, "0"); // not a text
    // A bundle path that does not exist gives version "0". An existing folder without Info.plist
    // gives the fallback version, and a missing fallback build becomes "0".
    v = versionOf(tmp / "Missing.app", "9.9", "99");
    EXPECT_EQ(v.version, "0");
    v = versionOf(tmp.path(), "9.9", std::nullopt);
    EXPECT_EQ(v.version, "9.9");
    EXPECT_EQ(v.build, "0");

    // Only the given home's Applications folder counts, not another home's; the bare
    // "/Applications" folder itself is refused.
    EXPECT_TRUE(isInstalledInApplications("/home/o/Applications/Tovik Welmo.app", "/home/o"));
    EXPECT_FALSE(isInstalledInApplications("/home/other/Applications/Tovik Welmo.app", "/home/o"));
    EXPECT_FALSE(isInstalledInApplications("/Applications", "/home/o"));
}

// updateSource starts from builtInSettings and replaces feed, key and CA file with stored values
// that pass its checks; each unusable value keeps the built-in one and adds one problem naming its
// key.
TEST(UpdateSourceSettings, UsableSettingsReplaceTheBuiltInValuesAndOthersAreNamed) {
    platform::fake::TempDir tmp;
    std::ofstream(tmp / "ca.pem") << "-----BEGIN CERTIFICATE-----\n";
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    auto builtIn = SelfUpdate::builtInSettings();

    auto plain = updateSource(settings);
    EXPECT_EQ(plain.settings.feedURL, builtIn.feedURL);
    EXPECT_EQ(plain.settings.makerKey, builtIn.makerKey);
    EXPECT_FALSE(plain.caFile);
    EXPECT_TRUE(plain.problems.empty());

    store.values["updateFeedURL"] = "https://127.0.0.1:8443/apps/welmo/version.json";
    // 62 zeros plus "Ff" make 64 hex digits, read as 32 bytes: byte 0 is 0 and byte 31 is 0xff, so
    // mixed-case digits are accepted.
    store.values["updateMakerKey"] = std::string(62, '0') + "Ff";
    store.values["updateCAFile"] = tmp / "ca.pem";
    auto chosen = updateSource(settings);
    EXPECT_EQ(chosen.settings.feedURL, "https://127.0.0.1:8443/apps/welmo/version.json");
    EXPECT_EQ(chosen.settings.makerKey[31], 0xff);
    EXPECT_EQ(chosen.settings.makerKey[0], 0);
    EXPECT_EQ(chosen.caFile, tmp / "ca.pem");
    EXPECT_TRUE(chosen.problems.empty());
    // The ceilings stay the built-in ones.
    EXPECT_EQ(chosen.settings.archiveLimit, builtIn.archiveLimit);

    // Rejected values: a plain http address, text that is no address, a key one digit short or
    // made of non-hex digits, a relative CA path, a missing file and a folder.
    const struct {
        const char* key;
        std::string value;
    } bad[] = {
        {"updateFeedURL", "http://example.com/version.json"},
        {"updateFeedURL", "not an address"},
        {"updateMakerKey", std::string(63, 'a')},
        {"updateMakerKey", std::string(64, 'g')},
        {"updateCAFile", "ca.pem"},
        {"updateCAFile", tmp / "missing.pem"},
        {"updateCAFile", tmp.path()},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.value);
        // Clearing per case leaves exactly one bad key set, so exactly one problem is expected.
        store.values.clear();
        store.values[b.key] = b.value;
        auto source = updateSource(settings);
        EXPECT_EQ(source.settings.feedURL, builtIn.feedURL);
        EXPECT_EQ(source.settings.makerKey, builtIn.makerKey);
        EXPECT_FALSE(source.caFile);
        ASSERT_EQ(source.problems.size(), 1u);
        EXPECT_NE(source.problems[0].find(b.key), std::string::npos);
    }
}

} // namespace

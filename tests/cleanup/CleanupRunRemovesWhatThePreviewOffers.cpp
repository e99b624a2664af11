/*
 * Tests that Cleanup::run removes what the preview would offer, for chosen ids. Each chosen item
 * ends up cleaned, skipped with a reason, or reported in errors. Freed bytes come from one
 * free-space reading before the removal and one after. With logging on, each item that was
 * attempted writes one "cleanup" action. FakeRemover stands in for the real remover when a test
 * needs to record or fail removals, and a path guard refuses links. brew and xcrun items run those
 * commands instead of removing paths.
 */
#include "CleanupFixture.hpp"
#include "platform/fake/FakeRemover.hpp"

using namespace welmo;

namespace {

class CleanupRun : public test::CleanupFixture {
  protected:
    // Logging is on by default, so logged() can read the actions back.
    Cleanup::Result run(const std::vector<std::string>& ids, bool log = true) {
        return Cleanup::run(ids, "owner", "menu", WelmoConfig{}, log);
    }
    std::vector<WelmoStore::Action> logged() { return WelmoStore::readActions(100); }
    std::string derived = home + "/Library/Developer/Xcode/DerivedData";
};

TEST_F(CleanupRun, DuplicatesCountOnceAndUnknownIdsAreSkipped) {
    file(derived + "/App-1/Build/x");
    file(derived + "/App-2/y");
    // free is the fixture's field, which the lambda reads through this.
    free = 1000;
    Cleanup::setFreeSpaceSource([this] {
        auto f = free;
        // The first call returns 1000, and every later call returns 5000. That yields 4000 freed
        // bytes, showing that the reading before is subtracted from the reading after.
        free = 5000; // the reading after the removal
        return f;
    });
    auto r = run({"xcode-derived-data", "xcode-derived-data", "nope"});
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"xcode-derived-data"});
    // The duplicate id produces one item, and the unknown id is skipped with a reason rather than
    // failing the run.
    EXPECT_EQ(r.skipped, (std::map<std::string, std::string>{{"nope", "nothing to clean"}}));
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.freedBytes, 4000);
    EXPECT_TRUE(std::filesystem::is_directory(derived)) << "a contents folder stays";
    EXPECT_TRUE(std::filesystem::is_empty(derived));
    auto log = logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "cleanup");
    EXPECT_EQ(log[0].actor, "owner");
    EXPECT_EQ(log[0].name, "Xcode DerivedData");
    EXPECT_EQ(log[0].pid, 0);
    // 30000 KiB is about 0.03 GB, which rounds to "0.0 GB".
    EXPECT_EQ(log[0].detail,
              "0.0 GB \u00b7 contents \u00b7 1 path(s) \u00b7 menu"); // 30000 KiB from the fake du
}

TEST_F(CleanupRun, AnEmptyIdListDoesNothingAndLogsNothing) {
    file(derived + "/App-1/x");
    auto r = run({});
    // An empty list gives a Result equal to a default-made one.
    EXPECT_EQ(r, Cleanup::Result{});
    EXPECT_TRUE(logged().empty());
    EXPECT_TRUE(std::filesystem::exists(derived + "/App-1/x"));
}

TEST_F(CleanupRun, ABusyItemIsSkippedUntouchedAndUnlogged) {
    file(derived + "/App-1/x");
    running(7, "xcodebuild");
    auto r = run({"xcode-derived-data"});
    EXPECT_TRUE(r.cleaned.empty());
    EXPECT_EQ(r.skipped.at("xcode-derived-data"), "xcodebuild is running");
    EXPECT_TRUE(std::filesystem::exists(derived + "/App-1/x"));
    // A skipped item leaves no action in the log, unlike one that was attempted and failed.
    EXPECT_TRUE(logged().empty());
}

// A link planted inside a target is removed as a link: what it points to stays.
TEST_F(CleanupRun, ALinkInsideATargetLeavesItsTargetAlone) {
    file(t / "outside/keep.txt", "precious");
    file(t / "outside/dir/keep2.txt", "precious");
    file(derived + "/App-1/x");
    std::filesystem::create_symlink(t / "outside/keep.txt", derived + "/App-1/file-link");
    // One link to a file sits inside an entry and one link to a folder sits directly in the
    // target; both must go as links only.
    std::filesystem::create_directory_symlink(t / "outside/dir", derived + "/dir-link");
    auto r = run({"xcode-derived-data"});
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"xcode-derived-data"});
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(std::filesystem::is_empty(derived));
    EXPECT_TRUE(std::filesystem::exists(t / "outside/keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(t / "outside/dir/keep2.txt"));
}

// The folder became a link after the preview was built: the run refuses it by the guard.
TEST_F(CleanupRun, APathThatBecameALinkIsRefused) {
    file(derived + "/App-1/x");
    file(t / "outside/keep.txt");
    auto remover = std::make_shared<platform::fake::FakeRemover>();
    installRemover(remover);
    // The du of the preview is the last thing before the removal: it swaps the folder for a link.
    du("*/DerivedData) mv '" + derived + "' '" + t / "moved" + "' && ln -s '" + t / "outside" + "' '" +
       derived + "'; printf '30000\\t%s\\n' \"$2\";;");
    auto r = run({"xcode-derived-data"});
    EXPECT_EQ(r.errors, std::vector<std::string>{derived + ": refused (outside home or a link)"});
    EXPECT_TRUE(std::filesystem::exists(t / "outside/keep.txt"));
    // The guard refuses before the remover is called, so the fake records nothing.
    EXPECT_TRUE(remover->removed().empty());
    EXPECT_TRUE(r.cleaned.empty()) << "nothing of it was removed";
    EXPECT_EQ(r.skipped.at("xcode-derived-data"), "nothing could be removed");
    ASSERT_EQ(logged().size(), 1u);
    // The refused item is still logged, and its detail counts the refusal as one error.
    EXPECT_NE(logged()[0].detail.find("1 error(s)"), std::string::npos);
}

// A root spelt with "." and "//" gives found paths in that spelling: they are removed by their
// standard form, which the remover walks without resolving anything.
TEST_F(CleanupRun, RemovalUsesTheStandardisedPath) {
    file(home + "/Developer/p/package.json");
    file(home + "/Developer/p/node_modules/dep/x");
    ageTree(home + "/Developer/p", 9 * kDay);
    WelmoConfig config;
    // The root is spelt with "." and repeated slashes, and the preview keeps that spelling in the
    // path it finds.
    config.projectRoots = std::vector<std::string>{"~/Developer/.//"};
    auto preview = Cleanup::itemsForConfig(config, false, 5);
    ASSERT_EQ(preview.size(), 1u);
    EXPECT_EQ(preview[0].paths, std::vector<std::string>{home + "/Developer/.///p/node_modules"});
    // Run is given the same config, with an empty source and logging on, so it finds the same
    // oddly spelt path and removes it by its standard form.
    auto r = Cleanup::run({"project-build-folders"}, "owner", "", config, true);
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"project-build-folders"});
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_FALSE(std::filesystem::exists(home + "/Developer/p/node_modules"));
    EXPECT_TRUE(std::filesystem::exists(home + "/Developer/p/package.json"));
}

TEST_F(CleanupRun, FailingEntriesKeepFiveLinesAndCountAll) {
    for (int i = 0; i < 12; ++i) {
        // Twelve failing entries, named bad10 to bad21, and one good one.
        file(derived + "/bad" + std::to_string(i + 10) + "/x");
    }
    file(derived + "/good/x");
    auto remover = std::make_shared<platform::fake::FakeRemover>();
    remover->failure = [](const std::string& path) -> std::optional<std::string> {
        if (path.find("/bad") != std::string::npos) {
            return "Permission denied";
        }
        return std::nullopt;
    };
    installRemover(remover);
    auto r = run({"xcode-derived-data"});
    // Only five error lines are kept even though twelve entries failed.
    ASSERT_EQ(r.errors.size(), 5u);
    for (const auto& e : r.errors) {
        EXPECT_EQ(e.rfind(derived + "/bad", 0), 0u) << e;
        // 19 is the length of ": Permission denied", so this checks how each line ends.
        EXPECT_EQ(e.substr(e.size() - 19), ": Permission denied");
    }
    // The item counts as cleaned because one entry was removed despite the failures.
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"xcode-derived-data"}) << "one entry went";
    EXPECT_FALSE(std::filesystem::exists(derived + "/good"));
    auto log = logged();
    ASSERT_EQ(log.size(), 1u);
    // The log detail still counts all twelve failures.
    EXPECT_NE(log[0].detail.find(" \u00b7 12 error(s) \u00b7 "), std::string::npos) << log[0].detail;
}

TEST_F(CleanupRun, NoFreedBytesWithoutBothReadings) {
    file(derived + "/App-1/x");
    int calls = 0;
    Cleanup::setFreeSpaceSource([&]() -> std::optional<int64_t> {
        // A missing first reading; the next case has a missing second one.
        return ++calls == 1 ? std::nullopt : std::optional<int64_t>(1 << 30);
    });
    EXPECT_EQ(run({"xcode-derived-data"}).freedBytes, 0);
    file(derived + "/App-2/x");
    calls = 0;
    Cleanup::setFreeSpaceSource([&]() -> std::optional<int64_t> {
        return ++calls == 1 ? std::optional<int64_t>(1 << 30) : std::nullopt;
    });
    EXPECT_EQ(run({"xcode-derived-data"}).freedBytes, 0);
    file(derived + "/App-3/x");
    // The readings fall with each call, for example 97 then 96. Freed space would be negative, and
    // it is reported as 0.
    Cleanup::setFreeSpaceSource([&]() -> std::optional<int64_t> { return 100 - (++calls); });
    EXPECT_EQ(run({"xcode-derived-data"}).freedBytes, 0) << "never negative";
}

// Homebrew's cleanup removes what Homebrew decides, so it runs only when its item was chosen.
TEST_F(CleanupRun, BrewCleanupRunsOnlyWhenChosen) {
    // Called with -n as its third argument, the fake brew prints a dry-run preview; otherwise it
    // appends its arguments to brew.log. A missing log therefore proves the real cleanup never
    // ran.
    program("brew", "if [ \"$3\" = -n ]; then echo 'Would remove: /opt/old'; echo 'approximately 30MB'; "
                    "else echo \"$*\" >> '" +
                        t / "brew.log" + "'; fi");
    file(derived + "/App-1/x");
    auto r = run({"xcode-derived-data"});
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"xcode-derived-data"});
    EXPECT_FALSE(std::filesystem::exists(t / "brew.log"));
    r = run({"homebrew-old"});
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"homebrew-old"});
    std::ifstream in(t / "brew.log");
    std::string line;
    std::getline(in, line);
    // The real cleanup must run with exactly these arguments.
    EXPECT_EQ(line, "cleanup --prune=all");
    auto log = logged();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].name, "Old Homebrew versions and downloads (brew cleanup)");
    // The detail says that brew chose what was removed, outside the path guard.
    EXPECT_NE(log[0].detail.find("removed by brew cleanup as Homebrew decides, outside the path guard"),
              std::string::npos);
}

TEST_F(CleanupRun, UnavailableSimulatorsAreDeletedByXcrun) {
    std::string devices = home + "/Library/Developer/CoreSimulator/Devices";
    folder(devices + "/AAA/data");
    // The fake xcrun lists device AAA, records every other call in xcrun.log and fails with 2.
    program("xcrun", "if [ \"$2\" = list ]; then echo '{\"devices\":{\"r\":[{\"dataPath\":\"" + devices +
                         "/AAA/data\"}]}}'; else echo \"$*\" >> '" + t / "xcrun.log" + "'; exit 2; fi");
    auto r = run({"unavailable-simulators"});
    // The error names the command by its full fake path, with its exit code in brackets.
    EXPECT_EQ(r.errors, std::vector<std::string>{t / "bin/xcrun" + " simctl delete unavailable failed (2)"});
    EXPECT_TRUE(r.cleaned.empty());
    EXPECT_TRUE(std::filesystem::exists(devices + "/AAA"))
        << "the command's item has no paths of its own to remove";
}

TEST_F(CleanupRun, TrashItemsGoToTheTrash) {
    // Allows the user folders here; without this consent, installers are not offered.
    WelmoStore::setUserFoldersAllowed(true);
    file(home + "/Downloads/Setup.dmg");
    age(home + "/Downloads/Setup.dmg", 2 * kDay);
    auto r = run({"installers"});
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"installers"});
    EXPECT_FALSE(std::filesystem::exists(home + "/Downloads/Setup.dmg"));
    // The file lands in the trash under ~/.local/share/Trash, with a matching .trashinfo record in
    // info.
    EXPECT_TRUE(std::filesystem::exists(home + "/.local/share/Trash/files/Setup.dmg"));
    EXPECT_TRUE(std::filesystem::exists(home + "/.local/share/Trash/info/Setup.dmg.trashinfo"));
}

} // namespace

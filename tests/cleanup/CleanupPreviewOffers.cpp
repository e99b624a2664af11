/*
 * Tests what the cleanup preview offers: Cleanup::items turns the targets into items, measures
 * them with the fixture's scripted du or, for long path lists, with file metadata, drops small
 * ones and sorts the rest largest first, and keeps busy targets listed with a reason. Project
 * build folders and old installers come only with consent. Their finders (projectBuildFolders,
 * oldInstallers, unavailableSimulators) are also checked on their own. The fixture provides a fake
 * home, a du whose output each test scripts, fake running processes and file ages, and every test
 * builds its tree before it calls the code under test.
 */
#include "CleanupFixture.hpp"

#include <algorithm>
#include <cctype>
#include <set>

using namespace welmo;

namespace {

class CleanupPreview : public test::CleanupFixture {
  protected:
    // Consent defaults to off. The roots default to an empty list, so no project folders are
    // searched; the consent tests pass std::nullopt and expect folders such as ~/Documents/XCode
    // to be searched.
    std::vector<Cleanup::Item>
    preview(bool consent = false,
            std::optional<std::vector<std::string>> roots = std::vector<std::string>{}) {
        return Cleanup::items(roots, consent, 5);
    }
    // Ids in the order the preview returns them, so a single comparison checks both what is
    // offered and how it is sorted.
    std::vector<std::string> ids(const std::vector<Cleanup::Item>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) {
            out.push_back(i.id);
        }
        return out;
    }
};

TEST_F(CleanupPreview, NothingToCleanGivesNothing) {
    EXPECT_TRUE(preview(true, std::nullopt).empty());
}

TEST_F(CleanupPreview, SmallItemsAreDroppedAndTheRestSortedLargestFirst) {
    // Each case line of the scripted du matches the measured path ($2) and prints a du-style
    // "KiB<tab>path" line. 10240 KiB is 10 MiB, 25600 KiB is 25 MiB and 51200 KiB is 50 MiB. The
    // gradle case prints nothing, so that item ends up with no size.
    du("*/.npm/_cacache) printf '10240\\t%s\\n' \"$2\";;\n"      // 10 MiB: dropped
       "*/Library/Caches/pip) printf '25600\\t%s\\n' \"$2\";;\n" // 25 MiB: kept
       "*/Library/Caches/go-build) printf '51200\\t%s\\n' \"$2\";;\n"
       "*/.gradle/caches) ;;");            // no figure: kept without a size, last
    // Yarn's folder exists but holds nothing, so no item is made for it, and nothing needs to be
    // scripted for it.
    folder(home + "/Library/Caches/Yarn"); // empty: no item
    for (const char* f :
         {"/.npm/_cacache/x", "/Library/Caches/pip/x", "/Library/Caches/go-build/x", "/.gradle/caches/x"}) {
        file(home + f);
    }
    auto items = preview();
    // 50 MiB go-build comes before 25 MiB pip; npm at 10 MiB is dropped; gradle has no figure but
    // is kept, after every measured item.
    EXPECT_EQ(ids(items), (std::vector<std::string>{"go-build-cache", "pip-cache", "gradle-cache"}));
    // 25600 KiB times 1024 gives 26214400 bytes: the du figure is read as KiB.
    EXPECT_EQ(items[1].bytes, 25600 * 1024);
    EXPECT_FALSE(items[2].bytes);
    EXPECT_EQ(items[1].paths, std::vector<std::string>{home + "/Library/Caches/pip"});
}

TEST_F(CleanupPreview, ADuThatFailsAfterPrintingStillMeasures) {
    // This du prints a figure for "/p" rather than for the measured path, and then exits with 1.
    // The test expects the figure to be taken anyway.
    du("*/pip) printf '2048\\t/p\\n'; exit 1;;");
    file(home + "/Library/Caches/pip/x");
    // 2 MiB is below the floor, so the figure is seen through measure itself.
    std::vector<Cleanup::Item> items{
        Cleanup::makeItem(Cleanup::targets()[7], {home + "/Library/Caches/pip"}, {})};
    Cleanup::measure(items, 5);
    // 2048 KiB times 1024 gives 2097152 bytes.
    EXPECT_EQ(items[0].bytes, 2097152);
}

TEST_F(CleanupPreview, BusyTargetIsListedAsSkipped) {
    file(home + "/Library/Developer/Xcode/DerivedData/App-abc/x");
    // Both busy programs run. The reason names swift-build, the same choice as in
    // CleanupTargets.BusyProgramNamesTheFirstInTextOrder, not the one with the lower pid.
    running(40, "xcodebuild");
    running(41, "swift-build");
    auto items = preview();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].skipped, "swift-build is running");
    EXPECT_EQ(items[0].skippedRu, "сейчас работает swift-build");
}

TEST_F(CleanupPreview, ALinkedTargetFolderIsNotOffered) {
    folder(t / "elsewhere/DerivedData/x");
    folder(home + "/Library/Developer/Xcode");
    // DerivedData is a link to a folder outside the home that has content, yet the preview must
    // offer nothing at all.
    std::filesystem::create_directory_symlink(t / "elsewhere/DerivedData",
                                              home + "/Library/Developer/Xcode/DerivedData");
    EXPECT_TRUE(preview().empty());
}

TEST_F(CleanupPreview, IdleProjectBuildFolders) {
    // Makes a project with its companion file and one file inside its build folder, then ages the
    // whole project, companion included, by the given number of days.
    auto project = [&](const std::string& p, const std::string& build, const std::string& companion,
                       double days) {
        file(p + "/" + companion, "{}");
        file(p + "/" + build + "/dep/index.js");
        ageTree(p, days * kDay);
    };
    // Eight days old is offered and six is not; the ones below vary one rule each against an
    // otherwise offered project.
    project(home + "/Developer/old", "node_modules", "package.json", 8);
    project(home + "/Developer/recent", "node_modules", "package.json", 6);
    project(home + "/Developer/swift", ".build", "Package.swift", 9);
    project(home + "/Developer/lonely", "node_modules", "README.md", 9); // no package.json
    project(home + "/Developer/mixed", ".build", "package.json", 9);     // wrong companion
    // The project folder was touched lately though its build folder is old.
    project(home + "/Developer/touched", "node_modules", "package.json", 8);
    // Only the companion file is made recent, so the project counts as in use and its build folder
    // is not offered.
    age(home + "/Developer/touched/package.json", 6 * kDay);
    // Depth 5 below the root is scanned, depth 6 not (the deeper one first, so that making it
    // does not touch the other).
    project(home + "/Developer/a/b/c/d/e/f", "node_modules", "package.json", 8);
    project(home + "/Developer/a/b/c/d/e", "node_modules", "package.json", 8);
    // Hidden folders, bundles and nested node_modules are not entered.
    project(home + "/Developer/.hidden/p", "node_modules", "package.json", 8);
    project(home + "/Developer/X.app/p", "node_modules", "package.json", 8);
    // A linked project folder is not followed.
    std::filesystem::create_directory_symlink(home + "/Developer/old", home + "/Developer/link");

    // The same root twice must still give each folder once. The expected list is in sorted order:
    // depth-5 project, then old, then swift.
    auto found = Cleanup::projectBuildFolders({"~/Developer", "~/Developer"}, Clock::now());
    EXPECT_EQ(found, (std::vector<std::string>{home + "/Developer/a/b/c/d/e/node_modules",
                                               home + "/Developer/old/node_modules",
                                               home + "/Developer/swift/.build"}));
}

TEST_F(CleanupPreview, UserFoldersOnlyWithConsent) {
    file(home + "/Downloads/Setup.dmg");
    // 25 hours old: past the installer age checked in InstallersByAgeAndKind, where 23 hours is
    // not enough.
    age(home + "/Downloads/Setup.dmg", 25 * 3600);
    file(home + "/Documents/XCode/p/package.json");
    file(home + "/Documents/XCode/p/node_modules/x");
    ageTree(home + "/Documents/XCode/p", 8 * kDay);
    // Without consent, neither of the two consent-gated items shows up, even though both have
    // something to offer.
    EXPECT_TRUE(preview(false, std::nullopt).empty());
    auto items = preview(true, std::nullopt);
    ASSERT_TRUE(find(items, "installers"));
    ASSERT_TRUE(find(items, "project-build-folders"));
    // Installers are moved to the trash rather than deleted; the trash layout is checked in
    // CleanupRun.TrashItemsGoToTheTrash.
    EXPECT_EQ(find(items, "installers")->removal, Cleanup::Removal::trash);
    EXPECT_EQ(find(items, "project-build-folders")->paths,
              std::vector<std::string>{home + "/Documents/XCode/p/node_modules"});
}

TEST_F(CleanupPreview, AnOldPackageInDownloadsIsOfferedUnderItsLinuxName) {
    file(home + "/Downloads/x.deb", std::string(4096, 'x'));
    age(home + "/Downloads/x.deb", 90 * kDay);
    // 30720 KiB is 30 MiB, which keeps the item from being dropped as small.
    du("*/x.deb) printf '30720\\t%s\\n' \"$2\";;"); // 30 MiB: above the floor
    auto items = preview(true, std::nullopt);
    const auto* installers = find(items, "installers");
    ASSERT_TRUE(installers);
    EXPECT_EQ(installers->paths, std::vector<std::string>{home + "/Downloads/x.deb"});
    // The Russian title must name every Linux package kind and none of the macOS ones below.
    for (const char* kind : {".deb", ".rpm", ".AppImage", ".flatpakref", ".snap", ".run", ".iso"}) {
        EXPECT_NE(installers->titleRu.find(kind), std::string::npos) << kind << " in " << installers->titleRu;
    }
    for (const char* mac : {"DMG", "PKG", "XIP"}) {
        EXPECT_EQ(installers->titleRu.find(mac), std::string::npos) << mac << " in " << installers->titleRu;
    }
}

// The titles are what `tovwelmo cleanup-preview` and MCP hand to AI tools: each kind the finder
// takes is named in both, and no kind it leaves.
TEST_F(CleanupPreview, TheInstallersTitlesNameTheKindsTheFinderTakes) {
    // One two-day-old file for each extension the finder takes. The set of paths is kept to
    // compare against what is offered, in any order.
    std::set<std::string> made;
    for (const auto& extension : Cleanup::installerExtensions()) {
        const std::string path = home + "/Downloads/setup." + extension;
        file(path);
        age(path, 2 * kDay);
        made.insert(path);
    }
    // Named in no title, and left by the finder.
    file(home + "/Desktop/notes.zip");
    age(home + "/Desktop/notes.zip", 2 * kDay);
    auto items = preview(true, std::nullopt);
    const auto* installers = find(items, "installers");
    ASSERT_TRUE(installers);
    // Equal sets: every made file is offered and nothing else, in particular not the zip.
    EXPECT_EQ(std::set<std::string>(installers->paths.begin(), installers->paths.end()), made);
    // "Old installers (.deb, .rpm, …) in …": the kinds between the brackets, written as a person
    // writes them, read as the finder compares them.
    auto kindsIn = [](const std::string& title) {
        std::set<std::string> kinds;
        // Only the first bracketed part of the title is read. With no "(" or no ")" after it, the
        // set is empty, and the comparisons below fail.
        const auto open = title.find('(');
        const auto close = title.find(')', open);
        if (open == std::string::npos || close == std::string::npos) {
            return kinds;
        }
        std::string list = title.substr(open + 1, close - open - 1);
        // The bound is "<=" so the last piece is read after the final ", ". For "deb, rpm" (size
        // 8): the first piece is "deb", then at becomes 5; find returns npos, so the piece ends at
        // 8 and is "rpm"; at becomes 10 and the loop ends.
        for (size_t at = 0; at <= list.size();) {
            size_t comma = std::min(list.find(", ", at), list.size());
            std::string kind = list.substr(at, comma - at);
            // A leading dot is dropped and the rest is lowercased, so ".AppImage" in a title reads
            // as "appimage". The finder's extension list must therefore be written in that form.
            if (!kind.empty() && kind.front() == '.') {
                kind.erase(0, 1);
            }
            std::transform(kind.begin(), kind.end(), kind.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            kinds.insert(kind);
            at = comma + 2;
        }
        return kinds;
    };
    const std::set<std::string> taken(Cleanup::installerExtensions().begin(),
                                      Cleanup::installerExtensions().end());
    EXPECT_EQ(kindsIn(installers->title), taken) << installers->title;
    EXPECT_EQ(kindsIn(installers->titleRu), taken) << installers->titleRu;
    // The action log keeps earlier cleanups under the title the target had then.
    EXPECT_EQ(Cleanup::titleRuOf("Old installers (DMG, PKG, XIP) in Downloads and Desktop"),
              installers->titleRu);
    // The title used by earlier cleanups and the current English title must both map to the
    // current Russian one, so older log entries still read right.
    EXPECT_EQ(Cleanup::titleRuOf(installers->title), installers->titleRu);
}

TEST_F(CleanupPreview, InstallersByAgeAndKind) {
    struct Case {
        const char* name;
        double hours;
        bool offered;
    };
    // Rules traced by these cases: 23 hours is too young and 25 is old enough; case does not
    // matter (C.PKG); a name that is only ".dmg" is not taken, and neither is ".debian" or
    // ".tar.gz"; "NVIDIA-Linux.run" is taken by its last extension.
    const Case cases[] = {{"a.dmg", 23, false},     {"b.dmg", 25, true},
                          {"C.PKG", 30, true},      {"d.zip", 48, false},
                          {"e.xip", 48, true},      {"f.iso", 48, true},
                          {"g.mpkg", 48, true},     {".dmg", 48, false},
                          {"h.deb", 48, true},      {"i.rpm", 48, true},
                          {"j.AppImage", 48, true}, {"k.flatpakref", 48, true},
                          {"l.snap", 48, true},     {"NVIDIA-Linux.run", 48, true},
                          {"m.deb", 23, false},     {"n.debian", 48, false},
                          {"o.tar.gz", 48, false}};
    for (const auto& c : cases) {
        file(home + "/Desktop/" + c.name);
        age(home + "/Desktop/" + c.name, c.hours * 3600);
    }
    // The finder also takes a folder whose name has an installer extension, not only plain files.
    folder(home + "/Downloads/Bundle.pkg"); // a folder installer counts
    age(home + "/Downloads/Bundle.pkg", 48 * 3600);
    // A link named like an installer points at an offered file, and it is absent from the expected
    // list.
    std::filesystem::create_symlink(home + "/Desktop/b.dmg", home + "/Downloads/link.dmg");
    age(home + "/Downloads/link.dmg", 48 * 3600);
    std::vector<std::string> expected{home + "/Desktop/C.PKG",
                                      home + "/Desktop/b.dmg",
                                      home + "/Desktop/e.xip",
                                      home + "/Desktop/f.iso",
                                      home + "/Desktop/g.mpkg",
                                      home + "/Desktop/h.deb",
                                      home + "/Desktop/i.rpm",
                                      home + "/Desktop/j.AppImage",
                                      home + "/Desktop/k.flatpakref",
                                      home + "/Desktop/l.snap",
                                      home + "/Desktop/NVIDIA-Linux.run",
                                      home + "/Downloads/Bundle.pkg"};
    // The finder's result is compared as a sorted list. Byte order puts the uppercase names,
    // "C.PKG" and "NVIDIA-Linux.run", before the lowercase ones.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Cleanup::oldInstallers(Clock::now(), {}), expected);
}

TEST_F(CleanupPreview, AProgramInUseIsNotAnOldInstaller) {
    // An AppImage is the program itself, run where it was downloaded: one that runs, or ran within
    // the day, is in use however long ago it came. A package's last read is no use of it.
    const std::string downloads = home + "/Downloads/";
    for (const char* name :
         {"Running.AppImage", "UsedToday.AppImage", "Forgotten.AppImage", "ReadToday.deb"}) {
        file(downloads + name);
        age(downloads + name, 90 * kDay);
    }
    // The fake process's executable is the downloaded AppImage itself.
    running(4242, "Running", downloads + "Running.AppImage");
    for (const char* name : {"UsedToday.AppImage", "ReadToday.deb"}) {
        // Sets the read time to an hour ago and leaves the change time at 90 days (UTIME_OMIT).
        timespec times[2] = {{::time(nullptr) - 3600, 0}, {0, UTIME_OMIT}}; // read an hour ago
        ASSERT_EQ(::utimensat(AT_FDCWD, (downloads + name).c_str(), times, 0), 0);
    }
    auto items = preview(true, std::nullopt);
    const auto* installers = find(items, "installers");
    ASSERT_TRUE(installers);
    // Only the running AppImage and the one read today are kept back; the package read today is
    // still offered.
    EXPECT_EQ(installers->paths,
              (std::vector<std::string>{downloads + "Forgotten.AppImage", downloads + "ReadToday.deb"}));
}

TEST_F(CleanupPreview, ManyPathsAreSummedFromMetadataWithoutDu) {
    std::vector<std::string> paths;
    // 51 files of 5000 bytes each. The count matters: with 51 paths, metadata is summed and du is
    // never called; with 50, du is called once per path.
    for (int i = 0; i < 51; ++i) {
        paths.push_back(home + "/logs/" + std::to_string(i) + ".log");
        file(paths.back(), std::string(5000, 'x'));
    }
    Cleanup::Target target{"old-logs", "t", "t", {}, Cleanup::Removal::delete_, "", "", true, {}};
    std::vector<Cleanup::Item> many{Cleanup::makeItem(target, paths, {})};
    Cleanup::measure(many, 5);
    EXPECT_TRUE(duCalls().empty());
    // lstat of one file stands for all of them, since they are the same size and on the same
    // folder.
    struct stat st {};
    ::lstat(paths[0].c_str(), &st);
    // Expects the sum of allocated blocks times 512 over the 51 files, not the byte lengths of the
    // files.
    EXPECT_EQ(many[0].bytes, 51 * int64_t(st.st_blocks) * 512);

    paths.pop_back();
    std::vector<Cleanup::Item> fifty{Cleanup::makeItem(target, paths, {})};
    Cleanup::measure(fifty, 5);
    EXPECT_EQ(duCalls().size(), 50u);
    // 50 du calls, each given 30000 KiB by the fixture's default du, sum to 50 times 30000 times
    // 1024 bytes.
    EXPECT_EQ(fifty[0].bytes, int64_t(50) * 30000 * 1024);
}

TEST_F(CleanupPreview, UnavailableSimulatorsFromXcrun) {
    folder(home + "/Library/Developer/CoreSimulator/Devices/AAA/data");
    folder(home + "/Library/Developer/CoreSimulator/Devices/BBB/data");
    std::string devices = home + "/Library/Developer/CoreSimulator/Devices";
    // The fake xcrun fails with 3 unless called with exactly these arguments. Its JSON mixes valid
    // entries with an empty dataPath, an entry with no dataPath and one outside Devices
    // (/etc/x/data).
    program("xcrun", "test \"$*\" = 'simctl list devices unavailable -j' || exit 3\ncat <<'J'\n"
                     "{\"devices\":{\"iOS 16\":[{\"dataPath\":\"" +
                         devices +
                         "/AAA/data\"},{\"dataPath\":\"\"},{}],"
                         "\"iOS 15\":[{\"dataPath\":\"" +
                         devices + "/BBB/data\"},{\"dataPath\":\"/etc/x/data\"}]}}\nJ");
    auto found = Cleanup::unavailableSimulators();
    std::sort(found.begin(), found.end());
    // Each result is the device folder above its data path. The empty, missing and outside entries
    // are absent. The sort is there because the order across runtime groups is not fixed.
    EXPECT_EQ(found, (std::vector<std::string>{devices + "/AAA", devices + "/BBB"}));

    // A devices array instead of an object gives nothing, and so does a failing xcrun below.
    program("xcrun", "echo '{\"devices\":[]}'");
    EXPECT_TRUE(Cleanup::unavailableSimulators().empty());
    program("xcrun", "exit 1");
    EXPECT_TRUE(Cleanup::unavailableSimulators().empty());
}

} // namespace

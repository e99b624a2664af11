/*
 * Tests Cleanup::oldAppVersions, oldDeviceSupport and the app-copy branch of specialRemoval. The
 * fixture swaps the uninstaller's list of installed apps for a fake, which records the folders it
 * was asked to search. The fake hides copies under ~/Downloads unless that folder was among those
 * asked. Copies that share a bundle id are compared by version, and the older ones are expected
 * unless they are running or hold a running program. Removal goes through a fake remover that is
 * expected to move the copy into the fake home's trash folder.
 */
#include "CleanupFixture.hpp"
#include "core/apps/InstalledApps.hpp"
#include "platform/fake/FakeRemover.hpp"

using namespace welmo;

namespace {

class OldCopies : public test::CleanupFixture {
  protected:
    void TearDown() override {
        // The source lambda captures this. It is cleared before the base TearDown so that no later
        // test calls into a finished fixture.
        Uninstall::setInstalledAppsSource(nullptr);
        CleanupFixture::TearDown();
    }
    // The installed programs as the uninstaller would list them; the folders asked for are kept.
    void installed(std::vector<Uninstall::App> apps) {
        // The fake insists on the non-measuring call and the fixture's home, and ignores the last
        // argument.
        Uninstall::setInstalledAppsSource([this, apps](bool measure, const std::string& h,
                                                       const std::vector<std::string>& folders, double) {
            EXPECT_FALSE(measure);
            EXPECT_EQ(h, home);
            asked = folders;
            std::vector<Uninstall::App> out;
            for (const auto& a : apps) {
                // This mimics consent: a copy under Downloads is only returned when "~/Downloads"
                // was among the folders searched. No other folder is filtered.
                bool inUserFolder = a.path.find("/Downloads/") != std::string::npos;
                bool looked = std::find(folders.begin(), folders.end(), "~/Downloads") != folders.end();
                if (!inUserFolder || looked) {
                    out.push_back(a);
                }
            }
            return out;
        });
    }
    // Every copy shares the default bundle id unless given another, so copies group together by
    // default. std::nullopt gives a copy with no id.
    static Uninstall::App app(const std::string& path, std::optional<std::string> version,
                              std::optional<std::string> id = "com.maker.app", bool running = false) {
        Uninstall::App a;
        a.path = path;
        a.bundleID = std::move(id);
        a.version = std::move(version);
        a.running = running;
        return a;
    }
    // Holds the folder list from the most recent call to the fake source.
    std::vector<std::string> asked;
};

TEST_F(OldCopies, OlderCopiesByNumericVersion) {
    // 2.10 is newer than 2.3 by number, so the /Applications copy is the old one. B has no rival,
    // and the two copies without an id are never grouped, though their versions differ.
    installed({app("/Applications/A.app", "2.3"), app(home + "/Applications/A.app", "2.10"),
               app("/Applications/B.app", "1.0", "com.b"), app("/Applications/NoID.app", "0.1", std::nullopt),
               app("/Applications/NoID2.app", "0.2", std::nullopt)});
    EXPECT_EQ(Cleanup::oldAppVersions(false, {}), std::vector<std::string>{"/Applications/A.app"});
    // Without consent, only the two application folders are searched.
    EXPECT_EQ(asked, (std::vector<std::string>{"/Applications", "~/Applications"}));
}

TEST_F(OldCopies, WhatStays) {
    struct Case {
        const char* what;
        std::vector<Uninstall::App> apps;
        std::vector<std::string> running;
        std::vector<std::string> listed;
    };
    std::string mine = home + "/Applications/A.app";
    // Nothing is listed when the versions tie, when the older copy runs, or when a running path
    // lies inside it. "1234" has no dot and so reads as no version, making it older than 0.1, just
    // like a missing version.
    const Case cases[] = {
        {"same version twice", {app("/Applications/A.app", "3.1"), app(mine, "3.1")}, {}, {}},
        {"older one runs",
         {app("/Applications/A.app", "3.1", "com.maker.app", true), app(mine, "3.2")},
         {},
         {}},
        {"program inside the older one",
         {app("/Applications/A.app", "3.1"), app(mine, "3.2")},
         {"/Applications/A.app/Contents/MacOS/A"},
         {}},
        {"a bare build number is older than any version",
         {app("/Applications/A.app", "1234"), app(mine, "0.1")},
         {},
         {"/Applications/A.app"}},
        {"no version is older too",
         {app(mine, "0.1"), app("/Applications/A.app", std::nullopt)},
         {},
         {"/Applications/A.app"}},
    };
    for (const auto& c : cases) {
        installed(c.apps);
        // c.what names the failing case.
        EXPECT_EQ(Cleanup::oldAppVersions(false, c.running), c.listed) << c.what;
    }
}

TEST_F(OldCopies, DownloadsAndDesktopOnlyWithConsent) {
    installed({app("/Applications/A.app", "2.0"), app(home + "/Downloads/A.app", "1.0")});
    // Without consent, the fake never returns the Downloads copy, and the /Applications copy is
    // then alone and kept.
    EXPECT_TRUE(Cleanup::oldAppVersions(false, {}).empty());
    EXPECT_EQ(Cleanup::oldAppVersions(true, {}), std::vector<std::string>{home + "/Downloads/A.app"});
    // Consent adds both Downloads and Desktop to the searched folders.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"/Applications", "~/Applications", "~/Downloads", "~/Desktop"}));
}

TEST_F(OldCopies, WithoutTheUninstallerNoProgramIsFound) {
    // With no source set, installedApps yields nothing, so nothing is found even with consent.
    EXPECT_TRUE(Uninstall::installedApps(false, home, {"/Applications"}, 20).empty());
    EXPECT_TRUE(Cleanup::oldAppVersions(true, {}).empty());
}

TEST_F(OldCopies, DeviceSymbolsKeepTwoNewestMajorMinorPerPlatform) {
    std::string ios = home + "/Library/Developer/Xcode/iOS DeviceSupport";
    std::string watch = home + "/Library/Developer/Xcode/watchOS DeviceSupport";
    // The newest two major.minor pairs for iOS are 17.2 (covering both 17.2 and 17.2.1) and 17.0,
    // so only 16.4 and 15.0 are old. "notes" has no version and is ignored.
    for (const char* v : {"17.0 (21A329)", "17.2 (21C62)", "17.2.1 (21C66)", "16.4 (20E247)", "notes"}) {
        folder(ios + "/" + v);
    }
    file(ios + "/15.0 (19A)"); // entries of any type count
    // The only watchOS entry is kept, because platforms are judged separately.
    folder(watch + "/9.0 (20R)");
    EXPECT_EQ(Cleanup::oldDeviceSupport(),
              (std::vector<std::string>{ios + "/15.0 (19A)", ios + "/16.4 (20E247)"}));
}

TEST_F(OldCopies, AppRemovalRefusesWhatIsNoApplicationCopy) {
    auto remover = std::make_shared<platform::fake::FakeRemover>();
    installRemover(remover);
    folder(home + "/Applications/Old.app/Contents");
    Cleanup::Item item;
    item.id = "old-app-versions";
    // From first to last, the paths are: outside any application folder, not an .app, escaping
    // with "..", and a real copy.
    item.paths = {"/opt/Old.app", home + "/Applications/notes.txt", "/Applications/../etc/x.app",
                  home + "/Applications/Old.app"};
    auto errors = Cleanup::specialRemoval(item);
    ASSERT_TRUE(errors);
    // Each refused path is reported with ": refused" in input order, and only the real copy
    // reaches the remover.
    EXPECT_EQ(*errors,
              (std::vector<std::string>{"/opt/Old.app: refused", home + "/Applications/notes.txt: refused",
                                        "/Applications/../etc/x.app: refused"}));
    EXPECT_EQ(remover->trashed(), std::vector<std::string>{home + "/Applications/Old.app"});
    EXPECT_FALSE(std::filesystem::exists(home + "/Applications/Old.app"));
    EXPECT_TRUE(std::filesystem::exists(home + "/.local/share/Trash/files/Old.app/Contents"));
}

} // namespace

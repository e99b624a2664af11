/*
 * Checks how DiskUsage::kind classifies paths laid out as on a Mac, with home "/Users/a". A single
 * table gives, for each rule, the title, the safety and the action the owner is offered: reveal in
 * the file manager, cleanup, uninstall, a settings page or nothing. A second test checks that
 * kinds carry texts in both languages, and a third that an app bundle's kind depends on the
 * identifier read from its Info.plist.
 */
#include "core/disk/PathKinds.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
namespace Actions = DiskUsage::Actions;
using DiskUsage::Action;
using DiskUsage::Safety;

namespace {

const std::string kHome = "/Users/a";
// These two are compared as the Settings actions expected for Mail and Messages, and for iCloud
// Drive.
const char* const kStorage = "x-apple.systempreferences:com.apple.settings.Storage";
const char* const kAccount = "x-apple.systempreferences:com.apple.systempreferences.AppleIDSettings";

struct Case {
    std::string path;
    const char* what;
    Safety safety;
    Action action;
};

// Writes a minimal Info.plist holding only the bundle identifier, which is all the classification
// reads from a bundle here.
void writePlist(const std::string& bundle, const std::string& id) {
    std::filesystem::create_directories(bundle + "/Contents");
    std::ofstream(bundle + "/Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)"
        << id << "</string></dict></plist>";
}

} // namespace

TEST(PathKindsClassify, RulesInTheirOrder) {
    // Most kinds offer to reveal their own path, so the table builds that action from each case's
    // path.
    auto reveal = [](const std::string& p) { return Action{Actions::Reveal{p}}; };
    const std::string h = kHome;
    // Edge cases sit next to their rules: ".Trash2" and "Node_modules" do not match, only the
    // photos library bundle itself is the library, ".DMG" counts as an installer, but a dmg inside
    // an app in Downloads and a hidden "/.dmg" do not. "/Library/Caches" and "/System" are "Your
    // files".
    const Case cases[] = {
        {"(unreadable)", "Unreadable and not counted", Safety::keep, Actions::Nothing{}},
        {"/System", "Your files", Safety::review, reveal("/System")},
        {h + "/.Trash", "Trash", Safety::safe, reveal(h + "/.Trash")},
        {h + "/.Trash/old.zip", "Trash", Safety::safe, reveal(h + "/.Trash/old.zip")},
        {"/Volumes/Backup/.Trashes", "Trash", Safety::safe, reveal("/Volumes/Backup/.Trashes")},
        {h + "/.Trash2", "Data of a command-line tool (hidden folder)", Safety::review,
         reveal(h + "/.Trash2")},
        {h + "/Library/Developer/Xcode/DerivedData/App-abc", "Xcode build data", Safety::safe,
         Actions::Cleanup{}},
        {h + "/Library/Developer/CoreSimulator/Caches", "Simulator caches", Safety::safe, Actions::Cleanup{}},
        {h + "/.npm/_cacache", "npm cache", Safety::safe, Actions::Cleanup{}},
        {h + "/go/pkg/mod", "Go modules", Safety::safe, Actions::Cleanup{}},
        {h + "/.cache/huggingface", "Tool caches", Safety::safe, Actions::Cleanup{}},
        {h + "/Library/Caches/com.example.app", "Cache", Safety::safe, Actions::Cleanup{}},
        {h + "/Library/Logs", "Logs", Safety::safe, reveal(h + "/Library/Logs")},
        {h + "/Projects/site/node_modules", "Build folder of a project", Safety::safe, Actions::Cleanup{}},
        {h + "/Projects/site/Node_modules", "Your files", Safety::review,
         reveal(h + "/Projects/site/Node_modules")},
        {h + "/Library/Application Support/x/node_modules", "Build folder of a project", Safety::safe,
         Actions::Cleanup{}},
        {h + "/Library/Application Support/MobileSync/Backup", "iPhone and iPad backups", Safety::review,
         reveal(h + "/Library/Application Support/MobileSync/Backup")},
        {h + "/Library/Developer/Xcode/Archives", "Xcode archives", Safety::review,
         reveal(h + "/Library/Developer/Xcode/Archives")},
        {h + "/Library/Developer/CoreSimulator/Devices/X", "Simulator devices", Safety::review,
         reveal(h + "/Library/Developer/CoreSimulator/Devices/X")},
        {h + "/Pictures/Photos Library.photoslibrary", "Photos library", Safety::keep,
         reveal(h + "/Pictures/Photos Library.photoslibrary")},
        {h + "/Pictures/Photos Library.photoslibrary/originals", "Your files", Safety::review,
         reveal(h + "/Pictures/Photos Library.photoslibrary/originals")},
        {h + "/Music/Music", "Music library", Safety::keep, reveal(h + "/Music/Music")},
        {h + "/Library/Mail/V10", "Mail", Safety::keep, Actions::Settings{kStorage}},
        {h + "/Library/Messages", "Messages attachments", Safety::keep, Actions::Settings{kStorage}},
        {h + "/Library/Mobile Documents/com~apple~CloudDocs", "iCloud Drive", Safety::keep,
         Actions::Settings{kAccount}},
        {h + "/Library/CloudStorage/GoogleDrive", "Cloud drive (Google Drive, OneDrive, Dropbox…)",
         Safety::keep, reveal(h + "/Library/CloudStorage/GoogleDrive")},
        {h + "/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", "App data (sandboxed apps)",
         Safety::keep, reveal(h + "/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw")},
        {h + "/Library/Group Containers/x", "App data (sandboxed apps)", Safety::keep,
         reveal(h + "/Library/Group Containers/x")},
        {h + "/Library/Application Support/Slack", "App data", Safety::keep,
         reveal(h + "/Library/Application Support/Slack")},
        {h + "/Library/Preferences", "Settings and system data of your account", Safety::keep,
         reveal(h + "/Library/Preferences")},
        {h + "/VMs/win.VMDK", "Virtual machine disk", Safety::review, reveal(h + "/VMs/win.VMDK")},
        {h + "/Docker.raw", "Virtual machine disk", Safety::review, reveal(h + "/Docker.raw")},
        {"/Applications/Utilities/Some Tool.app", "App", Safety::review,
         Actions::Uninstall{"/Applications/Utilities/Some Tool.app"}},
        {"/Applications", "Apps", Safety::review, reveal("/Applications")},
        {h + "/Applications", "Apps", Safety::review, reveal(h + "/Applications")},
        {"/Applications.app", "Your files", Safety::review, reveal("/Applications.app")},
        {"/Volumes/X/.Spotlight-V100", "Disk index kept by the system", Safety::keep, Actions::Nothing{}},
        {"/Volumes/Backup/Backups.backupdb", "Backups of a backup program", Safety::keep,
         reveal("/Volumes/Backup/Backups.backupdb")},
        {"/Volumes/B/Mac.sparsebundle", "Backups of a backup program", Safety::keep,
         reveal("/Volumes/B/Mac.sparsebundle")},
        {h + "/.ollama/models", "Data of a command-line tool (hidden folder)", Safety::review,
         reveal(h + "/.ollama/models")},
        {h + "/Projects/site/.git", "Your files", Safety::review, reveal(h + "/Projects/site/.git")},
        {h + "/Pictures/Lib.lrcat", "Database or library of an app (DEVONthink, Lightroom, Final Cut…)",
         Safety::keep, reveal(h + "/Pictures/Lib.lrcat")},
        {"/Library/Caches/com.example.daemon", "Your files", Safety::review,
         reveal("/Library/Caches/com.example.daemon")},
        {h + "/Downloads/Setup.dmg", "Installer", Safety::safe, reveal(h + "/Downloads/Setup.dmg")},
        {h + "/Downloads/Setup.DMG", "Installer", Safety::safe, reveal(h + "/Downloads/Setup.DMG")},
        {h + "/Downloads/Tool.app/Contents/Resources/x.dmg", "Downloads", Safety::review,
         reveal(h + "/Downloads/Tool.app/Contents/Resources/x.dmg")},
        {h + "/Downloads/photo.jpg", "Downloads", Safety::review, reveal(h + "/Downloads/photo.jpg")},
        {h + "/Downloads", "Downloads", Safety::review, reveal(h + "/Downloads")},
        {h + "/.dmg", "Data of a command-line tool (hidden folder)", Safety::review, reveal(h + "/.dmg")},
        {h + "/Documents/report.pdf", "Your files", Safety::review, reveal(h + "/Documents/report.pdf")},
        {h, "Your files", Safety::review, reveal(h)},
    };
    // Every case must match on title, safety and action together.
    for (const auto& c : cases) {
        auto k = DiskUsage::kind(c.path, kHome);
        EXPECT_EQ(k.what, c.what) << c.path;
        EXPECT_EQ(k.safety, c.safety) << c.path;
        EXPECT_EQ(k.action, c.action) << c.path;
    }
}

// One path per broad kind, each of which must have Russian and English how texts and a Russian
// title.
TEST(PathKindsClassify, EveryKindCarriesBothLanguages) {
    for (const char* path : {"(unreadable)", "/Users/a/.Trash", "/Users/a/.npm", "/Users/a/Library/Caches/x",
                             "/Users/a/Library/Mobile Documents", "/Applications/X.app", "/Users/a/x.iso",
                             "/Users/a/Documents"}) {
        auto k = DiskUsage::kind(path, kHome);
        EXPECT_FALSE(k.whatRu.empty()) << path;
        EXPECT_FALSE(k.how.empty()) << path;
        EXPECT_FALSE(k.howRu.empty()) << path;
    }
    auto npm = DiskUsage::kind("/Users/a/.npm", kHome);
    EXPECT_EQ(npm.whatRu, "Кэш npm");
    EXPECT_EQ(npm.howRu, "Пересоберётся или скачается заново. Удаляется в «Освободить место».");
    // The how text for a path that matches no rule.
    EXPECT_EQ(DiskUsage::kind("/Users/a/f", kHome).how,
              "Yours to decide: keep, move to another drive or delete.");
}

// The bundle identifier decides between an app that can go and a part of the system.
TEST(PathKindsClassify, ApplicationBundlesByTheirIdentifier) {
    // The temporary folder serves as home so the bundles' plists are really on disk.
    platform::fake::TempDir t;
    std::string home = t.path();
    writePlist(home + "/Applications/Safari.app", "com.apple.Safari");
    writePlist(home + "/Applications/TovikWelmo.app", "com.ravek.TovikWelmo");
    writePlist(home + "/Applications/Editor.app", "com.example.Editor");
    // An Info.plist that is not a plist at all.
    std::filesystem::create_directories(home + "/Applications/Broken.app/Contents");
    std::ofstream(home + "/Applications/Broken.app/Contents/Info.plist") << "not a plist";

    // Both identifiers are expected to make the bundle part of the system, offered no action.
    for (const char* name : {"Safari.app", "TovikWelmo.app"}) {
        auto k = DiskUsage::kind(home + "/Applications/" + name, home);
        EXPECT_EQ(k.what, "Part of the system") << name;
        EXPECT_EQ(k.safety, Safety::keep);
        EXPECT_EQ(k.action, DiskUsage::Action{Actions::Nothing{}});
    }
    // A plain identifier, an unreadable plist and a bundle that does not exist all give an
    // ordinary app that can be uninstalled at its own path.
    for (const char* name : {"Editor.app", "Broken.app", "Missing.app"}) {
        std::string path = home + "/Applications/" + name;
        auto k = DiskUsage::kind(path, home);
        EXPECT_EQ(k.what, "App") << name;
        EXPECT_EQ(k.action, DiskUsage::Action{Actions::Uninstall{path}}) << name;
    }
}

// The texts of every kind of location, in both languages, name nothing a Linux owner does not have:
// the kinds that only a Mac's layout can give still say what they are in words that hold here.

#include "core/disk/PathKinds.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace welmo;

namespace {

// The trailing space or punctuation on "Mac" matches it only as a word, so a longer word beginning
// with those letters passes; the Cyrillic entry and the two key symbols cover the Russian texts
// and shortcut hints.
const char* const kMacWords[] = {"macOS",  "Mac ",      "Mac»",     "Mac.",         "Mac,", "Мак",
                                 "Finder", "App Store", "Apple ID", "Time Machine", "⌘",    "⌥"};

// The identifier written here is one that the classification treats as part of the system, so the
// Safari path below lands on that kind.
void protectedBundle(const std::string& bundle) {
    std::filesystem::create_directories(bundle + "/Contents");
    std::ofstream(bundle + "/Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>)"
           R"(<string>com.apple.Safari</string></dict></plist>)";
}

} // namespace

TEST(KindTexts, NoKindNamesAMacThing) {
    // A real temporary home is needed because the bundle's Info.plist is read from disk.
    platform::fake::TempDir t;
    const std::string h = t.path();
    protectedBundle(h + "/Applications/Safari.app");
    // One path for each rule of the classification, the Mac's own places among them.
    const std::string paths[] = {
        "(unreadable)",
        h + "/.Trash",
        h + "/.local/share/flatpak/app",
        h + "/.local/share/containers/storage",
        "/var/log",
        "/var/cache/apt/archives",
        "/var/cache/fontconfig",
        "/var/tmp",
        "/var/lib/dpkg",
        "/snap/core",
        "/opt/tool",
        "/boot/vmlinuz",
        "/usr/lib",
        "/swapfile",
        h + "/Library/Developer/Xcode/DerivedData/App",
        h + "/.npm/_cacache",
        h + "/.cache/pip",
        h + "/.var/app/org.gimp.GIMP",
        h + "/.config/app",
        h + "/.local/state/app",
        h + "/.local/share/app",
        h + "/.local/bin/tool",
        h + "/.local",
        h + "/Library/Caches/com.example.app",
        h + "/Library/Logs/x",
        h + "/src/site/node_modules",
        h + "/Library/Application Support/MobileSync/Backup",
        h + "/Library/Developer/Xcode/Archives/a",
        h + "/Library/Developer/CoreSimulator/Devices/d",
        h + "/Pictures/Photos Library.photoslibrary",
        h + "/Music/Music",
        h + "/Library/Mail",
        h + "/Library/Messages",
        h + "/Library/Mobile Documents/com~apple~CloudDocs",
        h + "/Library/CloudStorage/GoogleDrive",
        h + "/Library/Containers/com.example.app",
        h + "/Library/Application Support/app",
        h + "/Library/Preferences",
        h + "/VMs/win.vdi",
        h + "/Applications/Safari.app",
        h + "/Applications/Editor.app",
        h + "/Applications",
        "/media/usb/.Spotlight-V100",
        "/media/usb/Backups.backupdb",
        "/media/usb/old.sparsebundle",
        h + "/.ollama",
        h + "/Pictures/Lib.lrcat",
        h + "/Downloads/setup.iso",
        h + "/Downloads/notes.txt",
        h + "/Documents/report.pdf",
    };
    // Collects every English `what` reached, for the coverage check at the end.
    std::set<std::string> kinds;
    for (const auto& path : paths) {
        const auto k = DiskUsage::kind(path, h);
        kinds.insert(k.what);
        // All four texts of a kind are searched: what and how, in English and in Russian.
        for (const std::string* text : {&k.what, &k.whatRu, &k.how, &k.howRu}) {
            for (const char* word : kMacWords) {
                // The failure message names the path, the full text and the word found in it.
                EXPECT_EQ(text->find(word), std::string::npos)
                    << path << ": \"" << *text << "\" names " << word;
            }
        }
    }
    // The table reaches the Mac-only kinds, so the check above read their texts.
    for (const char* what :
         {"Part of the system", "Disk index kept by the system", "Backups of a backup program",
          "iPhone and iPad backups", "Photos library", "iCloud Drive"}) {
        // Each of these six titles must have been produced by at least one path in the table.
        EXPECT_TRUE(kinds.count(what)) << what;
    }
}

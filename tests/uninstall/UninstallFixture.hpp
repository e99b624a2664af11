#pragma once
// A home folder with application folders and a Library under a test's own folder.

#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoverSearch.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Apps.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/fake/FakeApps.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace welmo::test {

namespace fs = std::filesystem;

inline void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A bundle with an Info.plist holding the keys given.
inline std::string makeBundle(const std::string& path, std::optional<std::string> id,
                              std::optional<std::string> version = std::nullopt,
                              std::optional<std::string> bundleName = std::nullopt) {
    std::string keys;
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            keys += "<key>" + std::string(key) + "</key><string>" + *value + "</string>";
        }
    };
    add("CFBundleIdentifier", id);
    add("CFBundleShortVersionString", version);
    add("CFBundleName", bundleName);
    writeText(path + "/Contents/Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + keys +
                  "</dict></plist>");
    writeText(path + "/Contents/MacOS/run", "program");
    return path;
}

struct UninstallHome {
    platform::fake::TempDir tmp;
    std::string home = tmp / "home";
    std::string apps = tmp / "Applications"; // stands in for "/Applications"
    std::string library = home + "/Library";
    std::optional<platform::ScopedOverride<const platform::Apps>> platformApps;

    UninstallHome() {
        fs::create_directories(home + "/Library");
        fs::create_directories(apps);
        WelmoStore::setDirectory(tmp / "store");
        Uninstall::setProcessTableSource([] { return std::map<int32_t, ProcessReading>{}; });
    }
    ~UninstallHome() {
        Uninstall::setProcessTableSource(nullptr);
        Uninstall::setAppGroupsSource(nullptr);
    }
    std::vector<std::string> folders() const { return {apps, "~/Applications"}; }
    std::string leftover(const std::string& relative, const std::string& text = "x") const {
        std::string path = library + "/" + relative;
        writeText(path, text);
        return path;
    }
    std::string leftoverFolder(const std::string& relative) const {
        std::string path = library + "/" + relative;
        fs::create_directories(path);
        return path;
    }
    // The owner's processes running from the paths as a read of the table cut short on a busy
    // machine gives them: without their executables, which the platform's look at each still finds.
    void runningUnread(const std::vector<std::string>& executables) {
        auto apps = std::make_shared<platform::fake::FakeApps>();
        std::map<int32_t, ProcessReading> table;
        int32_t pid = 100;
        for (const auto& path : executables) {
            apps->add(pid, {path});
            ProcessReading r;
            r.pid = pid;
            r.uid = ::getuid();
            r.name = "run";
            r.responsiblePid = pid;
            table[pid++] = r;
        }
        platformApps.emplace(platform::appsSlot(), apps);
        Uninstall::setProcessTableSource([table] { return table; });
    }
    // Processes running from the paths, by the given users.
    void running(const std::vector<std::pair<std::string, uint32_t>>& executables) const {
        Uninstall::setProcessTableSource([executables] {
            std::map<int32_t, ProcessReading> table;
            int32_t pid = 100;
            for (const auto& [path, uid] : executables) {
                ProcessReading r;
                r.pid = pid;
                r.uid = uid;
                r.path = path;
                r.name = path.substr(path.rfind('/') + 1);
                table[pid++] = r;
            }
            return table;
        });
    }
};

// The owner's desktop programs beside the bundles: an AppImage in ~/Applications and a program in
// its own folder, each with its entry in the data home; an entry for a system program, one whose
// program lies outside the home behind a link in it, and one for a program in ~/.local/bin.
struct DesktopPrograms {
    UninstallHome h;
    std::string data = h.home + "/.local/share";
    std::string appImage = h.home + "/Applications/Shaper.AppImage";
    std::string appImageEntry = data + "/applications/org.shaper.Shaper.desktop";
    std::string folder = h.home + "/.local/opt/notely";
    std::string folderEntry = data + "/applications/notely.desktop";
    std::string outside = h.tmp / "outside/viewer";
    std::string localBin = h.home + "/.local/bin";
    std::optional<platform::ScopedOverride<const platform::DesktopEntries>> entries;

    DesktopPrograms() {
        program(appImage);
        entry(appImageEntry, "Shaper", appImage + " %F", "shaper-icon");
        program(folder + "/bin/notely");
        entry(folderEntry, "Notely", folder + "/bin/notely", "/icons/notely.png");
        entry(data + "/applications/lister.desktop", "Lister", "/usr/bin/ls", "lister");
        program(outside + "/viewer");
        fs::create_directories(h.home + "/.local/opt");
        fs::create_symlink(outside, h.home + "/.local/opt/viewer");
        entry(data + "/applications/viewer.desktop", "Viewer", h.home + "/.local/opt/viewer/viewer", "");
        program(localBin + "/tidy");
        entry(data + "/applications/tidy.desktop", "Tidy", localBin + "/tidy", "");

        platform::DesktopSearch search;
        search.dataFolders = {data};
        search.home = h.home;
        search.programFolders = {"/usr/bin", "/bin"};
        entries.emplace(platform::desktopEntriesSlot(), platform::makeLinuxDesktopEntries(search));
    }

    static void program(const std::string& path) {
        writeText(path, "#!/bin/sh\n");
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    static void entry(const std::string& path, const std::string& name, const std::string& exec,
                      const std::string& icon) {
        writeText(path, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                            "\nIcon=" + icon + "\n");
    }
};

} // namespace welmo::test

#pragma once
// A home folder with application folders and a Library under a test's own folder.

#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoverSearch.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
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

} // namespace welmo::test

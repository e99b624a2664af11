// The kinds of the places a Linux system and its XDG folders keep things, with the owner's XDG_*
// variables when set.

#include "core/disk/PathKinds.hpp"
#include "platform/Folders.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace welmo;
using DiskUsage::Safety;

namespace {

// A home that exists only as a string; kind() is never asked to read it from disk here.
const std::string kHome = "/home/ann";
// All five are saved and cleared by LinuxFolders, so a value from the machine running the tests
// cannot change the expected kinds.
const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                  "XDG_STATE_HOME"};

// The Linux folders under the given variables; the environment and the slot are put back after.
class LinuxFolders {
  public:
    // Clears every variable, forces HOME to kHome, then applies only the given ones; the Linux
    // folders are made after that, so they are made with this test's values in place.
    explicit LinuxFolders(const std::map<std::string, std::string>& set) {
        for (const char* name : kVariables) {
            const char* was = std::getenv(name);
            // nullopt records "unset" as different from "set to empty", so the destructor can put
            // back either.
            saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv("HOME", kHome.c_str(), 1);
        for (const auto& [name, value] : set) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // Installing the Linux folders lets kind() use this test's XDG layout whatever platform's
        // folders were installed before.
        over_.emplace(platform::foldersSlot(), platform::makeLinuxFolders());
    }
    // The override is dropped first, bringing back the previous folders, and only then are the
    // variables restored.
    ~LinuxFolders() {
        over_.reset();
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
    // Kept optional so it can be built only after the environment is set and torn down before the
    // environment is put back.
    std::optional<platform::ScopedOverride<const platform::Folders>> over_;
};

struct Case {
    std::string path;
    const char* what;
    Safety safety;
};

// Besides what and safety, each kind must carry non-empty how texts in both languages and a
// Russian title.
void expectKinds(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto k = DiskUsage::kind(c.path, kHome);
        EXPECT_EQ(k.what, c.what) << c.path;
        EXPECT_EQ(k.safety, c.safety) << c.path;
        EXPECT_FALSE(k.whatRu.empty() || k.howRu.empty() || k.how.empty()) << c.path;
    }
}

} // namespace

// "/usrlocal" is not under /usr, so only a whole path component counts; paths that match no system
// rule fall to "Your files".
TEST(LinuxPathKinds, SystemFoldersOfTheStartupVolume) {
    LinuxFolders folders({});
    expectKinds({
        {"(unreadable)", "Unreadable and not counted", Safety::keep},
        {"/usr", "System files", Safety::keep},
        {"/usr/lib/x86_64-linux-gnu", "System files", Safety::keep},
        {"/etc", "System files", Safety::keep},
        {"/boot", "Boot files and kernels", Safety::keep},
        {"/opt/zoom", "Programs installed in /opt", Safety::review},
        {"/snap/firefox/5000", "Snap packages", Safety::keep},
        {"/var/lib/snapd/snaps", "Snap packages", Safety::keep},
        {"/var/lib/flatpak/runtime", "Flatpak programs and runtimes", Safety::keep},
        {"/var/lib/docker", "Containers and images", Safety::keep},
        {"/var/lib/containers/storage", "Containers and images", Safety::keep},
        {"/var/log", "System logs", Safety::review},
        {"/var/log/journal", "System logs", Safety::review},
        {"/var/cache/apt/archives", "Downloaded packages", Safety::safe},
        {"/var/cache/man", "System caches", Safety::safe},
        {"/var/tmp", "Temporary files", Safety::review},
        {"/var/lib/postgresql", "System data", Safety::keep},
        {"/var", "System data", Safety::keep},
        {"/swapfile", "Swap file", Safety::keep},
        {"/usrlocal", "Your files", Safety::review},
        {"/srv/site", "Your files", Safety::review},
    });
    // The words of the system that say where they are in the names the owner sees.
    EXPECT_EQ(DiskUsage::kind("/var/log", kHome).whatRu, "Журналы системы");
    EXPECT_EQ(DiskUsage::kind("/var/cache/apt", kHome).whatRu, "Скачанные пакеты");
    EXPECT_EQ(DiskUsage::kind("(unreadable)", kHome).whatRu, "Нечитаемое и непосчитанное");
}

// With no XDG variables set, the default places under the home are used for trash, cache, data,
// config and state.
TEST(LinuxPathKinds, XdgFoldersByDefault) {
    LinuxFolders folders({});
    const std::string h = kHome;
    // ~/.local itself, ~/.local/lib and ~/.var/app without an app name are account data, while
    // ~/.local/share/flatpak and ~/.local/share/containers get their own kinds instead of plain
    // app data.
    expectKinds({
        {h + "/.local/share/Trash", "Trash", Safety::safe},
        {h + "/.local/share/Trash/files/old.zip", "Trash", Safety::safe},
        {h + "/.cache", "Tool caches", Safety::safe},
        {h + "/.cache/mozilla", "Tool caches", Safety::safe},
        {h + "/.local/share", "App data", Safety::keep},
        {h + "/.local/share/Steam", "App data", Safety::keep},
        {h + "/.local/share/flatpak", "Flatpak programs and runtimes", Safety::keep},
        {h + "/.local/share/containers", "Containers and images", Safety::keep},
        {h + "/.config", "Settings of programs", Safety::keep},
        {h + "/.config/Code", "Settings of programs", Safety::keep},
        {h + "/.local/state", "State of programs (history, logs)", Safety::review},
        {h + "/.var/app/org.telegram.desktop", "Data of a Flatpak program", Safety::keep},
        {h + "/.var/app", DiskUsage::kAccountData, Safety::keep},
        {h + "/.local", DiskUsage::kAccountData, Safety::keep},
        {h + "/.local/lib/python3.11", DiskUsage::kAccountData, Safety::keep},
        {h + "/.local/bin", "Programs installed into your account", Safety::review},
        {h + "/.ollama", "Data of a command-line tool (hidden folder)", Safety::review},
    });
    // Nothing of ~/.local is a tool's to clear with its own commands.
    for (const std::string rest :
         {"", "/share", "/share/x", "/state", "/state/x", "/lib", "/bin", "/other"}) {
        // Checks the English how text of ~/.local itself and of each folder below it for the
        // phrase.
        EXPECT_EQ(DiskUsage::kind(h + "/.local" + rest, kHome).how.find("own commands"), std::string::npos)
            << rest;
    }
}

// Each XDG variable moves its kind to the folder it names, so Trash, flatpak and Steam are found
// under the set data folder.
TEST(LinuxPathKinds, XdgVariablesWhenSet) {
    LinuxFolders folders({{"XDG_DATA_HOME", "/data/ann"},
                          {"XDG_CONFIG_HOME", "/cfg/ann"},
                          {"XDG_CACHE_HOME", "/fast/cache"},
                          {"XDG_STATE_HOME", "/st/ann"}});
    const std::string h = kHome;
    expectKinds({
        {"/data/ann/Trash", "Trash", Safety::safe},
        {"/data/ann/Steam", "App data", Safety::keep},
        {"/data/ann/flatpak", "Flatpak programs and runtimes", Safety::keep},
        {"/cfg/ann/Code", "Settings of programs", Safety::keep},
        {"/fast/cache/pip", "Tool caches", Safety::safe},
        {"/st/ann/app", "State of programs (history, logs)", Safety::review},
        // The default places are then only folders of the account.
        {h + "/.local/share/Steam", DiskUsage::kAccountData, Safety::keep},
        {h + "/.config/Code", "Data of a command-line tool (hidden folder)", Safety::review},
    });
}

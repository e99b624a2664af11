// What a desktop program leaves where Linux programs keep their files: the XDG folders, ~/.var/app
// and a dot folder of the home.

#include "UninstallFixture.hpp"
#include "platform/Folders.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace welmo;
using test::DesktopPrograms;
namespace fs = std::filesystem;

namespace {

// Lists the installed apps for the fixture's home and folders and takes the one whose path matches
// exactly. Each of its leftovers must also pass isSafeLeftover, so every test that calls this
// checks the guard as well. Each leftover comes back as a home-relative string with " (name)"
// added when it was matched by name. A path that is not listed records a failure and gives an
// empty set.
std::set<std::string> found(DesktopPrograms& d, const std::string& path) {
    auto apps = Uninstall::installedApps(false, d.h.home, d.h.folders(), 20);
    const Uninstall::App* app = nullptr;
    // There is no break, so if two listed apps had the same path the later one would be used.
    for (const auto& a : apps) {
        if (a.path == path) {
            app = &a;
        }
    }
    EXPECT_TRUE(app) << "not listed: " << path;
    std::set<std::string> out;
    if (!app) {
        return out;
    }
    for (const auto& l : Uninstall::findLeftovers(*app, apps, false, d.h.home, 20)) {
        EXPECT_TRUE(Uninstall::isSafeLeftover(l.path, d.h.home)) << l.path;
        // For example, with home "/t/home", a by-name leftover "/t/home/.shaper" becomes
        // "~/.shaper (name)". The substr relies on each leftover lying under the home.
        out.insert("~" + l.path.substr(d.h.home.size()) + (l.byName ? " (name)" : ""));
    }
    return out;
}

// Makes every parent folder, so a folder exists here only because a file inside it was written.
void make(const std::string& path) {
    test::writeText(path, "x");
}

} // namespace

// Leftovers are reported at the folder just under each root, so ~/.cache/Shaper is listed rather
// than ~/.cache/Shaper/thumbs. The entry the fixture wrote for the program is expected as well.
// Longer names (ShaperPro, Shaper2), the autostart folder, the Trash and ~/.var/app/shaper are
// expected to be absent.
TEST(LinuxLeftovers, FoundByIdentifierAndNameInTheXdgFolders) {
    DesktopPrograms d;
    const std::string h = d.h.home;
    make(h + "/.config/org.shaper.Shaper/settings.ini");
    make(h + "/.cache/Shaper/thumbs");
    make(h + "/.local/share/Shaper/brushes");
    make(h + "/.local/state/org.shaper.Shaper.log");
    make(h + "/.var/app/org.shaper.Shaper/config/x");
    // Other spellings of the name are for the owner to check.
    make(h + "/.config/shaper/old.ini");
    make(h + "/.shaper/history");
    // Near misses, and places many programs share.
    make(h + "/.config/org.shaper.ShaperPro/x");
    make(h + "/.cache/Shaper2/x");
    make(h + "/.config/autostart/org.shaper.Shaper.desktop");
    make(h + "/.local/share/Trash/files/Shaper");
    make(h + "/.var/app/shaper/x");
    EXPECT_EQ(found(d, d.appImage), (std::set<std::string>{
                                        "~/.cache/Shaper",
                                        "~/.config/org.shaper.Shaper",
                                        "~/.config/shaper (name)",
                                        "~/.local/share/Shaper",
                                        "~/.local/share/applications/org.shaper.Shaper.desktop",
                                        "~/.local/state/org.shaper.Shaper.log",
                                        "~/.shaper (name)",
                                        "~/.var/app/org.shaper.Shaper",
                                    }));
}

// Never a folder that holds another installed program, nor one another program's name claims.
TEST(LinuxLeftovers, AnotherProgramsFoldersStay) {
    DesktopPrograms d;
    const std::string h = d.h.home;
    make(h + "/.config/org.shaper.Shaper/settings.ini");
    make(h + "/.local/share/Shaper/brushes");
    make(h + "/.config/Notely/n.ini");
    // A converter the owner installed inside the folder the name would find.
    DesktopPrograms::program(h + "/.local/share/Shaper/tools/convert");
    DesktopPrograms::entry(d.data + "/applications/convert.desktop", "Convert",
                           h + "/.local/share/Shaper/tools/convert", "");
    // The entry list is rebuilt from the same data folder so that it includes convert.desktop.
    // Resetting first ends the old override before the new one takes the slot.
    d.entries.reset();
    platform::DesktopSearch search;
    search.dataFolders = {d.data};
    search.home = h;
    search.programFolders = {"/usr/bin", "/bin"};
    d.entries.emplace(platform::desktopEntriesSlot(), platform::makeLinuxDesktopEntries(search));

    auto shaper = found(d, d.appImage);
    EXPECT_TRUE(shaper.count("~/.config/org.shaper.Shaper"));
    // The folder matches by name, but it holds another listed program's executable, so it must not
    // be offered.
    EXPECT_FALSE(shaper.count("~/.local/share/Shaper")) << "it holds the converter";
    EXPECT_FALSE(shaper.count("~/.config/Notely"));
    // The same folder that is kept from Shaper is offered for the folder program, whose entry is
    // named Notely. A folder that one program's name claims goes only to that program.
    EXPECT_TRUE(found(d, d.folder).count("~/.config/Notely"));
}

// Accepted are folders and files below an XDG root, a single ~/.var/app/ID folder and a home dot
// folder. Refused are the home and every root itself, autostart, icons, .local/bin and .ssh. Also
// refused are a symlink, a path that does not exist, paths with "." or ".." in them, and a plain
// home folder such as Documents.
TEST(LinuxLeftovers, PathGuardKeepsTheSharedFoldersAndTheRoots) {
    DesktopPrograms d;
    const std::string h = d.h.home;
    for (const char* made : {"/.config/app/x", "/.config/autostart/x", "/.cache/app/x", "/.local/share/app/x",
                             "/.local/share/icons/x", "/.local/state/app/x", "/.var/app/org.a.B/x",
                             "/.tool/x", "/.ssh/x", "/.local/bin/x"}) {
        make(h + made);
    }
    // The link's target would pass on its own, yet ~/.cache/linked is expected to be refused.
    fs::create_symlink(h + "/.cache/app", h + "/.cache/linked");
    struct Case {
        std::string path;
        bool safe;
    } cases[] = {
        {h + "/.config/app", true},
        {h + "/.config/app/x", true},
        {h + "/.cache/app", true},
        {h + "/.local/share/app", true},
        {h + "/.local/state/app", true},
        {h + "/.var/app/org.a.B", true},
        {h + "/.tool", true},
        {h + "/.tool/x", true},
        {h, false},
        {h + "/", false},
        {h + "/.config", false},
        {h + "/.cache", false},
        {h + "/.local", false},
        {h + "/.local/share", false},
        {h + "/.local/state", false},
        {h + "/.var", false},
        {h + "/.var/app", false},
        {h + "/.config/autostart", false},
        {h + "/.config/autostart/x", false},
        {h + "/.local/share/icons/x", false},
        {h + "/.local/bin/x", false},
        {h + "/.ssh", false},
        {h + "/.cache/linked", false},
        {h + "/.config/missing", false},
        {h + "/.config/app/../../.ssh", false},
        {h + "/.", false},
        {h + "/..", false},
        {h + "/Documents", false},
    };
    // The message names the path, so a failing case shows which path the guard judged wrongly.
    for (const auto& c : cases) {
        EXPECT_EQ(Uninstall::isSafeLeftover(c.path, h), c.safe) << c.path;
    }
}

namespace {

// The owner's folders with XDG variables of their own choosing.
class ChosenFolders final : public platform::Folders {
  public:
    // A folder source whose configuration and application-support answers are whatever the case
    // passes. Caches stay at home/.cache and runtime is empty.
    ChosenFolders(std::string home, std::string config, std::string data)
        : home_(std::move(home)), config_(std::move(config)), data_(std::move(data)) {}
    std::string home() const override { return home_; }
    std::string applicationSupport() const override { return data_; }
    std::string caches() const override { return home_ + "/.cache"; }
    std::string configuration() const override { return config_; }
    std::string runtime() const override { return {}; }

  private:
    std::string home_, config_, data_;
};

} // namespace

// XDG variables are followed inside the home; one naming the home itself or a folder outside it
// never makes the owner's files, or a shared folder's, pass for a program's.
TEST(LinuxLeftovers, XdgVariablesCountOnlyInsideTheHome) {
    // In the first case, the config folder is a folder under the home, and the identifier folder
    // inside it is found there. When config is the home itself, with or without a trailing slash,
    // nothing is found. Otherwise ~/Shaper and the owner's own folders would qualify. A config
    // "conf/.." that resolves to the home, or data outside it, also finds nothing.
    DesktopPrograms d;
    const std::string h = d.h.home;
    make(h + "/conf/org.shaper.Shaper/x");
    make(h + "/Shaper/notes");
    make(h + "/Documents/x");
    make(d.h.tmp / "shared/Shaper/x");
    struct Case {
        std::string config;
        std::string data;
        std::set<std::string> found;
    } cases[] = {
        {h + "/conf", h + "/.local/share", {"~/conf/org.shaper.Shaper"}},
        {h, h + "/.local/share", {}},
        {h + "/", h + "/.local/share", {}},
        {h + "/conf/..", d.h.tmp / "shared", {}},
    };
    for (const auto& c : cases) {
        // The override lasts for one iteration, so each case sees only its own folders.
        platform::ScopedOverride over(platform::foldersSlot(),
                                      std::make_shared<ChosenFolders>(h, c.config, c.data));
        std::set<std::string> got;
        for (const auto& f : found(d, d.appImage)) {
            // Desktop entries do not depend on these folders, so only the leftovers found in
            // folders are compared.
            if (!f.ends_with(".desktop")) {
                got.insert(f);
            }
        }
        EXPECT_EQ(got, c.found) << c.config << " " << c.data;
        // Run under each override, these checks show that the guard refuses the home's own folders
        // and the outside folder whatever folders are chosen.
        EXPECT_FALSE(Uninstall::isSafeLeftover(h + "/Documents", h)) << c.config;
        EXPECT_FALSE(Uninstall::isSafeLeftover(h + "/Shaper", h)) << c.config;
        EXPECT_FALSE(Uninstall::isSafeLeftover(d.h.tmp / "shared/Shaper", h)) << c.data;
    }
}

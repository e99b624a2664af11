/*
 * Checks how the software-centre program is found for the updates window. It is the first handler
 * of appstream links in the XDG MIME cache that has an installed desktop entry, or nothing when no
 * handler is listed or none is installed. XdgFolders points every XDG variable at a temporary
 * folder, so the host's own desktop files take no part.
 */
#include "Tovik_Welmo/maintenance/model/UpdatesWindowTexts.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/Files.hpp"
#include "platform/fake/FakeDesktopEntries.hpp"
#include "platform/fake/TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// The XDG variables pointed at a folder of the test's own, and given back as they were.
class XdgFolders {
  public:
    // Each old value is recorded before it is overwritten, in the order config home, config dirs,
    // data home, data dirs.
    explicit XdgFolders(const platform::fake::TempDir& tmp) {
        set("XDG_CONFIG_HOME", tmp / "config");
        set("XDG_CONFIG_DIRS", tmp / "etc/xdg");
        set("XDG_DATA_HOME", tmp / "data");
        set("XDG_DATA_DIRS", tmp / "usr/share");
    }
    // Every recorded variable gets its old value back, and a variable that had none is unset
    // again, so later tests see the environment they started with.
    ~XdgFolders() {
        for (const auto& [name, value] : kept_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    XdgFolders(const XdgFolders&) = delete;
    XdgFolders& operator=(const XdgFolders&) = delete;

  private:
    // An unset variable is kept as nullopt, apart from one set to an empty string, so the
    // destructor can tell the two apart.
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        kept_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Variable names with their prior values, in the order they were set.
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST(SoftwareCentre, IsTheFirstInstalledHandlerOfAppstreamLinksOrNothing) {
    platform::fake::TempDir tmp;
    XdgFolders xdg(tmp);
    auto entries = std::make_shared<platform::fake::FakeDesktopEntries>();
    platform::ScopedOverride<const platform::DesktopEntries> installed(platform::desktopEntriesSlot(),
                                                                       entries);
    EXPECT_EQ(UpdatesWindowTexts::softwareCentreProgram(), std::nullopt) << "no handler: no button";

    std::filesystem::create_directories(tmp / "usr/share/applications");
    // The cache lists gone.desktop before the second handler. Neither has an entry yet, so nothing
    // is found until the second one's entry is added.
    platform::writeFileAtomically(
        tmp / "usr/share/applications/mimeinfo.cache",
        "[MIME Cache]\nx-scheme-handler/appstream=gone.desktop;org.kde.discover.desktop;\n", 0644);
    EXPECT_EQ(UpdatesWindowTexts::softwareCentreProgram(), std::nullopt) << "no entry installed for either";
    entries->add({"/usr/bin/plasma-discover",
                  "org.kde.discover.desktop",
                  "Discover",
                  "plasmadiscover",
                  {"plasma-discover", "/usr/bin/plasma-discover"},
                  ""});
    // The result is the first field of the added entry, the program path; the unmatched first
    // handler is skipped.
    EXPECT_EQ(UpdatesWindowTexts::softwareCentreProgram(), "/usr/bin/plasma-discover");
}

} // namespace

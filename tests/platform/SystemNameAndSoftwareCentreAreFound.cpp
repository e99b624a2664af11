/*
 * Checks two desktop lookups against fixture trees and temporary trees. The first is the operating
 * system's name, read from the NAME key of etc/os-release and given as nothing when that file is
 * missing or NAME is empty. The second is the ordered list of desktop-file ids that handle a URL
 * scheme. The Desktop fixture writes mimeinfo.cache and mimeapps.list under temporary config,
 * user-data and system-data folders, then calls schemeHandlers. Each write replaces the file
 * written before it, so the order of steps in the second test decides what each expectation sees.
 */
#include "platform/Files.hpp"
#include "platform/MachineInfo.hpp"
#include "platform/SchemeHandler.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// WELMO_FIXTURES comes from the build; every machine tree used here sits under its sensor-sources
// folder.
const std::string kRoot = std::string(WELMO_FIXTURES) + "/sensor-sources";

TEST(SystemName, IsOsReleasesNameOrNothing) {
    auto debian = platform::makeLinuxMachineInfo(kRoot + "/sys", kRoot + "/proc", kRoot + "/etc");
    EXPECT_EQ(debian->osName(), "Debian GNU/Linux");
    std::string board = kRoot + "/devicetree";
    EXPECT_EQ(platform::makeLinuxMachineInfo(board + "/sys", board + "/proc", board + "/etc")->osName(),
              "Raspbian");
    // None of the three roots holds an os-release file, and the etc folder does not even exist;
    // the expected result is nothing, not an error.
    platform::fake::TempDir empty;
    EXPECT_EQ(platform::makeLinuxMachineInfo(empty.path(), empty.path(), empty / "etc")->osName(),
              std::nullopt);
    platform::fake::TempDir blank;
    std::filesystem::create_directories(blank / "etc");
    // NAME is present but empty, and ID alone is not used as a name, so the result is nothing
    // rather than an empty text.
    platform::writeFileAtomically(blank / "etc/os-release", "ID=debian\nNAME=\n", 0644);
    EXPECT_EQ(platform::makeLinuxMachineInfo(blank.path(), blank.path(), blank / "etc")->osName(),
              std::nullopt);
}

// tmp is declared first because members are initialised in declaration order, and the three paths
// below are built from it.
struct Desktop : ::testing::Test {
    platform::fake::TempDir tmp;
    std::string config = tmp / "config";
    std::string userData = tmp / "data";
    std::string systemData = tmp / "usr/share";

    // The parent folders are created first, so a file can be placed at any depth of the temporary
    // tree.
    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        platform::writeFileAtomically(path, text, 0644);
    }
    std::vector<std::string> handlers(const std::string& scheme) {
        // Only config is passed as a config folder; the data folders go user data first, then
        // system data.
        return platform::schemeHandlers(scheme, {config}, {userData, systemData});
    }
};

TEST_F(Desktop, ASchemesHandlersComeFromTheDefaultsThenTheCache) {
    using Ids = std::vector<std::string>;
    EXPECT_EQ(handlers("appstream"), Ids{}) << "nothing registered";
    // The appstreamx line shares a prefix with the wanted key, so a prefix match would wrongly
    // yield wrong.desktop.
    write(systemData + "/applications/mimeinfo.cache",
          "[MIME Cache]\n"
          "x-scheme-handler/appstreamx=wrong.desktop;\n"
          "x-scheme-handler/appstream=org.gnome.Software.desktop;org.kde.discover.desktop;\n");
    EXPECT_EQ(handlers("appstream"), (Ids{"org.gnome.Software.desktop", "org.kde.discover.desktop"}));
    EXPECT_EQ(handlers("macappstore"), Ids{});
    write(config + "/mimeapps.list", "[Default Applications]\n"
                                     "text/html=firefox.desktop\n"
                                     "[Removed Associations]\n"
                                     "x-scheme-handler/appstream=other.desktop;\n");
    // A text/html default and a Removed Associations entry both leave the cached appstream
    // handlers as they were.
    EXPECT_EQ(handlers("appstream"), (Ids{"org.gnome.Software.desktop", "org.kde.discover.desktop"}))
        << "only the defaults and added ones count";
    // The key and '=' are surrounded by spaces, the value starts with an empty entry, and a
    // comment line comes first; all three must be skipped or trimmed.
    write(config + "/mimeapps.list", "# the owner's choice\n"
                                     "[Default Applications]\n"
                                     " x-scheme-handler/appstream = ;org.kde.discover.desktop;\n");
    // discover is both the default and a cached entry, so it appears once, at the front, ahead of
    // the remaining cached handler.
    EXPECT_EQ(handlers("appstream"), (Ids{"org.kde.discover.desktop", "org.gnome.Software.desktop"}))
        << "the owner's default goes first, each once";
}

} // namespace

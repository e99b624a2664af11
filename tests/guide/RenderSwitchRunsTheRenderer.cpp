// "tovik-welmo --render FOLDER" as the build and the owner run it, in a home of the test's own: it
// ends with 0, prints nothing, writes all thirty pictures of the made-up computer whatever this
// machine has (sensors, idle programs), leaves no settings behind and starts no application.

#include "Tovik_Welmo/guide/model/GuidePictures.hpp"
#include "Tovik_Welmo/guide/ui/GuideRenderer.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <QImageReader>
#include <QSize>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>

using namespace welmo;
namespace fs = std::filesystem;

TEST(RenderSwitch, DrawsThePicturesPrintsNothingAndWritesNoSettings) {
    platform::fake::TempDir tmp;
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "pictures");
    // Each environment item is single-quoted for the shell. Because env -i clears the inherited
    // environment, the child sees only these items and the offscreen platform.
    std::string env;
    for (const auto& item : test_app::environmentIn(tmp)) {
        env += "'" + item + "' ";
    }
    // "--dark" before the switch counts as well as after it.
    const std::string command = "env -i " + env +
                                "QT_QPA_PLATFORM=offscreen '" TOVIK_WELMO "' --dark --render '" +
                                tmp / "pictures" + "' >'" + tmp / "out" + "' 2>&1";
    // std::system returns a wait status, so the exit code is read only after WIFEXITED confirms a
    // normal exit.
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Standard output and standard error both go to out, so a zero size means the run printed
    // nothing at all.
    EXPECT_EQ(fs::file_size(tmp / "out"), 0u);

    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(tmp / "pictures")) {
        written.insert(e.path().filename().string());
    }
    const auto& files = GuidePictures::files();
    // The folder must hold exactly the listed files, none missing and none extra.
    EXPECT_EQ(written, std::set<std::string>(files.begin(), files.end()));
    EXPECT_FALSE(fs::exists(tmp / "config/TovikWelmo/TovikWelmo.conf"));
    // The application itself never started: it writes its status at its first sample.
    EXPECT_FALSE(fs::exists(tmp / "data/TovikWelmo/status.json"));
}

TEST(RenderSwitch, AFolderThatCannotTakeThePicturesIsAnErrorAndNothingIsOverwritten) {
    platform::fake::TempDir tmp;
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "elsewhere");
    { std::ofstream(tmp / "notes.txt") << "the owner's notes"; }
    // The link points to an empty folder; a run writing through it would leave files in elsewhere,
    // which is checked at the end.
    fs::create_symlink(tmp / "elsewhere", tmp / "link");
    std::string env;
    for (const auto& item : test_app::environmentIn(tmp)) {
        env += "'" + item + "' ";
    }
    // Three unusable targets are tried: a folder that does not exist, a regular file, and a
    // symbolic link to a folder.
    for (const std::string& folder : {tmp / "missing", tmp / "notes.txt", tmp / "link"}) {
        const std::string command = "env -i " + env +
                                    "QT_QPA_PLATFORM=offscreen '" TOVIK_WELMO "' --render '" + folder +
                                    "' >'" + tmp / "out" + "' 2>'" + tmp / "err" + "'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << folder;
        EXPECT_NE(WEXITSTATUS(status), 0) << folder;
        std::ifstream err(tmp / "err");
        std::string told((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        // rfind at position 0 checks that standard error starts with the prefix, and the newline
        // count makes the message exactly one line.
        EXPECT_EQ(told.rfind("error: --render: ", 0), 0u) << folder << ": " << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_EQ(fs::file_size(tmp / "out"), 0u) << folder;
    }
    // A failed run must not create the missing folder.
    EXPECT_FALSE(fs::exists(tmp / "missing"));
    std::ifstream notes(tmp / "notes.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>()),
              "the owner's notes");
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
    EXPECT_FALSE(fs::exists(tmp / "config/TovikWelmo/TovikWelmo.conf"));
}

TEST(RenderSwitch, TheDrawingAccountsScalingFontResolutionAndStyleStayOutOfThePictures) {
    platform::fake::TempDir tmp;
    fs::create_directories(tmp / "home");
    std::string env;
    for (const auto& item : test_app::environmentIn(tmp)) {
        env += "'" + item + "' ";
    }
    // draw runs the renderer with extra environment settings and returns each listed picture's
    // pixel size. QImageReader reads the size without decoding the image, and a missing file gives
    // an invalid QSize.
    auto draw = [&](const std::string& folder, const std::string& desktop) {
        fs::create_directories(tmp / folder);
        const std::string command = "env -i " + env + desktop +
                                    " QT_QPA_PLATFORM=offscreen '" TOVIK_WELMO "' --render '" + tmp / folder +
                                    "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << desktop;
        std::map<std::string, QSize> sizes;
        for (const auto& name : GuidePictures::files()) {
            sizes[name] = QImageReader(QString::fromStdString(tmp / (folder + "/" + name))).size();
        }
        return sizes;
    };
    const auto plain = draw("plain", "");
    // The plain run is the baseline; a valid size for cleanup.png shows files were written at all.
    ASSERT_TRUE(plain.at("cleanup.png").isValid());
    const char* const desktops[] = {
        "QT_SCALE_FACTOR=2",
        "QT_SCREEN_SCALE_FACTORS=2 QT_ENABLE_HIGHDPI_SCALING=1",
        "QT_FONT_DPI=144",
        "QT_STYLE_OVERRIDE=windows QT_QPA_PLATFORMTHEME=qt6ct",
    };
    int n = 0;
    for (const char* desktop : desktops) {
        // n gives each run its own folder, as0 to as3, so runs cannot see each other's files.
        EXPECT_EQ(draw("as" + std::to_string(n++), desktop), plain) << desktop;
    }
}

TEST(RenderSwitch, ARunStillGoingAtItsDeadlineEndsWithAnErrorLine) {
    // The child runs the test afresh, away from the Qt threads of this process; the style is given back.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The threadsafe style starts the child by re-running the test binary, so it has none of the
    // Qt threads this process already runs. The previous style is restored afterwards.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The deadline is 200 ms and the sleep is two minutes, so only the deadline can end the child
    // with code 1. For 200 ms the message reports 0 seconds.
    EXPECT_EXIT(
        {
            RenderDeadline deadline(std::chrono::milliseconds(200), "/tmp/pictures");
            // A run that never finishes; the deadline, not this, ends it.
            std::this_thread::sleep_for(std::chrono::minutes(2));
        },
        testing::ExitedWithCode(1),
        "error: --render: not done after 0 seconds; the pictures in .* are incomplete");
    GTEST_FLAG_SET(death_test_style, style);
}

// "tovik-welmo --render FOLDER" as the build and the owner run it, in a home of the test's own: it
// ends with 0, prints nothing, writes all thirty pictures of the made-up computer whatever this
// machine has (sensors, idle programs), leaves no settings behind and starts no application.

#include "Tovik_Welmo/guide/model/GuidePictures.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>

using namespace welmo;
namespace fs = std::filesystem;

TEST(RenderSwitch, DrawsThePicturesPrintsNothingAndWritesNoSettings) {
    platform::fake::TempDir tmp;
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "pictures");
    std::string env;
    for (const auto& item : test_app::environmentIn(tmp)) {
        env += "'" + item + "' ";
    }
    // "--dark" before the switch counts as well as after it.
    const std::string command = "env -i " + env +
                                "QT_QPA_PLATFORM=offscreen '" TOVIK_WELMO "' --dark --render '" +
                                tmp / "pictures" + "' >'" + tmp / "out" + "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fs::file_size(tmp / "out"), 0u);

    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(tmp / "pictures")) {
        written.insert(e.path().filename().string());
    }
    const auto& files = GuidePictures::files();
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
    fs::create_symlink(tmp / "elsewhere", tmp / "link");
    std::string env;
    for (const auto& item : test_app::environmentIn(tmp)) {
        env += "'" + item + "' ";
    }
    for (const std::string& folder : {tmp / "missing", tmp / "notes.txt", tmp / "link"}) {
        const std::string command = "env -i " + env +
                                    "QT_QPA_PLATFORM=offscreen '" TOVIK_WELMO "' --render '" + folder +
                                    "' >'" + tmp / "out" + "' 2>'" + tmp / "err" + "'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << folder;
        EXPECT_NE(WEXITSTATUS(status), 0) << folder;
        std::ifstream err(tmp / "err");
        std::string told((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_EQ(told.rfind("error: --render: ", 0), 0u) << folder << ": " << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_EQ(fs::file_size(tmp / "out"), 0u) << folder;
    }
    EXPECT_FALSE(fs::exists(tmp / "missing"));
    std::ifstream notes(tmp / "notes.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>()),
              "the owner's notes");
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
    EXPECT_FALSE(fs::exists(tmp / "config/TovikWelmo/TovikWelmo.conf"));
}

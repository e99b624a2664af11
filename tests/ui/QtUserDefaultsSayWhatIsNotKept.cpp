// The settings file said out loud: one that does not read whole (a cut-off tail, noise) is copied
// aside before the first write replaces it and named as a problem; a folder that cannot be written
// is a problem too; a sound file is none.

#include "Tovik_Welmo/panel/model/MenuViewShape.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/common/WithoutFileRights.hpp"
#include "tests/ui/QtApp.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;

TEST(QtUserDefaultsProblems, AFileThatDidNotReadIsCopiedAsideAndSaid) {
    test_ui::app();
    struct Case {
        const char* name;
        std::string text;
        bool sound;
    } cases[] = {
        {"sound", "[General]\nlowDiskGB=5\n; a comment\n\n# another\nbarMetrics=cpu\n", true},
        {"damaged tail", "[General]\nlowDiskGB=5\nbarMet", false},
        {"cut-off section", "[General]\nlowDiskGB=5\n[Termi", false},
        {"noise", std::string("\x8f\x01\x7f\xfe garbage \xff\n\x12\x34 more\n"), false},
        {"a zero byte", std::string("[General]\nlowDiskGB=5\0\n", 23), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::TempDir tmp;
        const std::string file = tmp / "TovikWelmo.conf";
        const std::string copy = platform::QtUserDefaults::badCopy(file);
        ASSERT_TRUE(platform::writeFileAtomically(file, c.text));
        platform::QtUserDefaults defaults(file);
        std::vector<std::string> said;
        defaults.onProblem([&](const platform::SettingsProblem& p) { said.push_back(p.text); });
        if (c.sound) {
            EXPECT_EQ(defaults.problem(), std::nullopt);
            EXPECT_TRUE(said.empty());
            EXPECT_FALSE(platform::pathExists(copy));
            continue;
        }
        ASSERT_TRUE(defaults.problem());
        EXPECT_EQ(defaults.problem()->text, "the settings file " + file +
                                                " did not read whole; it is kept as " + copy +
                                                " and the settings are written anew");
        EXPECT_EQ(said, std::vector<std::string>{defaults.problem()->text});
        EXPECT_EQ(settingsProblemText(*defaults.problem()), "файл " + file +
                                                                " прочитался не целиком; он сохранён как " +
                                                                copy + ", настройки записываются заново");
        EXPECT_EQ(platform::readFile(copy), c.text);
        // A write replaces the file; the copy keeps what it held, and it is said only once.
        defaults.write("key", "value");
        EXPECT_EQ(platform::QtUserDefaults(file).read("key"), "value");
        EXPECT_EQ(platform::readFile(copy), c.text);
        EXPECT_EQ(said.size(), 1u);
    }
}

// The same for the owner's hand in the file while the program runs: an edit that does not read
// whole is copied aside and said when the settings read it again, before any write replaces it.
TEST(QtUserDefaultsProblems, AHandEditThatDoesNotReadIsCopiedAsideAndSaid) {
    test_ui::app();
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"a line without =", "[General]\nlowDiskGB 50\nbarMetrics=cpu\n"},
        {"damaged tail", "[General]\nlowDiskGB=5\nbarMet"},
        {"a zero byte", std::string("[General]\nlowDiskGB=5\0\n", 23)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::TempDir tmp;
        const std::string file = tmp / "TovikWelmo.conf";
        const std::string copy = platform::QtUserDefaults::badCopy(file);
        ASSERT_TRUE(platform::writeFileAtomically(file, "[General]\nlowDiskGB=1\n"));
        platform::QtUserDefaults defaults(file);
        std::vector<std::string> said;
        defaults.onProblem([&](const platform::SettingsProblem& p) { said.push_back(p.text); });
        ASSERT_EQ(defaults.problem(), std::nullopt);
        std::ofstream(file, std::ios::trunc) << c.text;
        EXPECT_TRUE(defaults.reloadIfChanged());
        ASSERT_TRUE(defaults.problem());
        EXPECT_EQ(said, std::vector<std::string>{defaults.problem()->text});
        EXPECT_EQ(platform::readFile(copy), c.text);
        defaults.write("key", "value");
        EXPECT_EQ(platform::readFile(copy), c.text);
    }
}

TEST(QtUserDefaultsProblems, AFolderThatCannotBeWrittenIsSaid) {
    test_ui::app();
    // Root meets the folder's mode as its owner would.
    test_common::WithoutFileRights asOwner;
    ASSERT_TRUE(asOwner.held());
    platform::fake::TempDir tmp;
    const std::string folder = tmp / "config";
    ASSERT_TRUE(platform::createDirectories(folder));
    const std::string file = folder + "/TovikWelmo/TovikWelmo.conf";
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    {
        platform::QtUserDefaults defaults(file);
        std::vector<std::string> said;
        defaults.onProblem([&](const platform::SettingsProblem& p) { said.push_back(p.text); });
        ASSERT_TRUE(defaults.problem());
        EXPECT_NE(defaults.problem()->text.find("changes are not kept"), std::string::npos)
            << defaults.problem()->text;
        // The owner reads it in the interface's words; each write that fails again says nothing new.
        EXPECT_EQ(settingsProblemText(*defaults.problem()),
                  "изменения не сохраняются: нет права записи в " + file);
        defaults.write("key", "value");
        defaults.write("other", "value");
        defaults.remove("key");
        EXPECT_TRUE(defaults.problem());
        EXPECT_EQ(said.size(), 1u) << said.back();
    }
    ::chmod(folder.c_str(), 0700);
}

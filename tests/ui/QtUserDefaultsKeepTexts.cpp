#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/ui/QtApp.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;

TEST(QtUserDefaults, FileUnderTheConfigurationFolder) {
    platform::fake::TempDir tmp;
    platform::ScopedOverride foldersInstalled(platform::foldersSlot(),
                                              std::make_shared<platform::fake::FakeFolders>(tmp.path()));
    EXPECT_EQ(platform::QtUserDefaults::defaultFile(),
              tmp.path() + "/home/.config/TovikWelmo/TovikWelmo.conf");
}

TEST(QtUserDefaults, TextsComeBackAsWritten) {
    test_ui::app();
    platform::fake::TempDir tmp;
    std::string file = tmp / "TovikWelmo/TovikWelmo.conf";
    const char* texts[] = {"",           "cpu,memory", "Каждую отдельно", "@Invalid()", "a=b;c",
                           "\"quoted\"", " padded ",   "line\nbreak",     "true"};
    {
        platform::QtUserDefaults defaults(file);
        int i = 0;
        for (const char* t : texts) {
            defaults.write("key" + std::to_string(i++), t);
        }
        EXPECT_FALSE(defaults.read("absent"));
    }
    EXPECT_TRUE(platform::pathExists(file));
    platform::QtUserDefaults again(file);
    int i = 0;
    for (const char* t : texts) {
        EXPECT_EQ(again.read("key" + std::to_string(i++)), t);
    }
    again.remove("key1");
    EXPECT_FALSE(platform::QtUserDefaults(file).read("key1"));
}

TEST(QtUserDefaults, AHandWrittenListReadsAsItsText) {
    test_ui::app();
    platform::fake::TempDir tmp;
    std::string file = tmp / "TovikWelmo.conf";
    platform::writeFileAtomically(file, "[General]\nbarMetrics=memory,cpu\nbarLayout=separate\n");
    platform::QtUserDefaults defaults(file);
    EXPECT_EQ(defaults.read("barMetrics"), "memory,cpu");
    EXPECT_EQ(defaults.read("barLayout"), "separate");
}

// The owner's hand in the file while the program runs: each edit, written in place or put there
// whole, through a link to the file too, is read at the next look and only then; the program's
// own writes are no edit to read again.
TEST(QtUserDefaults, AFileEditedByHandIsReadAgainWhenItChanged) {
    test_ui::app();
    for (const bool throughLink : {false, true}) {
        platform::fake::TempDir tmp;
        const std::string real = tmp / "kept/TovikWelmo.conf";
        const std::string file = throughLink ? tmp / "TovikWelmo.conf" : real;
        ASSERT_TRUE(platform::writeFileAtomically(real, "[General]\nlowDiskGB=1\n"));
        if (throughLink) {
            ASSERT_EQ(::symlink(real.c_str(), file.c_str()), 0);
        }
        platform::QtUserDefaults defaults(file);
        EXPECT_FALSE(defaults.reloadIfChanged());
        EXPECT_EQ(defaults.read("lowDiskGB"), "1");
        // Each of another length than the last: two edits in one tick of the file system's clock differ
        // in nothing else that a look at the file sees.
        const char* edits[] = {"20", "3", "400000", "55", "1"};
        for (size_t i = 0; i < std::size(edits); ++i) {
            const std::string text = std::string("[General]\nlowDiskGB=") + edits[i] + "\n";
            if (i % 2 == 0) {
                ASSERT_TRUE(platform::writeFileAtomically(real, text));
            } else {
                std::ofstream(real, std::ios::trunc) << text;
            }
            EXPECT_TRUE(defaults.reloadIfChanged()) << edits[i];
            EXPECT_EQ(defaults.read("lowDiskGB"), edits[i]);
            EXPECT_FALSE(defaults.reloadIfChanged()) << edits[i];
        }
        defaults.write("barLayout", "separate");
        EXPECT_FALSE(defaults.reloadIfChanged());
        EXPECT_EQ(defaults.read("lowDiskGB"), "1");
    }
}

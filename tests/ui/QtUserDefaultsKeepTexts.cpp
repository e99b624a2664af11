#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/ui/QtApp.hpp"

#include <gtest/gtest.h>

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

/*
 * Checks the size and folder-name texts. Sizes use binary units with a decimal comma and no-break
 * spaces between digit groups, whatever the C locale. Folder display names come from exact path
 * rules relative to a home folder, and the system folder is named after the operating system
 * reported by the installed machine info.
 */
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeMachineInfo.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <clocale>
#include <gtest/gtest.h>

using namespace welmo;

// Anything under 1 MiB reads "< 1 МБ", negatives and INT64_MIN included. Megabytes are whole and
// cut down: 1572864 is 1.5 MiB, shown as 1. Larger units take one decimal. The unit changes at
// 1024 of the smaller one, so 1099511627775, one byte short of 1 TiB, still shows "1024,0 ГБ".
TEST(SizeTexts, SizeTextThresholds) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "< 1 МБ"},
        {1048575, "< 1 МБ"},
        {-5, "< 1 МБ"},
        {INT64_MIN, "< 1 МБ"},
        {1048576, "1 МБ"},
        {1572864, "1 МБ"},
        {1073741823, "1023 МБ"},
        {1073741824, "1,0 ГБ"},
        {1610612736, "1,5 ГБ"},
        {1099511627775, "1024,0 ГБ"},
        {1099511627776, "1,0 ТБ"},
        {INT64_MAX, "8\u00a0388\u00a0608,0 ТБ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
    }
}

// This variant shows "0 МБ" rather than "< 1 МБ" and never goes past gigabytes: UINT64_MAX divided
// by 2^30 is 17179869184 GiB.
TEST(SizeTexts, MegabytesOrGigabytes) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 МБ"},
        {1048575, "0 МБ"},
        {1572864, "1 МБ"},
        {1073741823, "1023 МБ"},
        {1073741824, "1,0 ГБ"},
        {2684354560, "2,5 ГБ"},
        // No terabytes here: memory never reaches them.
        {1099511627776, "1024,0 ГБ"},
        {UINT64_MAX, "17\u00a0179\u00a0869\u00a0184,0 ГБ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sizeTextMBGB(c.bytes), c.text) << c.bytes;
    }
}

// ScopedLocale puts the locale back afterwards. Each locale in the list must still give a comma,
// even one whose own decimal point is a dot.
TEST(SizeTexts, WriteADecimalCommaUnderAnyLocale) {
    test_common::ScopedLocale locale;
    for (const char* l : {"C.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8"}) {
        std::setlocale(LC_ALL, l); // a missing locale leaves "C": the check still holds
        EXPECT_EQ(sizeText(2684354560), "2,5 ГБ");
        EXPECT_EQ(sizeText(int64_t(1649267441664)), "1,5 ТБ");
    }
}

// Only the exact system, home and applications paths get their own names, and paths inside the
// home get a tilde form, a trailing slash included. A path that only shares a prefix with the
// home, such as /Users/owner2, takes the fallback, and so do subfolders of /Applications and
// /System, /Users and the empty path.
TEST(FolderNames, FirstMatchingRuleDecides) {
    auto machine = std::make_shared<platform::fake::FakeMachineInfo>();
    machine->osNameText = "Debian GNU/Linux";
    platform::ScopedOverride<platform::MachineInfo> installed(platform::machineInfoSlot(), machine);
    const std::string home = "/Users/owner";
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/System", "Система (Debian GNU/Linux) и непосчитанное"},
        {"/Users/owner", "Ваша папка"},
        {"/Applications", "Программы"},
        {"/Users/owner/Library/Caches", "~/Library/Caches"},
        {"/Users/owner/", "~/"},
        {"/Users/owner2", "fallback"},
        {"/Users/owner2/Documents", "fallback"},
        {"/Applications/Utilities", "fallback"},
        {"/System/Library", "fallback"},
        {"/Users", "fallback"},
        {"", "fallback"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderDisplayName(c.path, "fallback", home), c.name) << c.path;
    }
}

// Without a home argument, HOME is read at every call: once it changes, a subfolder of the old
// home no longer gets a tilde.
TEST(FolderNames, HomeIsReadAtEachCall) {
    platform::ScopedOverride foldersInstalled(platform::foldersSlot(), platform::makeLinuxFolders());
    test_common::ScopedEnvironment environment;
    ::setenv("HOME", "/home/first", 1);
    EXPECT_EQ(folderDisplayName("/home/first/src", "x"), "~/src");
    ::setenv("HOME", "/home/second", 1);
    EXPECT_EQ(folderDisplayName("/home/first/src", "x"), "x");
    EXPECT_EQ(folderDisplayName("/home/second", "x"), "Ваша папка");
}

/*
 * Checks the Russian words for the operating system and for system errors. The system's name comes
 * from the installed machine info and is added in brackets when known. An error text naming an
 * absolute path and ending in the strerror text gets the Russian phrase for that errno in front,
 * with the whole original text in brackets.
 */
#include "Tovik_Welmo/common/model/SystemWords.hpp"
#include "platform/MachineInfo.hpp"
#include "platform/fake/FakeMachineInfo.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

TEST(SystemWords, TheSystemIsCalledByItsName) {
    auto machine = std::make_shared<platform::fake::FakeMachineInfo>();
    platform::ScopedOverride<platform::MachineInfo> installed(platform::machineInfoSlot(), machine);
    // With no OS name set on the fake, systemName is empty, and both the nominative and genitive
    // forms are the bare words.
    EXPECT_EQ(systemName(), std::nullopt);
    EXPECT_EQ(systemAtStart(), "Система");
    EXPECT_EQ("Часть " + ofTheSystem(), "Часть системы");
    machine->osNameText = "Debian GNU/Linux";
    EXPECT_EQ(systemAtStart(), "Система (Debian GNU/Linux)");
    EXPECT_EQ("Часть " + ofTheSystem(), "Часть системы (Debian GNU/Linux)");
}

TEST(SystemWords, ASystemErrorIsSaidInRussianWithItsOwnTextAsDetail) {
    for (int error : {EBUSY, EACCES, EPERM, ENOENT, ENOSPC, EROFS, EEXIST, ENOTEMPTY, EIO}) {
        auto text = errorNumberText(error);
        ASSERT_TRUE(text) << error;
        std::string system = "/home/owner/.cache/app: " + std::string(std::strerror(error));
        EXPECT_EQ(ownerErrorText(system), *text + " (" + system + ")") << error;
    }
    EXPECT_EQ(errorNumberText(EBUSY), "Файл занят другой программой");
    // errno 0 has no phrase.
    EXPECT_EQ(errorNumberText(0), std::nullopt);
    // Text without an absolute path names no system error and is returned unchanged.
    EXPECT_EQ(ownerErrorText("not an absolute path"), "not an absolute path") << "no system error named";
}

} // namespace

// The integration switch and what it gives each shell: arguments, variables and the scripts.

#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/shell/ShellIntegration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;

namespace si = welmo::ShellIntegration;
using Env = std::map<std::string, std::string>;

namespace {

// Each test points the store at a fresh temporary folder before any integration call, so the
// integration folder, its scripts and the switch all start absent; file() names a path inside that
// folder.
struct Store : ::testing::Test {
    platform::fake::TempDir dir;
    void SetUp() override { WelmoStore::setDirectory(dir / "store"); }
    std::string file(const std::string& name) { return si::directory() + "/" + name; }
};

} // namespace

TEST_F(Store, InstallWritesAllScriptsWhateverTheSwitch) {
    si::setEnabled(false);
    si::install();
    for (const char* name : {"zsh/.zshenv", "zsh/tovik-welmo.zsh", "bash/tovik-welmo.bash"}) {
        auto content = platform::readFile(file(name));
        ASSERT_TRUE(content) << name;
        // rfind at position 0 matches only at the start, so this checks that every script begins
        // with the header line.
        EXPECT_EQ(content->rfind("# Tovik Welmo shell integration", 0), 0u) << name;
    }
    EXPECT_EQ(platform::readFile(file("zsh/.zshenv")), si::zshenvShim());
    // The shim names the zsh script by its full path, quoted.
    EXPECT_NE(si::zshenvShim().find("source '" + file("zsh/tovik-welmo.zsh") + "'"), std::string::npos);
}

// The switch is just whether a file named "disabled" exists in the integration folder, and it
// holds nothing.
TEST_F(Store, TheSwitchIsOneMarkerFile) {
    EXPECT_TRUE(si::isEnabled()); // no folder at all reads as on
    si::setEnabled(true);
    EXPECT_TRUE(platform::pathExists(si::directory()));
    si::setEnabled(false);
    // Turning it off twice still leaves one empty marker, and turning it on removes the marker.
    si::setEnabled(false);
    EXPECT_FALSE(si::isEnabled());
    EXPECT_EQ(platform::readFile(file("disabled")), "");
    si::setEnabled(true);
    EXPECT_TRUE(si::isEnabled());
    EXPECT_FALSE(platform::pathExists(file("disabled")));
}

// Each case gives a shell path and the environment it inherits, then the arguments and the added
// variables it should get.
TEST_F(Store, WhatEachShellGets) {
    si::install();
    std::string script = file("bash/tovik-welmo.bash");
    std::string shim = si::directory() + "/zsh";
    struct Case {
        const char* shell;
        Env given;
        std::optional<std::vector<std::string>> arguments;
        Env added;
    } cases[] = {
        {"/bin/bash", {}, std::vector<std::string>{"--init-file", script}, {{"TOVIK_WELMO_LOGIN", "1"}}},
        {"/usr/local/bin/bash5", {}, std::nullopt, {}},
        {"/bin/zsh", {}, std::nullopt, {{"ZDOTDIR", shim}}},
        {"/bin/zsh", {{"ZDOTDIR", ""}}, std::nullopt, {{"ZDOTDIR", shim}, {"TOVIK_ORIG_ZDOTDIR", ""}}},
        {"/bin/zsh",
         {{"ZDOTDIR", "/mine"}},
         std::nullopt,
         {{"ZDOTDIR", shim}, {"TOVIK_ORIG_ZDOTDIR", "/mine"}}},
        {"/usr/bin/fish", {}, std::nullopt, {}},
        {"/bin/sh", {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(si::bashArguments(c.shell), c.arguments) << c.shell;
        EXPECT_EQ(si::environment(c.shell, c.given), c.added) << c.shell;
    }

    // With the switch off, neither bash nor zsh gets anything, whatever ZDOTDIR it had.
    si::setEnabled(false);
    for (const char* shell : {"/bin/bash", "/bin/zsh"}) {
        EXPECT_FALSE(si::bashArguments(shell)) << shell;
        EXPECT_TRUE(si::environment(shell, {{"ZDOTDIR", "/mine"}}).empty()) << shell;
    }
    si::setEnabled(true);
    // A script that is not there gives no integration: zsh keeps its own ZDOTDIR.
    platform::removePath(script);
    platform::removePath(file("zsh/.zshenv"));
    EXPECT_FALSE(si::bashArguments("/bin/bash"));
    EXPECT_TRUE(si::environment("/bin/zsh", {{"ZDOTDIR", "/mine"}}).empty());
}

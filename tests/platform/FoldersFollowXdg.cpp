/*
 * Checks the Linux folder lookup against HOME and the XDG variables by setting the process
 * environment for each case. Answers are read back from one folders object, so they follow the
 * environment at the time of each call.
 */
#include "platform/Folders.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// One case: null means the variable is unset, and the last two fields are the expected answers.
struct Env {
    const char* home;
    const char* data;
    const char* cache;
    const char* appSupport;
    const char* caches;
};

void set(const char* name, const char* value) {
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

} // namespace

TEST(Folders, XdgVariablesWithDefaults) {
    // A trailing slash is dropped from HOME and from the variables; relative or empty values fall
    // back to the defaults under HOME.
    const Env cases[] = {
        {"/home/ann", nullptr, nullptr, "/home/ann/.local/share", "/home/ann/.cache"},
        {"/home/ann/", "/data/x/", "/c", "/data/x", "/c"},
        // relative values are not valid XDG folders and fall back to the defaults
        {"/home/ann", "rel/data", "rel/cache", "/home/ann/.local/share", "/home/ann/.cache"},
        {"/home/ann", "", "", "/home/ann/.local/share", "/home/ann/.cache"},
    };
    auto linux = platform::makeLinuxFolders();
    for (const auto& c : cases) {
        set("HOME", c.home);
        set("XDG_DATA_HOME", c.data);
        set("XDG_CACHE_HOME", c.cache);
        EXPECT_EQ(linux->applicationSupport(), c.appSupport);
        EXPECT_EQ(linux->caches(), c.caches);
        EXPECT_EQ(linux->home(), "/home/ann");
    }
}

// The runtime folder has no default: a session without one keeps nothing there.
TEST(Folders, RuntimeFolderOnlyWhereTheSessionHasOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"/run/user/1000", "/run/user/1000"},
        {"/run/user/1000/", "/run/user/1000"},
        {nullptr, ""},
        {"", ""},
        {"run/user/1000", ""},
    };
    auto linux = platform::makeLinuxFolders();
    // A trailing slash is dropped; an unset, empty or relative value gives an empty path.
    for (const auto& [value, expected] : cases) {
        set("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(linux->runtime(), expected) << (value ? value : "(unset)");
    }
}

/*
 * Checks that standardPath gives a folder one spelling. It joins a relative path to the base,
 * drops "." and empty steps and any trailing slash, and lets ".." remove the step before it but
 * never go above the root. isWithin is checked on whole components.
 */
#include "core/common/PathText.hpp"

#include <gtest/gtest.h>

using welmo::isWithin;
using welmo::lastComponent;
using welmo::standardPath;

TEST(PathTextSpelling, OneSpellingPerFolder) {
    struct Case {
        const char* path;
        const char* base;
        const char* standard;
    };
    const Case cases[] = {
        {"/a/b", "/", "/a/b"},
        {"/a/./b//c/", "/", "/a/b/c"},
        {"/a/b/../c", "/", "/a/c"},
        {"/a/b/..", "/", "/a"},
        {"/..", "/", "/"},
        {"/../../etc", "/", "/etc"},
        {"//", "/", "/"},
        {"/", "/", "/"},
        {"/a/.../b", "/", "/a/.../b"},
        {"/a/..b/c", "/", "/a/..b/c"},
        {"b/c", "/home/o", "/home/o/b/c"},
        {"./b/../../x", "/home/o/", "/home/x"},
        {"..", "/", "/"},
        {"", "/home/o", ""},
    };
    for (const auto& c : cases) {
        // "..." and "..b" are ordinary names, not steps up. An empty path stays empty instead of
        // becoming the base.
        EXPECT_EQ(standardPath(c.path, c.base), c.standard) << c.path << " from " << c.base;
    }
}

TEST(PathTextSpelling, ComponentsAndContainment) {
    EXPECT_EQ(lastComponent("/a/b.app"), "b.app");
    // The root has no last step, so it gives itself.
    EXPECT_EQ(lastComponent("/"), "/");
    EXPECT_EQ(lastComponent("name"), "name");
    struct Case {
        const char* path;
        const char* folder;
        bool within;
    };
    for (const Case& c : {Case{"/a/b", "/a", true}, Case{"/a", "/a", true}, Case{"/ab", "/a", false},
                          Case{"/a", "/a/b", false}, Case{"/x", "/", true}, Case{"/", "/", true}}) {
        // "/ab" is not within "/a": containment goes by whole components, not a shared text
        // prefix.
        EXPECT_EQ(isWithin(c.path, c.folder), c.within) << c.path << " in " << c.folder;
    }
}

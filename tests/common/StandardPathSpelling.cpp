#include "core/common/StandardPath.hpp"

#include <gtest/gtest.h>

using welmo::standardPath;

TEST(StandardPathSpelling, OneSpellingPerFolder) {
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
        EXPECT_EQ(standardPath(c.path, c.base), c.standard) << c.path << " from " << c.base;
    }
}

/*
 * Tests Cleanup::isSafePath and guardedPath against the fixture's fake home. The cases expect a
 * path to be standardised before it is judged: "~" expanded, "." and doubled slashes dropped, and
 * ".." applied as text. The result must lie strictly below home, with a first component of at
 * least two characters, and no symbolic link may sit anywhere along it. The path itself need not
 * exist yet.
 */
#include "CleanupFixture.hpp"

using namespace welmo;

namespace {

class PathGuard : public test::CleanupFixture {};

TEST_F(PathGuard, JudgesTheStandardisedPath) {
    folder(home + "/ab/cd");
    folder(t / "homeland/x");
    folder(t / "outside");
    // home lies directly in t, so one ".." from home reaches t's "outside" folder, and t itself is
    // home's parent.
    std::string parent = t.path();
    struct Case {
        std::string path;
        bool safe;
    };
    for (const Case& c : {
             Case{home, false},
             Case{home + "/", false},
             Case{home + "/a", false}, // one character: too close to the home folder
             Case{home + "/a/", false},
             Case{"~/a", false},
             Case{home + "/ab", true},
             Case{"~/ab", true},
             Case{home + "/ab/cd", true},
             Case{home + "/ab/not-there-yet", true},
             Case{home + "/./ab//cd/", true},
             Case{home + "/ab/../ab/cd", true}, // ".." that stays inside
             Case{home + "/ab/../../outside", false},
             Case{home + "/../outside", false},
             Case{t / "homeland/x", false}, // the home folder's name plus more letters
             Case{parent, false},
             Case{"/", false},
             Case{"/etc/passwd", false},
             Case{"ab", false},
             Case{"", false},
             Case{"~root/ab", false},
         }) {
        // The path is streamed into the failure message to name the failing case.
        EXPECT_EQ(Cleanup::isSafePath(c.path), c.safe) << c.path;
    }
}

TEST_F(PathGuard, RefusesALinkAnywhereOnThePath) {
    folder(home + "/real/inner");
    folder(t / "outside/inner");
    std::filesystem::create_directory_symlink(home + "/real", home + "/linked");
    std::filesystem::create_directory_symlink(t / "outside", home + "/out");
    std::filesystem::create_symlink(home + "/real/inner", home + "/real/alias");
    // Each path passes through a link: a link to a folder inside home, a link leading outside
    // home, or a link pointing to a sibling folder.
    for (const std::string& p : {home + "/linked", home + "/linked/inner", home + "/out/inner", home + "/out",
                                 home + "/real/alias"}) {
        EXPECT_FALSE(Cleanup::isSafePath(p)) << p;
    }
    EXPECT_TRUE(Cleanup::isSafePath(home + "/real/inner"));
    // ".." is taken by its text: the standard form of this never goes through the link.
    EXPECT_EQ(Cleanup::guardedPath(home + "/linked/../real"), home + "/real");
}

} // namespace

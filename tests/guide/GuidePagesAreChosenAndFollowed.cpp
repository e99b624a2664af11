// The guide's language, where it is looked for beside the program, which links stay in the guide
// window, and the online guide's address from its setting.

#include "Tovik_Welmo/guide/model/GuidePages.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
namespace fs = std::filesystem;

// Each case gives the interface's Russian flag and the user's language list, along with the folder
// that language must pick. Hebrew is taken from a region form such as he_IL or a bare he, but only
// when it comes first in the list; everything else falls back to en.
TEST(GuidePages, TheLanguageFollowsTheInterfaceThenTheUsersFirstLanguage) {
    const struct {
        bool russian;
        std::vector<std::string> languages;
        const char* folder;
    } cases[] = {
        {true, {"he_IL"}, "ru"},        // a Russian interface wins over everything
        {true, {}, "ru"},               //
        {false, {"he_IL"}, "he"},       //
        {false, {"he"}, "he"},          //
        {false, {"fr_FR", "he"}, "en"}, // only the first language counts
        {false, {"fr_FR"}, "en"},       //
        {false, {}, "en"},              // none listed
        {false, {"ru_RU"}, "en"},       // the interface, not the user's list, decides Russian
    };
    // The message names the flag and the first listed language, the only one that decides.
    for (const auto& c : cases) {
        EXPECT_EQ(GuidePages::language(c.russian, c.languages), c.folder)
            << c.russian << " " << (c.languages.empty() ? "" : c.languages.front());
    }
}

// file addresses, fragments and relative paths stay in the guide window, and schemes match without
// regard to case; http, https and mailto go to the browser, and every other scheme is refused. A
// colon after a slash, as in pictures/menu.png?x=a:b, does not make a scheme, but a leading space,
// or a scheme that only begins with http as http+unix does, is refused.
TEST(GuidePages, TheGuidesFilesStayWebAndMailGoToTheBrowserAndNothingElseIsFollowed) {
    using N = GuidePages::Navigation;
    const struct {
        const char* address;
        N expected;
    } cases[] = {
        {"", N::stay},
        {"file:///usr/share/tovik-welmo/Guide/en/guide.html", N::stay},
        {"FILE:///tmp/x.html#top", N::stay},
        {"#fans", N::stay},
        {"../he/guide.html", N::stay},
        {"pictures/menu.png?x=a:b", N::stay},
        {"https://example.org/apps/welmo/guide.html", N::browser},
        {"http://example.org/", N::browser},
        {"mailto:owner@example.org", N::browser},
        {"HTTPS://example.org/", N::browser},
        // Nothing else reaches the desktop, which would start whatever program claims the scheme.
        {"javascript:alert(1)", N::refused},
        {"tovikwelmo://pair?x=1", N::refused},
        {"data:text/html,<script>x</script>", N::refused},
        {"ssh://host", N::refused},
        {"smb://server/share/run.desktop", N::refused},
        {"vbscript:x", N::refused},
        {"http+unix://%2Frun%2Fx/", N::refused},
        {" javascript:x", N::refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GuidePages::navigation(c.address), c.expected) << c.address;
    }
}

TEST(GuidePages, TheOnlineGuideNeedsAHostAndTakesNothingElse) {
    const struct {
        std::optional<std::string> stored;
        std::optional<std::string> address;
        bool problem;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {"", std::nullopt, false},
        {"guide.example.org", "https://guide.example.org/apps/welmo/guide.html", false},
        {"guide.example.org:8443", "https://guide.example.org:8443/apps/welmo/guide.html", false},
        // Anything that would change the address's path, query or scheme is refused.
        {"evil.example/other", std::nullopt, true},
        {"evil.example?x=", std::nullopt, true},
        {"evil.example#x", std::nullopt, true},
        {"a b", std::nullopt, true},
        {"host:99999", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, so no case sees a value set by another.
        platform::fake::MemoryUserDefaults store;
        if (c.stored) {
            store.values[GuidePages::kHostKey] = *c.stored;
        }
        Settings settings(store);
        auto online = GuidePages::online(settings);
        EXPECT_EQ(online.address, c.address) << c.stored.value_or("(none)");
        EXPECT_EQ(online.problem.has_value(), c.problem) << c.stored.value_or("(none)");
        // unusableHost carries the stored text back only when that text was refused.
        EXPECT_EQ(online.unusableHost, c.problem ? c.stored : std::nullopt) << c.stored.value_or("(none)");
    }
}

// folderBeside looks from the program's folder to share/tovik-welmo/Guide and accepts that folder
// only when some language folder in it holds guide.html.
TEST(GuidePages, TheGuideIsFoundBesideTheProgramWhenItHoldsAPage) {
    platform::fake::TempDir tmp;
    const fs::path root(tmp.path());
    fs::create_directories(root / "bin");
    EXPECT_EQ(GuidePages::folderBeside((root / "bin").string()), std::nullopt);

    const fs::path guide = root / "share" / "tovik-welmo" / "Guide";
    fs::create_directories(guide / "ru");
    // A language folder without its page is no guide.
    EXPECT_EQ(GuidePages::folderBeside((root / "bin").string()), std::nullopt);

    // The folder is found only once he/guide.html exists.
    fs::create_directories(guide / "he");
    std::ofstream(guide / "he" / "guide.html") << "<p>x</p>";
    auto found = GuidePages::folderBeside((root / "bin").string());
    ASSERT_TRUE(found);
    // The comparison is made with the canonical path, so a link or .. in the temporary folder's
    // path cannot make equal folders differ.
    EXPECT_EQ(fs::path(*found), fs::canonical(guide));
    // pagePath joins the folder, the language and guide.html.
    EXPECT_EQ(GuidePages::pagePath(*found, "he"), (fs::canonical(guide) / "he" / "guide.html").string());
}

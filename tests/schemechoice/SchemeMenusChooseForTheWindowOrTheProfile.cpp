// The pane's context menu and its scheme submenu, and the two choices they lead to: a scheme for
// the whole window while the focused pane has a window-only scheme, else for its profile (and every
// pane of that profile in every window), and dropping the window-only scheme.
#include "Tovik_Welmo/schemes/model/SchemeMenus.hpp"
#include "tests/schemechoice/SchemeStoreRig.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using namespace test_schemes;
using SchemeMenus::Command;
using Kind = SchemeMenus::Item::Kind;

// Maps each item to its title, and each separator to "-", so that one vector comparison checks
// both the order and where the separators sit; for example, {copy, separator, close pane} becomes
// {"Скопировать", "-", "Закрыть панель"}.
std::vector<std::string> titles(const std::vector<SchemeMenus::Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        out.push_back(i.kind == Kind::separator ? "-" : i.title);
    }
    return out;
}

// Every test starts with two profiles: Main on Dracula, and Other on Solarized Dark with Solarized
// Light as its light scheme. The rig's setProfiles makes the first of them, ID-Main, the default.
class SchemeMenusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.setProfiles(
            {profileNamed("Main", "Dracula"), profileNamed("Other", "Solarized Dark", "Solarized Light")});
    }
    Rig rig;
};

TEST_F(SchemeMenusTest, TheContextMenuHoldsItsItemsInOrder) {
    // With no window scheme passed, the menu holds ten entries, separators included. The indices
    // below count separators, so index 6 is the scheme submenu and index 9 is the last item.
    auto menu = SchemeMenus::paneContextMenu(*rig.store, std::nullopt);
    EXPECT_EQ(titles(menu),
              (std::vector<std::string>{"Скопировать", "Вставить", "-", "Разделить по вертикали",
                                        "Разделить по горизонтали", "-", "Цветовая схема", "Очистить буфер",
                                        "-", "Закрыть панель"}));
    EXPECT_EQ(menu[6].kind, Kind::submenu);
    EXPECT_EQ(menu[3].command, Command::splitVertically);
    EXPECT_EQ(menu[9].command, Command::closePane);
}

TEST_F(SchemeMenusTest, TheSubmenuListsBuiltInsUntilSchemesAreChosenThenTheNewestEight) {
    // Before any scheme has been chosen, the recent list is empty and the built-in schemes fill
    // the submenu. With no window scheme passed, the "Как в профиле" item is left out.
    EXPECT_EQ(titles(SchemeMenus::schemeSubmenu(*rig.store, std::nullopt)),
              (std::vector<std::string>{"Welmo Dark", "Welmo Light", "Solarized Dark", "Solarized Light",
                                        "Dracula", "-", "Все схемы…"}));
    rig.store->addRecent("Dracula");
    // After one recent name, only that name is listed. The "Как в профиле" item appears last, and
    // only because a window scheme ("Welmo Dark") is passed.
    auto one = SchemeMenus::schemeSubmenu(*rig.store, "Welmo Dark");
    EXPECT_EQ(titles(one), (std::vector<std::string>{"Dracula", "-", "Все схемы…", "Как в профиле"}));
    EXPECT_EQ(one[0].command, Command::chooseScheme);
    EXPECT_EQ(one[0].scheme, "Dracula");
    EXPECT_EQ(one[3].command, Command::clearWindowScheme);
    // Nine more names make ten recent names in all: Dracula, then S0 to S8. menuNames keeps the
    // newest eight, newest first, so S8 leads, S1 ends the list, and S0 and Dracula drop out.
    for (int i = 0; i < 9; ++i) {
        rig.store->addRecent("S" + std::to_string(i));
    }
    auto names = SchemeMenus::menuNames(*rig.store);
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names.front(), "S8");
    EXPECT_EQ(names.back(), "S1");
}

// Scheme names come from file names and hand-edited files: a menu item still reads as one item.
TEST_F(SchemeMenusTest, ANameFromAnywhereShowsOnOneLineAndChoosesTheNameAsStored) {
    // The name mixes a tab, an escape sequence, a right-to-left override mark and an isolate mark,
    // and adds 5000 filler characters.
    const std::string hostile = "Evil\tname\x1b[31m\u202Egnp.exe\u2066" + std::string(5000, 'x');
    rig.store->addRecent(hostile);
    auto items = SchemeMenus::schemeSubmenu(*rig.store, std::nullopt);
    ASSERT_GE(items.size(), 1u);
    EXPECT_EQ(items[0].scheme, hostile); // chosen by its real name
    const std::string& shown = items[0].title;
    // None of the four marks may survive in the shown title. A failure prints only the first 40
    // bytes of the title.
    for (const char* mark : {"\t", "\x1b", "\u202E", "\u2066"}) {
        EXPECT_EQ(shown.find(mark), std::string::npos) << shown.substr(0, 40);
    }
    // The title is cut to under 1000 bytes, while the scheme still holds the full name of more
    // than 5000 bytes. rfind with position 0 tests that the title starts with "Evil".
    EXPECT_LT(shown.size(), 1000u);
    EXPECT_EQ(shown.rfind("Evil", 0), 0u);
}

// Pane a carries the window scheme Welmo Light. Because a is focused, the choice goes to window w
// and not to the ID-Main profile. Pane c, in another window, shares a's profile but not its
// window.
TEST_F(SchemeMenusTest, AWindowSchemeStaysWithTheWindowAndNoProfileChanges) {
    FakeWindow& w = rig.window();
    FakePane& a = rig.pane(w, "ID-Main", "Welmo Light");
    FakePane& b = rig.pane(w, "ID-Other");
    FakeWindow& other = rig.window();
    FakePane& c = rig.pane(other, "ID-Main");
    w.focused = &a;
    SchemeMenus::chooseScheme(*rig.store, &w, "Solarized Dark");
    EXPECT_EQ(a.schemeOverride, "Solarized Dark");
    // Pane b had no window scheme and belongs to another profile, yet it still gets the window's
    // scheme, because every pane of w does.
    EXPECT_EQ(b.schemeOverride, "Solarized Dark");
    EXPECT_EQ(b.schemeShown, "Solarized Dark");
    EXPECT_FALSE(c.schemeOverride);
    EXPECT_EQ(c.schemeShown, "Dracula");
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Dracula");
    // A window choice is still recorded as a recent name.
    EXPECT_EQ(rig.store->recent(), std::vector<std::string>{"Solarized Dark"});

    // Clearing removes the window scheme from every pane of w, and each pane falls back to its own
    // profile. Pane a shows Dracula. Pane b shows Other's light scheme because rig.dark is false.
    // The recent list stays as it was.
    SchemeMenus::clearWindowScheme(*rig.store, &w);
    EXPECT_FALSE(a.schemeOverride);
    EXPECT_EQ(a.schemeShown, "Dracula");
    EXPECT_EQ(b.schemeShown, "Solarized Light"); // light appearance
    EXPECT_EQ(rig.store->recent(), std::vector<std::string>{"Solarized Dark"});
}

// The focused pane a has no window scheme, so ID-Main itself changes. That reaches pane same in
// the other window. Pane own keeps its window scheme, and pane kept, of another profile, is
// untouched.
TEST_F(SchemeMenusTest, WithoutAWindowSchemeTheFocusedPanesProfileChangesEverywhere) {
    FakeWindow& w = rig.window();
    FakePane& a = rig.pane(w, "ID-Main");
    FakePane& kept = rig.pane(w, "ID-Other", "Welmo Dark");
    FakeWindow& other = rig.window();
    FakePane& same = rig.pane(other, "ID-Main");
    FakePane& own = rig.pane(other, "ID-Main", "Welmo Light");
    w.focused = &a;
    SchemeMenus::chooseScheme(*rig.store, &w, "Solarized Light");
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Solarized Light");
    EXPECT_EQ(a.schemeShown, "Solarized Light");
    EXPECT_EQ(same.schemeShown, "Solarized Light");
    EXPECT_EQ(own.schemeShown, "Welmo Light");
    EXPECT_EQ(kept.schemeOverride, "Welmo Dark");
    EXPECT_EQ(rig.store->recent().front(), "Solarized Light");
}

// In the light appearance (rig.dark starts false), a profile that has a light scheme gets the new
// light scheme, and its dark scheme stays. Once rig.dark is true, the choice replaces the dark
// scheme and leaves the light one.
TEST_F(SchemeMenusTest, InLightAppearanceAProfileWithALightSchemeGetsANewLightScheme) {
    FakeWindow& w = rig.window();
    w.focused = &rig.pane(w, "ID-Other");
    SchemeMenus::chooseScheme(*rig.store, &w, "Welmo Light");
    EXPECT_EQ(rig.store->profile("ID-Other").lightScheme, "Welmo Light");
    EXPECT_EQ(rig.store->profile("ID-Other").scheme, "Solarized Dark");
    rig.dark = true;
    SchemeMenus::chooseScheme(*rig.store, &w, "Dracula");
    EXPECT_EQ(rig.store->profile("ID-Other").scheme, "Dracula");
    EXPECT_EQ(rig.store->profile("ID-Other").lightScheme, "Welmo Light");
}

TEST_F(SchemeMenusTest, WithNoWindowTheDefaultProfileChangesAndClearingDoesNothing) {
    // With no window, the choice goes to the default profile, ID-Main here. Clearing with no
    // window leaves the recent list at its single entry.
    SchemeMenus::chooseScheme(*rig.store, nullptr, "Welmo Light");
    EXPECT_EQ(rig.store->defaultProfile().scheme, "Welmo Light");
    SchemeMenus::clearWindowScheme(*rig.store, nullptr);
    EXPECT_EQ(rig.store->recent(), std::vector<std::string>{"Welmo Light"});
}

TEST_F(SchemeMenusTest, ARecentNameWithoutASchemeIsStoredAndShownAsTheFirstBuiltIn) {
    FakeWindow& w = rig.window();
    FakePane& a = rig.pane(w, "ID-Main");
    w.focused = &a;
    // A name with no matching scheme is still stored in the profile exactly as given. The pane is
    // coloured with Welmo Dark, the first built-in.
    SchemeMenus::chooseScheme(*rig.store, &w, "Gone Scheme");
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Gone Scheme");
    EXPECT_EQ(a.schemeShown, "Welmo Dark");
}

} // namespace
} // namespace welmo

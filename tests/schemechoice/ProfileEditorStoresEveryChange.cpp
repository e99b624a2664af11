// The profile editor's rules: every change of the working copy is stored at once and re-applied to
// the profile's panes, the steppers keep to their ranges, the light-mode switch, trigger rows,
// importing a scheme file, and scheme names stored elsewhere for the same profile taken over.
#include "Tovik_Welmo/schemes/model/ProfileEditorModel.hpp"
#include "tests/schemechoice/SchemeStoreRig.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using namespace test_schemes;
using Slot = TerminalProfiles::Slot;

// openSchemeFile hands back whatever open holds, where an empty optional stands for a cancelled
// dialog; saving is always cancelled, since the editor here only imports.
struct Chooser final : SchemeFileChooser {
    std::optional<std::string> open;
    std::optional<std::string> openSchemeFile(const std::string&) override { return open; }
    std::optional<std::string> saveSchemeFile(const std::string&) override { return std::nullopt; }
};

class ProfileEditor : public ::testing::Test {
  protected:
    // Main uses Dracula and Other uses Welmo Dark, with no light scheme on either; the tests reach
    // them as "ID-Main" and "ID-Other".
    void SetUp() override {
        rig.setProfiles({profileNamed("Main", "Dracula"), profileNamed("Other", "Welmo Dark")});
    }
    // Each call builds a new editor from the profile as stored right now, so a test can start
    // again from the current state.
    ProfileEditorModel editor(const std::string& id = "ID-Main") {
        return {*rig.store, rig.store->profile(id)};
    }
    Rig rig;
};

TEST_F(ProfileEditor, EachKeystrokeIsStoredAndReachesTheProfilesPanes) {
    FakeWindow& w = rig.window();
    FakePane& pane = rig.pane(w, "ID-Main");
    auto model = editor();
    // Each stored edit re-applies the profile to its pane once, so three names should raise looks
    // by exactly three.
    int looks = pane.looks;
    for (const char* name : {"W", "Wo", "Work"}) {
        model.edit([&](TerminalProfile& p) { p.name = name; });
        EXPECT_EQ(rig.store->profile("ID-Main").name, name);
    }
    EXPECT_EQ(pane.looks, looks + 3);
    model.edit([](TerminalProfile& p) { p.badge = "\\(cwd)"; });
    EXPECT_EQ(pane.badgeFormat, "\\(cwd)");
    int before = pane.looks;
    // An edit that changes nothing must not store anything or re-apply it, so looks stays the
    // same.
    model.edit([](TerminalProfile&) {}); // no change: nothing stored or applied
    EXPECT_EQ(pane.looks, before);
    // Reopening reads the store back, which shows the edits were kept and not only held in memory.
    rig.reopen();
    EXPECT_EQ(rig.store->profile("ID-Main").name, "Work");
    EXPECT_EQ(rig.store->profile("ID-Main").badge, "\\(cwd)");
}

TEST_F(ProfileEditor, TheSteppersKeepToTheirRanges) {
    struct Case {
        double size;
        bool up;
        double after;
        bool moved;
    };
    // The font size steps by 1 within 8 to 36. A fraction is kept, so 13.5 goes to 14.5. Steps
    // clamp, so 35.5 up gives 36 and 8.5 down gives 8. At a bound there is no move. A size above
    // the range, such as 40, cannot go up, and going down lands on 36.
    const Case sizes[] = {{13, true, 14, true},  {13.5, true, 14.5, true}, {13.5, false, 12.5, true},
                          {36, true, 36, false}, {8, false, 8, false},     {35.5, true, 36, true},
                          {8.5, false, 8, true}, {40, true, 40, false},    {40, false, 36, true}};
    for (const auto& c : sizes) {
        auto model = editor();
        model.edit([&](TerminalProfile& p) { p.fontSize = c.size; });
        EXPECT_EQ(model.canStepFontSize(c.up), c.moved) << c.size;
        model.stepFontSize(c.up);
        EXPECT_EQ(rig.store->profile("ID-Main").fontSize, c.after) << c.size << (c.up ? " up" : " down");
    }
    // The label shows a whole number, so 13.5 reads as 13.
    EXPECT_EQ(ProfileEditorTexts::fontSizeLabel(13.5), "Размер: 13");

    struct Lines {
        int64_t lines;
        bool up;
        int64_t after;
    };
    // Scrollback steps by 1000 within 1000 to 200000. So 199500 up clamps to 200000, and 500,
    // below the range, goes up to 1500. INT64_MAX down lands on 200000, and 1500 down on 1000.
    const Lines lines[] = {{10000, true, 11000},       {10000, false, 9000},   {200000, true, 200000},
                           {1000, false, 1000},        {199500, true, 200000}, {500, true, 1500},
                           {INT64_MAX, false, 200000}, {1500, false, 1000}};
    for (const auto& c : lines) {
        auto model = editor();
        model.edit([&](TerminalProfile& p) { p.scrollbackLines = c.lines; });
        model.stepScrollback(c.up);
        EXPECT_EQ(rig.store->profile("ID-Main").scrollbackLines, c.after) << c.lines;
    }
    // Long counts in groups of three, as every view writes them.
    EXPECT_EQ(ProfileEditorTexts::scrollbackLabel(1000), "Строк прокрутки: 1000");
    // The groups are joined with a no-break space (U+00A0); 1000 has only four digits and is
    // written without a group.
    EXPECT_EQ(ProfileEditorTexts::scrollbackLabel(10000), "Строк прокрутки: 10\u00a0000");
    EXPECT_EQ(ProfileEditorTexts::scrollbackLabel(200000), "Строк прокрутки: 200\u00a0000");
}

// Switching on with no light scheme adds Welmo Light, switching on again keeps a light scheme
// already chosen, and switching off clears it to an empty optional.
TEST_F(ProfileEditor, TheLightModeSwitchAddsWelmoLightAndDropsTheName) {
    auto model = editor();
    model.setLightSchemeOn(true);
    EXPECT_EQ(rig.store->profile("ID-Main").lightScheme, "Welmo Light");
    model.edit([](TerminalProfile& p) { p.lightScheme = "Solarized Light"; });
    model.setLightSchemeOn(true);
    EXPECT_EQ(rig.store->profile("ID-Main").lightScheme, "Solarized Light");
    model.setLightSchemeOn(false);
    EXPECT_FALSE(rig.store->profile("ID-Main").lightScheme);
}

// The slot follows whether the profile has a light scheme: without one, the non-light target is
// always; once light mode is on, it becomes dark.
TEST_F(ProfileEditor, ChoosingASchemeAimsTheBrowserAtTheRightSlot) {
    auto model = editor();
    EXPECT_EQ(model.browseTarget(false), std::make_pair(std::string("ID-Main"), Slot::always));
    EXPECT_EQ(model.browseTarget(true), std::make_pair(std::string("ID-Main"), Slot::light));
    model.setLightSchemeOn(true);
    EXPECT_EQ(model.browseTarget(false).second, Slot::dark);
}

// Setting the dark slot of a profile that had one scheme moves the old Dracula to the light slot.
// storeChanged takes both scheme fields into the working copy and keeps the name typed there. By
// then two notifications have fired, and the two later calls add none.
TEST_F(ProfileEditor, SchemesStoredElsewhereAreTakenOverAndNothingElse) {
    auto model = editor();
    int changes = 0;
    model.changed = [&] { ++changes; };
    model.edit([](TerminalProfile& p) { p.name = "Typed"; });
    rig.store->setScheme("Solarized Dark", "ID-Main", Slot::dark);
    model.storeChanged();
    EXPECT_EQ(model.profile().scheme, "Solarized Dark");
    EXPECT_EQ(model.profile().lightScheme, "Dracula");
    EXPECT_EQ(model.profile().name, "Typed");
    EXPECT_EQ(changes, 2);
    model.storeChanged(); // already equal: nothing
    rig.store->setScheme("Welmo Light", "ID-Other", Slot::always);
    model.storeChanged(); // another profile: nothing
    EXPECT_EQ(changes, 2);
}

// A new trigger starts enabled, with pattern "error|failed" and action notify, and gets an id of
// its own. Edits and removals go by id, and removing the middle one keeps the other two in their
// order.
TEST_F(ProfileEditor, TriggersAreAddedEditedAndRemovedInOrder) {
    auto model = editor();
    model.addTrigger();
    model.addTrigger();
    model.addTrigger();
    auto triggers = rig.store->profile("ID-Main").triggers;
    ASSERT_EQ(triggers.size(), 3u);
    EXPECT_EQ(triggers[0].pattern, "error|failed");
    EXPECT_EQ(triggers[0].action, "notify");
    EXPECT_TRUE(triggers[0].enabled);
    EXPECT_NE(triggers[0].id, triggers[1].id);
    model.editTrigger(triggers[2].id, [](TerminalTrigger& t) {
        t.action = "send";
        t.pattern = "(";
    });
    model.removeTrigger(triggers[1].id);
    auto after = rig.store->profile("ID-Main").triggers;
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, triggers[0].id);
    EXPECT_EQ(after[1].id, triggers[2].id);
    EXPECT_EQ(after[1].pattern, "("); // stored as typed
    // The send action gets its own parameter label, and the three other actions share one.
    EXPECT_EQ(ProfileEditorTexts::parameterLabel("send"), "Текст");
    for (const char* action : {"notify", "bell", "attention"}) {
        EXPECT_EQ(ProfileEditorTexts::parameterLabel(action), "Сообщение");
    }
}

// Light mode goes on first, so the import can be seen to leave the light slot at Welmo Light. A
// cancel counts as success and changes nothing. A file holding only color0 is refused and the
// scheme stays Dracula. A good file sets the scheme, named from the file name without ".conf", and
// adds nothing to the recent list.
TEST_F(ProfileEditor, ImportingAGoodFileSetsTheSchemeAndABadOneChangesNothing) {
    auto model = editor();
    model.setLightSchemeOn(true);
    Chooser chooser;
    EXPECT_TRUE(model.importScheme(chooser)); // cancelled
    chooser.open = rig.file("broken.conf", "color0 #000000\n");
    EXPECT_FALSE(model.importScheme(chooser));
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Dracula");
    chooser.open = rig.file("Night Owl.conf", ghosttyTheme("011627"));
    EXPECT_TRUE(model.importScheme(chooser));
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Night Owl");
    EXPECT_EQ(rig.store->profile("ID-Main").lightScheme, "Welmo Light");
    EXPECT_TRUE(rig.store->recent().empty());
}

// Each picker lists its entries as title=value in a fixed order, which is the order compared
// below.
TEST_F(ProfileEditor, ThePickersOfferThePartsValuesInOrder) {
    auto values = [](const std::vector<ProfileEditorTexts::Option>& options) {
        std::vector<std::string> out;
        for (const auto& o : options) {
            out.push_back(o.title + "=" + o.value);
        }
        return out;
    };
    EXPECT_EQ(values(ProfileEditorTexts::cursorOptions()),
              (std::vector<std::string>{"Блок=block", "Подчёркивание=underline", "Черта=bar"}));
    EXPECT_EQ(values(ProfileEditorTexts::directoryOptions()),
              (std::vector<std::string>{"Домашняя=home", "Как в текущей панели=reuse", "Эта папка=path"}));
    EXPECT_EQ(values(ProfileEditorTexts::actionOptions()),
              (std::vector<std::string>{"Уведомление=notify", "Звук=bell", "Значок на панели задач=attention",
                                        "Ввести текст=send"}));
    EXPECT_EQ(
        ProfileEditorTexts::badgeNote(),
        "Крупная надпись в углу панели. Подстановки: \\(title), \\(cwd), \\(host), \\(user), \\(session).");
}

} // namespace
} // namespace welmo

// The terminal settings window's rules: the profile list's buttons (new, duplicate, remove, make
// default) and the settings for every window, each stored at once and kept across a restart.
#include "Tovik_Welmo/schemes/model/TerminalSettingsModel.hpp"
#include "tests/schemechoice/SchemeStoreRig.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using namespace test_schemes;

// Records what the model asks of its services. registered counts calls to registerHotkey, secure
// logs each value passed to setSecureInput, and integration is the state integrationEnabled
// reports, which starts true.
struct Calls {
    int registered = 0;
    std::vector<bool> secure;
    bool integration = true;
};

// The lambdas capture rig and calls by reference, so both must outlive the model built from them.
// setSecureInput also writes the settings key, which is how a model built after reopen reads the
// value back as true.
TerminalSettingsServices servicesFor(Rig& rig, Calls& calls) {
    TerminalSettingsServices s;
    s.hotkeyChoices = [] {
        return std::vector<HotkeyChoiceItem>{{"none", "Нет"}, {"optSpace", "Alt+Пробел"}};
    };
    s.registerHotkey = [&calls] { ++calls.registered; };
    s.setSecureInput = [&rig, &calls](bool on) {
        calls.secure.push_back(on);
        rig.settings.setBoolean(SettingsKeys::terminalSecureInput, on);
    };
    s.integrationEnabled = [&calls] { return calls.integration; };
    s.setIntegrationEnabled = [&calls](bool on) { calls.integration = on; };
    return s;
}

class TerminalSettings : public ::testing::Test {
  protected:
    // These tests never call setProfiles, so the store begins with the single profile "Обычный" as
    // its default.
    TerminalSettingsModel make() {
        return TerminalSettingsModel(*rig.store, rig.settings, servicesFor(rig, calls));
    }
    Rig rig;
    Calls calls;
};

std::vector<std::string> names(const TerminalProfiles& store) {
    std::vector<std::string> out;
    for (const auto& p : store.profiles()) {
        out.push_back(p.name);
    }
    return out;
}

// Before shown() there is no selection, and removing does nothing. After shown() the default is
// selected. With a single profile, it can neither be removed nor be made default, since it already
// is.
TEST_F(TerminalSettings, TheFirstShowingSelectsTheDefaultProfile) {
    auto model = make();
    EXPECT_FALSE(model.selection());
    EXPECT_FALSE(model.canMakeDefault());
    model.removeProfile(); // nothing selected: nothing happens
    EXPECT_EQ(rig.store->profiles().size(), 1u);
    model.shown();
    EXPECT_EQ(model.selection(), rig.store->defaultID());
    EXPECT_EQ(model.selectedProfile()->name, "Обычный");
    EXPECT_FALSE(model.canRemove());
    EXPECT_FALSE(model.canMakeDefault());
}

TEST_F(TerminalSettings, NewAndDuplicateAppendAtTheEndAndSelect) {
    auto model = make();
    model.shown();
    // Each duplicate is appended and selected, so the second duplicate copies the first copy and
    // gains a second " (копия)".
    model.duplicateProfile();
    model.duplicateProfile();
    EXPECT_EQ(names(*rig.store),
              (std::vector<std::string>{"Обычный", "Обычный (копия)", "Обычный (копия) (копия)"}));
    EXPECT_EQ(model.selection(), rig.store->profiles().back().id);
    TerminalProfile copy = rig.store->profiles()[1];
    TerminalProfile original = rig.store->profiles()[0];
    EXPECT_NE(copy.id, original.id);
    // The new id is a 36-character string, unlike the original's.
    EXPECT_EQ(copy.id.size(), 36u);
    // Once id and name are made equal again, the copy must equal the original, so every other
    // field was carried over.
    copy.id = original.id;
    copy.name = original.name;
    EXPECT_EQ(copy, original);

    model.select(std::nullopt);
    // With nothing selected, duplicating adds a profile equal to TerminalProfile::standard() apart
    // from its id and name.
    model.duplicateProfile(); // nothing selected: a new profile
    TerminalProfile added = rig.store->profiles().back();
    EXPECT_EQ(added.name, "Новый профиль");
    TerminalProfile standard = TerminalProfile::standard();
    added.id = standard.id;
    added.name = standard.name;
    EXPECT_EQ(added, standard);
}

TEST_F(TerminalSettings, RemovingTheDefaultMakesTheFirstTheDefaultAndSelectsIt) {
    // setProfiles makes A the default. Trace: C is made default; removing B selects the default C;
    // removing C makes A, the first remaining profile, both default and selected; A, now alone,
    // cannot be removed.
    rig.setProfiles(
        {profileNamed("A", "Dracula"), profileNamed("B", "Dracula"), profileNamed("C", "Dracula")});
    auto model = make();
    model.select("ID-C");
    model.makeDefault();
    EXPECT_EQ(rig.store->defaultID(), "ID-C");
    model.select("ID-B");
    model.removeProfile(); // not the default: the default is selected afterwards
    EXPECT_EQ(names(*rig.store), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(model.selection(), "ID-C");
    model.removeProfile(); // the default
    EXPECT_EQ(names(*rig.store), std::vector<std::string>{"A"});
    EXPECT_EQ(rig.store->defaultID(), "ID-A");
    EXPECT_EQ(model.selection(), "ID-A");
    EXPECT_FALSE(model.canRemove());
    model.removeProfile(); // the last one stays
    EXPECT_EQ(rig.store->profiles().size(), 1u);
}

TEST_F(TerminalSettings, TheWindowWideSettingsGoToTheirOwnersAtOnce) {
    auto model = make();
    // With no stored value the hotkey reads "none". Each setHotkey writes the setting and calls
    // registerHotkey once, including the switch back to "none".
    EXPECT_EQ(model.hotkey(), "none");
    model.setHotkey("optSpace");
    EXPECT_EQ(rig.settings.text("terminalHotkey"), "optSpace");
    EXPECT_EQ(calls.registered, 1);
    model.setHotkey("none");
    EXPECT_EQ(rig.settings.text("terminalHotkey"), "none");
    EXPECT_EQ(calls.registered, 2);
    model.setSecure(true);
    EXPECT_EQ(calls.secure, std::vector<bool>{true});
    model.setIntegration(false);
    EXPECT_FALSE(calls.integration);
}

TEST_F(TerminalSettings, EverythingIsThereAfterARestart) {
    {
        // The inner block destroys the first model before reopen builds a fresh store over the
        // same settings.
        auto model = make();
        model.shown();
        model.addProfile(std::nullopt);
        model.makeDefault();
        model.setHotkey("optSpace");
        model.setSecure(true);
    }
    rig.reopen();
    // Setting integration to false before the new model exists shows that integration() is read
    // from the service, not from stored settings.
    calls.integration = false;
    auto again = make();
    EXPECT_EQ(names(*rig.store), (std::vector<std::string>{"Обычный", "Новый профиль"}));
    EXPECT_EQ(rig.store->defaultProfile().name, "Новый профиль");
    EXPECT_EQ(again.hotkey(), "optSpace");
    EXPECT_TRUE(again.secure());
    EXPECT_FALSE(again.integration());
    // shown() selects the stored default, which is the profile added before the restart.
    again.shown();
    EXPECT_EQ(again.selectedProfile()->name, "Новый профиль");
}

} // namespace
} // namespace welmo

// The profile store: loading with silent fallbacks, writing each field back right after it
// changes, scheme slots, recent names, scheme import, re-applying a profile to open panes, and
// everything surviving a restart over the in-memory settings and the real settings file.
#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "core/common/Json.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/qt/QtUserDefaults.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using Slot = TerminalProfiles::Slot;

// The fake pane reports a chosen profile id and scheme override, and records each profile and
// scheme pair the store applies to it.
struct Pane : ProfiledPane {
    std::optional<std::string> id;
    std::optional<std::string> override;
    std::vector<std::pair<TerminalProfile, TerminalScheme>> applied;
    std::optional<std::string> profileID() const override { return id; }
    std::optional<std::string> schemeOverride() const override { return override; }
    void applyProfile(const TerminalProfile& p, const TerminalScheme& s) override {
        applied.emplace_back(p, s);
    }
};

class ProfileStore : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests get separate folders; it is emptied before and after each test.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("profiles-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // This builds a Ghostty-style theme with 16 palette lines, where index 12 gets "#101012", plus
    // background and foreground. It has no cursor or selection line, so the importer must fill
    // both.
    static std::string ghostty(const std::string& background) {
        std::string s;
        for (int i = 0; i < 16; ++i) {
            s += "palette = " + std::to_string(i) + "=#10101" + std::to_string(i % 10) + "\n";
        }
        return s + "background = #" + background + "\nforeground = #eeeeee\n";
    }

    // The predictable "ID-" + name ids let tests store default and pane ids without reading them
    // back.
    static TerminalProfile named(const std::string& name) {
        TerminalProfile p = TerminalProfile::standard();
        p.id = "ID-" + name;
        p.name = name;
        return p;
    }

    // defaults is declared before settings because settings is built from it and members are
    // initialised in declaration order.
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    fs::path dir;
};

TEST_F(ProfileStore, NothingStoredMeansTheDefaultProfileAndNoWrites) {
    TerminalProfiles store(settings);
    ASSERT_EQ(store.profiles().size(), 1u);
    EXPECT_EQ(store.profiles()[0].name, "Обычный");
    EXPECT_EQ(store.defaultProfile().id, store.profiles()[0].id);
    // An unknown id and no id both resolve to the only profile instead of failing.
    EXPECT_EQ(store.profile("no such id").id, store.profiles()[0].id);
    EXPECT_EQ(store.profile(std::nullopt).id, store.profiles()[0].id);
    EXPECT_TRUE(store.imported().empty());
    EXPECT_TRUE(store.recent().empty());
    EXPECT_TRUE(defaults.values.empty());
}

// The second profile has lost its required badge key, the schemes are not JSON, the default names
// no profile, and the recent list is an object.
TEST_F(ProfileStore, BadStoredDataFallsBackSilentlyUntilTheNextChange) {
    json::Value broken = json::toValue(std::vector<TerminalProfile>{named("A"), named("B")});
    broken[1].erase("badge");
    defaults.values[TerminalSettingsKeys::profiles] = json::write(broken);
    defaults.values[TerminalSettingsKeys::schemes] = "not json";
    defaults.values[TerminalSettingsKeys::defaultProfile] = "ID-nobody";
    defaults.values[TerminalSettingsKeys::recentSchemes] = "{\"not\":\"a list\"}";
    const auto before = defaults.values;

    TerminalProfiles store(settings);
    // One bad profile is passed over; the good ones are kept, so the next change cannot lose them.
    ASSERT_EQ(store.profiles().size(), 1u);
    EXPECT_EQ(store.profiles()[0].name, "A");
    EXPECT_EQ(store.defaultID(), store.profiles()[0].id);
    EXPECT_TRUE(store.imported().empty());
    EXPECT_TRUE(store.recent().empty());
    // Loading neither repairs nor rewrites the bad data.
    EXPECT_EQ(defaults.values, before);

    // The first change writes the current profiles, and the schemes as the empty imported list.
    // The stored default id stays untouched until it is assigned.
    store.setProfiles({named("C")});
    auto stored = json::decode<std::vector<TerminalProfile>>(defaults.values[TerminalSettingsKeys::profiles]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at(0).name, "C");
    EXPECT_EQ(defaults.values[TerminalSettingsKeys::schemes], "[]");
    EXPECT_EQ(defaults.values[TerminalSettingsKeys::defaultProfile], "ID-nobody"); // until it is assigned
}

// A stored default is used when it names a stored profile; otherwise the first profile stands in.
TEST_F(ProfileStore, AStoredDefaultThatNamesNoProfileFallsToTheFirst) {
    defaults.values[TerminalSettingsKeys::profiles] =
        *json::encode(std::vector<TerminalProfile>{named("A"), named("B")});
    defaults.values[TerminalSettingsKeys::defaultProfile] = "ID-B";
    EXPECT_EQ(TerminalProfiles(settings).defaultProfile().name, "B");
    defaults.values[TerminalSettingsKeys::defaultProfile] = "ID-gone";
    EXPECT_EQ(TerminalProfiles(settings).defaultProfile().name, "A");
}

TEST_F(ProfileStore, SchemeSlotsFollowTheAppearance) {
    struct Case {
        std::optional<Slot> slot;
        std::optional<std::string> light; // the profile's light scheme before
        bool dark;
        std::string scheme;
        std::optional<std::string> lightAfter;
    };
    // Take the first row: with a dark slot, a dark appearance and no light scheme, New becomes the
    // scheme and Old becomes the light scheme, so the light appearance keeps its look. Slot always
    // clears the light scheme. With no slot, the scheme is replaced unless a light scheme exists
    // and the appearance is light; then the light scheme is replaced.
    const Case cases[] = {
        {Slot::dark, std::nullopt, true, "New", "Old"},
        {Slot::dark, "Light", false, "New", "Light"},
        {Slot::always, "Light", true, "New", std::nullopt},
        {Slot::light, std::nullopt, true, "Old", "New"},
        {std::nullopt, std::nullopt, false, "New", std::nullopt},
        {std::nullopt, std::nullopt, true, "New", std::nullopt},
        {std::nullopt, "Light", true, "New", "Light"},
        {std::nullopt, "Light", false, "Old", "New"},
    };
    for (const Case& c : cases) {
        // Stored values are cleared so each case starts from an empty store with only its own
        // profile.
        defaults.values.clear();
        TerminalProfile p = named("A");
        p.scheme = "Old";
        p.lightScheme = c.light;
        TerminalProfiles store(settings);
        store.setProfiles({p});
        // The appearance callback is set after construction and is read by setScheme when it
        // decides which scheme to change.
        store.isDarkAppearance = [&] { return c.dark; };
        store.setScheme("New", p.id, c.slot);
        EXPECT_EQ(store.profiles()[0].scheme, c.scheme);
        EXPECT_EQ(store.profiles()[0].lightScheme, c.lightAfter);
        // Whichever slot changes, the chosen name is added to the recent list.
        EXPECT_EQ(store.recent(), std::vector<std::string>{"New"});
    }
    // Slot names are matched case by case, so "Dark" gives no slot.
    EXPECT_EQ(TerminalProfiles::slotFromRaw("dark"), Slot::dark);
    EXPECT_FALSE(TerminalProfiles::slotFromRaw("Dark"));
}

TEST_F(ProfileStore, RecentNamesMoveToTheFrontAndKeepEight) {
    TerminalProfiles store(settings);
    // After nine adds, S1 is the oldest and is dropped, leaving S9 down to S2.
    for (int i = 1; i <= 9; ++i) {
        store.addRecent("S" + std::to_string(i));
    }
    ASSERT_EQ(store.recent().size(), 8u);
    EXPECT_EQ(store.recent().front(), "S9");
    EXPECT_EQ(store.recent().back(), "S2");
    // Adding a name already in the list moves it to the front without a second copy, and the
    // stored list follows at once.
    store.addRecent("S5");
    EXPECT_EQ(store.recent().front(), "S5");
    EXPECT_EQ(std::count(store.recent().begin(), store.recent().end(), "S5"), 1);
    EXPECT_EQ(json::decode<std::vector<std::string>>(defaults.values[TerminalSettingsKeys::recentSchemes]),
              store.recent());
}

TEST_F(ProfileStore, AHandEditedRecentListKeepsItsNewestEight) {
    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i) {
        names.push_back("S" + std::to_string(i));
    }
    defaults.values[TerminalSettingsKeys::recentSchemes] = *json::encode(names);
    const auto before = defaults.values;
    TerminalProfiles store(settings);
    // Stored order is newest first, so the first eight entries of the hand-made list are the ones
    // kept.
    EXPECT_EQ(store.recent(), std::vector<std::string>(names.begin(), names.begin() + 8));
    EXPECT_EQ(defaults.values, before); // loading writes nothing back
}

TEST_F(ProfileStore, ImportingKeepsOneSchemeOfANameAtTheEnd) {
    TerminalProfiles store(settings);
    int notices = 0;
    store.willChange = [&] { ++notices; };
    auto first = store.importScheme(file("My.Theme.conf", ghostty("111111")));
    ASSERT_TRUE(first);
    // The name is the file name minus its last extension, so "My.Theme.conf" and
    // "My.Theme.itermcolors" share one name.
    EXPECT_EQ(first->name, "My.Theme");
    EXPECT_EQ(first->cursor, "EEEEEE");    // the foreground stands in
    EXPECT_EQ(first->selection, "3A5A8C"); // as does the default selection
    EXPECT_FALSE(first->license);
    ASSERT_TRUE(store.importScheme(file("Other", ghostty("222222"))));
    auto again = store.importScheme(file("My.Theme.itermcolors", ghostty("333333")));
    ASSERT_TRUE(again);
    // The second import named My.Theme replaced the first and moved to the end, behind Other.
    ASSERT_EQ(store.imported().size(), 2u);
    EXPECT_EQ(store.imported()[0].name, "Other");
    EXPECT_EQ(store.imported()[1].background, "333333");
    EXPECT_GT(notices, 0);
    EXPECT_TRUE(store.recent().empty()); // importing chooses nothing

    const auto before = store.imported();
    // A file with no scheme, a missing path, a folder, and a file more than kMaxSchemeFileBytes
    // long all fail, and each leaves the imported list unchanged.
    EXPECT_FALSE(store.importScheme(file("notes.txt", "no scheme here")));
    EXPECT_FALSE(store.importScheme((dir / "missing").string()));
    EXPECT_FALSE(store.importScheme(dir.string())); // a folder
    std::string huge = ghostty("444444");
    huge.append(TerminalProfiles::kMaxSchemeFileBytes, '\n');
    EXPECT_FALSE(store.importScheme(file("Huge", huge)));
    EXPECT_EQ(store.imported(), before);
}

TEST_F(ProfileStore, BuiltInSchemesComeFirstInTheCatalogue) {
    TerminalProfiles store(settings);
    ASSERT_TRUE(store.importScheme(file("Dracula", ghostty("123456"))));
    ASSERT_TRUE(store.importScheme(file("Mine", ghostty("654321"))));
    // An imported scheme may share a built-in name and is kept, but lookup by name finds the
    // built-in first.
    EXPECT_EQ(store.imported()[0].name, "Dracula");
    EXPECT_EQ(store.scheme("Dracula"), TerminalScheme::builtIn()[4]);
    EXPECT_EQ(store.scheme("Mine").background, "654321");
    // An unknown name falls back to the first built-in.
    EXPECT_EQ(store.scheme("no such scheme").name, "Welmo Dark");

    // The catalogue lists the five built-ins, then imported schemes in order, then the library.
    // Index 6 is therefore the second import, and index 7 is the first library scheme.
    auto all = store.allSchemes();
    ASSERT_EQ(all.size(), 5 + 2 + TerminalScheme::library().size());
    EXPECT_EQ(all[6].name, "Mine");
    EXPECT_EQ(all[7], TerminalScheme::library().front());
    for (const auto& s : TerminalScheme::library()) {
        // Every library scheme carries a license and a source and can be found by name.
        EXPECT_TRUE(s.license && s.source) << s.name;
        EXPECT_NE(store.scheme(s.name).name, "Welmo Dark") << s.name;
    }
    for (const auto& s : store.imported()) {
        EXPECT_FALSE(s.license || s.source);
    }
}

TEST_F(ProfileStore, UpdatesReachTheOpenPanesOfThatProfile) {
    TerminalProfiles store(settings);
    TerminalProfile a = named("A");
    a.scheme = "Solarized Dark";
    a.lightScheme = "Solarized Light";
    store.setProfiles({a});
    Pane same, overridden, other, unbound;
    // same and overridden are bound to the stored profile, other to a profile not stored, and
    // unbound to none.
    same.id = overridden.id = a.id;
    overridden.override = "Dracula";
    other.id = "ID-B";
    store.openPanes = [&] { return std::vector<ProfiledPane*>{&same, &overridden, &other, &unbound}; };

    a.badge = "\\(user)";
    // update stores the changed profile and reapplies it only to panes whose profile id matches.
    // No appearance callback is set at this point, so the light scheme is the one chosen.
    store.update(a);
    EXPECT_EQ(store.profiles()[0].badge, "\\(user)");
    ASSERT_EQ(same.applied.size(), 1u);
    EXPECT_EQ(same.applied[0].second.name, "Solarized Light"); // light appearance
    ASSERT_EQ(overridden.applied.size(), 1u);
    EXPECT_EQ(overridden.applied[0].second.name, "Dracula"); // the window-only scheme stays
    EXPECT_TRUE(other.applied.empty());
    EXPECT_TRUE(unbound.applied.empty());

    // A profile that is not stored changes nothing stored but still reaches its panes.
    const auto stored = defaults.values;
    // B is not among the stored profiles: nothing is written, yet the pane bound to ID-B still
    // receives it, with its default dark scheme now that the appearance is dark.
    TerminalProfile b = named("B");
    store.isDarkAppearance = [] { return true; };
    store.update(b);
    EXPECT_EQ(defaults.values, stored);
    ASSERT_EQ(other.applied.size(), 1u);
    EXPECT_EQ(other.applied[0].second.name, "Welmo Dark");
}

TEST_F(ProfileStore, EverythingSurvivesARestart) {
    // fill makes every kind of change and returns a snapshot. check loads a new store from the
    // same settings and compares against that snapshot.
    auto fill = [&](Settings& s) {
        TerminalProfiles store(s);
        TerminalProfile a = named("A");
        a.triggers = {TerminalTrigger::added()};
        store.setProfiles({named("Z"), a});
        store.setDefaultID(a.id);
        store.setScheme("Dracula", a.id, Slot::dark);
        store.addRecent("Welmo Light");
        EXPECT_TRUE(store.importScheme(file("Imported", ghostty("0A0B0C"))));
        return std::make_tuple(store.profiles(), store.defaultID(), store.imported(), store.recent());
    };
    auto check = [](Settings& s, const auto& expected) {
        TerminalProfiles again(s);
        EXPECT_EQ(again.profiles(), std::get<0>(expected));
        EXPECT_EQ(again.defaultID(), std::get<1>(expected));
        EXPECT_EQ(again.imported(), std::get<2>(expected));
        EXPECT_EQ(again.recent(), std::get<3>(expected));
        // setScheme added Dracula first and the later addRecent put Welmo Light in front of it.
        EXPECT_EQ(again.recent(), (std::vector<std::string>{"Welmo Light", "Dracula"}));
        EXPECT_EQ(again.defaultProfile().name, "A");
    };
    check(settings, fill(settings));

    // The settings file the application really uses, opened anew as at the next start.
    std::string path = (dir / "TovikWelmo.conf").string();
    // decltype names the snapshot's tuple type so it can be filled inside the block below.
    decltype(fill(settings)) written;
    {
        platform::QtUserDefaults onDisk(path);
        Settings s(onDisk);
        written = fill(s);
    }
    platform::QtUserDefaults reopened(path);
    Settings s(reopened);
    check(s, written);
}

} // namespace
} // namespace welmo

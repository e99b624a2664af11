// The scheme browser's model: what it picks and previews when it opens, putting every pane back on
// Cancel, applying to a profile slot or to the window, settling once, the search and filter over
// the catalogue, importing and exporting scheme files.
#include "Tovik_Welmo/schemes/model/SchemeBrowserModel.hpp"
#include "platform/Files.hpp"
#include "term/text/SchemeFormat.hpp"
#include "tests/schemechoice/SchemeStoreRig.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo {
namespace {

using namespace test_schemes;
using Slot = TerminalProfiles::Slot;
using Choice = SchemeBrowserModel::Choice;
using Filter = SchemeBrowserModel::Filter;

// Records each message passed to the open dialog and each name suggested to the save dialog; open
// and save give the paths to return, and an empty optional stands for a cancel.
struct Chooser final : SchemeFileChooser {
    std::optional<std::string> open;
    std::optional<std::string> save;
    std::vector<std::string> asked;
    std::vector<std::string> suggested;
    std::optional<std::string> openSchemeFile(const std::string& message) override {
        asked.push_back(message);
        return open;
    }
    std::optional<std::string> saveSchemeFile(const std::string& name) override {
        suggested.push_back(name);
        return save;
    }
};

// Turns a scheme list into names only, so lists can be compared and searched by name.
std::vector<std::string> namesOf(const std::vector<TerminalScheme>& schemes) {
    std::vector<std::string> out;
    for (const auto& s : schemes) {
        out.push_back(s.name);
    }
    return out;
}

class SchemeBrowser : public ::testing::Test {
  protected:
    // Main has one scheme, Dracula; Light has Solarized Dark as its main (dark) scheme and
    // Solarized Light as its light scheme.
    void SetUp() override {
        rig.setProfiles(
            {profileNamed("Main", "Dracula"), profileNamed("Light", "Solarized Dark", "Solarized Light")});
    }
    Rig rig;
};

// Opening on Main previews Dracula as a window scheme on every pane of the window, even those of
// another profile or with their own window scheme. Cancel puts back what each pane had: no window
// scheme for a and b, and Welmo Light for c. Once settled, later select, apply and revert calls
// change no pane, no profile and no recent list.
TEST_F(SchemeBrowser, OpeningPreviewsTheFocusedProfilesSchemeOnEveryPaneAndCancelGivesEachItsOwn) {
    FakeWindow& w = rig.window();
    FakePane& a = rig.pane(w, "ID-Main");
    FakePane& b = rig.pane(w, "ID-Light");
    FakePane& c = rig.pane(w, "ID-Light", "Welmo Light");
    // The dark appearance is why b, on revert, shows Solarized Dark and not its light scheme.
    rig.dark = true;
    SchemeBrowserModel model(*rig.store, &w, "ID-Main", std::nullopt);
    EXPECT_TRUE(model.hasWindow());
    EXPECT_EQ(model.selection(), "Dracula");
    EXPECT_EQ(model.choice(), Choice::profile(Slot::always));
    for (FakePane* p : {&a, &b, &c}) {
        EXPECT_EQ(p->schemeShown, "Dracula");
        EXPECT_EQ(p->schemeOverride, "Dracula");
    }
    model.select("Solarized Light");
    EXPECT_EQ(b.schemeShown, "Solarized Light");

    model.revert();
    EXPECT_EQ(a.schemeShown, "Dracula");
    EXPECT_FALSE(a.schemeOverride);
    EXPECT_EQ(b.schemeShown, "Solarized Dark"); // its own profile, dark appearance
    EXPECT_FALSE(b.schemeOverride);
    EXPECT_EQ(c.schemeShown, "Welmo Light");
    EXPECT_EQ(c.schemeOverride, "Welmo Light");
    EXPECT_TRUE(model.finished());
    // Settled: nothing moves the panes any more.
    model.select("Solarized Dark");
    model.apply();
    model.revert();
    EXPECT_EQ(a.schemeShown, "Dracula");
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Dracula");
    EXPECT_TRUE(rig.store->recent().empty());
}

TEST_F(SchemeBrowser, InitialPickFollowsTheSlotTheWindowSchemeAndTheAppearance) {
    struct Case {
        const char* profile;
        std::optional<Slot> slot;
        bool dark;
        bool windowScheme;
        const char* selection;
        Choice choice;
    };
    // With no slot given, a profile with one scheme starts on always, and one with a light scheme
    // starts on the slot for the appearance. A slot given is kept, and its current scheme is
    // picked: Solarized Dark for always, and Dracula for Main's light slot, which Main doesn't
    // have. A pane with a window scheme starts on the window choice, with that scheme picked.
    const Case cases[] = {
        {"ID-Main", std::nullopt, false, false, "Dracula", Choice::profile(Slot::always)},
        {"ID-Light", std::nullopt, true, false, "Solarized Dark", Choice::profile(Slot::dark)},
        {"ID-Light", std::nullopt, false, false, "Solarized Light", Choice::profile(Slot::light)},
        {"ID-Light", Slot::always, false, false, "Solarized Dark", Choice::profile(Slot::always)},
        {"ID-Main", Slot::light, false, false, "Dracula", Choice::profile(Slot::light)},
        {"ID-Main", std::nullopt, false, true, "Welmo Light", Choice::inWindow()},
    };
    for (const auto& c : cases) {
        // Each case gets its own rig, so the windows and panes of one case never reach the next.
        Rig rig;
        rig.setProfiles(
            {profileNamed("Main", "Dracula"), profileNamed("Light", "Solarized Dark", "Solarized Light")});
        rig.dark = c.dark;
        FakeWindow& w = rig.window();
        rig.pane(w, c.profile, c.windowScheme ? std::optional<std::string>("Welmo Light") : std::nullopt);
        SchemeBrowserModel model(*rig.store, &w, c.profile, c.slot);
        EXPECT_EQ(model.selection(), c.selection) << c.profile << " " << c.selection;
        EXPECT_EQ(model.choice(), c.choice) << c.profile << " " << c.selection;
    }
}

// Without a window, no pane is previewed, and the pane's looks stays at the 1 it had before the
// browser opened. Only the three slot choices of the profile are offered; a browser with a window
// adds a fourth, window-only choice.
TEST_F(SchemeBrowser, WithoutAWindowNothingIsPreviewedAndOnlyTheProfileChoicesExist) {
    FakeWindow& w = rig.window();
    FakePane& pane = rig.pane(w, "ID-Main");
    SchemeBrowserModel model(*rig.store, nullptr, "ID-Light", Slot::light);
    EXPECT_FALSE(model.hasWindow());
    EXPECT_TRUE(model.panes().empty());
    EXPECT_EQ(pane.looks, 1);
    auto choices = model.choices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].title, "Профиль «Light»: всегда");
    EXPECT_EQ(choices[1].title, "Профиль «Light»: в тёмном режиме");
    EXPECT_EQ(choices[2].title, "Профиль «Light»: в светлом режиме");
    SchemeBrowserModel over(*rig.store, &w, "ID-Main", std::nullopt);
    ASSERT_EQ(over.choices().size(), 4u);
    EXPECT_EQ(over.choices()[3].title, "Только это окно");
    EXPECT_EQ(over.choices()[3].choice, Choice::inWindow());
}

// The name carries a right-to-left override (U+202E), a newline and an escape byte. Every title
// must drop all three and still begin with the profile prefix followed by "Work".
TEST_F(SchemeBrowser, AProfileNameCannotTurnTheWordsOfAChoiceAround) {
    TerminalProfile p = rig.store->profile("ID-Main");
    p.name = "Work\u202E\n\x1b[2J";
    rig.store->update(p);
    SchemeBrowserModel model(*rig.store, nullptr, "ID-Main", std::nullopt);
    for (const auto& entry : model.choices()) {
        EXPECT_EQ(entry.title.find("\u202E"), std::string::npos) << entry.title;
        EXPECT_EQ(entry.title.find('\n'), std::string::npos) << entry.title;
        EXPECT_EQ(entry.title.find('\x1b'), std::string::npos) << entry.title;
        EXPECT_EQ(entry.title.rfind("Профиль «Work", 0), 0u) << entry.title;
    }
}

// An unknown id falls back to the default profile, here Main, for the name and the scheme, while
// profileID still reports the id given; apply then writes to Main.
TEST_F(SchemeBrowser, AnUnknownProfileIdUsesTheDefaultProfileAndApplyReachesIt) {
    SchemeBrowserModel model(*rig.store, nullptr, "ID-Gone", std::nullopt);
    EXPECT_EQ(model.profileName(), "Main");
    EXPECT_EQ(model.selection(), "Dracula");
    EXPECT_EQ(model.profileID(), "ID-Gone");
    model.select("Welmo Light");
    model.apply();
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Welmo Light");
}

// Only panes present when the browser opened are previewed and get the window scheme. The profile
// stays on Dracula, and the applied scheme still goes to the recent list.
TEST_F(SchemeBrowser, ApplyingToTheWindowKeepsTheWindowSchemeOnTheKnownPanesOnly) {
    FakeWindow& w = rig.window();
    FakePane& a = rig.pane(w, "ID-Main");
    SchemeBrowserModel model(*rig.store, &w, "ID-Main", std::nullopt);
    FakePane& later = rig.pane(w, "ID-Main");
    model.setChoice(Choice::inWindow());
    model.select("Solarized Dark");
    EXPECT_EQ(later.schemeShown, "Dracula"); // opened after the browser: not previewed
    model.apply();
    EXPECT_EQ(a.schemeOverride, "Solarized Dark");
    EXPECT_FALSE(later.schemeOverride);
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Dracula");
    EXPECT_EQ(rig.store->recent(), std::vector<std::string>{"Solarized Dark"});
}

// Pane a's window scheme makes the browser start on the window choice, which the test moves to the
// light slot. Applying clears the window scheme of every pane in this window, sets only the light
// slot, and recolours the Light profile's panes in other windows as well. The rig's appearance is
// light here, so they show Dracula.
TEST_F(SchemeBrowser, ApplyingToAProfileSlotDropsEveryWindowSchemeAndRecoloursThePanes) {
    FakeWindow& w = rig.window();
    FakePane& a = rig.pane(w, "ID-Light", "Welmo Dark");
    FakePane& b = rig.pane(w, "ID-Main");
    FakeWindow& other = rig.window();
    FakePane& elsewhere = rig.pane(other, "ID-Light");
    SchemeBrowserModel model(*rig.store, &w, "ID-Light", std::nullopt);
    EXPECT_EQ(model.choice(), Choice::inWindow());
    model.setChoice(Choice::profile(Slot::light));
    model.select("Dracula");
    model.apply();
    EXPECT_FALSE(a.schemeOverride);
    EXPECT_FALSE(b.schemeOverride);
    EXPECT_EQ(rig.store->profile("ID-Light").lightScheme, "Dracula");
    EXPECT_EQ(rig.store->profile("ID-Light").scheme, "Solarized Dark");
    EXPECT_EQ(a.schemeShown, "Dracula"); // light appearance
    EXPECT_EQ(b.schemeShown, "Dracula");
    EXPECT_EQ(elsewhere.schemeShown, "Dracula");
    EXPECT_EQ(rig.store->recent().front(), "Dracula");
}

// The pane reference made for the second pane reports null once it is gone. Revert must skip it
// and still restore the first pane.
TEST_F(SchemeBrowser, APaneClosedWhileTheBrowserIsOpenIsLeftAlone) {
    FakeWindow& w = rig.window();
    FakePane& a = rig.pane(w, "ID-Main");
    rig.pane(w, "ID-Main");
    bool gone = false;
    TerminalPane* second = w.panes()[1];
    // This factory replaces how the browser holds each pane: each reference is a function called
    // when the pane is needed.
    SchemeBrowserModel model(*rig.store, &w, "ID-Main", std::nullopt, [&](TerminalPane& p) {
        TerminalPane* held = &p;
        return SchemeBrowserModel::PaneRef(
            [&gone, held, second]() -> TerminalPane* { return gone && held == second ? nullptr : held; });
    });
    gone = true;
    w.removePane(*second); // destroyed
    model.select("Welmo Light");
    model.revert();
    EXPECT_EQ(a.schemeShown, "Dracula");
}

// A search that hides the picked scheme keeps it picked. Applying with nothing picked does nothing
// and leaves the browser open, and picking it again lets apply store it.
TEST_F(SchemeBrowser, ASelectionTheSearchHidesStaysPickedAndApplies) {
    SchemeBrowserModel model(*rig.store, nullptr, "ID-Main", std::nullopt);
    model.select("Solarized Light");
    model.setQuery("dracula");
    EXPECT_EQ(model.selection(), "Solarized Light");
    model.select(std::nullopt);
    model.apply();
    EXPECT_FALSE(model.finished()); // nothing picked: nothing to apply
    model.select("Solarized Light");
    model.apply();
    EXPECT_EQ(rig.store->profile("ID-Main").scheme, "Solarized Light");
}

// An imported twin of Dracula with a white background counts as light, and a scheme whose
// background is empty counts as dark. The search trims spaces and tabs, ignores case, and shows
// everything when only blanks are left. The dark and light filters split the whole catalogue, each
// starting with the Welmo scheme of its kind.
TEST_F(SchemeBrowser, SearchTrimsBlanksAndIgnoresCaseAndTheFilterSortsByBackground) {
    auto twin = rig.file("Dracula.conf", ghosttyTheme("ffffff")); // a light scheme named like a built-in
    ASSERT_TRUE(rig.store->importScheme(twin));
    // Stored data may hold an empty background: it reads as black, so the scheme is dark.
    auto imported = rig.store->imported();
    // The built-in scheme only serves as a complete set of colours to copy; its name and
    // background are replaced.
    TerminalScheme blank = TerminalScheme::builtIn()[1];
    blank.name = "Blank";
    blank.background = "";
    imported.push_back(blank);
    rig.store->setImported(imported);
    SchemeBrowserModel model(*rig.store, nullptr, "ID-Main", std::nullopt);

    model.setQuery("  DRACULA\t");
    auto found = namesOf(model.visible());
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], "Dracula"); // built-in, then the imported one of the same name
    EXPECT_EQ(found[1], "Dracula");
    for (const auto& name : found) {
        EXPECT_EQ(name.rfind("Dracula", 0), 0u) << name;
    }
    model.setQuery(" \t ");
    EXPECT_EQ(model.visible().size(), rig.store->allSchemes().size());
    model.setQuery("dracula\n");
    // Only spaces and tabs are trimmed, so the newline stays in the query and nothing matches.
    EXPECT_TRUE(model.visible().empty()); // line breaks are not trimmed

    model.setQuery("");
    model.setFilter(Filter::dark);
    auto dark = namesOf(model.visible());
    model.setFilter(Filter::light);
    auto light = namesOf(model.visible());
    EXPECT_EQ(dark.size() + light.size(), rig.store->allSchemes().size());
    EXPECT_EQ(dark[0], "Welmo Dark");
    EXPECT_EQ(light[0], "Welmo Light");
    EXPECT_EQ(std::count(light.begin(), light.end(), "Dracula"), 1); // the imported twin
    EXPECT_NE(std::find(dark.begin(), dark.end(), "Blank"), dark.end());
}

// A cancelled import keeps the search, after asking with the message listing the accepted formats.
// A file no reader accepts sets importFailed and changes neither the search, the pick nor the
// imported list. A good file clears the search and filter, picks the new scheme and previews it.
// Its name drops only the last extension, so "My.Theme.conf" gives "My.Theme".
TEST_F(SchemeBrowser, ImportPicksAndPreviewsAGoodFileAndFlagsABadOne) {
    FakeWindow& w = rig.window();
    FakePane& pane = rig.pane(w, "ID-Main");
    SchemeBrowserModel model(*rig.store, &w, "ID-Main", std::nullopt);
    int changes = 0;
    model.changed = [&] { ++changes; };
    model.setQuery("zzz");
    model.setFilter(Filter::light);

    Chooser chooser;
    model.importScheme(chooser); // cancelled
    EXPECT_EQ(model.query(), "zzz");
    EXPECT_EQ(chooser.asked.back(),
              "Файл схемы iTerm2 (.itermcolors), Ghostty, kitty (.conf) или Warp (.yaml)");

    chooser.open = rig.file("notes.txt", "just some text\n");
    model.importScheme(chooser);
    EXPECT_TRUE(model.importFailed());
    EXPECT_EQ(model.query(), "zzz");
    EXPECT_EQ(model.selection(), "Dracula");
    EXPECT_TRUE(rig.store->imported().empty());
    // The failed flag stays set until cleared, so it is reset here before the next import is
    // checked.
    model.setImportFailed(false);

    chooser.open = rig.file("My.Theme.conf", ghosttyTheme("102030"));
    model.importScheme(chooser);
    EXPECT_FALSE(model.importFailed());
    EXPECT_EQ(model.query(), "");
    EXPECT_EQ(model.filter(), Filter::all);
    EXPECT_EQ(model.selection(), "My.Theme");
    EXPECT_EQ(pane.schemeShown, "My.Theme");
    EXPECT_GT(changes, 0);
    auto shown = namesOf(model.visible());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "My.Theme"), shown.end());
    // The same name again replaces the scheme and picks it.
    chooser.open = rig.file("My.Theme.conf", ghosttyTheme("405060"));
    model.importScheme(chooser);
    ASSERT_EQ(rig.store->imported().size(), 1u);
    EXPECT_EQ(rig.store->imported()[0].background, "405060");
}

// A symlink to another file and a FIFO with no reader are chosen as targets. Each export must
// report written and leave a regular file that reads back with the scheme's background, while the
// linked file keeps its contents.
TEST(SchemeExportFile, ALinkOrAPipeChosenAsTheFileIsReplacedNeverWrittenThrough) {
    platform::fake::TempDir tmp;
    const std::string precious = tmp / "precious";
    ASSERT_TRUE(platform::writeFileAtomically(precious, "the owner's file"));
    const std::string link = tmp / "theme.conf";
    ASSERT_EQ(::symlink(precious.c_str(), link.c_str()), 0);
    const std::string pipe = tmp / "pipe.conf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const TerminalScheme& scheme = TerminalScheme::builtIn()[4];
    for (const std::string& target : {link, pipe}) {
        Chooser chooser;
        chooser.save = target;
        // A pipe with no reader must not hang the window: the file is replaced, not opened.
        EXPECT_EQ(SchemeExport::exportScheme(scheme, SchemeFormat::kitty, chooser),
                  SchemeExport::Result::written)
            << target;
        struct stat st {};
        // lstat doesn't follow links, so S_ISREG shows the link itself was replaced by a file.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << target;
        auto colors = SchemeFormats::importColors(platform::readFile(target).value_or(""));
        ASSERT_TRUE(colors) << target;
        EXPECT_EQ(colors->background, scheme.background);
    }
    EXPECT_EQ(platform::readFile(precious), "the owner's file");
}

// The names hold line breaks, quotes, a plist key and a comment marker. In every format, the file
// read back must still give the scheme's own background and ANSI colours, so the name added no
// line that overrides them.
TEST(SchemeExportFile, ANameWithLineBreaksOrQuotesCannotAddLinesToTheFile) {
    platform::fake::TempDir tmp;
    TerminalScheme hostile = TerminalScheme::builtIn()[0];
    const char* names[] = {"Evil\nbackground #ff0000", "Evil\r\nbackground: '#ff0000'",
                           "x\"\nbackground: \"#ff0000", "<key>Background Color</key>", "# comment\n"};
    for (const char* name : names) {
        hostile.name = name;
        for (SchemeFormat format : SchemeFormats::allCases) {
            Chooser chooser;
            chooser.save = tmp / ("out-" + std::string(SchemeFormats::rawValue(format)));
            ASSERT_EQ(SchemeExport::exportScheme(hostile, format, chooser), SchemeExport::Result::written);
            auto colors = SchemeFormats::importColors(platform::readFile(*chooser.save).value_or(""));
            ASSERT_TRUE(colors) << name << " " << SchemeFormats::rawValue(format);
            EXPECT_EQ(colors->background, hostile.background)
                << name << " " << SchemeFormats::rawValue(format);
            EXPECT_EQ(colors->ansi, hostile.ansi) << name << " " << SchemeFormats::rawValue(format);
        }
    }
}

// Each format adds its own extension to the scheme name, except Ghostty, which gets none.
TEST(SchemeExportFile, SuggestsTheNameWithTheFormatsExtension) {
    TerminalScheme s = TerminalScheme::builtIn()[2];
    EXPECT_EQ(SchemeExport::suggestedFileName(s, SchemeFormat::iTerm), "Solarized Dark.itermcolors");
    EXPECT_EQ(SchemeExport::suggestedFileName(s, SchemeFormat::ghostty), "Solarized Dark");
    EXPECT_EQ(SchemeExport::suggestedFileName(s, SchemeFormat::kitty), "Solarized Dark.conf");
    EXPECT_EQ(SchemeExport::suggestedFileName(s, SchemeFormat::warp), "Solarized Dark.yaml");
}

// For every format, the written bytes must be detected as that same format and give back the
// scheme's ANSI, foreground and background colours.
TEST(SchemeExportFile, EveryFormatWritesAFileTheReadersTakeBack) {
    platform::fake::TempDir tmp;
    const TerminalScheme& s = TerminalScheme::library().front();
    for (SchemeFormat format : SchemeFormats::allCases) {
        Chooser chooser;
        chooser.save = tmp / ("out-" + std::string(SchemeFormats::rawValue(format)));
        ASSERT_EQ(SchemeExport::exportScheme(s, format, chooser), SchemeExport::Result::written);
        auto bytes = platform::readFile(*chooser.save);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(SchemeFormats::detect(*bytes), format);
        auto colors = SchemeFormats::importColors(*bytes);
        ASSERT_TRUE(colors) << SchemeFormats::rawValue(format);
        EXPECT_EQ(colors->ansi, s.ansi);
        EXPECT_EQ(colors->foreground, s.foreground);
        EXPECT_EQ(colors->background, s.background);
    }
}

// A cancel reports cancelled. A folder standing at the path and /proc/version can't be replaced,
// even by root, so both report failed.
TEST(SchemeExportFile, ACancelledDialogWritesNothingAndAFailedWriteLeavesWhatWasThere) {
    platform::fake::TempDir tmp;
    Chooser chooser;
    const TerminalScheme& scheme = TerminalScheme::builtIn()[0];
    EXPECT_EQ(SchemeExport::exportScheme(scheme, SchemeFormat::kitty, chooser),
              SchemeExport::Result::cancelled);
    // Places no one can write a file to, as root too: a folder in the way, and /proc.
    std::string folder = tmp / "theme.conf";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(platform::writeFileAtomically(folder + "/inside", "kept"));
    for (const std::string& target : {folder, std::string("/proc/version")}) {
        chooser.save = target;
        EXPECT_EQ(SchemeExport::exportScheme(scheme, SchemeFormat::kitty, chooser),
                  SchemeExport::Result::failed)
            << target;
    }
    // The failed export must leave the folder's contents as they were.
    EXPECT_EQ(platform::readFile(folder + "/inside"), "kept");
    // The one entry left is the folder itself, so no temporary file was left behind.
    EXPECT_EQ(platform::folderEntries(tmp.path()).value_or(std::vector<std::string>{}).size(),
              1u); // no leftovers
}

} // namespace
} // namespace welmo

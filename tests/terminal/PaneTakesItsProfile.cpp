// A profile and a scheme put on a pane, seen in what the pane paints offscreen: the scheme's
// background, palette and selection colours in a grab's pixels, the font, the Option key, the
// scrollback the scroll bar offers, the triggers, and the appearance switching between light and
// dark re-painting every pane of every window with the scheme in force.
#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/shell/ui/AppearanceWatch.hpp"
#include "Tovik_Welmo/terminal/model/TerminalApplication.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

// Formats a colour as six upper-case hex digits in red, green, blue order, dropping alpha, so a
// pixel of qRgb(30, 30, 30) reads "1E1E1E", the form every expected colour in these tests is
// written in; the buffer holds the six digits and the terminator.
std::string hexOf(QRgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", qRed(c), qGreen(c), qBlue(c));
    return text;
}

// Members are built in declaration order, so the QApplication exists before the pane widget is
// made. Each test samples painted pixels at known cells: row 0 starts with four cells in palette
// entry 1 as background, row 1 holds "plain", and the rest of the grid is empty.
struct PaneLooks : ::testing::Test {
    QApplication& app = qtApp();
    ClientFixture f;
    HostTerminalView view;

    PaneLooks() {
        view.resize(640, 360);
        view.show();
        f.terminals->connect();
        f.terminals->attachSession(view, "s1", std::nullopt);
        // Four cells in palette red, then a line of plain text below.
        f.link().output("s1", "\x1b[41m    \x1b[0m\r\nplain\r\n");
    }
    // The colour painted at the middle of a cell.
    std::string cellColour(int col, int row) {
        // The pane is grabbed anew on each call, so the sample reflects the last applyProfile. The
        // point is the cell's centre past the padding: for col 1 and a cell 8 pixels wide, x is
        // kPadding + 12.
        QImage image = view.grab().toImage();
        auto cell = view.cellSize();
        int x = int(HostTerminalView::kPadding + (col + 0.5) * cell.width());
        int y = int(HostTerminalView::kPadding + (row + 0.5) * cell.height());
        return hexOf(image.pixel(x, y));
    }
    // Pixel (1, 1) lies in the padding outside every cell, so it shows the margin colour only.
    std::string marginColour() { return hexOf(view.grab().toImage().pixel(1, 1)); }
    // Joins the bytes of every recorded input, whatever its session, in the order sent; callers
    // clear the link's record first so that only one key's bytes show.
    std::string sent() {
        std::string out;
        for (const auto& [session, bytes] : f.link().inputs()) {
            out += bytes;
        }
        return out;
    }
    // Only a press is sent, with no release; the pane gets it directly rather than through focus.
    void key(int code, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent e(QEvent::KeyPress, code, mods, text);
        QApplication::sendEvent(&view, &e);
    }
};

} // namespace

// Cell (30, 5) is past all output, so it shows the background; cell (1, 0) is inside the run
// written with palette entry 1 as background.
TEST_F(PaneLooks, TheSchemesColoursAreWhatThePanePaints) {
    struct Case {
        const char* name;
        const char* background; // margin and empty cells
        const char* red;        // palette entry 1
    };
    const Case cases[] = {
        {"Welmo Dark", "1E1E1E", "C23621"},
        {"Solarized Light", "FDF6E3", "DC322F"},
        {"Dracula", "282A36", "FF5555"},
    };
    TerminalProfile profile = TerminalProfile::standard();
    // The same pane takes each scheme in turn without new output, so the red cells must be
    // repainted in the new scheme's entry 1.
    for (const auto& c : cases) {
        TerminalScheme scheme;
        // The last built-in scheme with the case's name wins; with no match the scheme stays
        // default-built and the case fails on its colours.
        for (const auto& s : TerminalScheme::builtIn()) {
            if (s.name == c.name) {
                scheme = s;
            }
        }
        view.applyProfile(profile, scheme);
        EXPECT_EQ(marginColour(), c.background) << c.name;
        EXPECT_EQ(cellColour(30, 5), c.background) << c.name;
        EXPECT_EQ(cellColour(1, 0), c.red) << c.name;
    }

    // A library scheme, as the catalogue offers it.
    const TerminalScheme& library = TerminalScheme::library().front();
    // The library scheme's colours are compared as strings against hexOf's output, so they must be
    // stored as six bare upper-case hex digits.
    view.applyProfile(profile, library);
    EXPECT_EQ(cellColour(30, 5), library.background);
    EXPECT_EQ(cellColour(1, 0), library.ansi[1]);
}

TEST_F(PaneLooks, APaletteOfAnotherLengthKeepsThePanesWhileTheOtherColoursChange) {
    TerminalProfile profile = TerminalProfile::standard();
    // Index 4 is taken to be Dracula, as the expected FF5555 confirms before the rest of the test
    // relies on it.
    view.applyProfile(profile, TerminalScheme::builtIn()[4]); // Dracula
    ASSERT_EQ(cellColour(1, 0), "FF5555");

    TerminalScheme short15 = TerminalScheme::builtIn()[3]; // Solarized Light, one colour short
    short15.ansi.pop_back();
    // A 15-entry palette leaves entry 1 at Dracula's FF5555 while the background still moves to
    // the new scheme's FDF6E3: the background is taken even when the palette is not.
    view.applyProfile(profile, short15);
    EXPECT_EQ(cellColour(1, 0), "FF5555");
    EXPECT_EQ(cellColour(30, 5), "FDF6E3");

    // Entries that do not read as colours are black; the selection shows its own colour.
    TerminalScheme odd = TerminalScheme::builtIn()[0];
    // With a leading '#', the value is not in the form the pane reads, as the expected 000000 for
    // this cell shows.
    odd.ansi[1] = "#C23621";
    odd.selection = "112233";
    view.applyProfile(profile, odd);
    EXPECT_EQ(cellColour(1, 0), "000000");
    // Selection points are absolute rows, so screenTop() + 3 is screen row 3; cell (10, 3) is
    // empty and inside the selection, so its paint is the selection colour rather than the
    // background.
    view.select(term::SelectionMode::Character, {view.engine().screenTop() + 3, 0},
                {view.engine().screenTop() + 3, 20});
    EXPECT_EQ(cellColour(10, 3), "112233");
    // The cursor colour still comes from the scheme even though one palette entry was rejected.
    EXPECT_EQ(view.engine().cursorColor(), hexColor(odd.cursor));
}

TEST_F(PaneLooks, TheFontIsTheNamedOneWhenTheSystemHasItElseTheMonospacedOne) {
    TerminalProfile profile = TerminalProfile::standard();
    // fontDelta is added to the profile's size: with the standard size the pane is expected at 15
    // points.
    view.fontDelta = 2;
    QString mono = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    // Both an empty name and a family the system lacks fall back to the system's fixed-pitch
    // family.
    for (const char* name : {"", "No Such Font Anywhere"}) {
        profile.fontName = name;
        view.applyProfile(profile, TerminalScheme::builtIn()[0]);
        EXPECT_EQ(view.fontPointSize(), 15.0) << name;
        EXPECT_EQ(QFontInfo(view.viewFont()).family(), mono) << name;
    }

    // A family the system has, other than the monospaced default, when there is one.
    QString other;
    for (const QString& family : QFontDatabase::families()) {
        // Qt substitutes another face for a family it cannot load, so the check that QFontInfo
        // reports the same family keeps only families the system really has.
        if (family != mono && QFontInfo(QFont(family)).family() == family) {
            other = family;
            break;
        }
    }
    if (other.isEmpty()) {
        // GTEST_SKIP returns from the test body, so the checks below run only when a second family
        // exists.
        GTEST_SKIP() << "this system has one font family only";
    }
    profile.fontName = other.toStdString();
    profile.fontSize = 20;
    view.fontDelta = 0;
    view.applyProfile(profile, TerminalScheme::builtIn()[0]);
    EXPECT_EQ(QFontInfo(view.viewFont()).family(), other);
    EXPECT_EQ(view.fontPointSize(), 20.0);

    // A size no screen could show is cut, not handed to the painter.
    profile.fontSize = 1e12;
    // A size of 1e12 points is clamped to kLargestFont before it reaches the painter.
    view.applyProfile(profile, TerminalScheme::builtIn()[0]);
    EXPECT_EQ(view.fontPointSize(), HostTerminalView::kLargestFont);
}

// Every key is pressed with Alt; the text is what Qt would carry for it, empty for keys without
// printable text.
TEST_F(PaneLooks, OptionAsMetaPutsEscBeforeWhatAltTypes) {
    struct Case {
        int code;
        const char* text;
        const char* plain; // Option-as-Meta off
        const char* meta;  // on
    };
    const Case cases[] = {
        {Qt::Key_B, "b", "b",
         "\x1b"
         "b"},
        {Qt::Key_Backspace, "", "\x7f", "\x1b\x7f"},
        {Qt::Key_Return, "", "\r", "\x1b\r"},
        // The sequence of an arrow carries its modifiers whatever the setting.
        {Qt::Key_Left, "", "\x1b[1;3D", "\x1b[1;3D"},
    };
    TerminalProfile profile = TerminalProfile::standard();
    for (bool meta : {false, true}) {
        profile.optionAsMeta = meta;
        view.applyProfile(profile, TerminalScheme::builtIn()[0]);
        for (const auto& c : cases) {
            // Clearing the record makes sent() return only this key's bytes.
            f.link().sent.clear();
            key(c.code, Qt::AltModifier, c.text);
            EXPECT_EQ(sent(), meta ? c.meta : c.plain) << c.code << " meta " << meta;
        }
    }
}

// Eighty lines overflow the grid, so more than five lines leave the screen; the scroll bar's
// maximum is the number kept, not the number written.
TEST_F(PaneLooks, TheScrollBarOffersTheProfilesScrollback) {
    TerminalProfile profile = TerminalProfile::standard();
    profile.scrollbackLines = 5;
    view.applyProfile(profile, TerminalScheme::builtIn()[0]);
    std::string many;
    for (int i = 0; i < 80; ++i) {
        many += "line " + std::to_string(i) + "\r\n";
    }
    f.link().output("s1", many);
    // The scroll bar is read only once the pending paint is done, when the new output has been
    // drawn.
    ASSERT_TRUE(waitFor([this] { return !view.paintPending(); }));
    EXPECT_EQ(view.scrollBar()->maximum(), 5);

    profile.scrollbackLines = 0;
    view.applyProfile(profile, TerminalScheme::builtIn()[0]);
    EXPECT_EQ(view.scrollBar()->maximum(), 0) << "the scroll bar follows at once";

    // A negative count keeps nothing rather than wrapping round to a huge one.
    profile.scrollbackLines = -1;
    view.applyProfile(profile, TerminalScheme::builtIn()[0]);
    // The limit is unsigned, so -1 must be turned into 0 before conversion or it would become the
    // largest count.
    EXPECT_EQ(view.engine().scrollbackLimit(), 0u);
}

TEST_F(PaneLooks, ThePaneKeepsTheProfilesTriggersUntilAnotherProfileComes) {
    TerminalProfile profile = TerminalProfile::standard();
    // Only t1 and t4 are kept, in the profile's order: t3's last field is false, and t2 with the
    // pattern "(" is left out as well.
    profile.triggers = {{"t1", "error", TriggerAction::bell, "", true},
                        {"t2", "(", TriggerAction::bell, "", true},
                        {"t3", "warn", TriggerAction::bell, "", false},
                        {"t4", "done", TriggerAction::send, "ok", true}};
    view.schemeOverride = "Dracula";
    view.applyProfile(profile, TerminalScheme::builtIn()[0]);
    // applyProfile leaves schemeOverride as it was; the scheme passed in is what gets painted.
    EXPECT_EQ(view.schemeOverride, "Dracula") << "the window-only scheme is the caller's to choose";
    ASSERT_EQ(view.triggers.size(), 2u);
    EXPECT_EQ(view.triggers[0].trigger.id, "t1");
    EXPECT_EQ(view.triggers[1].trigger.id, "t4");
    EXPECT_TRUE(view.hasTriggers());

    // Another profile without triggers leaves none.
    TerminalProfile plain = TerminalProfile::standard();
    plain.id = "OTHER";
    // A profile with another id and no triggers replaces the whole set, and profileID follows it.
    view.applyProfile(plain, TerminalScheme::builtIn()[0]);
    EXPECT_TRUE(view.triggers.empty());
    EXPECT_FALSE(view.hasTriggers());
    EXPECT_EQ(view.profileID, "OTHER");
}

namespace {

// Real terminal windows, opened by the client as the application opens them.
class ViewWindows final : public TerminalWindowFactory {
  public:
    // Each window is a real controller holding a weak pointer to the client; WA_DeleteOnClose is
    // turned off so a closed window stays alive until the fixture's destructor deletes it from
    // this list.
    TerminalWindowSide* makeWindow(bool hotkey) override {
        windows.push_back(new TerminalWindowController(terminals, hotkey));
        windows.back()->setAttribute(Qt::WA_DeleteOnClose, false);
        return windows.back();
    }
    // Alerts and application-mode changes are ignored; the tests look only at the panes.
    void alert(const std::string&, const std::string&) override {}
    void setRegularApplication(bool) override {}

    std::weak_ptr<Terminals> terminals;
    std::vector<TerminalWindowController*> windows;
};

// Only the Window colour changes between the two palettes: 30,30,30 for dark and 240,240,240 for
// light, which is what AppearanceWatch judges by, as the last test checks.
QPalette paletteOf(bool dark) {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
    return p;
}

// The application with its profile store, on real windows and panes.
struct Appearance : ::testing::Test {
    QApplication& app = qtApp();
    QPalette original = QApplication::palette();
    platform::fake::MemoryUserDefaults defaults;
    // Declaration order matters: settings reads the in-memory defaults, the store reads settings,
    // and windows is built before f, whose setup lambda stores it in the environment.
    Settings settings{defaults};
    TerminalProfiles store{settings};
    std::shared_ptr<ViewWindows> windows = std::make_shared<ViewWindows>();
    QObject watches;
    ClientFixture f{[this](TerminalsEnvironment& env) {
        env.windows = windows;
        env.profile = [this](const std::optional<std::string>& id) { return store.profile(id); };
        env.schemeInForce = [this](const TerminalProfile& p, const std::optional<std::string>& o) {
            return store.schemeInForce(p, o);
        };
        env.observeAppearance = [this](std::function<void()> changed) {
            // Each watch is parented to watches, so Qt deletes it with the fixture.
            new AppearanceWatch(std::move(changed), &watches);
        };
    }};

    Appearance() {
        QApplication::setPalette(paletteOf(true));
        store.isDarkAppearance = AppearanceWatch::isDark;
        // openPanes lets the store find the client's panes when a profile changes, so an update
        // repaints them.
        store.openPanes = profiledPanes(f.terminals);
        windows->terminals = f.terminals;
        TerminalProfile p = TerminalProfile::standard();
        p.id = "P";
        // Profile P names Dracula for the dark appearance and Solarized Light for the light one;
        // the fixture starts dark.
        p.scheme = "Dracula";
        p.lightScheme = "Solarized Light";
        store.setProfiles({p});
        EXPECT_TRUE(f.terminals->connect());
    }
    ~Appearance() override {
        for (auto* w : windows->windows) {
            delete w;
        }
        // The original palette is restored so the next test starts from it.
        QApplication::setPalette(original);
    }
    HostTerminalView& open(const std::string& session, std::optional<std::string> schemeOverride = {}) {
        // openWindow goes through ViewWindows::makeWindow, which only makes
        // TerminalWindowController, so the cast holds.
        auto* window = static_cast<TerminalWindowController*>(f.terminals->openWindow(false));
        window->resize(480, 320);
        window->show();
        HostTerminalView& pane = *window->views().front();
        // The override is set before attaching so the first paint already uses it.
        pane.schemeOverride = std::move(schemeOverride);
        f.terminals->attachSession(pane, session, std::string("P"));
        return pane;
    }
    static std::string background(HostTerminalView& pane) { return hexOf(pane.grab().toImage().pixel(1, 1)); }
};

} // namespace

TEST_F(Appearance, SwitchingBetweenLightAndDarkRepaintsEveryPaneWithTheSchemeInForce) {
    HostTerminalView& one = open("s1");
    HostTerminalView& two = open("s2");
    HostTerminalView& own = open("s3", std::string("Welmo Dark"));
    EXPECT_EQ(background(one), "282A36");
    EXPECT_EQ(background(own), "1E1E1E");

    QApplication::setPalette(paletteOf(false));
    ASSERT_TRUE(waitFor([&] {
        // The repaint after a palette switch goes through the client's queue, so each poll runs
        // what is ready before sampling.
        f.queue.runReady();
        return background(one) == "FDF6E3";
    }));
    EXPECT_EQ(background(two), "FDF6E3");
    // Pane own keeps Welmo Dark's 1E1E1E, since its override wins over the profile's light scheme.
    EXPECT_EQ(background(own), "1E1E1E") << "a window-only scheme stays in either appearance";

    QApplication::setPalette(paletteOf(true));
    ASSERT_TRUE(waitFor([&] {
        f.queue.runReady();
        return background(two) == "282A36";
    }));
    EXPECT_EQ(background(one), "282A36");
}

TEST_F(Appearance, AProfileChangedInTheStoreRepaintsItsPanes) {
    HostTerminalView& pane = open("s1");
    ASSERT_EQ(background(pane), "282A36");
    TerminalProfile p = store.profile(std::string("P"));
    p.scheme = "Solarized Dark";
    p.fontSize = 17;
    p.cursor = "underline";
    // store.update repaints the profile's open panes at once: the checks below run without
    // waiting.
    store.update(p);
    EXPECT_EQ(background(pane), "002B36");
    EXPECT_EQ(pane.fontPointSize(), 17.0);
    EXPECT_EQ(pane.engine().cursorStyle(), term::CursorStyle::BlinkingUnderline);

    // The profile as the store keeps it, read again at the next start, gives the pane the same
    // looks.
    TerminalProfiles again(settings);
    again.isDarkAppearance = AppearanceWatch::isDark;
    HostTerminalView fresh;
    fresh.resize(480, 320);
    fresh.applyProfile(again.profile(std::string("P")),
                       again.schemeInForce(again.profile(std::string("P")), std::nullopt));
    EXPECT_EQ(background(fresh), "002B36");
    EXPECT_EQ(fresh.fontPointSize(), 17.0);
}

TEST_F(Appearance, OnlyASwitchBetweenLightAndDarkIsReported) {
    int switches = 0;
    // The watch has no parent and lives until the test ends; each switch is counted straight after
    // setPalette, with no event processing.
    AppearanceWatch watch([&] { ++switches; });
    QPalette accent = paletteOf(true);
    accent.setColor(QPalette::Highlight, QColor(200, 40, 40));
    QApplication::setPalette(accent);
    EXPECT_EQ(switches, 0) << "another accent colour keeps the appearance";
    EXPECT_TRUE(AppearanceWatch::isDark());
    QApplication::setPalette(paletteOf(false));
    EXPECT_EQ(switches, 1);
    EXPECT_FALSE(AppearanceWatch::isDark());
    QApplication::setPalette(paletteOf(true));
    EXPECT_EQ(switches, 2);
}

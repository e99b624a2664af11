/*
 * isDesktopSessionProgram judges a process by name and arguments. It recognizes window managers,
 * panels, compositors, display servers, session buses, audio daemons, portals, and a file manager
 * drawing the desktop. The fixture test shows such processes classified as system even where a
 * desktop entry names them, so Advisor::assess does not offer them for quitting. An X server
 * started under an AI agent stays that agent's task.
 */
#include "core/monitor/Advisor.hpp"
#include "core/monitor/Classifier.hpp"
#include "core/monitor/Sampler.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/DesktopSession.hpp"
#include "platform/fake/FakeDesktopEntries.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;

namespace {

TEST(DesktopSession, KnowsTheSessionsOwnPrograms) {
    // Each case gives the program name, its full argument string, and whether it belongs to the
    // session.
    struct Case {
        const char* program;
        const char* arguments;
        bool session;
    } cases[] = {
        {"openbox", "openbox --startup /usr/lib/x86_64-linux-gnu/openbox-autostart OPENBOX", true},
        {"xfwm4", "xfwm4 --replace", true},
        {"kwin_wayland", "", true},
        {"gnome-shell", "", true},
        {"Hyprland", "", true},
        {"xfce4-panel", "", true},
        {"lxqt-panel", "", true},
        {"plasmashell", "", true},
        {"picom", "picom -b", true},
        {"xfce4-session", "", true},
        {"gnome-session-binary", "", true},
        {"startplasma-x11", "", true},
        {"xdg-desktop-portal-gtk", "", true},
        {"xdg-desktop-por", "", true}, // the kernel's short name of a portal
        {"at-spi-bus-launcher", "", true},
        {"Xorg", ":0 -nolisten tcp", true},
        {"Xwayland", "", true},
        {"Xvfb", ":99", true},
        {"dbus-daemon", "dbus-daemon --session", true},
        {"pipewire", "", true},
        {"wireplumber", "", true},
        {"pcmanfm", "pcmanfm --desktop --profile LXDE", true},
        {"pcmanfm-qt", "pcmanfm-qt --desktop", true},
        // the owner's programs, even where their names come close
        {"pcmanfm", "pcmanfm /home/me", false},
        {"pcmanfm", "pcmanfm --desktop-off", false},
        {"firefox", "firefox --desktop", false},
        {"openbox-session-helper", "", false},
        {"Xorg2", "", false},
        {"gedit", "", false},
        {"i3status", "", false},
        {"", "", false},
    };
    // Names match whole: Xorg2 and openbox-session-helper are not session programs, while the
    // 15-character short name of a portal is. pcmanfm counts only with --desktop as its own
    // argument, so --desktop-off does not; --desktop does nothing for firefox.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::isDesktopSessionProgram(c.program, c.arguments), c.session)
            << c.program << " " << c.arguments;
    }
}

// A desktop that names its window manager and panel in desktop entries, as openbox and Plasma do.
struct SessionDesktop : ::testing::Test {
    // openbox, plasmashell and pcmanfm each have an entry, so an entry alone would make them
    // applications; gedit is a plain application beside them.
    std::shared_ptr<platform::fake::FakeDesktopEntries> entries = [] {
        auto e = std::make_shared<platform::fake::FakeDesktopEntries>();
        e->add({"/usr/bin/openbox", "openbox.desktop", "Openbox", "openbox", {"/usr/bin/openbox"}, ""});
        e->add({"/usr/bin/plasmashell",
                "org.kde.plasmashell.desktop",
                "Plasma",
                "plasmashell",
                {"/usr/bin/plasmashell"},
                ""});
        e->add({"/usr/bin/pcmanfm",
                "pcmanfm.desktop",
                "File Manager PCManFM",
                "pcmanfm",
                {"/usr/bin/pcmanfm"},
                ""});
        e->add({"/usr/bin/gedit", "org.gnome.gedit.desktop", "Text Editor", "gedit", {"/usr/bin/gedit"}, ""});
        return e;
    }();
    platform::ScopedOverride<const platform::DesktopEntries> installed{platform::desktopEntriesSlot(),
                                                                       entries};
    // Every reading belongs to this uid, so ownership never moves a process out of userApp here.
    uint32_t me = uint32_t(::getuid());

    // Unlike the other fixture, takes the parent and the arguments, since the verdicts below
    // depend on both.
    ProcessReading reading(int32_t pid, int32_t ppid, std::string path, std::string arguments) const {
        ProcessReading r;
        r.pid = pid;
        r.ppid = ppid;
        r.uid = me;
        r.name = path.substr(path.rfind('/') + 1);
        r.path = std::move(path);
        r.arguments = std::move(arguments);
        r.responsiblePid = pid;
        return r;
    }
};

TEST_F(SessionDesktop, TheWindowManagerAndPanelAreNeverOfferedForQuitting) {
    // The two pcmanfm cases share a path and differ only in arguments; Xvfb's parent is the claude
    // process.
    struct Case {
        int32_t pid;
        int32_t ppid;
        std::string path;
        std::string arguments;
        ProcessCategory category;
    } cases[] = {
        {100, 1, "/usr/bin/openbox", "/usr/bin/openbox --startup", ProcessCategory::system},
        {101, 1, "/usr/bin/plasmashell", "/usr/bin/plasmashell", ProcessCategory::system},
        {102, 1, "/usr/bin/pcmanfm", "pcmanfm --desktop --profile LXDE", ProcessCategory::system},
        {103, 1, "/usr/bin/Xwayland", "/usr/bin/Xwayland :0", ProcessCategory::system},
        {200, 1, "/usr/bin/pcmanfm", "pcmanfm /home/me", ProcessCategory::userApp},
        {201, 1, "/usr/bin/gedit", "gedit notes.txt", ProcessCategory::userApp},
        // An X server an AI agent started for its tests stays the agent's task.
        {300, 1, "/usr/local/bin/claude", "claude", ProcessCategory::aiAgent},
        {301, 300, "/usr/bin/Xvfb", "Xvfb :99", ProcessCategory::aiTask},
    };
    Classifier::Readings table;
    for (const auto& c : cases) {
        table[c.pid] = reading(c.pid, c.ppid, c.path, c.arguments);
    }
    WelmoConfig config = WelmoConfig::defaults();
    // Naming claude as an agent command makes pid 300 an AI agent, and its child Xvfb an AI task
    // instead of a session program.
    config.agentCommands = {"claude"};
    Classifier classifier(config, table, int32_t(::getpid()));
    std::vector<ProcessSample> samples;
    for (const auto& c : cases) {
        const auto& r = table[c.pid];
        EXPECT_EQ(classifier.verdict(r, std::nullopt).category, c.category) << c.arguments;
        ProcessSample s;
        s.pid = r.pid;
        s.path = r.path;
        s.category = c.category;
        // Every sample is equally heavy, so whether a group is offered comes down to its category.
        s.cpuPercent = 90;
        s.memoryBytes = 1000;
        samples.push_back(s);
    }
    auto groups = Sampler::appGroups(samples, table);
    SystemMetrics metrics;
    metrics.cpu.logicalCores = 8;
    // Uses the configuration's own never-suggest list, so nothing else hides a group.
    auto a = Advisor::assess(metrics, groups, {}, {}, config.neverSuggest);
    std::vector<std::string> offered;
    for (const auto& g : a.quitCandidates) {
        offered.push_back(g.bundlePath);
    }
    // The window manager and the panel are system, so neither appears among the candidates.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "/usr/bin/openbox"), 0);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "/usr/bin/plasmashell"), 0);
    // Both pcmanfm processes share /usr/bin/pcmanfm, and that path is offered exactly once, for
    // the windowed one.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "/usr/bin/pcmanfm"), 1)
        << "the file manager in a window is the owner's, the one drawing the desktop is not";
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "/usr/bin/gedit"), 1);
}

} // namespace

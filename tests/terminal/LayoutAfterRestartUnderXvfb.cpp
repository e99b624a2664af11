// The application itself under Xvfb: a window split in two and a second tab are saved as the owner
// arranges them, and after the application ends and starts again (the host and its sessions
// running on) the keeper brings the same frame back, its tabs and split attached to the same
// sessions. A record with broken windows among sound ones brings back the sound ones, onto the
// screen.
#include "Tovik_Welmo/terminal/model/TerminalLayout.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "term/client/TermHostLauncher.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/terminal/RealHostSupport.hpp"
#include "tests/terminal/XvfbDisplay.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;
using namespace std::chrono_literals;

namespace {

std::vector<TermSessionInfo> hostSessions(const std::string& socket) {
    boost::asio::io_context io;
    auto c = TermConnection::connect(socket, io.get_executor());
    if (!c) {
        return {};
    }
    std::vector<TermSessionInfo> out;
    c->onFrame = [&](TermFrame frame) {
        if (frame.kind == TermFrame::Kind::control && frame.message.op == "sessions") {
            out = frame.message.sessions.value_or(std::vector<TermSessionInfo>{});
            io.stop();
        }
    };
    c->onClose = [&] { io.stop(); };
    c->start();
    TermMessage hello{"hello"};
    hello.client = "test";
    c->send(TermFrame::control(hello));
    c->send(TermFrame::control(TermMessage{"list"}));
    io.run_for(1500ms);
    c->close();
    return out;
}

// The tree's sessions, splits and ratios. The default profile of a store that holds none is made
// afresh at each start, so its id is not compared.
std::string shape(const TerminalLayoutNode& n) {
    if (!n.isSplit) {
        return n.session + (n.profile ? "" : "(no profile)");
    }
    return std::string(n.vertical ? "beside(" : "stacked(") + std::to_string(n.ratio) + ", " +
           shape(*n.first) + ", " + shape(*n.second) + ")";
}

struct Restart : ::testing::Test {
    platform::fake::TempDir tmp;
    XvfbDisplay x;
    std::unique_ptr<test_app::Background> app;
    std::string socket = tmp / "data/TovikWelmo/term.sock";
    std::string settingsFile = tmp / "config/TovikWelmo/TovikWelmo.conf";

    void SetUp() override {
        ::mkdir((tmp / "home").c_str(), 0700);
        // Run as an installed copy: the keeper keeps the host and brings the windows back.
        auto why = x.start(tmp, test_app::with(test_app::environmentIn(tmp), {"TOVIK_HOST_KEEPER=1"}));
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    void TearDown() override {
        if (app) {
            app->stop();
        }
        if (auto pid = listenerPid(socket)) {
            ::kill(*pid, SIGKILL);
        }
    }
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), TOVIK_WELMO);
        app = std::make_unique<test_app::Background>(args, x.env(), tmp / ("app" + std::to_string(++runs)));
    }
    std::vector<std::string> terminalWindows() {
        std::vector<std::string> out;
        for (const auto& w : x.visibleWindows(app->pid())) {
            if (x.windowName(w) != "Tovik Welmo") {
                out.push_back(w);
            }
        }
        return out;
    }
    std::optional<TerminalLayout> saved() {
        auto text = platform::QtUserDefaults(settingsFile).read(TerminalSettingsKeys::layout);
        if (!text) {
            return std::nullopt;
        }
        auto d = TerminalLayoutRules::decode(*text);
        return d ? std::optional(d->layout) : std::nullopt;
    }
    int runs = 0;
};

} // namespace

TEST_F(Restart, TabsAndSplitsComeBackOnTheirSessions) {
    start({"--new-terminal"});
    std::string window;
    ASSERT_TRUE(eventually([&] {
        auto w = terminalWindows();
        window = w.empty() ? "" : w.front();
        return !window.empty() && hostSessions(socket).size() == 1;
    })) << app->errors();

    x.xdo({"windowfocus", "--sync", window});
    x.xdo({"key", "ctrl+shift+d"});
    ASSERT_TRUE(eventually([&] { return hostSessions(socket).size() == 2; })) << app->errors();
    x.xdo({"windowfocus", "--sync", window});
    x.xdo({"key", "ctrl+shift+t"});
    ASSERT_TRUE(eventually([&] { return hostSessions(socket).size() == 3; })) << app->errors();
    // A tab joins the frame: still one desktop window.
    EXPECT_EQ(terminalWindows().size(), 1u);

    std::optional<TerminalLayout> before;
    ASSERT_TRUE(eventually([&] {
        before = saved();
        return before && before->windows.size() == 2 && before->windows[0].root.isSplit;
    })) << app->errors();
    EXPECT_EQ(before->windows[0].group, 0);
    EXPECT_EQ(before->windows[1].group, 0);
    EXPECT_TRUE(before->windows[0].root.vertical);
    EXPECT_NEAR(before->windows[0].root.ratio, 0.5, 0.01);

    app->stop();
    // The sessions run on without the application.
    ASSERT_EQ(hostSessions(socket).size(), 3u)
        << app->errors() << " host " << listenerPid(socket).value_or(-1);

    start({});
    ASSERT_TRUE(eventually([&] {
        auto listed = hostSessions(socket);
        return terminalWindows().size() == 1 && listed.size() == 3 &&
               std::all_of(listed.begin(), listed.end(), [](const auto& s) { return s.clients == 1; });
    })) << app->errors();
    // Rebuilt as it was: the same sessions, the same tabs and split.
    auto after = saved();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->windows.size(), 2u);
    EXPECT_EQ(shape(after->windows[0].root), shape(before->windows[0].root));
    EXPECT_EQ(shape(after->windows[1].root), shape(before->windows[1].root));
    EXPECT_EQ(after->windows[1].group, 0);
}

TEST_F(Restart, ABrokenRecordCostsOnlyItsWindowAndAFarFrameComesOntoTheScreen) {
    start({"--new-terminal"});
    std::optional<TerminalLayout> before;
    ASSERT_TRUE(eventually([&] {
        before = saved();
        return !terminalWindows().empty() && before && before->windows.size() == 1;
    })) << app->errors();
    const std::string id = before->windows[0].root.session;
    app->stop();
    ASSERT_EQ(hostSessions(socket).size(), 1u) << app->errors();

    // The one sound window stands far off the screen; the others are broken or name sessions the
    // host does not have.
    const std::string pane = "{\"pane\":{\"session\":\"" + id + "\"}}";
    std::string deep = pane;
    for (int i = 0; i < 400; ++i) {
        deep = "{\"split\":{\"vertical\":true,\"ratio\":0.5,\"first\":" + deep + ",\"second\":" + pane + "}}";
    }
    auto window = [](const std::string& frame, const std::string& group, const std::string& root) {
        return "{\"frame\":\"" + frame + "\",\"group\":" + group + ",\"root\":" + root + "}";
    };
    std::string record = "{\"windows\":[\"a window\"," + window("{{0, 0}, {600, 400}}", "1e300", pane) + "," +
                         window("{{9000, -7000}, {640, 400}}", "0", pane) + "," +
                         window("{{0, 0}, {600, 400}}", "1", "{\"pane\":{\"session\":\"no such\"}}") + "," +
                         window("{{0, 0}, {600, 400}}", "2", deep) + "]}";
    platform::QtUserDefaults(settingsFile).write(TerminalSettingsKeys::layout, record);

    start({});
    std::vector<std::string> shown;
    ASSERT_TRUE(eventually([&] {
        shown = terminalWindows();
        auto listed = hostSessions(socket);
        return shown.size() == 1 && listed.size() == 1 && listed[0].clients == 1;
    })) << app->errors();
    // Brought onto the screen at its saved size: its far corner at the screen's.
    auto geometry = x.xdo({"getwindowgeometry", shown[0]});
    EXPECT_NE(geometry.find("Position: 640,0"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("640x400"), std::string::npos) << geometry;
    // What was rebuilt is what is stored now.
    ASSERT_TRUE(eventually([&] {
        auto after = saved();
        return after && after->windows.size() == 1 && after->windows[0].frame == "{{640, 0}, {640, 400}}" &&
               !after->windows[0].root.isSplit && after->windows[0].root.session == id;
    })) << app->errors();
    EXPECT_TRUE(app->running());
}

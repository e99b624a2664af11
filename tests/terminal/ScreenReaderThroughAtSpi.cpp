// A screen reader's view of a pane through AT-SPI, as Orca would have it: the application under
// Xvfb with accessibility on, a private session bus with the accessibility bus and registry on it,
// and a reader (pyatspi) that finds the pane and reads its name, text and caret.
#include "tests/qtplatform/StatusHost.hpp"
#include "tests/terminal/AppUnderXvfb.hpp"

#include <nlohmann/json.hpp>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

const char* const kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
const char* const kRegistry = "/usr/libexec/at-spi2-registryd";
const char* const kPython = "/usr/bin/python3";

struct ScreenReader : AppUnderXvfb {
    std::unique_ptr<test_status::PrivateBus> bus;
    std::unique_ptr<test_app::Background> launcher;

    void SetUp() override {
        AppUnderXvfb::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const char* tool : {kBusLauncher, kRegistry, kPython}) {
            if (!platform::pathExists(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs at-spi2-core)";
            }
        }
        if (run(kPython, {"-c", "import pyatspi; print('ok')"}) != "ok\n") {
            GTEST_SKIP() << "pyatspi is not installed (scripts/install-deps installs python3-pyatspi)";
        }
        bus = std::make_unique<test_status::PrivateBus>();
        if (!bus->skipped.empty()) {
            GTEST_SKIP() << bus->skipped;
        }
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address);
        env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        // The accessibility bus, and the registry on it, as a desktop session starts them.
        launcher = std::make_unique<test_app::Background>(
            std::vector<std::string>{kBusLauncher, "--launch-immediately"}, env, tmp / "at-spi");
        bool up = eventually(
            [&] {
                return run("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus",
                                                  "/org/a11y/bus", "org.a11y.Bus.GetAddress"})
                           .find("unix:") != std::string::npos;
            },
            std::chrono::seconds(20));
        if (!up) {
            GTEST_SKIP() << "the accessibility bus did not start: " << launcher->errors();
        }
    }
    void TearDown() override {
        AppUnderXvfb::TearDown();
        if (launcher) {
            launcher->stop();
        }
    }
};

} // namespace

TEST_F(ScreenReader, ReadsThePanesNameTextAndCaretThroughAtSpi) {
    openTerminal();
    type("printf '\\e]0;ax-title\\a'; PROMPT_COMMAND=; echo ax-$((6*7))");
    ASSERT_TRUE(eventually([&] { return hostShows("\nax-42"); })) << hostScreen();
    // A line typed but not run: the caret stands right after it.
    xdo({"type", "--delay", "20", "ls xyz"});
    ASSERT_TRUE(eventually([&] { return hostShows("ls xyz"); })) << hostScreen();

    std::string out;
    nlohmann::json pane;
    ASSERT_TRUE(eventually([&] {
        ChildSpec spec;
        spec.program = kPython;
        spec.arguments = {WELMO_FIXTURES "/term/read-accessible-pane.py", "Tovik Welmo", "ls xyz", "10"};
        spec.environment = env;
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(30);
        auto result = runChild(spec);
        out = result.output + result.error;
        pane = nlohmann::json::parse(result.output, nullptr, false);
        return pane.is_object();
    })) << out
        << app->errors();

    EXPECT_EQ(pane["name"], "ax-title");
    std::string text = pane["text"];
    EXPECT_NE(text.find("\nax-42\n"), std::string::npos) << text;
    // AT-SPI counts characters, not bytes: the text up to the caret ends with what was typed.
    auto caret = pane["caret"].get<int64_t>();
    std::string beforeCaret;
    int64_t characters = 0;
    for (size_t i = 0; i < text.size() && characters < caret; ++characters) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        beforeCaret += text.substr(i, n);
        i += n;
    }
    EXPECT_EQ(characters, caret) << text;
    EXPECT_TRUE(beforeCaret.size() >= 6 && beforeCaret.compare(beforeCaret.size() - 6, 6, "ls xyz") == 0)
        << "caret " << caret << " in " << text;
}

TEST_F(ScreenReader, HearsNewOutputAsTextInsertedIntoThePane) {
    openTerminal();
    test_app::Background watcher({kPython, WELMO_FIXTURES "/term/watch-accessible-changes.py", "ax-42", "60"},
                                 env, tmp / "watch");
    auto heard = [&] { return platform::readFile(tmp / "watch.out").value_or(""); };
    ASSERT_TRUE(eventually([&] { return heard().find("ready") != std::string::npos; })) << watcher.errors();
    type("echo ax-$((6*7))");
    ASSERT_TRUE(eventually([&] { return hostShows("\nax-42"); })) << hostScreen();
    // Orca speaks what a terminal inserts: the command's output arrives as inserted text.
    EXPECT_TRUE(eventually([&] { return heard().find("ax-42") != std::string::npos; }))
        << heard() << watcher.errors() << app->errors();
}

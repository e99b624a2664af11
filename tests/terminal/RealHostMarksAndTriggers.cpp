// A pane on the real session host running bash with the shell integration: a long command that
// ends while the owner looks elsewhere posts a notice to the desktop's notification service (a
// stand-in on a private session bus), a trigger fires once for a hundred matching lines, a
// program's clipboard read gets no answer unless the owner allows it, and copying the last output
// copies exactly what the last command printed.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "platform/Notifications.hpp"
#include "platform/qt/DBusNotifications.hpp"
#include "tests/qtplatform/StatusHost.hpp"
#include "tests/terminal/RealHostSupport.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QClipboard>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;
using namespace std::chrono_literals;

namespace {

// org.freedesktop.Notifications as a desktop's notification daemon answers Notify.
class NoticeService final : public QDBusVirtualObject {
  public:
    std::vector<std::pair<QString, QString>> notices; // summary, body

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify") || message.arguments().size() < 8) {
            return false;
        }
        notices.emplace_back(message.arguments()[3].toString(), message.arguments()[4].toString());
        connection.send(message.createReply(QVariantList{uint(notices.size())}));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

struct RealHostPane : RealHostClient {
    std::unique_ptr<HostTerminalView> view;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    int beeps = 0;

    void SetUp() override {
        qtApp();
        ::setenv("SHELL", "/bin/bash", 1);
        RealHostClient::SetUp();
        view = std::make_unique<HostTerminalView>();
        view->resize(800, 400);
        view->setClock([this] { return now; });
        view->setBeep([this] { ++beeps; });
    }
    void TearDown() override {
        if (view && view->session) {
            terminals->closeSession(*view, false);
        }
        view.reset();
        RealHostClient::TearDown();
    }
    // Turns the client's queue and Qt's event loop until the condition holds.
    bool spin(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            io.restart();
            io.run_for(5ms);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    bool showsText(const std::string& text) { return view->screenText().find(text) != std::string::npos; }
    // A bash session whose shell integration has drawn its first prompt.
    void start(std::vector<TerminalTrigger> triggers = {}) {
        ASSERT_TRUE(terminals->connect());
        TerminalProfile profile = profileOf("p");
        profile.triggers = std::move(triggers);
        terminals->createSession(*view, profile, std::nullopt);
        ASSERT_TRUE(spin([&] { return view->session.has_value(); }));
        ASSERT_TRUE(spin([&] { return !view->marks().marks().empty(); })) << view->screenText();
    }
    // Runs a command line and waits for the prompt after it.
    void run(const std::string& line) {
        size_t before = view->marks().marks().size();
        view->sendInput(line + "\r");
        ASSERT_TRUE(spin([&] { return view->marks().marks().size() > before; })) << view->screenText();
    }
};

} // namespace

TEST_F(RealHostPane, ALongCommandInAWindowNotLookedAtSendsADesktopNotice) {
    test_status::PrivateBus bus;
    if (!bus.skipped.empty()) {
        GTEST_SKIP() << bus.skipped;
    }
    QDBusConnection serviceBus = bus.connect("notice-service");
    NoticeService service;
    ASSERT_TRUE(serviceBus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    platform::ScopedOverride notices(
        platform::notificationsSlot(),
        platform::makeDBusNotifications("Tovik Welmo", [&] { return bus.connect("notice-client"); }));
    start();
    // The pane's window is not shown, so the owner is not looking at it.
    view->sendInput("sleep 1\r");
    ASSERT_TRUE(spin([&] { return view->marks().marks().back().started.has_value(); }));
    now += 11s; // the command ran past the threshold while the owner looked elsewhere
    ASSERT_TRUE(spin([&] { return !service.notices.empty(); })) << view->screenText();
    EXPECT_EQ(service.notices.front().second.toStdString(), "Команда завершилась за 11 с");
    EXPECT_EQ(beeps, 0);

    // A short command, and a long one the owner watches, post nothing.
    run("true");
    view->desktop().looking = [] { return true; };
    view->sendInput("sleep 1\r");
    ASSERT_TRUE(spin([&] { return view->marks().marks().back().started.has_value(); }));
    now += 20s;
    run("true");
    EXPECT_EQ(service.notices.size(), 1u);

    serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

TEST_F(RealHostPane, WithoutANotificationServiceTheNoticeRingsTheBell) {
    test_status::PrivateBus bus;
    if (!bus.skipped.empty()) {
        GTEST_SKIP() << bus.skipped;
    }
    platform::ScopedOverride notices(
        platform::notificationsSlot(),
        platform::makeDBusNotifications("Tovik Welmo", [&] { return bus.connect("notice-client"); }));
    start();
    view->sendInput("sleep 1\r");
    ASSERT_TRUE(spin([&] { return view->marks().marks().back().started.has_value(); }));
    now += 10s;
    EXPECT_TRUE(spin([&] { return beeps == 1; })) << view->screenText();
}

TEST_F(RealHostPane, ATriggerFiresOnceForAHundredMatchingLines) {
    start({{"t", "^line [0-9]+$", TriggerAction::bell, "", true}});
    run("for i in $(seq 100); do echo line $i; done");
    EXPECT_TRUE(showsText("line 100")) << view->screenText();
    EXPECT_EQ(beeps, 1);
}

TEST_F(RealHostPane, AProgramReadsTheClipboardOnlyWhenTheOwnerAllowsIt) {
    QApplication::clipboard()->setText("secret");
    start();
    const std::string ask = "printf '\\e]52;c;?\\a'; read -r -s -t 2 -d $'\\a' ans; echo \"got:${#ans}:\"";
    run(ask);
    EXPECT_TRUE(showsText("got:0:")) << view->screenText();
    HostTerminalView::setClipboardReadSetting([] { return true; });
    run(ask);
    HostTerminalView::setClipboardReadSetting(nullptr);
    // ESC "]52;c;" and the base64 of "secret".
    EXPECT_TRUE(showsText("got:15:")) << view->screenText();
}

TEST_F(RealHostPane, CopyingTheLastOutputCopiesExactlyWhatTheCommandPrinted) {
    start();
    run("echo first");
    run("printf 'one\\n  two  \\nthree\\n'");
    QApplication::clipboard()->clear();
    view->copyLastOutput();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "one\n  two\nthree");
}

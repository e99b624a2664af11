// The My Macs window watching a real session host in another home: added from a pairing link on the
// clipboard, reached through the relay program or over loopback TCP, its card and detail kept live,
// a real program there closed through that Mac's own rules, its new name and its removal kept in
// the settings file across a restart.

#include "RemoteCore/WelmoRelayURL.hpp"
#include "Tovik_Welmo/macs/model/MyMacsWindowModel.hpp"
#include "Tovik_Welmo/macs/ui/MyMacsWindow.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "core/common/Json.hpp"
#include "platform/fake/FakeBonjour.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/mymacs/OtherMac.hpp"
#include "tests/mymacs/WindowApp.hpp"
#include "tests/ui/QtApp.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing_mymacs;
using welmo::test_ui::waitFor;
using welmo::testing::RunningRelay;

namespace {

constexpr int kPatience = 60000;

// The peers' network thread, stopped before the main queue goes.
struct Network {
    Network() : guard(boost::asio::make_work_guard(io)), thread([this] { io.run(); }) {}
    ~Network() {
        guard.reset();
        io.stop();
        thread.join();
    }
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::thread thread;
};

class MyMacsOverAHost : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_mymacs::windowApp();
        relay = std::make_unique<RunningRelay>(std::vector<std::string>{}, temp / "relay.log");
        ASSERT_NE(relay->port, 0);
        relayBase = "ws://127.0.0.1:" + std::to_string(relay->port) + "/api/welmo-relay/v1/";
        WelmoRelayURL::setBase(*Url::parse(relayBase));

        // The other Mac: remote access on and a pairing waiting, under an older name than its own.
        RemoteIdentity::setDirectoryOverride(other.remote());
        RemoteIdentity::setEnabled(true);
        auto pairing = RemoteIdentity::newPairing();
        otherName = pairing.macName;
        otherID = pairing.macID;
        pairing.macName = "Old name";
        link = pairing.linkText();

        // A program of the owner there, busy enough to head the list of programs. Its name is this
        // test's own: the tests run as one user, and the other Mac lists another test's programs too.
        std::string bundle = other.root + "/home/Apps/" + busyName + ".app/Contents/MacOS";
        std::filesystem::create_directories(bundle);
        std::filesystem::copy_file("/bin/sh", bundle + "/" + busyName);
        busy = std::make_unique<Program>(
            std::vector<std::string>{bundle + "/" + busyName, "-c", "while :; do :; done"},
            other.env(relayBase), temp / "busy.out");
        host = std::make_unique<Program>(std::vector<std::string>{TOVWELMO, "term-host"},
                                         other.env(relayBase), temp / "host.log");
        ASSERT_TRUE(waitFor(
            [&] {
                auto ports = listeningPorts(host->pid);
                if (!ports.empty()) {
                    port = ports.front();
                }
                return port != 0;
            },
            kPatience))
            << slurp(temp / "host.log");

        // This Mac.
        RemoteIdentity::setDirectoryOverride(temp / "this/remote");
    }
    void TearDown() override {
        RemoteIdentity::setDirectoryOverride(std::nullopt);
        WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
    }

    std::string settingsFile() const { return temp / "this/config/TovikWelmo.conf"; }

    // Adds the Mac from the clipboard through the window's sheet and waits for its first status.
    std::shared_ptr<MacPeer> addFromClipboard(MyMacsView& view, MyMacs& macs) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(link));
        view.openAddSheet();
        auto* sheet = view.addSheet();
        EXPECT_TRUE(sheet);
        if (!sheet) {
            return nullptr;
        }
        EXPECT_EQ(sheet->field()->text().toStdString(), link);
        sheet->addButton()->click();
        EXPECT_EQ(view.selection(), otherID);
        EXPECT_EQ(macs.peers().size(), 1u);
        if (macs.peers().empty()) {
            return nullptr;
        }
        auto peer = macs.peers().front();
        EXPECT_TRUE(waitFor(
            [&] {
                return peer->state().kind == MacPeer::State::Kind::connected && peer->status().has_value();
            },
            kPatience))
            << describe(peer->state()) << "\n"
            << slurp(temp / "host.log");
        return peer;
    }

    std::string subtitleOf(MyMacsView& view, const std::string& id) {
        auto* row = view.sidebar()->findChild<QWidget*>(QString::fromStdString("macRow:" + id));
        auto* label = row ? row->findChild<QLabel*>("rowSubtitle") : nullptr;
        return label ? label->text().toStdString() : "<no row>";
    }

    // Two statuses with different dates: the card follows the other Mac.
    void expectLive(MacPeer& peer, MyMacsView& view) {
        auto first = peer.status()->date;
        EXPECT_TRUE(waitFor([&] { return peer.status() && peer.status()->date != first; }, kPatience));
        EXPECT_TRUE(
            waitFor([&] { return view.detail() && view.detail()->findChild<QWidget*>("meter:Процессор"); }));
    }

    platform::fake::TempDir temp;
    Home other{temp / "other"};
    std::unique_ptr<RunningRelay> relay;
    std::string relayBase;
    std::string link;
    std::string otherName;
    std::string otherID;
    std::unique_ptr<Program> busy;
    const std::string busyName = "Busy" + std::to_string(::getpid());
    std::unique_ptr<Program> host;
    uint16_t port = 0;
};

TEST_F(MyMacsOverAHost, ThroughTheRelayItsNameAndRemovalSurviveARestart) {
    QtScheduler mainQueue(&testing_mymacs::windowApp());
    Network network;
    auto bonjour = std::make_shared<platform::fake::FakeBonjour>();
    {
        platform::QtUserDefaults defaults(settingsFile());
        Settings settings(defaults);
        MyMacs macs(settings, {&mainQueue, network.io.get_executor(), bonjour});
        MyMacsWindow window(macs, settings, {});
        window.show(nullptr);
        EXPECT_EQ(macs.watching(), 1);
        auto peer = addFromClipboard(*window.view(), macs);
        ASSERT_TRUE(peer);
        EXPECT_TRUE(peer->viaRelay());
        EXPECT_TRUE(waitFor([&] { return subtitleOf(*window.view(), otherID) == "через 127.0.0.1"; }));
        expectLive(*peer, *window.view());
        // The other Mac's own name replaced the link's, in the list and in the settings file.
        EXPECT_TRUE(waitFor([&] { return peer->paired().macName == otherName; }));
        window.window()->close();
        EXPECT_EQ(macs.watching(), 0);
        EXPECT_FALSE(peer->active());
    }
    {
        platform::QtUserDefaults defaults(settingsFile());
        Settings settings(defaults);
        MyMacs macs(settings, {&mainQueue, network.io.get_executor(), bonjour});
        ASSERT_EQ(macs.peers().size(), 1u);
        EXPECT_EQ(macs.peers()[0]->paired().macName, otherName);
        // Restarted, the Mac connects with its key: the code was used up by the first pairing.
        MyMacsWindow window(macs, settings, {});
        window.show(nullptr);
        auto peer = macs.peers()[0];
        ASSERT_TRUE(waitFor([&] { return peer->state().kind == MacPeer::State::Kind::connected; }, kPatience))
            << describe(peer->state());
        window.view()->select(otherID);

        // "Забыть этот компьютер" from the row's context menu.
        auto* sidebar = window.view()->sidebar();
        QListWidgetItem* item = nullptr;
        for (int i = 0; i < sidebar->count(); ++i) {
            if (sidebar->item(i)->data(Qt::UserRole).toString().toStdString() == otherID) {
                item = sidebar->item(i);
            }
        }
        ASSERT_TRUE(item);
        emit sidebar->customContextMenuRequested(sidebar->visualItemRect(item).center());
        auto* menu = window.view()->findChild<QMenu*>("forgetMenu");
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text().toStdString(), "Забыть этот компьютер");
        menu->actions()[0]->trigger();
        EXPECT_TRUE(macs.peers().empty());
        EXPECT_FALSE(peer->active());
        EXPECT_TRUE(waitFor([&] {
            return window.view()->detail()->findChild<QWidget*>("chooseMac") ||
                   window.view()->detail()->objectName() == "chooseMac";
        }));
    }
    platform::QtUserDefaults defaults(settingsFile());
    Settings settings(defaults);
    MyMacs macs(settings, {&mainQueue, network.io.get_executor(), bonjour});
    EXPECT_TRUE(macs.peers().empty());
}

TEST_F(MyMacsOverAHost, OverTCPItsCardIsLiveAndItsProgramCloses) {
    QtScheduler mainQueue(&testing_mymacs::windowApp());
    Network network;
    // The other Mac as the local network's discovery finds it: its gateway's real TCP listener.
    auto bonjour = std::make_shared<platform::fake::FakeBonjour>();
    auto advertised =
        bonjour->advertise("Other", "_tovikwelmo._tcp", port, {{"id", otherID}}, [](const std::string&) {});
    platform::QtUserDefaults defaults(settingsFile());
    Settings settings(defaults);
    MyMacs macs(settings, {&mainQueue, network.io.get_executor(), bonjour});
    MyMacsWindow window(macs, settings, {});
    window.show(nullptr);
    auto peer = addFromClipboard(*window.view(), macs);
    ASSERT_TRUE(peer);
    EXPECT_FALSE(peer->viaRelay());
    EXPECT_TRUE(waitFor([&] { return subtitleOf(*window.view(), otherID) == "в этой сети"; }));
    expectLive(*peer, *window.view());

    // The busy program is listed with its buttons; "Закрыть" goes to the other Mac.
    QPushButton* quit = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            auto* row =
                window.view()->detail()->findChild<QWidget*>(QString::fromStdString("row:" + busyName));
            quit = row ? row->findChild<QPushButton*>("quit") : nullptr;
            return quit != nullptr;
        },
        kPatience))
        << "no " << busyName << " among the other Mac's programs";
    quit->click();
    EXPECT_TRUE(waitFor([&] { return busy->ended(); }, kPatience));
    EXPECT_TRUE(waitFor([&] { return peer->notice() && peer->notice()->ok; }, kPatience));
    EXPECT_TRUE(waitFor([&] { return window.view()->detail()->findChild<QLabel*>("notice") != nullptr; }));
    window.window()->close();
}

} // namespace

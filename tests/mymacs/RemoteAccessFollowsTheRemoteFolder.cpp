// The remote-access window's state: the switch and the host, the pairing panel's life, the device
// rows with their icons, last contact and bell, and the refresh that notices a new or revoked
// device. Over the real remote folder in a temporary directory, with the host and clock faked.

#include "Tovik_Welmo/macs/model/RemoteAccessModel.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "platform/fake/TempDir.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace std::chrono_literals;

namespace {

class RemoteAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoteIdentity::setDirectoryOverride(temp / "remote");
        RemoteIdentity::setClock([this] { return clock; });
    }
    void TearDown() override {
        RemoteIdentity::setDirectoryOverride(std::nullopt);
        RemoteIdentity::setClock(nullptr);
    }

    RemoteAccessModel model() {
        auto s = RemoteAccessServices::identity([this] {
            ++hostCalls;
            return hostAnswers;
        });
        s.now = [this] { return clock; };
        s.pushDevices = [this] { return push; };
        return RemoteAccessModel(s);
    }

    RemoteIdentity::Device device(const std::string& name, uint8_t keyByte,
                                  std::optional<welmo::Date> lastSeen = std::nullopt) {
        return {name, Bytes(32, keyByte), clock, lastSeen};
    }

    platform::fake::TempDir temp;
    welmo::Date clock = welmo::Date(std::chrono::seconds(1'800'000'000));
    bool hostAnswers = true;
    int hostCalls = 0;
    std::vector<std::string> push;
};

TEST_F(RemoteAccess, TheSwitchWritesTheMarkerFirstAndReachesTheHostOnlyWhenOn) {
    auto m = model();
    EXPECT_FALSE(m.enabled());
    hostAnswers = false;
    m.setEnabled(true);
    // Without a host the switch goes back off, marker and all; the error line tells why.
    EXPECT_FALSE(RemoteIdentity::isEnabled());
    EXPECT_FALSE(m.enabled());
    EXPECT_FALSE(model().enabled());
    EXPECT_TRUE(m.hostError());
    EXPECT_EQ(hostCalls, 1);

    m.setEnabled(false);
    EXPECT_FALSE(m.hostError());
    hostAnswers = true;
    m.setEnabled(true);
    m.startPairing();
    EXPECT_TRUE(m.pairingShown());
    m.setEnabled(false);
    EXPECT_FALSE(RemoteIdentity::isEnabled());
    EXPECT_FALSE(m.hostError());
    EXPECT_EQ(m.pairing(), std::nullopt);
    EXPECT_EQ(hostCalls, 2);

    m.setEnabled(true);
    EXPECT_FALSE(m.hostError());
    // On again: the button, not the old panel.
    EXPECT_FALSE(m.pairingShown());
    // A new window reads the marker as it is.
    EXPECT_TRUE(model().enabled());
}

// A connection the client holds, as far as this test needs one.
class HeldLink final : public TerminalLink {
  public:
    void send(const TermFrame&) override {}
    void close() override {}
};

TEST_F(RemoteAccess, TheApplicationsSwitchReachesTheHostThroughItsTerminalClient) {
    int starts = 0;
    TerminalsEnvironment env;
    env.toolPath = [] { return std::optional<std::string>("/opt/tovwelmo"); };
    env.socketPath = [] { return std::string("/run/welmo.sock"); };
    env.ensureRunning = [&starts](const std::string&, const std::string&, double limit) {
        EXPECT_EQ(limit, 5.0);
        ++starts;
        return true;
    };
    env.open = [](const std::string&, std::function<void(TermFrame)>, std::function<void()>) {
        return std::make_shared<HeldLink>();
    };
    auto terminals = Terminals::make(env);

    // Without the application's client there is no host to reach: the error line shows.
    {
        RemoteAccessModel m(RemoteAccessServices::application());
        m.setEnabled(true);
        EXPECT_TRUE(m.hostError());
    }

    Terminals::setShared(terminals);
    RemoteAccessModel m(RemoteAccessServices::application());
    m.setEnabled(true);
    EXPECT_FALSE(m.hostError());
    // The client itself now holds the host, so its windows and menu find it reached.
    EXPECT_TRUE(terminals->connected());
    EXPECT_EQ(starts, 1);
    // Already connected: switching on again returns at once.
    m.setEnabled(false);
    m.setEnabled(true);
    EXPECT_FALSE(m.hostError());
    EXPECT_EQ(starts, 1);
    Terminals::setShared({});
}

TEST_F(RemoteAccess, ThePanelLivesUntilCancelExpiryOrANewDevice) {
    auto m = model();
    m.setEnabled(true);
    m.startPairing();
    ASSERT_TRUE(m.pairing());
    EXPECT_EQ(m.codeText(), "Код: " + m.pairing()->code);
    EXPECT_EQ(m.linkText(), m.pairing()->linkText());
    EXPECT_EQ(m.expires(), clock + 600s);
    EXPECT_EQ(m.expiresText(), "Действует до " + timeOfDayText(clock + 600s) + ", один раз.");

    // Cancel hides the panel; the code keeps working for a device.
    auto code = m.pairing()->code;
    m.cancelPairing();
    EXPECT_FALSE(m.pairingShown());
    auto hello = RemoteHello::make("iPhone Анны", std::nullopt, code);
    EXPECT_TRUE(RemoteIdentity::authorize(ByteView(Bytes(32, 7)), hello));

    // A device pairs while the panel shows: the next tick closes it and lists the device.
    m.startPairing();
    EXPECT_TRUE(m.tick());
    EXPECT_FALSE(m.pairingShown());
    ASSERT_EQ(m.devices().size(), 1u);
    m.startPairing();
    EXPECT_FALSE(m.tick());
    EXPECT_TRUE(m.pairingShown());

    // Past its expiry the panel is gone at the next build.
    clock += 601s;
    EXPECT_FALSE(m.pairingShown());
}

TEST_F(RemoteAccess, ARevocationElsewhereShrinksTheListAndKeepsThePanel) {
    RemoteIdentity::saveDevices({device("iPhone", 1), device("Air", 2)});
    auto m = model();
    m.setEnabled(true);
    m.startPairing();
    RemoteIdentity::removeDevice(device("iPhone", 1).id());
    EXPECT_TRUE(m.tick());
    EXPECT_EQ(m.devices().size(), 1u);
    EXPECT_TRUE(m.pairingShown());

    // Revoking the last one shows the empty list at once.
    m.revoke(device("Air", 2).id());
    EXPECT_TRUE(m.devices().empty());
    EXPECT_TRUE(RemoteIdentity::devices().empty());
    // A lastSeen change alone refreshes too.
    RemoteIdentity::saveDevices({device("Air", 2)});
    EXPECT_TRUE(m.tick());
    RemoteIdentity::saveDevices({device("Air", 2, clock)});
    EXPECT_TRUE(m.tick());
    EXPECT_FALSE(m.tick());
}

TEST_F(RemoteAccess, DeviceRowsShowTheirKindContactAndBell) {
    RemoteIdentity::saveDevices({device("IPHONE 15", 1), device("iPad и iPhone", 2, clock - 300s),
                                 device("ipad mini", 3, clock - 86400s), device("MacBook Air", 4, clock)});
    push = {device("MacBook Air", 4).id(), "someone-else"};
    auto rows = model().rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (RemoteAccessModel::DeviceRow{device("x", 1).id(), "IPHONE 15", "iphone",
                                                     "ещё не подключался", false}));
    EXPECT_EQ(rows[1].symbol, "iphone");
    EXPECT_EQ(rows[1].seen, "был на связи 5 минут назад");
    EXPECT_EQ(rows[2].symbol, "ipad");
    EXPECT_EQ(rows[2].seen, "был на связи вчера");
    EXPECT_EQ(rows[3].symbol, "laptopcomputer");
    EXPECT_EQ(rows[3].seen, "был на связи сейчас");
    EXPECT_TRUE(rows[3].bell);
}

// A device names itself when it pairs: its row shows the name on one line, with no way to turn
// the text around it, and the icon still follows the name as sent.
TEST_F(RemoteAccess, AHostileDeviceNameStaysOneLine) {
    RemoteIdentity::saveDevices({device("iPhone\n\u202Eenohp\x1b[2J", 1), device(std::string(5000, 'x'), 2)});
    auto rows = model().rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "iPhone\uFFFD\uFFFDenohp\uFFFD[2J");
    EXPECT_EQ(rows[0].symbol, "iphone");
    EXPECT_EQ(rows[1].name, std::string(200, 'x') + "\u2026");
}

TEST(RelativeTime, TheLargestUnitInRussianWithItsPluralForm) {
    const welmo::Date now{std::chrono::seconds(1'800'000'000)};
    struct Row {
        std::chrono::seconds ago;
        std::string text;
    };
    const Row rows[] = {
        {0s, "сейчас"},
        {-30s, "сейчас"},
        {1s, "1 секунду назад"},
        {3s, "3 секунды назад"},
        {11s, "11 секунд назад"},
        {21s, "21 секунду назад"},
        {60s, "1 минуту назад"},
        {125s, "2 минуты назад"},
        {3600s, "1 час назад"},
        {5 * 3600s, "5 часов назад"},
        {22 * 3600s, "22 часа назад"},
        {86400s, "вчера"},
        {2 * 86400s, "позавчера"},
        {5 * 86400s, "5 дней назад"},
        {8 * 86400s, "на прошлой неделе"},
        {15 * 86400s, "2 недели назад"},
        {40 * 86400s, "в прошлом месяце"},
        {100 * 86400s, "3 месяца назад"},
        {400 * 86400s, "в прошлом году"},
        {5 * 365 * 86400s, "5 лет назад"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(relativeTimeText(now - row.ago, now), row.text) << row.ago.count();
    }
}

TEST(PairingQRCode, ALinkEncodesAtLevelMAndNothingStaysEmpty) {
    auto link = PairingInfo{"0123456789ab", "Workstation", Bytes(32, 9), "ABCD2345"}.linkText();
    auto qr = qrCode(link);
    ASSERT_GT(qr.size, 21);
    EXPECT_EQ(qr.dark.size(), size_t(qr.size * qr.size));
    // The finder pattern's corner module is dark in every QR code.
    EXPECT_TRUE(qr.at(0, 0));
    EXPECT_TRUE(qr.at(qr.size - 1, 0));
    EXPECT_FALSE(qr.at(7, 7));
    EXPECT_EQ(qrCode(std::string(5000, 'x')).size, 0);
}

} // namespace

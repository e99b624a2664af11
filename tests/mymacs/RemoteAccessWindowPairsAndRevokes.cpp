// The remote-access window over a real session host: the switch starts the host and opens its
// gateway, the pairing QR code decodes to exactly the link, a device that pairs with welmo-peer
// shows up at the next refresh, and revoking it closes that device's open channel.

#include "Tovik_Welmo/macs/ui/RemoteAccessWindow.hpp"
#include "term/client/TermHostLauncher.hpp"
#include "tests/mymacs/OtherMac.hpp"
#include "tests/mymacs/WindowApp.hpp"
#include "tests/ui/QtApp.hpp"

#include <QAbstractButton>
#include <QImage>
#include <QPushButton>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_mymacs;
using welmo::test_ui::waitFor;

namespace {

// The longer wait, given to waitFor wherever the host process or welmo-peer must act. The other
// waits use waitFor's own default.
constexpr int kPatience = 30000;

// The fixture points the environment at its own Home under a temporary directory for the length of
// each test, and puts back what it changed. The remote identity files are kept under that Home
// too.
class RemoteAccessWindowOverAHost : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_mymacs::windowApp();
        // Each item has the form NAME=value and is split at its first '='. The variable is set
        // with overwrite on, so a value already in the process's environment is replaced.
        for (const auto& item : home.env("ws://127.0.0.1:9/api/welmo-relay/v1/")) {
            auto eq = item.find('=');
            std::string name = item.substr(0, eq);
            // The earlier value is recorded, or the fact that there was none, so TearDown can
            // restore the variable or unset it.
            if (const char* old = std::getenv(name.c_str())) {
                saved.emplace_back(name, old);
            } else {
                saved.emplace_back(name, std::nullopt);
            }
            ::setenv(name.c_str(), item.substr(eq + 1).c_str(), 1);
        }
        RemoteIdentity::setDirectoryOverride(home.remote());
    }
    // The host processes are stopped first. Then the directory override and the environment are
    // put back.
    void TearDown() override {
        // The host was started the way the application starts it, in a session of its own.
        for (pid_t pid : hostsWithData(home.data())) {
            ::kill(pid, SIGTERM);
        }
        RemoteIdentity::setDirectoryOverride(std::nullopt);
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // The command's standard output; its errors follow after a line "--".
    int run(const std::string& command, std::string* out) {
        // A counter gives each run its own output files, so a later command cannot mix its output
        // into an earlier one's.
        std::string file = temp / ("out-" + std::to_string(++runs));
        int status = std::system((command + " >" + file + " 2>" + file + ".err").c_str());
        *out = slurp(file) + "--\n" + slurp(file + ".err");
        // The command's exit code, or -1 when the shell did not exit normally, for example when a
        // signal ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    platform::fake::TempDir temp;
    Home home{temp / "mac"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    int runs = 0;
};

TEST_F(RemoteAccessWindowOverAHost, SwitchesOnPairsADeviceAndRevokesItsChannel) {
    // The switch reaches the host through TermHostLauncher::ensureRunning on the Home's socket,
    // with a limit of 5.0.
    auto services = RemoteAccessServices::identity(
        [this] { return TermHostLauncher::ensureRunning(TOVWELMO, home.socket(), 5.0); });
    RemoteAccessView view(services);
    view.show();
    EXPECT_TRUE(view.findChild<QWidget*>("macName"));
    // While remote access is off there is no button to start a pairing.
    EXPECT_FALSE(view.findChild<QPushButton*>("newPairing"));

    view.findChild<QAbstractButton*>("enabledSwitch")->click();
    EXPECT_TRUE(RemoteIdentity::isEnabled());
    EXPECT_FALSE(view.model().hostError());
    // Switching on must have started exactly one host whose data directory is this Home's.
    auto hosts = hostsWithData(home.data());
    ASSERT_EQ(hosts.size(), 1u);
    pid_t host = hosts[0];
    std::optional<uint16_t> port;
    // The first port the host listens on is taken as its gateway. Later it is the TCP address the
    // device is given.
    ASSERT_TRUE(waitFor(
        [&] {
            auto ports = listeningPorts(host);
            if (!ports.empty()) {
                port = ports.front();
            }
            return port.has_value();
        },
        kPatience));

    QPushButton* start = nullptr;
    ASSERT_TRUE(waitFor([&] { return (start = view.findChild<QPushButton*>("newPairing")) != nullptr; }));
    start->click();
    QRCodeView* qr = nullptr;
    ASSERT_TRUE(waitFor([&] { return (qr = view.findChild<QRCodeView*>("qrCode")) != nullptr; }));
    const std::string link = view.model().linkText();
    ASSERT_EQ(link.rfind("tovikwelmo://pair?", 0), 0u);
    // The QR code is rendered at device pixel ratios 1 and 2, saved as PNG and decoded with
    // zbarimg. With --raw, zbarimg prints the payload and a newline, and the text from the "--"
    // line on (its errors) is cut off before comparing.
    for (int scale : {1, 2}) {
        QImage image(qr->size() * scale, QImage::Format_RGB32);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::white);
        qr->render(&image);
        std::string file = temp / ("qr@" + std::to_string(scale) + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG"));
        std::string decoded;
        ASSERT_EQ(run("zbarimg -q --raw '" + file + "'", &decoded), 0) << decoded;
        EXPECT_EQ(decoded.substr(0, decoded.find("--\n")), link + "\n") << "scale " << scale;
    }

    std::string tcp = "127.0.0.1:" + std::to_string(*port);
    // The phone's key file. The same file is passed to the holder later, so the holder connects as
    // the device that paired here.
    std::string key = temp / "phone.key";
    std::string printed;
    ASSERT_EQ(run(std::string("'") + WELMO_PEER + "' status --link '" + link + "' --tcp " + tcp + " --key '" +
                      key + "'",
                  &printed),
              0)
        << printed;
    // Within a refresh the panel closes and the device is listed.
    ASSERT_TRUE(waitFor([&] { return view.model().devices().size() == 1; }, kPatience));
    ASSERT_TRUE(waitFor([&] { return !view.findChild<QWidget*>("pairingPanel"); }));
    std::string id = view.model().devices()[0].id();
    QWidget* row = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (row = view.findChild<QWidget*>(QString::fromStdString("device:" + id))); }));

    // The device holds a channel open, waiting for an answer that never comes.
    Program holder({WELMO_PEER, "control", "--link", link, "--tcp", tcp, "--key", key, "--timeout", "300",
                    "list", "never-answered"},
                   {}, temp / "holder.out");
    // Waits until tcpPorts reports a connection of the host that matches "01", or until the holder
    // has already exited.
    ASSERT_TRUE(waitFor([&] { return !tcpPorts(host, "01").empty() || holder.ended(); }, kPatience))
        << slurp(temp / "holder.out");
    // The holder must still be running, so that the revoke below acts on a channel that is open.
    ASSERT_FALSE(holder.ended()) << slurp(temp / "holder.out");

    row->findChild<QPushButton*>("revoke")->click();
    // The model's list and the stored devices are both empty as soon as the click returns, with no
    // tick in between.
    EXPECT_TRUE(view.model().devices().empty());
    EXPECT_TRUE(RemoteIdentity::devices().empty());
    ASSERT_TRUE(waitFor([&] { return view.findChild<QWidget*>("noDevices") != nullptr; }));
    // Revoking must end the held channel. The holder exits, and its output mentions "closed".
    ASSERT_TRUE(waitFor([&] { return holder.ended(); }, kPatience));
    EXPECT_NE(slurp(temp / "holder.out").find("closed"), std::string::npos) << slurp(temp / "holder.out");
}

} // namespace

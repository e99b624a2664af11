// When the gateway found this computer's id taken at the relay, the remote-access window says so
// while remote access is on and offers a new id; taking it changes the id and the relay token,
// keeps the devices and closes a pairing that named the old id.

#include "Tovik_Welmo/macs/ui/RemoteAccessWindow.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/mymacs/WindowApp.hpp"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

class TakenID : public ::testing::Test {
  protected:
    void SetUp() override { RemoteIdentity::setDirectoryOverride(temp / "remote"); }
    void TearDown() override { RemoteIdentity::setDirectoryOverride(std::nullopt); }

    RemoteAccessServices services() {
        auto s = RemoteAccessServices::identity([] { return true; });
        s.pushDevices = [] { return std::vector<std::string>{}; };
        return s;
    }

    platform::fake::TempDir temp;
};

TEST_F(TakenID, TheNoteCountsOnlyForTheCurrentIDAndANewIDClearsIt) {
    RemoteIdentity::setEnabled(true);
    const std::string id = RemoteIdentity::macID();
    const std::string token = RemoteIdentity::relayToken();
    RemoteIdentity::saveDevices({{"iPhone", Bytes(32, 1), welmo::Clock::now(), std::nullopt}});
    RemoteAccessModel m(services());
    EXPECT_FALSE(m.relayRefused());
    EXPECT_FALSE(m.tick());

    // A note about another id (one already replaced) says nothing.
    RemoteIdentity::setRelayRefused(std::string("0123456789ab"));
    EXPECT_FALSE(m.tick());
    EXPECT_FALSE(m.relayRefused());

    // The gateway notes this one: the next refresh shows it.
    RemoteIdentity::setRelayRefused(id);
    EXPECT_TRUE(m.tick());
    EXPECT_TRUE(m.relayRefused());
    EXPECT_TRUE(RemoteAccessModel(services()).relayRefused());

    m.startPairing();
    ASSERT_TRUE(m.pairing());
    EXPECT_EQ(m.pairing()->macID, id);
    m.takeNewID();
    EXPECT_FALSE(m.relayRefused());
    EXPECT_FALSE(m.pairingShown());
    EXPECT_NE(RemoteIdentity::macID(), id);
    EXPECT_EQ(RemoteIdentity::macID().size(), id.size());
    EXPECT_NE(RemoteIdentity::relayToken(), token);
    EXPECT_FALSE(platform::pathExists(RemoteIdentity::filePath("relay-refused")));
    EXPECT_EQ(RemoteIdentity::devices().size(), 1u);
    // Stored where they always were.
    EXPECT_EQ(platform::readFile(RemoteIdentity::filePath("mac-id")), RemoteIdentity::macID());
    EXPECT_EQ(platform::readFile(RemoteIdentity::filePath("relay-token")), RemoteIdentity::relayToken());
    // A new pairing names the new id.
    m.startPairing();
    EXPECT_EQ(m.pairing()->macID, RemoteIdentity::macID());
    EXPECT_FALSE(m.tick());
}

// The content is built anew at each change and the old one only hidden until the event loop
// deletes it: what shows is in the content the layout holds. The test runs no event loop.
template <class T> T* shown(QWidget& view, const char* name) {
    auto* item = view.layout()->itemAt(0);
    return item && item->widget() ? item->widget()->findChild<T*>(name) : nullptr;
}

TEST_F(TakenID, TheWindowShowsItWhileOnAndTakesTheNewIDAtTheButton) {
    testing_mymacs::windowApp();
    RemoteIdentity::setRelayRefused(RemoteIdentity::macID());
    const std::string id = RemoteIdentity::macID();
    RemoteAccessView view(services());
    view.show();
    // Off: the relay does not matter.
    EXPECT_FALSE(shown<QLabel>(view, "relayRefused"));

    view.model().setEnabled(true);
    view.rebuild();
    auto* text = shown<QLabel>(view, "relayRefused");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text().toStdString(), RemoteAccessModel::relayRefusedText());
    EXPECT_NE(text->text().indexOf("компьютер"), -1);
    EXPECT_EQ(text->text().indexOf("Mac"), -1);
    auto* button = shown<QPushButton>(view, "newID");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text().toStdString(), "Взять новый номер");
    button->click();
    EXPECT_NE(RemoteIdentity::macID(), id);
    view.rebuild();
    EXPECT_FALSE(shown<QLabel>(view, "relayRefused"));
    EXPECT_FALSE(shown<QPushButton>(view, "newID"));
    EXPECT_TRUE(shown<QPushButton>(view, "newPairing"));
}

} // namespace

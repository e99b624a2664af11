// The watched Macs: added from a pairing link, renamed by the other Mac, forgotten on request, and
// kept in the settings across a restart.

#include "Tovik_Welmo/macs/model/MyMacs.hpp"
#include "core/common/Json.hpp"
#include "platform/fake/FakeBonjour.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/fan/FakeScheduler.hpp"

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Each test gets a fresh temporary folder, in-memory defaults with Settings over them, a fake
// scheduler as the main queue, an io_context and fake Bonjour; all peers of one test share these
// through context().
class MyMacsTest : public ::testing::Test {
  protected:
    // The self-peer switch a test sets goes with it.
    test_common::ScopedEnvironment environment;

    void SetUp() override {
        // Cleared first, so the self-peer switch is on only in tests that set it themselves.
        unsetenv(MyMacs::selfPeerSetting);
        // Points the remote identity at the temporary folder, so RemoteIdentity::macID is read
        // from it; TearDown removes the override again.
        RemoteIdentity::setDirectoryOverride(temp / "remote");
    }
    void TearDown() override { RemoteIdentity::setDirectoryOverride(std::nullopt); }

    MacPeer::Context context() { return {&main, io.get_executor(), bonjour}; }
    std::unique_ptr<MyMacs> open() { return std::make_unique<MyMacs>(settings, context()); }

    // The key is 32 bytes, each equal to keyByte; giving links different keyBytes lets a test tell
    // which link a stored peer came from.
    static std::string link(const std::string& id, const std::string& name, uint8_t keyByte = 9,
                            const std::string& code = "ABCD2345") {
        return PairingInfo{id, name, Bytes(32, keyByte), code}.linkText();
    }
    static std::vector<std::string> names(const MyMacs& macs) {
        std::vector<std::string> out;
        for (const auto& p : macs.peers()) {
            out.push_back(p->paired().macName);
        }
        return out;
    }

    platform::fake::TempDir temp;
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    testing_fan::FakeScheduler main;
    boost::asio::io_context io;
    std::shared_ptr<platform::fake::FakeBonjour> bonjour = std::make_shared<platform::fake::FakeBonjour>();
};

TEST_F(MyMacsTest, ALinkWithSpaceAndLineBreaksAroundItIsAccepted) {
    auto macs = open();
    // Space and line breaks around the link are ignored, and adding the same id again keeps a
    // single entry.
    for (const std::string& around : {std::string(" "), std::string("\n"), std::string(" \t\r\n ")}) {
        SCOPED_TRACE(around.size());
        auto added = macs->add(around + link("mac-a", "Studio") + around);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<MacPeer>>(added));
        auto peer = std::get<std::shared_ptr<MacPeer>>(added);
        EXPECT_EQ(peer->id(), "mac-a");
        EXPECT_EQ(peer->pendingCode(), "ABCD2345");
    }
    // The same Mac each time: one entry.
    EXPECT_EQ(macs->peers().size(), 1u);
}

TEST_F(MyMacsTest, WhatIsNoPairingLinkIsRefused) {
    auto macs = open();
    // Turning "key=" into "kex=" leaves a link that is well formed but has no key field; it is
    // refused like empty text, plain words, another scheme, or a link with no fields.
    auto bad = PairingInfo{"mac-a", "Studio", Bytes(32, 9), "C"}.linkText();
    bad.replace(bad.find("key="), 4, "kex=");
    for (const std::string& text :
         {std::string(""), std::string("   \n"), std::string("not a link at all"),
          std::string("https://pair?v=1&id=a&name=b&code=c"), bad, std::string("tovikwelmo://pair")}) {
        SCOPED_TRACE(text);
        auto added = macs->add(text);
        ASSERT_TRUE(std::holds_alternative<MyMacs::AddFailure>(added));
        EXPECT_EQ(std::get<MyMacs::AddFailure>(added), MyMacs::AddFailure::notPairingLink);
    }
    EXPECT_TRUE(macs->peers().empty());
    EXPECT_STREQ(MyMacs::text(MyMacs::AddFailure::notPairingLink), "Это не ссылка Tovik Welmo для связи.");
}

// A link that carries this computer's own macID is refused; setting the switch to "yes" still
// refuses it, and only "1" lets it in.
TEST_F(MyMacsTest, ThisMacsOwnLinkIsRefusedUnlessSelfWatchingIsAllowed) {
    auto own = link(RemoteIdentity::macID(), "Me");
    auto macs = open();
    auto refused = macs->add(own);
    ASSERT_TRUE(std::holds_alternative<MyMacs::AddFailure>(refused));
    EXPECT_EQ(std::get<MyMacs::AddFailure>(refused), MyMacs::AddFailure::ownLink);
    EXPECT_STREQ(MyMacs::text(MyMacs::AddFailure::ownLink), "Это ссылка этого же компьютера.");
    setenv(MyMacs::selfPeerSetting, "yes", 1);
    EXPECT_TRUE(std::holds_alternative<MyMacs::AddFailure>(macs->add(own)));
    setenv(MyMacs::selfPeerSetting, "1", 1);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<MacPeer>>(macs->add(own)));
    EXPECT_EQ(macs->peers().size(), 1u);
}

// The first list is destroyed before the stored value is read, so both adds are already saved.
TEST_F(MyMacsTest, TheListSurvivesARestartWithoutTheCode) {
    {
        auto macs = open();
        macs->add(link("mac-a", "Studio", 1));
        macs->add(link("mac-b", "Mini", 2));
    }
    auto json = defaults.read(MyMacs::settingsKey);
    ASSERT_TRUE(json);
    // The stored list holds ids, names and keys but not the pairing code.
    EXPECT_EQ(json->find("ABCD2345"), std::string::npos);
    auto macs = open();
    EXPECT_EQ(names(*macs), (std::vector<std::string>{"Studio", "Mini"}));
    EXPECT_EQ(macs->peers()[0]->paired().macKey, Bytes(32, 1));
    EXPECT_EQ(macs->peers()[1]->pendingCode(), std::nullopt);
    // Nothing connects by itself.
    EXPECT_FALSE(macs->peers()[0]->active());
}

TEST_F(MyMacsTest, RemovingSurvivesARestart) {
    std::shared_ptr<MacPeer> kept;
    {
        auto macs = open();
        macs->add(link("mac-a", "Studio", 1));
        auto b = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-b", "Mini", 2)));
        macs->add(link("mac-c", "Air", 3));
        // The connected peer is removed: it stops, its Bonjour browse ends, and the removal is
        // saved.
        b->connect();
        macs->remove(b);
        EXPECT_FALSE(b->active());
        EXPECT_EQ(bonjour->runningHandles(), 0u);
        kept = macs->peers()[0];
    }
    auto macs = open();
    EXPECT_EQ(names(*macs), (std::vector<std::string>{"Studio", "Air"}));
    // A peer a view still held after the list went reaches the list no more.
    kept->renamed(kept->paired());
}

// A peer the list let go (removed, or replaced by a new link) may still be held by a view; when
// the other Mac's name reaches it, the list stays as it is, also once the list has gone.
TEST_F(MyMacsTest, APeerLetGoNoLongerWritesTheList) {
    // Overwriting the stored value with a marker shows any later write made by a peer the list has
    // let go.
    auto macs = std::make_unique<MyMacs>(settings, context());
    auto removed = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-a", "Studio", 1)));
    auto replaced = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-b", "Mini", 2)));
    // A second link for mac-b replaces the peer in replaced.
    macs->add(link("mac-b", "Mini 2", 3));
    macs->remove(removed);
    defaults.write(MyMacs::settingsKey, "written elsewhere");
    for (const auto& peer : {removed, replaced}) {
        peer->renamed(peer->paired());
        EXPECT_EQ(defaults.read(MyMacs::settingsKey), "written elsewhere");
    }
    macs.reset();
    for (const auto& peer : {removed, replaced}) {
        peer->renamed(peer->paired());
    }
    EXPECT_EQ(defaults.read(MyMacs::settingsKey), "written elsewhere");
}

TEST_F(MyMacsTest, ALinkForAWatchedMacReplacesItAtTheEnd) {
    auto macs = open();
    // setWatching(1) makes new peers connect, so first is already active when it is added.
    main.runReady();
    macs->setWatching(1);
    auto first = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-a", "Studio", 1, "CODE1111")));
    macs->add(link("mac-b", "Mini", 2));
    EXPECT_TRUE(first->active());
    // A new link for an id that is already watched stops the old peer, starts the new one, and
    // moves the entry to the end of the list and of the stored value.
    auto second = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-a", "Studio 2", 4, "CODE2222")));
    EXPECT_FALSE(first->active());
    EXPECT_TRUE(second->active());
    EXPECT_EQ(names(*macs), (std::vector<std::string>{"Mini", "Studio 2"}));
    EXPECT_EQ(second->pendingCode(), "CODE2222");
    EXPECT_EQ(second->paired().macKey, Bytes(32, 4));
    auto stored = json::decode<std::vector<MacPeer::Paired>>(*defaults.read(MyMacs::settingsKey));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->back(), second->paired());
}

// While nothing watches, an added peer stays idle and starts no Bonjour browse.
TEST_F(MyMacsTest, AddingWhileNoWindowWatchesConnectsNothing) {
    auto macs = open();
    auto peer = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-a", "Studio")));
    EXPECT_FALSE(peer->active());
    EXPECT_EQ(bonjour->runningHandles(), 0u);
    // The window opens: the peer connects with its code still pending.
    macs->setWatching(1);
    for (auto& p : macs->peers()) {
        p->connect();
    }
    EXPECT_EQ(bonjour->runningHandles(), 1u);
    EXPECT_EQ(peer->pendingCode(), "ABCD2345");
}

// The four bad values are: not JSON; an object; an array with one good entry and one incomplete
// entry; and an entry whose key does not read. Each gives an empty list, so the good entry in the
// mixed array is dropped too. The next add then saves a list holding only the new peer.
TEST_F(MyMacsTest, AStoredValueThatDoesNotReadGivesAnEmptyListThatTheNextSaveReplaces) {
    auto good = MacPeer::Paired{"mac-a", "Studio", Bytes(32, 1)};
    auto one = *json::encode(std::vector<MacPeer::Paired>{good});
    for (const std::string& stored :
         {std::string("not json"), std::string("{}"), one.substr(0, one.size() - 1) + ",{\"macID\":\"b\"}]",
          std::string("[{\"macID\":\"a\",\"macName\":\"A\",\"macKey\":\"***\"}]")}) {
        SCOPED_TRACE(stored);
        defaults.write(MyMacs::settingsKey, stored);
        auto macs = open();
        EXPECT_TRUE(macs->peers().empty());
        macs->add(link("mac-c", "Air"));
        EXPECT_EQ(json::decode<std::vector<MacPeer::Paired>>(*defaults.read(MyMacs::settingsKey))->size(),
                  1u);
    }
    // A well-formed stored value still loads after the bad ones.
    defaults.write(MyMacs::settingsKey, one);
    EXPECT_EQ(names(*open()), std::vector<std::string>{"Studio"});
}

} // namespace

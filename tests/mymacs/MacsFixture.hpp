#pragma once
// A watched list of the test's own: settings in memory, a remote folder in a temporary directory, a
// main queue the test drives and no local network, so peers search and never reach anything.

#include "Tovik_Welmo/macs/model/MyMacs.hpp"
#include "platform/fake/FakeBonjour.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/fan/FakeScheduler.hpp"

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <gtest/gtest.h>

namespace welmo::testing_mymacs {

class MacsFixture : public ::testing::Test {
  protected:
    // The self-peer switch a test sets goes with it.
    test_common::ScopedEnvironment environment;

    void SetUp() override {
        unsetenv(MyMacs::selfPeerSetting);
        RemoteIdentity::setDirectoryOverride(temp / "remote");
    }
    void TearDown() override { RemoteIdentity::setDirectoryOverride(std::nullopt); }

    MacPeer::Context context() { return {&main, io.get_executor(), bonjour}; }
    std::unique_ptr<MyMacs> open() { return std::make_unique<MyMacs>(settings, context()); }

    static std::string link(const std::string& id, const std::string& name, uint8_t keyByte = 9,
                            const std::string& code = "ABCD2345") {
        return PairingInfo{id, name, Bytes(32, keyByte), code}.linkText();
    }

    platform::fake::TempDir temp;
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    testing_fan::FakeScheduler main;
    boost::asio::io_context io;
    std::shared_ptr<platform::fake::FakeBonjour> bonjour = std::make_shared<platform::fake::FakeBonjour>();
};

} // namespace welmo::testing_mymacs

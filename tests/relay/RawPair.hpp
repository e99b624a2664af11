#pragma once
// A device and a Mac's stream joined by the relay, both raw clients, and the thread a test floods
// from: a failed check must not leave that thread stuck on a socket nobody reads.

#include "RawClient.hpp"
#include "Relay.hpp"

#include <string>
#include <sys/socket.h>
#include <thread>

namespace welmo::testing {

struct RawPairTest : RelayTest {
    RawClient listener, device, stream;
    std::thread flood;

    void TearDown() override {
        if (flood.joinable()) {
            ::shutdown(stream.ws.next_layer().native_handle(), SHUT_RDWR);
            ::shutdown(device.ws.next_layer().native_handle(), SHUT_RDWR);
            flood.join();
        }
        RelayTest::TearDown();
    }

    relay::RelayStats stats() {
        return relayLoop.run([&] { return server->stats(); });
    }

    // `device` on the connect side joined with `stream` on the Mac's.
    void pairUp(const std::string& macID = "mac1", const std::string& token = "tok1") {
        uint16_t port = server->port();
        ASSERT_EQ(listener.open(port, WelmoRelayURL::listen(macID, token)), 101);
        ASSERT_EQ(device.open(port, WelmoRelayURL::connect(macID)), 101);
        auto announcement = listener.read();
        ASSERT_TRUE(announcement);
        auto streamID = WelmoRelayURL::announcedStream(*announcement);
        ASSERT_TRUE(streamID);
        ASSERT_EQ(stream.open(port, WelmoRelayURL::stream(macID, *streamID, token)), 101);
    }
};

} // namespace welmo::testing

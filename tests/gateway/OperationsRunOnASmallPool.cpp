// A device's operations run a few at a time with a few more waiting; a flood beyond that is
// answered "busy" at once, and the link stays usable.
#include "GatewayFixture.hpp"
#include "RemoteCore/RemoteOp.hpp"

#include <thread>

using namespace welmo;
using namespace welmo::testing;

namespace {

class DeviceOperations : public GatewayFixture {};

TEST_F(DeviceOperations, AFloodFromOneDeviceNeverRunsMoreThanThePoolsWidthAtOnce) {
    startHost();
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> served{0};
    auto gatewayEnd = gatewayEndsHere();
    startGateway([&](RemoteGateway& g) {
        g.services = [&](const TermMessage& request) -> std::optional<TermMessage> {
            int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(20ms);
            --running;
            ++served;
            return RemoteOp::message(request.op, RemoteResult{true, "done", std::nullopt});
        };
    });
    ASSERT_TRUE(waitForPort(true));
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(peer.log->waitReady());

    constexpr int flood = 300;
    for (int i = 0; i < flood; ++i) {
        peer.send(RemoteOp::bare("welmo.cleanup"));
    }
    int done = 0;
    int busy = 0;
    while (done + busy < flood) {
        auto frame = peer.log->nextFrame(std::chrono::seconds(30));
        ASSERT_TRUE(frame) << done << " done and " << busy << " busy of " << flood;
        if (frame->kind != TermFrame::Kind::control) {
            continue;
        }
        if (frame->message.op == "welmo.cleanup") {
            ++done;
        } else if (frame->message.op == "error" && frame->message.error == "busy") {
            ++busy;
        }
    }
    EXPECT_LE(most.load(), 4);
    EXPECT_GT(busy, 0);
    EXPECT_EQ(served.load(), done);
    // Every request had one answer, and the link is still there for more.
    peer.send(TermMessage{"list"});
    EXPECT_TRUE(peer.expect("sessions"));
    peer.send(RemoteOp::bare("welmo.status"));
    EXPECT_TRUE(peer.expect("welmo.status"));
}

} // namespace

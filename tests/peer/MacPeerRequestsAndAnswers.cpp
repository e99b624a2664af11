// The owner's quit and stop requests and what the other Mac's answers leave in `status` and `notice`.

#include "PeerTest.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
using Kind = MacPeer::State::Kind;
using namespace std::chrono_literals;

namespace {

// Starts each test with a paired peer reaching the gateway through the forced relay.
struct ConnectedPeer : PeerTest {
    void SetUp() override {
        PeerTest::SetUp();
        ASSERT_TRUE(gateway->listenRelay());
        setenv(MacPeer::relaySetting, "1", 1);
        pairedPeer();
        peer->connect();
        // Waiting for a status rather than the connected state means the first status request was
        // answered, so the gateway's status count starts at 1.
        ASSERT_TRUE(until([&] { return peer->status().has_value(); }));
    }
};

TEST_F(ConnectedPeer, AQuitAnswerIsShownAndFollowedByAFreshStatus) {
    RemoteApp app{"Editor", "com.example.editor", "/Applications/Editor.app", 412, 80, 900, true, false};
    peer->quit(app, true);
    ASSERT_TRUE(until([&] { return peer->notice().has_value(); }));
    // The default answer puts "done " before the op, so the notice shows which request was
    // answered.
    EXPECT_EQ(*peer->notice(), (RemoteResult{true, "done welmo.quit", std::nullopt}));
    // The clock stands still, so no poll explains this second request: the peer asked for a fresh
    // status after the quit answer.
    EXPECT_TRUE(until([&] { return gateway->count(RemoteOp::status) == 2; }));
    auto requests = gateway->requestList();
    auto quit =
        std::find_if(requests.begin(), requests.end(), [](auto& m) { return m.op == RemoteOp::quit; });
    ASSERT_NE(quit, requests.end());
    EXPECT_EQ(quit->session, std::nullopt);
    EXPECT_EQ(RemoteOp::decode<RemoteQuit>(*quit),
              (RemoteQuit{"Editor", "/Applications/Editor.app", "com.example.editor", 412, true}));

    // Same path for stop: the notice becomes the stop answer and a third status request follows.
    peer->stop(RemoteTask{977, "agent", 12, 300});
    EXPECT_TRUE(until([&] { return peer->notice()->message == "done welmo.stop"; }));
    EXPECT_TRUE(until([&] { return gateway->count(RemoteOp::status) == 3; }));
    requests = gateway->requestList();
    auto stop =
        std::find_if(requests.begin(), requests.end(), [](auto& m) { return m.op == RemoteOp::stop; });
    ASSERT_NE(stop, requests.end());
    // Of the task, only its first field, 977, reaches the request.
    EXPECT_EQ(RemoteOp::decode<RemoteStop>(*stop), RemoteStop{977});
}

TEST_F(ConnectedPeer, AnswersThatDoNotReadClearWhatTheyReplace) {
    struct Case {
        const char* what;
        TermMessage answer;
        std::optional<RemoteResult> notice;
        bool statusKept;
    };
    // Each answer is something the peer cannot use as it stands: a status body that fails to
    // decode, a status with no data, a quit answer whose data is an array, errors with and without
    // text, and an op the peer does not handle.
    TermMessage badStatus{.op = std::string(RemoteOp::status), .data = std::string("{\"level\":1}")};
    TermMessage bareStatus{.op = std::string(RemoteOp::status)};
    TermMessage badQuit{.op = std::string(RemoteOp::quit), .data = std::string("[]")};
    TermMessage errorText{.op = "error", .error = std::string("not allowed")};
    TermMessage errorBare{.op = "error"};
    TermMessage other{.op = "welmo.history", .data = std::string("[]")};
    RemoteResult before{true, "before", std::nullopt};
    {
        // The test alone sends: the status asked for after a stop answer would restore the status.
        std::lock_guard g(gateway->lock);
        gateway->answer = [](const TermMessage&) -> std::optional<TermMessage> { return std::nullopt; };
    }
    // `notice` is what the notice must be afterwards (`before` means untouched, nullopt means
    // cleared) and `statusKept` says whether the status survives. An unreadable status clears only
    // the status, an unreadable quit answer clears only the notice, an error sets a failed notice,
    // with "error" when it has no text, and an unknown op changes neither.
    for (const Case& c : {
             Case{"undecodable status", badStatus, before, false},
             Case{"status without data", bareStatus, before, false},
             Case{"undecodable quit answer", badQuit, std::nullopt, true},
             Case{"error with text", errorText, RemoteResult{false, "not allowed", std::nullopt}, true},
             Case{"error without text", errorBare, RemoteResult{false, "error", std::nullopt}, true},
             Case{"another op", other, before, true},
         }) {
        SCOPED_TRACE(c.what);
        // Back to a known status and notice first.
        gateway->sendAll(
            TermFrame::control(RemoteOp::message(RemoteOp::status, TestGateway::status("Studio"))));
        gateway->sendAll(TermFrame::control(RemoteOp::message(RemoteOp::stop, before)));
        // Resetting each round keeps a case from passing on what the one before left.
        ASSERT_TRUE(until([&] { return peer->notice() == before && peer->status().has_value(); }));
        gateway->sendAll(TermFrame::control(c.answer));
        auto expected = [&] {
            return peer->notice() == c.notice && peer->status().has_value() == c.statusKept;
        };
        // Waiting until the expectation holds and then checking again after 100 ms catches a
        // change that arrives late from the network.
        EXPECT_TRUE(until(expected));
        settle(100ms);
        EXPECT_TRUE(expected());
    }
}

TEST_F(ConnectedPeer, InputAndOutputFramesChangeNothing) {
    // Counts every publish to observers; output and input frames must cause none.
    int published = 0;
    peer->observe([&] { ++published; });
    gateway->sendAll(TermFrame::output("s1", Bytes{'h', 'i'}));
    gateway->sendAll(TermFrame::input("s1", Bytes{'x'}));
    settle();
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(stateIs(Kind::connected));
}

// Without connect there is no channel: each request is dropped at once, no notice appears and the
// state stays at searching.
TEST_F(PeerTest, RequestsWithoutAChannelAreDropped) {
    pairedPeer();
    peer->requestStatus();
    peer->quit(RemoteApp{}, false);
    peer->stop(RemoteTask{});
    EXPECT_EQ(peer->notice(), std::nullopt);
    EXPECT_TRUE(stateIs(Kind::searching));
}

} // namespace

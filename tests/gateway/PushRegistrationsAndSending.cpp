/*
 * Tests PushNotifier's registry and sending. registerDevice stores each phone's registration in
 * push.json under its device id, and send picks the paired, enabled targets, seals a message for
 * each with PushBox under that phone's key, and posts it through a transport. Its completion gets
 * the count answered 200; 410 drops the entry, while 500 or no answer keep it. Some tests post
 * through a real LoopbackRelay; others install fakeTransport, which answers from a table without
 * connecting. The fixture turns remote access on for each test, and TearDown resets the transport
 * and the relay base so that no test's settings reach the next. The last two tests check
 * platform::httpPost's idle timeout and its refusal of headers carrying line breaks or NUL.
 */
#include "LoopbackRelay.hpp"
#include "RemoteCore/PushBox.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "RemoteFolder.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Json.hpp"
#include "platform/HttpPost.hpp"
#include "term/gateway/PushNotifier.hpp"

#include <atomic>
#include <future>
#include <thread>

using namespace welmo;
using namespace std::chrono_literals;
using welmo::testing::LoopbackRelay;
using welmo::testing::pairedDevice;

namespace {

// A phone: its pairing, its push key and its registration.
struct Phone {
    RemoteIdentity::Device device;
    // Each phone gets its own fresh push key; only that key can open the payloads sealed for it.
    Key32 pushKey = PushBox::newKey();
    RemotePushRegistration registration;
};

class Push : public welmo::testing::RemoteFolder {
  protected:
    void SetUp() override {
        // The base SetUp runs first, so the enabled marker is written into this test's own folder.
        RemoteFolder::SetUp();
        RemoteIdentity::setEnabled(true);
    }
    void TearDown() override {
        // The transport and relay base are reset before the base TearDown.
        PushNotifier::setTransport(nullptr);
        WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
        RemoteFolder::TearDown();
    }

    // Pairs a phone and stores its registration under the given push token.
    Phone phone(const std::string& token, const std::string& language = "en") {
        // Appends to the stored list rather than replacing it, so phones made earlier stay paired.
        Phone p;
        p.device = pairedDevice("phone " + token, clock);
        p.registration = {token, base64Encoded(p.pushKey.view()), "production", language, true, true, true,
                          10};
        auto devices = RemoteIdentity::devices();
        devices.push_back(p.device);
        RemoteIdentity::saveDevices(devices);
        // The registration is stored under the device id, while the token is what goes into
        // request bodies.
        PushNotifier::registerDevice(p.registration, p.device.id());
        return p;
    }

    // The count a send hands its completion, and whether it came at once on this thread.
    struct Outcome {
        int sent = -1;
        bool atOnce = false;
    };
    // The promise is shared so that the completion can still fulfil it from another thread. atOnce
    // is true only if the completion ran before PushNotifier::send returned and on the calling
    // thread.
    Outcome send(const std::string& kind, PushNotifier::Filter filter = nullptr) {
        auto promise = std::make_shared<std::promise<std::pair<int, std::thread::id>>>();
        auto result = promise->get_future();
        std::atomic<bool> returned = false;
        std::atomic<bool> calledBeforeReturn = false;
        PushNotifier::send(
            kind, std::move(filter),
            [kind](bool ru) {
                // send calls this builder once per target with whether that target reads Russian;
                // only the "command" kind carries the session "s1".
                return PushMessage{kind, ru ? "Заголовок" : "Title", ru ? "Текст" : "Body",
                                   kind == "command" ? std::optional<std::string>("s1") : std::nullopt};
            },
            [&, promise](int n) {
                calledBeforeReturn = !returned;
                promise->set_value({n, std::this_thread::get_id()});
            });
        returned = true;
        // If nothing completes within 30 seconds, the test fails and gets the default Outcome,
        // sent -1.
        if (result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the send never completed";
            return {};
        }
        auto [n, thread] = result.get();
        return {n, calledBeforeReturn && thread == std::this_thread::get_id()};
    }

    // A transport that answers at once from a table of tokens, recording each request.
    void fakeTransport(std::map<std::string, std::optional<int>> answers) {
        // The vector is shared between the transport lambda, which outlives this call, and the
        // fixture's seenRequests.
        auto seen = std::make_shared<std::vector<PushNotifier::Request>>();
        seenRequests = seen;
        PushNotifier::setTransport([seen, answers](const PushNotifier::Request& request,
                                                   std::function<void(PushNotifier::Answer)> done) {
            seen->push_back(request);
            auto body = json::parse(request.body.value_or(""));
            auto it = answers.find((*body)["device"].get<std::string>());
            // A token missing from the table is answered 200; a table entry of std::nullopt gives
            // no status and the error text "no answer".
            auto status = it == answers.end() ? std::optional<int>(200) : it->second;
            done({status, status ? "" : "no answer"});
        });
    }
    std::shared_ptr<std::vector<PushNotifier::Request>> seenRequests;
};

std::vector<std::string> devicesIn(const std::vector<PushNotifier::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.device);
    }
    return out;
}

} // namespace

// Registering a again moves its entry to the end with updated set to now, while b keeps the time
// it was made, 60 seconds earlier.
TEST_F(Push, ARegistrationReplacesTheDevicesEarlierOneAtTheEnd) {
    auto a = phone("token-a");
    auto b = phone("token-b");
    clock += 60s;
    auto again = a.registration;
    again.language = "ru";
    PushNotifier::registerDevice(again, a.device.id());
    auto entries = PushNotifier::loadEntries();
    ASSERT_EQ(devicesIn(entries), (std::vector{b.device.id(), a.device.id()}));
    EXPECT_EQ(entries[1].registration, again);
    EXPECT_EQ(entries[1].updated, clock);
    EXPECT_EQ(entries[0].updated, clock - 60s);
    EXPECT_EQ(welmo::testing::modeOf(file("push.json")), 0600);

    // An empty token forgets the device and adds nothing.
    again.token = "";
    // An empty token deletes a's entry and stores nothing in its place.
    PushNotifier::registerDevice(again, a.device.id());
    EXPECT_EQ(devicesIn(PushNotifier::loadEntries()), std::vector{b.device.id()});
}

TEST_F(Push, OnlyPairedDevicesAreListedAndTheirEntriesOutliveAnUnpairing) {
    auto a = phone("token-a");
    auto b = phone("token-b");
    // Unpairing a leaves both push entries in the file, but registrations() lists only b, which is
    // still paired.
    RemoteIdentity::removeDevice(a.device.id());
    auto listed = PushNotifier::registrations();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, b.device.id());
    EXPECT_EQ(listed[0].second, b.registration);
    EXPECT_EQ(PushNotifier::loadEntries().size(), 2u);

    // The unpaired phone is sent nothing; paired again with the same key, it is listed again.
    WelmoRelayURL::setBase(*Url::parse("ws://127.0.0.1:1/api/welmo-relay/v1/"));
    // The base above points at port 1 only so that the relay counts as configured; the fake
    // transport answers 200 without connecting.
    fakeTransport({});
    EXPECT_EQ(send("test").sent, 1);
    ASSERT_EQ(seenRequests->size(), 1u);
    EXPECT_EQ((*json::parse(*seenRequests->at(0).body))["device"], "token-b");
    // Pairing a's key again lists its entry again, because the entry was never deleted.
    RemoteIdentity::saveDevices({a.device, b.device});
    EXPECT_EQ(PushNotifier::registrations().size(), 2u);
}

TEST_F(Push, AFileThatDoesNotDecodeAsAWholeHoldsNoRegistrations) {
    auto a = phone("token-a");
    auto entries = json::parse(contents("push.json").value_or(""));
    ASSERT_TRUE(entries);
    const std::vector<std::string> damaged = {
        "not json",
        "{}",
        // one entry without "updated" spoils the whole file
        "[" + (*entries)[0].dump() +
            ",{\"device\":\"x\",\"registration\":" + (*entries)[0]["registration"].dump() + "}]",
        "[{\"device\":1,\"registration\":{},\"updated\":\"2027-01-15T08:00:00Z\"}]",
    };
    for (const auto& text : damaged) {
        // Each damaged text reads as no entries at all, even when some of its entries are well
        // formed.
        ASSERT_TRUE(platform::writeFileAtomically(file("push.json"), text));
        EXPECT_TRUE(PushNotifier::loadEntries().empty()) << text;
    }
    // The next registration rewrites the file with its own entry only.
    auto b = phone("token-b");
    EXPECT_EQ(devicesIn(PushNotifier::loadEntries()), std::vector{b.device.id()});
}

TEST_F(Push, ThreeTargetsAnswering200And500And410ThroughALoopbackRelay) {
    LoopbackRelay relay({{"token-ok", 200}, {"token-fails", 500}, {"token-gone", 410}});
    WelmoRelayURL::setBase(*Url::parse(relay.base()));
    auto ok = phone("token-ok", "ru-RU");
    auto fails = phone("token-fails");
    auto gone = phone("token-gone");

    // Three requests are posted, but only the 200 counts; the 410 entry is deleted and the 500 one
    // kept.
    EXPECT_EQ(send("load").sent, 1);

    // The 410 registration is dropped; the others stay.
    EXPECT_EQ(devicesIn(PushNotifier::loadEntries()), (std::vector{ok.device.id(), fails.device.id()}));
    auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::map<std::string, const Phone*> byToken = {
        {"token-ok", &ok}, {"token-fails", &fails}, {"token-gone", &gone}};
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        // The target path is the base path, then this host's mac id, then "/push", and the bearer
        // is the relay token.
        EXPECT_EQ(request.target, "/api/welmo-relay/v1/" + RemoteIdentity::macID() + "/push");
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + RemoteIdentity::relayToken());
        EXPECT_EQ(request.headers.at("content-type"), "application/json");
        auto body = json::parse(request.body);
        ASSERT_TRUE(body && body->is_object()) << request.body;
        std::string token = (*body)["device"];
        ASSERT_EQ(byToken.count(token), 1u) << token; // the push token, never the device id
        const Phone& target = *byToken[token];
        EXPECT_EQ((*body)["environment"], "production");
        EXPECT_EQ((*body)["kind"], "load");
        EXPECT_EQ((*body)["collapse"], "load");
        // Five keys in all: device, environment, kind, collapse and payload.
        EXPECT_EQ(body->size(), 5u);
        // Only the target phone's own push key opens its payload; ok registered "ru-RU", so it
        // gets the Russian title.
        auto message = PushBox::open((*body)["payload"].get<std::string>(), target.pushKey.view());
        ASSERT_TRUE(message);
        EXPECT_EQ(message->title, &target == &ok ? "Заголовок" : "Title");
    }
}

TEST_F(Push, ACommandPushCarriesNoCollapse) {
    LoopbackRelay relay;
    WelmoRelayURL::setBase(*Url::parse(relay.base()));
    auto p = phone("token");
    EXPECT_EQ(send("command").sent, 1);
    ASSERT_EQ(relay.requests().size(), 1u);
    auto body = json::parse(relay.requests()[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["kind"], "command");
    // A "command" push has no collapse key, while "load" uses its kind as its collapse value.
    EXPECT_FALSE(body->contains("collapse"));
    auto message = PushBox::open((*body)["payload"].get<std::string>(), p.pushKey.view());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->session, "s1");
}

// In all three rows, send finds no target, so it reports 0 on the calling thread before it
// returns.
TEST_F(Push, WithoutTargetsNothingIsSentAndTheCountComesAtOnce) {
    LoopbackRelay relay;
    phone("token");
    const auto everyone = [](const RemotePushRegistration&) { return true; };
    struct Row {
        const char* what;
        bool enabled;
        bool relaySet;
        PushNotifier::Filter filter;
    };
    const std::vector<Row> rows = {
        {"remote access off", false, true, everyone},
        {"the relay not configured", true, false, everyone},
        {"a filter that takes no one", true, true, [](const RemotePushRegistration&) { return false; }},
    };
    for (const auto& row : rows) {
        RemoteIdentity::setEnabled(row.enabled);
        // The default base counts as not configured, as the next line checks.
        WelmoRelayURL::setBase(row.relaySet ? *Url::parse(relay.base()) : WelmoRelayURL::defaultBase());
        EXPECT_EQ(WelmoRelayURL::configured(), row.relaySet) << row.what;
        auto outcome = send("load", row.filter);
        EXPECT_EQ(outcome.sent, 0) << row.what;
        EXPECT_TRUE(outcome.atOnce) << row.what;
    }
    EXPECT_TRUE(relay.requests().empty());
}

// A key of 16 bytes, text that is not base64, or 33 bytes cannot seal, so no request is made, yet
// the count of 0 still arrives only after send returns or on another thread.
TEST_F(Push, ATargetWhoseKeyCannotSealIsSkippedAndTheCountStillComesLater) {
    LoopbackRelay relay;
    WelmoRelayURL::setBase(*Url::parse(relay.base()));
    auto p = phone("token");
    for (std::string key :
         {base64Encoded(Bytes(16, 1)), std::string("not base64!"), base64Encoded(Bytes(33, 1))}) {
        p.registration.key = key;
        PushNotifier::registerDevice(p.registration, p.device.id());
        auto outcome = send("load");
        EXPECT_EQ(outcome.sent, 0) << key;
        EXPECT_FALSE(outcome.atOnce) << key;
    }
    EXPECT_TRUE(relay.requests().empty());
}

// The match is case-sensitive: "ru" and "ru-RU" choose Russian, but "RU" does not.
TEST_F(Push, TheLanguageChoosesRussianByItsPrefix) {
    WelmoRelayURL::setBase(*Url::parse("ws://127.0.0.1:1/api/welmo-relay/v1/"));
    struct Row {
        std::string language;
        bool ru;
    };
    const std::vector<Row> rows = {{"ru", true}, {"ru-RU", true}, {"RU", false}, {"en", false}, {"", false}};
    std::vector<Phone> phones;
    for (const auto& row : rows) {
        phones.push_back(phone("token-" + row.language, row.language));
    }
    fakeTransport({});
    EXPECT_EQ(send("disk").sent, int(rows.size()));
    ASSERT_EQ(seenRequests->size(), rows.size());
    // Requests arrive in registration order, so index i matches phones[i], and each carries a
    // 20-second timeout.
    for (size_t i = 0; i < rows.size(); ++i) {
        auto body = json::parse(*seenRequests->at(i).body);
        auto message = PushBox::open((*body)["payload"].get<std::string>(), phones[i].pushKey.view());
        ASSERT_TRUE(message) << rows[i].language;
        EXPECT_EQ(message->title, rows[i].ru ? "Заголовок" : "Title") << rows[i].language;
        EXPECT_EQ(seenRequests->at(i).timeout, 20s);
    }
}

TEST_F(Push, OnlyAnsweredWith200CountsAndNoAnswerLeavesTheEntry) {
    WelmoRelayURL::setBase(*Url::parse("ws://127.0.0.1:1/api/welmo-relay/v1/"));
    phone("ok");
    phone("fails");
    phone("silent");
    phone("gone");
    fakeTransport({{"ok", 200}, {"fails", 500}, {"silent", std::nullopt}, {"gone", 410}});
    // Only "ok" counts; "fails" and "silent" keep their entries and only "gone" loses its own,
    // leaving three.
    EXPECT_EQ(send("load").sent, 1);
    EXPECT_EQ(PushNotifier::loadEntries().size(), 3u);
}

TEST(HttpPost, NoAnswerWithinTheIdleTimeGivesNoStatus) {
    // Status 0 makes the relay hold the connection open without answering until it is destroyed.
    LoopbackRelay relay({{"silent", 0}});
    auto status = std::async(std::launch::async, [&] {
        return platform::httpPost({"http://127.0.0.1:" + std::to_string(relay.port()) + "/push",
                                   {},
                                   std::string("{\"device\":\"silent\"}"),
                                   std::chrono::seconds(1)});
    });
    // The idle time ends it long before the server would (it holds the connection until it stops).
    ASSERT_EQ(status.wait_for(60s), std::future_status::ready);
    // After one idle second, httpPost gives no status, yet the request did reach the server.
    EXPECT_EQ(status.get(), std::nullopt);
    EXPECT_EQ(relay.requests().size(), 1u);
}

TEST(HttpPost, AHeaderThatWouldSmuggleAnotherIsNotSent) {
    LoopbackRelay relay;
    const std::string url = "http://127.0.0.1:" + std::to_string(relay.port()) + "/push";
    struct Row {
        std::string name;
        std::string value;
        bool sent;
    };
    // Only the first row is sent. A CR LF pair, a lone LF or a NUL in the value, a CR LF in the
    // name, and an empty name each make httpPost return no status without sending anything.
    const std::vector<Row> rows = {
        {"Authorization", "Bearer abc", true},
        {"Authorization", "Bearer abc\r\nX-Evil: 1", false},
        {"Authorization", "Bearer abc\nX-Evil: 1", false},
        {"Authorization", std::string("Bearer abc\0def", 14), false},
        {"X-Evil: 1\r\nAuthorization", "Bearer abc", false},
        {"", "value", false},
    };
    size_t expected = 0;
    for (const auto& row : rows) {
        auto status = platform::httpPost({url, {{row.name, row.value}}, std::string("{}"), 5s});
        EXPECT_EQ(status.has_value(), row.sent) << row.name << ": " << row.value;
        // Adding the bool counts 1 for each row expected to reach the server.
        expected += row.sent;
    }
    auto requests = relay.requests();
    ASSERT_EQ(requests.size(), expected);
    for (const auto& request : requests) {
        // No refused row reached the server, so no request carries an x-evil header.
        EXPECT_EQ(request.headers.count("x-evil"), 0u);
    }
}

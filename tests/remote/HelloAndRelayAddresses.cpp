// The handshake hello and the relay addresses built from the shared base.

#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;

using welmo::bytesOf;

namespace {

// Hands decode the text's raw bytes, as a peer would send them, so that each table row can be
// written as a string literal.
std::optional<RemoteHello> decodeText(std::string_view text) {
    return RemoteHello::decode(bytesOf(text));
}

// Restores the default base after a test that moved it.
struct BaseGuard {
    // The base is process-wide state set through setBase, so each test that moves it gets a guard
    // that resets it on scope exit. This keeps one test's base out of the tests gtest runs after
    // it. defaultBase() is evaluated at destruction time, so it sees the environment as it is
    // then.
    ~BaseGuard() { WelmoRelayURL::setBase(WelmoRelayURL::defaultBase()); }
};

} // namespace

// Absent optionals must be left out of the encoded JSON entirely, not written as null, and
// decoding must give back a value equal to the one encoded.
TEST(RemoteHello, RoundTripsAndLeavesAbsentFieldsOut) {
    RemoteHello initiator = RemoteHello::make("iPhone", std::nullopt, "482913");
    EXPECT_EQ(initiator.version, 1);
    welmo::Bytes bytes = initiator.encoded();
    std::string text(bytes.begin(), bytes.end());
    // Searching the raw text for the key name shows that the key itself is missing, not merely
    // empty.
    EXPECT_EQ(text.find("macID"), std::string::npos);
    EXPECT_EQ(text.find("error"), std::string::npos);
    EXPECT_EQ(RemoteHello::decode(bytes), initiator);

    // The two-argument form, with a macID set, must round-trip as well.
    RemoteHello reply = RemoteHello::make("Studio", "mac-id");
    EXPECT_EQ(RemoteHello::decode(reply.encoded()), reply);
}

TEST(RemoteHello, DecodingTable) {
    auto minimal = decodeText(R"({"name":"n","version":1})");
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->macID || minimal->pairingCode || minimal->error);
    // The unknown "extra" key, which holds an array, is ignored rather than refused.
    auto full =
        decodeText(R"({"name":"n","version":1,"macID":"m","pairingCode":"p","error":"e","extra":[1]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->error, "e");
    // An explicit null for an optional field decodes, unlike a value of the wrong type such as the
    // number 5 in the table below.
    EXPECT_TRUE(decodeText(R"({"name":"n","version":1,"macID":null})"));

    // Rows in order: version missing, name missing, version as a string, name as a number, macID
    // as a number, a top-level array, empty text, and JSON cut off before its closing brace.
    for (const char* bad :
         {R"({"name":"n"})", R"({"version":1})", R"({"name":"n","version":"1"})", R"({"name":5,"version":1})",
          R"({"name":"n","version":1,"macID":5})", "[]", "", "{\"name\":\"n\",\"version\":1"}) {
        EXPECT_FALSE(decodeText(bad)) << bad;
    }
}

// These expectations assume the relay setting is unset where the tests run. When it is unset, the
// base has no host and configured() is false.
TEST(RelayAddresses, DefaultBase) {
    welmo::Url base = WelmoRelayURL::base();
    EXPECT_EQ(base.scheme, "wss");
    EXPECT_EQ(base.path, "/api/welmo-relay/v1/");
    // No relay host is built in.
    EXPECT_TRUE(base.host.empty());
    EXPECT_FALSE(WelmoRelayURL::configured());
    std::string root = base.text();
    // Each address is the base text with segments appended, with the token as a query item. This
    // works because the default path ends in a slash.
    EXPECT_EQ(WelmoRelayURL::listen("M", "T").text(), root + "M/listen?token=T");
    EXPECT_EQ(WelmoRelayURL::stream("M", "S", "T").text(), root + "M/stream/S?token=T");
    EXPECT_EQ(WelmoRelayURL::connect("M").text(), root + "M/connect");
    EXPECT_EQ(RemoteService::type, "_tovikwelmo._tcp");
}

TEST(RelayAddresses, TheSettingNamesTheRelay) {
    BaseGuard guard;
    struct Row {
        const char* setting; // nullptr: not set
        const char* host;    // of the base it gives; "" when none
    };
    const Row rows[] = {
        {"wss://relay.example:8443/api/welmo-relay/v1/", "relay.example"},
        {"ws://127.0.0.1:9000/relay/", "127.0.0.1"},
        {"ws://localhost:9000/relay/", "localhost"},
        {"ws://[::1]:9000/relay/", "[::1]"},
        // Plain ws to another machine would send the Mac's id and token in the clear.
        {"ws://relay.example/api/welmo-relay/v1/", ""},
        {"ws://127.example/api/", ""},
        {"http://relay.example/api/welmo-relay/v1/", ""},
        {"", ""},
        {"not an address", ""},
        {"wss:///api/welmo-relay/v1/", ""},
        {nullptr, ""},
    };
    // Locals are destroyed in reverse order, so this goes before guard, and guard's call to
    // defaultBase() runs after this object's own cleanup.
    test_common::ScopedEnvironment environment;
    for (const auto& row : rows) {
        if (row.setting) {
            ::setenv(WelmoRelayURL::relaySetting, row.setting, 1);
        } else {
            ::unsetenv(WelmoRelayURL::relaySetting);
        }
        // defaultBase() is taken again after each change to the setting, so the base reflects this
        // row's value.
        WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
        EXPECT_EQ(WelmoRelayURL::base().host, row.host) << (row.setting ? row.setting : "unset");
        // configured() must be true exactly when the row expects a non-empty host.
        EXPECT_EQ(WelmoRelayURL::configured(), *row.host != 0) << (row.setting ? row.setting : "unset");
    }
    ::setenv(WelmoRelayURL::relaySetting, rows[0].setting, 1);
    WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
    // An accepted setting becomes the base text unchanged, port included.
    EXPECT_EQ(WelmoRelayURL::base().text(), rows[0].setting);
    EXPECT_EQ(pushURL("M").text(), "https://relay.example:8443/api/welmo-relay/v1/M/push");
    ::unsetenv(WelmoRelayURL::relaySetting);
}

TEST(RelayAddresses, OddTextsAreEncodedAndFollowTheCurrentBase) {
    BaseGuard guard;
    // This base path "/relay" has no trailing slash, yet the segments below still join with
    // exactly one slash.
    WelmoRelayURL::setBase(*welmo::Url::parse("ws://127.0.0.1:8080/relay"));
    // The space becomes %20. The characters &, = and + in the token are percent-encoded, so the
    // token stays a single query value instead of splitting into k=n and a space.
    EXPECT_EQ(WelmoRelayURL::listen("a b", "t&k=n+1").text(),
              "ws://127.0.0.1:8080/relay/a%20b/listen?token=t%26k%3Dn%2B1");
    // "?" and "#" inside a path segment are encoded, so they cannot start a query or fragment
    // early.
    EXPECT_EQ(WelmoRelayURL::stream("M", "7?x#y", "T").text(),
              "ws://127.0.0.1:8080/relay/M/stream/7%3Fx%23y?token=T");
    auto listen = WelmoRelayURL::listen("M", "t&k=n+1");
    // Reading the query back decodes the token to its original text.
    EXPECT_EQ(listen.queryItems(), (std::vector<welmo::QueryItem>{{"token", "t&k=n+1"}}));
}

TEST(PushAddress, SchemeFollowsTheBase) {
    BaseGuard guard;
    // This is whatever host the default base has, empty unless the relay setting supplies one.
    std::string host = WelmoRelayURL::base().host;
    welmo::Url normal = pushURL("M-1");
    EXPECT_EQ(normal.scheme, "https");
    EXPECT_EQ(normal.host, host);
    EXPECT_EQ(normal.path, "/api/welmo-relay/v1/M-1/push");
    // The push address carries no query, so no token appears in it.
    EXPECT_FALSE(normal.query);

    const std::pair<const char*, const char*> rows[] = {
        {"ws://localhost:9000/api/welmo-relay/v1/", "http://localhost:9000/api/welmo-relay/v1/M/push"},
        {"http://localhost/api/welmo-relay/v1/", "https://localhost/api/welmo-relay/v1/M/push"},
        {"wss://relay.example/api/welmo-relay/v1/", "https://relay.example/api/welmo-relay/v1/M/push"},
    };
    for (auto [base, expected] : rows) {
        WelmoRelayURL::setBase(*welmo::Url::parse(base));
        EXPECT_EQ(pushURL("M").text(), expected);
    }
}

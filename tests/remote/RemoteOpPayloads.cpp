/*
 * Checks the remote operations' payloads as they travel inside terminal messages. Each payload is
 * encoded as a JSON string in the message's data, beside its op name. Decoding is strict about
 * required keys, JSON integer types, 32-bit ranges, and dates given to the whole second, but
 * ignores unknown keys. A payload with a non-finite number is left out entirely. The file also
 * covers record identities, the error reply to an unknown op, and which stream ids a relay
 * announcement may carry.
 */
#include "RemoteCore/RemoteOp.hpp"
#include "RemoteCore/TermFrame.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

using namespace welmo;

namespace {

// Dereferences without checking, so only valid literal dates may be passed.
Date at(const char* text) {
    return *parseISO8601(text);
}

// Fills every field, including the optional reasonsRu, so that single rows can remove or null one
// field and see its effect alone.
RemoteStatus sampleStatus() {
    RemoteStatus s;
    s.date = at("2026-12-12T13:05:00Z");
    s.macName = "Studio";
    s.level = "busy";
    s.reasons = {"CPU 91%"};
    s.health = 72;
    s.cpu = 0.91;
    s.freeCores = 0.7;
    s.cores = 8;
    s.memoryUsed = 12.5;
    s.memoryTotal = 16;
    s.pressure = "warning";
    s.swap = 1.25;
    s.diskFree = 100;
    s.diskTotal = 500;
    s.cpuCelsius = 71.5;
    s.apps = {RemoteApp{"Mail", "com.example.mail", "/Applications/Mail.app", 512, 12.5, 300, true, false}};
    s.aiTasks = {RemoteTask{4242, "node", 88.0, 512}};
    s.reasonsRu = std::vector<std::string>{"ЦП 91%"};
    return s;
}

// The status JSON with one key replaced (or removed when `value` is discarded).
std::string statusWith(const std::string& key, const nlohmann::json& value) {
    // Encodes the sample through RemoteOp::message and parses its data string. This relies on the
    // sample having only finite numbers, since otherwise data would be empty.
    auto j = nlohmann::json::parse(*RemoteOp::message(RemoteOp::status, sampleStatus()).data);
    // A discarded value marks removal, because JSON null is a real value that the table tests
    // separately.
    if (value.is_discarded()) {
        j.erase(key);
    } else {
        j[key] = value;
    }
    return j.dump();
}

// Wraps raw text in a message under the status op, the way a received answer would arrive.
std::optional<RemoteStatus> readStatus(const std::string& data) {
    TermMessage m;
    m.op = std::string(RemoteOp::status);
    m.data = data;
    return RemoteOp::decode<RemoteStatus>(m);
}

TEST(RemoteOp, TheStatusRequestFrameIsExactlyItsOp) {
    TermFrame frame = TermFrame::control(RemoteOp::bare(RemoteOp::status));
    const std::string json = R"({"op":"welmo.status"})";
    // The frame is a 4-byte big-endian length, kind byte 1 for control, then the JSON. The 21 JSON
    // bytes give a length of 22, small enough to sit in the last header byte.
    Bytes expected = {0, 0, 0, uint8_t(1 + json.size()), 1};
    expected.insert(expected.end(), json.begin(), json.end());
    EXPECT_EQ(frame.encoded(), expected);
}

TEST(RemoteOp, TheAnswerCarriesThePayloadAsAText) {
    TermMessage answer = RemoteOp::message(RemoteOp::status, sampleStatus());
    auto text = encodeMessage(answer);
    ASSERT_TRUE(text);
    auto j = nlohmann::json::parse(*text);
    // Exactly two keys, op and data. data is a string holding the payload's JSON, not a nested
    // object.
    EXPECT_EQ(j.size(), 2u) << *text;
    EXPECT_EQ(j["op"], "welmo.status");
    ASSERT_TRUE(j["data"].is_string());
    EXPECT_EQ(RemoteOp::decode<RemoteStatus>(answer), sampleStatus());
}

TEST(RemoteOp, StatusReadsStrictly) {
    const nlohmann::json removed = nlohmann::json::value_t::discarded;
    struct Row {
        const char* what;
        std::string data;
        bool reads;
    };
    // Optional fields may be missing or null and unknown keys are ignored. A missing required key,
    // a fraction or an integral float where an integer is expected, a fractional or unparsable
    // date, an out-of-range pid, or non-JSON each make the whole status unreadable.
    const Row rows[] = {
        {"as written", statusWith("macName", "Studio"), true},
        {"without the optional fields", statusWith("reasonsRu", removed), true},
        {"optional fields null", statusWith("health", nullptr), true},
        {"an unknown key", statusWith("brandNew", 1), true},
        {"without pressure", statusWith("pressure", removed), false},
        {"cores as a fraction", statusWith("cores", 8.5), false},
        {"cores as 8.0", statusWith("cores", 8.0), false},
        {"health as 72.0", statusWith("health", 72.0), false},
        {"a date with a fraction", statusWith("date", "2026-12-12T13:05:00.5Z"), false},
        {"a date that is no date", statusWith("date", "yesterday"), false},
        {"a pid out of 32 bits",
         [] {
             auto j = nlohmann::json::parse(statusWith("macName", "Studio"));
             // 4294967296 is 2^32, beyond any 32-bit value, signed or unsigned.
             j["apps"][0]["pid"] = 4294967296LL;
             return j.dump();
         }(),
         false},
        {"not JSON", "{", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(readStatus(row.data).has_value(), row.reads) << row.what;
    }
    // Missing and null optional fields both decode to empty optionals, not to default values.
    auto bare = readStatus(statusWith("reasonsRu", removed));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->reasonsRu.has_value());
    EXPECT_FALSE(readStatus(statusWith("health", nullptr))->health.has_value());
}

TEST(RemoteOp, DatesTravelToTheWholeSecond) {
    RemoteStatus s = sampleStatus();
    // The 750 ms are dropped rather than rounded up: 13:05:00.750 comes back as 13:05:00.
    s.date = at("2026-12-12T13:05:00Z") + std::chrono::milliseconds(750);
    auto back = RemoteOp::decode<RemoteStatus>(RemoteOp::message(RemoteOp::status, s));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date, at("2026-12-12T13:05:00Z"));
}

TEST(RemoteOp, ANonFiniteNumberLeavesThePayloadOut) {
    // Infinity and NaN have no JSON form. The message keeps its op but carries no data, and
    // decoding such a message gives nothing.
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        RemoteStatus s = sampleStatus();
        s.cpu = bad;
        TermMessage m = RemoteOp::message(RemoteOp::status, s);
        EXPECT_EQ(m.op, "welmo.status");
        EXPECT_FALSE(m.data.has_value());
        EXPECT_FALSE(RemoteOp::decode<RemoteStatus>(m).has_value());
    }
}

TEST(RemoteOp, DecodeGivesNothingForMissingOrBrokenData) {
    // A bare message has no data, so decode fails before any parsing.
    TermMessage m = RemoteOp::bare(RemoteOp::quit);
    EXPECT_FALSE(RemoteOp::decode<RemoteResult>(m));
    m.data = "not json";
    EXPECT_FALSE(RemoteOp::decode<RemoteResult>(m));
    m.data = R"({"ok":true,"message":"done"})";
    EXPECT_EQ(RemoteOp::decode<RemoteResult>(m), (RemoteResult{true, "done", std::nullopt}));
}

TEST(RemoteOp, StopAndQuitPidsAreSigned32Bit) {
    struct Row {
        const char* data;
        std::optional<int32_t> pid;
    };
    // The int32 limits 2147483647 and -2147483648 are accepted, and one past either is refused.
    // 12.0 is refused like 8.0 for cores, and so are a string or a missing pid. The minimum is
    // written as -2147483647 - 1 because 2147483648 alone does not fit an int.
    const Row rows[] = {
        {R"({"pid":2147483647})", 2147483647},
        {R"({"pid":-2147483648})", -2147483647 - 1},
        {R"({"pid":2147483648})", std::nullopt},
        {R"({"pid":-2147483649})", std::nullopt},
        {R"({"pid":12.0})", std::nullopt},
        {R"({"pid":"12"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& row : rows) {
        TermMessage m = RemoteOp::bare(RemoteOp::stop);
        m.data = row.data;
        auto stop = RemoteOp::decode<RemoteStop>(m);
        EXPECT_EQ(stop ? std::optional<int32_t>(stop->pid) : std::nullopt, row.pid) << row.data;
    }
    RemoteQuit quit{"Mail", "/Applications/Mail.app", std::nullopt, 512, true};
    EXPECT_EQ(RemoteOp::decode<RemoteQuit>(RemoteOp::message(RemoteOp::quit, quit)), quit);
}

// Round-trips every record type through message and decode, with nested lists, tuples and optional
// fields.
TEST(RemoteOp, ListsAndEveryRecordRoundTrip) {
    std::vector<RemoteAction> history = {
        {at("2024-12-10T17:25:00Z"), "claude", "quit", "Mail", "asked to quit"}};
    EXPECT_EQ(RemoteOp::decode<std::vector<RemoteAction>>(RemoteOp::message(RemoteOp::history, history)),
              history);
    std::vector<RemoteCleanupItem> items = {
        {"caches", "Caches", "Кэши", 1024, "rebuilt", "пересоздаются", true, std::nullopt, std::nullopt}};
    EXPECT_EQ(RemoteOp::decode<std::vector<RemoteCleanupItem>>(RemoteOp::message(RemoteOp::cleanup, items)),
              items);
    RemoteCleanResult cleaned{{"caches"}, {{"logs", "in use"}}, 1024, {}};
    EXPECT_EQ(RemoteOp::decode<RemoteCleanResult>(RemoteOp::message(RemoteOp::clean, cleaned)), cleaned);
    RemoteUpdates updates{
        at("2026-12-01T00:00:00Z"), {{"Zed", "1.0", "1.1", "feed", std::nullopt}}, 12, {"Old"}};
    EXPECT_EQ(RemoteOp::decode<RemoteUpdates>(RemoteOp::message(RemoteOp::updates, updates)), updates);
    std::vector<RemoteDisk> disks = {{"Macintosh HD", "/", 500, 100, 5, true}};
    EXPECT_EQ(RemoteOp::decode<std::vector<RemoteDisk>>(RemoteOp::message(RemoteOp::disks, disks)), disks);
    std::vector<RemoteInstalledApp> apps = {{"Zed", "/Applications/Zed.app", "1.0", std::nullopt, false}};
    EXPECT_EQ(RemoteOp::decode<std::vector<RemoteInstalledApp>>(RemoteOp::message(RemoteOp::apps, apps)),
              apps);
    RemoteUninstall uninstall{"/Applications/Zed.app", true};
    EXPECT_EQ(RemoteOp::decode<RemoteUninstall>(RemoteOp::message(RemoteOp::uninstall, uninstall)),
              uninstall);
    std::vector<ExternalSession> tabs = {{"t1", "Terminal", "zsh", "/dev/ttys001", false}};
    EXPECT_EQ(RemoteOp::decode<std::vector<ExternalSession>>(RemoteOp::message(RemoteOp::external, tabs)),
              tabs);
    ExternalInput input{"ls\n"};
    // The third argument becomes the message's session, here t1, alongside the payload.
    TermMessage send = RemoteOp::message(RemoteOp::externalSend, input, std::string("t1"));
    EXPECT_EQ(send.session, "t1");
    EXPECT_EQ(RemoteOp::decode<ExternalInput>(send), input);
}

TEST(RemoteOp, Identities) {
    RemoteApp mail{"Mail", std::nullopt, "/Applications/Mail.app", 512, 0, 0, true, false};
    RemoteApp other = mail;
    other.pid = 513;
    // An app is identified by path, '#' and pid, so the same app under another pid is a different
    // identity.
    EXPECT_EQ(mail.identity(), "/Applications/Mail.app#512");
    EXPECT_NE(mail.identity(), other.identity());
    RemoteAction action{at("2024-12-10T17:25:00Z"), "a", "k", "Mail", "d"};
    // An action is identified by its date in seconds with a ".0" fraction, a '-', then its target;
    // an update by name followed by version.
    EXPECT_EQ(action.identity(), "1733851500.0-Mail");
    EXPECT_EQ((RemoteUpdate{"Zed", "1.0", "1.1", "s", std::nullopt}).identity(), "Zed1.0");
}

TEST(RemoteOp, UnservedOperationsAnswerError) {
    auto text = encodeMessage(RemoteOp::unknown("welmo.nothing"));
    // An unknown op is answered with op "error" and a text naming it, with the keys written in
    // this exact order.
    EXPECT_EQ(*text, R"({"error":"unknown op welmo.nothing","op":"error"})");
}

TEST(RelayStreams, OnlyWellFormedStreamIDsAreTaken) {
    struct Row {
        const char* message;
        std::optional<std::string> id;
    };
    const std::string longest(128, 'a');
    const std::string tooLong(129, 'a');
    // Only the id in the first row is accepted. Empty ids, path parts, spaces, percent escapes, a
    // number in place of the id, a missing stream key and non-JSON all give nothing.
    const Row rows[] = {
        {R"({"stream":"abc_DEF-123"})", "abc_DEF-123"}, {R"({"stream":""})", std::nullopt},
        {R"({"stream":"../listen"})", std::nullopt},    {R"({"stream":"a b"})", std::nullopt},
        {R"({"stream":"a%2F"})", std::nullopt},         {R"({"stream":7})", std::nullopt},
        {R"({"other":"abc"})", std::nullopt},           {"not json", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(WelmoRelayURL::announcedStream(row.message), row.id) << row.message;
    }
    // 128 characters is the longest id taken, and 129 is refused.
    EXPECT_EQ(WelmoRelayURL::announcedStream("{\"stream\":\"" + longest + "\"}"), longest);
    EXPECT_EQ(WelmoRelayURL::announcedStream("{\"stream\":\"" + tooLong + "\"}"), std::nullopt);
}

} // namespace

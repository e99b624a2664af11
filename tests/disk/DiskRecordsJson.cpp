/*
 * Tests how disk usage records move to and from JSON, and two Node tree operations. A Report built
 * by report() is encoded, decoded back and compared, first with its optional fields unset and then
 * with them set. This checks that absent optionals leave no key at all, and that any missing or
 * mistyped required key makes the whole report unreadable. Other tests pin down the
 * one-key-per-case form of Action, the order of Safety, the keys of FreePoint, the zero floor of
 * Volume::usedBytes, and how Node::find and Node::replace walk and update a tree.
 */
#include "core/common/Json.hpp"
#include "core/disk/DiskUsage.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace welmo;
namespace Actions = DiskUsage::Actions;
using DiskUsage::Action;

namespace {

// Dereferences the parse result unchecked, so every date written in these tests must be valid ISO
// 8601.
welmo::Date at(const char* iso) {
    return *welmo::parseISO8601(iso);
}

// Fills every required field but leaves recentSince and uncounted unset. The locked Desktop node
// sits both in the tree and in skipped, so one encoding holds a node with a lock and nodes without
// one. The second big file has an empty modified date.
DiskUsage::Report report() {
    DiskUsage::Node locked{"Desktop", "/Users/a/Desktop", 0, 0, {}, DiskUsage::Lock::privacy, true, 0};
    DiskUsage::Node home{"a", "/Users/a", 3145728, 4, {locked}, std::nullopt, true, 1048576};
    DiskUsage::Report r;
    r.volume = {"/", "Macintosh HD", 1000, 400, 20, true, true, "APFS"};
    r.root = {"Macintosh HD", "/", 3145728, 4, {home}, std::nullopt, true, 1048576};
    r.bigFiles = {{"/Users/a/big.mov", 2147483648, at("2026-11-02T10:00:00Z")},
                  {"/Users/a/old.iso", 1073741824, {}}};
    r.advice = {{"/Users/a/Library/Caches",
                 "Caches",
                 400,
                 {DiskUsage::Safety::safe, "Cache", "Кэш", "how", "как", Actions::Cleanup{}}}};
    r.skipped = {locked};
    r.date = at("2026-12-12T13:05:00Z");
    r.seconds = 12.5;
    r.complete = true;
    r.recent = {{"/Users/a/Downloads", "Downloads", 600000000}};
    r.accessKey = "-+user";
    return r;
}

// Unchecked like at(): the text handed in must be valid JSON.
welmo::json::Value parsed(const std::string& text) {
    return *welmo::json::parse(text);
}

} // namespace

TEST(DiskRecordsJson, ReportRoundTripsAndLeavesAbsentOptionalsOut) {
    auto r = report();
    auto text = welmo::json::encode(r);
    ASSERT_TRUE(text);
    EXPECT_EQ(welmo::json::decode<DiskUsage::Report>(*text), r);
    auto j = parsed(*text);
    // An unset optional is left out of the text entirely; it is not written as null.
    EXPECT_FALSE(j.contains("recentSince"));
    EXPECT_FALSE(j.contains("uncounted"));
    EXPECT_FALSE(j["root"].contains("lock"));
    EXPECT_EQ(j["skipped"][0]["lock"], "privacy");
    EXPECT_FALSE(j["bigFiles"][1].contains("modified"));
    EXPECT_EQ(j["bigFiles"][0]["modified"], "2026-11-02T10:00:00Z");
    // The action inside an advice kind is written as an object keyed by its case, the same form
    // the Action tests below check.
    EXPECT_EQ(j["advice"][0]["kind"]["action"], welmo::json::Value::parse(R"({"cleanup":{}})"));

    // Setting every optional shows each one is written when present and still round-trips.
    r.recentSince = at("2026-12-05T08:00:00Z");
    r.skipped[0].lock = DiskUsage::Lock::noAccess;
    r.uncounted = DiskUsage::Uncounted{3, 1, {"/Users/o/deep"}};
    auto again = welmo::json::encode(r);
    // Uncounted{3, 1, {...}} fills longPaths 3, unreadable 1 and one folder, and its keys come out
    // with those names.
    EXPECT_EQ(parsed(*again)["uncounted"],
              welmo::json::Value::parse(R"({"folders":["/Users/o/deep"],"longPaths":3,"unreadable":1})"));
    EXPECT_EQ(parsed(*again)["recentSince"], "2026-12-05T08:00:00Z");
    EXPECT_EQ(parsed(*again)["skipped"][0]["lock"], "noAccess");
    EXPECT_EQ(welmo::json::decode<DiskUsage::Report>(*again), r);
}

TEST(DiskRecordsJson, MissingOrMistypedRequiredKeysMakeTheReportUnreadable) {
    auto j = welmo::json::toValue(report());
    struct Case {
        const char* what;
        std::function<void(welmo::json::Value&)> spoil;
    };
    // Each case breaks a single thing in a fresh copy of j, so a failure points to exactly one
    // key.
    const Case cases[] = {
        {"node without children", [](auto& v) { v["root"].erase("children"); }},
        {"nested node without recentBytes", [](auto& v) { v["root"]["children"][0].erase("recentBytes"); }},
        {"files as text", [](auto& v) { v["root"]["files"] = "4"; }},
        {"unknown lock", [](auto& v) { v["skipped"][0]["lock"] = "private"; }},
        {"unknown safety", [](auto& v) { v["advice"][0]["kind"]["safety"] = "Safe"; }},
        {"volume without format", [](auto& v) { v["volume"].erase("format"); }},
        {"no accessKey", [](auto& v) { v.erase("accessKey"); }},
        {"date with a fraction", [](auto& v) { v["date"] = "2026-12-12T13:05:00.5Z"; }},
    };
    for (const auto& c : cases) {
        auto spoiled = j;
        c.spoil(spoiled);
        EXPECT_FALSE(welmo::json::decode<DiskUsage::Report>(welmo::json::write(spoiled))) << c.what;
    }
    // Extra keys the reader does not know are skipped rather than rejected.
    auto extra = j;
    extra["unknown"] = 1;
    EXPECT_TRUE(welmo::json::decode<DiskUsage::Report>(welmo::json::write(extra)))
        << "unknown keys are ignored";
}

// Cases with a payload carry it under "_0". Slashes are written escaped as "\/", and decoding the
// escaped text gives back the same path.
TEST(DiskRecordsJson, ActionIsOneKeyNamedAfterItsCase) {
    struct Case {
        Action action;
        const char* text;
    };
    const Case cases[] = {
        {Actions::Cleanup{}, R"({"cleanup":{}})"},
        {Actions::Nothing{}, R"({"none":{}})"},
        {Actions::Uninstall{"/Applications/X.app"}, R"({"uninstall":{"_0":"\/Applications\/X.app"}})"},
        {Actions::Reveal{"/Users/a/Library/Logs"}, R"({"reveal":{"_0":"\/Users\/a\/Library\/Logs"}})"},
        {Actions::Settings{"x-apple.systempreferences:com.apple.settings.Storage"},
         R"({"settings":{"_0":"x-apple.systempreferences:com.apple.settings.Storage"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(welmo::json::encode(c.action), c.text);
        EXPECT_EQ(welmo::json::decode<Action>(c.text), c.action) << c.text;
    }
}

TEST(DiskRecordsJson, ActionReadingNeedsExactlyOneCaseKey) {
    // Uses get rather than decode, so a bad shape throws DecodeError instead of yielding an empty
    // result.
    auto read = [](const char* text) { return welmo::json::get<Action>(welmo::json::Value::parse(text)); };
    // Two case keys, an unknown key and no key at all all fail with the same message.
    for (const char* bad : {R"({"reveal":{"_0":"/x"},"none":{}})", R"({"other":{}})", R"({})"}) {
        try {
            read(bad);
            ADD_FAILURE() << bad << " was read";
        } catch (const welmo::json::DecodeError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << bad;
        }
    }
    // One case key beside keys that name no case still reads; so does an unused field inside a
    // payload-free case.
    EXPECT_EQ(read(R"({"cleanup":{},"note":1})"), Action{Actions::Cleanup{}}) << "other keys are ignored";
    EXPECT_EQ(read(R"({"none":{"ignored":true}})"), DiskUsage::Action{Actions::Nothing{}});
    // Once the case is known, its payload must fit: a missing or non-string "_0" throws, and so
    // does an array or null where an object is due.
    for (const char* bad :
         {R"({"reveal":{}})", R"({"reveal":{"_0":3}})", R"({"cleanup":[]})", R"({"none":null})"}) {
        EXPECT_THROW(read(bad), welmo::json::DecodeError) << bad;
    }
}

TEST(DiskRecordsJson, SafetyOrderAndTexts) {
    using DiskUsage::Safety;
    // Sorting goes by the enum order, safe < review < keep, whatever order the values are listed
    // in.
    std::vector<Safety> list{Safety::keep, Safety::safe, Safety::review};
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<Safety>{Safety::safe, Safety::review, Safety::keep}));
    EXPECT_GT(Safety::keep, Safety::review);
    EXPECT_EQ(welmo::json::encode(Safety::review), "\"review\"");
}

TEST(DiskRecordsJson, FreePointKeys) {
    // The free field may be negative; keys are written as date, free, path, and a missing free
    // fails the decode.
    DiskHistory::FreePoint p{at("2026-12-01T00:00:00Z"), "/", -5};
    EXPECT_EQ(welmo::json::encode(p), R"({"date":"2026-12-01T00:00:00Z","free":-5,"path":"\/"})");
    EXPECT_EQ(welmo::json::decode<DiskHistory::FreePoint>(*welmo::json::encode(p)), p);
    EXPECT_FALSE(
        welmo::json::decode<DiskHistory::FreePoint>(R"({"date":"2026-12-01T00:00:00Z","path":"/"})"));
}

TEST(DiskRecordsJson, UsedBytesIsNeverNegative) {
    // Used is total minus free, held at zero: 100 - 120 gives 0, while 100 - 30 gives 70.
    DiskUsage::Volume v{"/Volumes/X", "X", 100, 120, 0, false, false, ""};
    EXPECT_EQ(v.usedBytes(), 0);
    v.freeBytes = 30;
    EXPECT_EQ(v.usedBytes(), 70);
}

// find matches a whole path and replace sums the change up the tree. Note that "/r/ab" is a
// sibling of "/r/a", not a child of it.
TEST(DiskRecordsJson, FindAndReplaceInATree) {
    using DiskUsage::Node;
    Node leaf{"c", "/r/a/b/c", 10 * 1048576, 3, {}, std::nullopt, true, 1048576};
    Node small{"d", "/r/a/b/d", 20 * 1048576, 3, {}, std::nullopt, true, 0};
    Node b{"b", "/r/a/b", 40 * 1048576, 7, {small, leaf}, std::nullopt, true, 1048576};
    Node other{"x", "/r/ab", 70 * 1048576, 1, {}, std::nullopt, true, 0};
    Node a{"a", "/r/a", 50 * 1048576, 9, {b}, std::nullopt, true, 1048576};
    Node root{"r", "/r", 120 * 1048576, 11, {other, a}, std::nullopt, true, 1048576};

    EXPECT_EQ(root.find("/r"), &root);
    ASSERT_TRUE(root.find("/r/a/b/c"));
    EXPECT_EQ(root.find("/r/a/b/c")->name, "c");
    EXPECT_FALSE(root.find("/r/a/b/e"));
    EXPECT_EQ(root.find("/r/ab")->name, "x") << "/r/a is no prefix of /r/ab";

    // This replaces c, growing it from 10 to 60 MiB, so +50 MiB goes up the chain: b 40→90, a
    // 50→100, root 120→170. recentBytes changes by its own difference, +4 MiB, giving root 1→5
    // MiB. File counts above c are not touched.
    Node rescanned{"c", "/r/a/b/c", 60 * 1048576, 99, {}, std::nullopt, true, 5 * 1048576};
    ASSERT_TRUE(root.replace(rescanned));
    EXPECT_EQ(root.bytes, 170 * 1048576);
    EXPECT_EQ(root.recentBytes, 5 * 1048576);
    EXPECT_EQ(root.files, 11) << "files stay";
    // After the sums change, children are re-sorted by bytes, largest first: a (100 MiB) now comes
    // before x (70 MiB).
    EXPECT_EQ(root.children[0].name, "a") << "re-sorted: a is now larger than x";
    EXPECT_EQ(root.children[0].bytes, 100 * 1048576);
    EXPECT_EQ(root.children[0].children[0].children[0].name, "c") << "c now before d";
    EXPECT_EQ(root.children[0].children[0].bytes, 90 * 1048576);
    EXPECT_EQ(root.children[0].recentBytes, 5 * 1048576);
    // A path not found in the tree returns false and leaves every size as it was.
    EXPECT_FALSE(root.replace(Node{"z", "/elsewhere/z", 1, 1, {}, std::nullopt, true, 0}));
    EXPECT_EQ(root.bytes, 170 * 1048576);
}

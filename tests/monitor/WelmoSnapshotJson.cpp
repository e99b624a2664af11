/*
 * Checks the JSON form of a monitor snapshot. Top-level keys are written in sorted order. Optional
 * members are left out when unset and read back as unset, and a decoded snapshot encodes to the
 * same text again. The members metrics, assessment, processes, apps and aiTasks are required:
 * dropping or mistyping one makes decoding fail, while unknown members are ignored.
 */
#include "core/common/Json.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;

namespace {

// Collects the top-level keys in the order the parsed value iterates them; the parse result is
// dereferenced unchecked, so the text must be valid JSON.
std::vector<std::string> topKeys(const std::string& text) {
    std::vector<std::string> keys;
    auto v = welmo::json::parse(text);
    for (auto it = v->begin(); it != v->end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// Starts from the shared busy-machine snapshot and gives processes, aiTasks and apps one entry
// each; 1 << 30 bytes is 1 GiB of memory.
WelmoSnapshot full() {
    auto s = busyMachine();
    s.processes = {sample(10, "clang", ProcessCategory::aiTask, 98.5, 1 << 30)};
    s.aiTasks = s.processes;
    s.apps = {AppGroup{"Notes", "/Applications/Notes.app", "com.example.Notes", 42, 2, 1.5, 1 << 20,
                       ProcessCategory::userApp}};
    return s;
}

} // namespace

TEST(WelmoSnapshotJson, TopLevelKeysComeOutSorted) {
    auto text = welmo::json::encode(full());
    ASSERT_TRUE(text);
    EXPECT_EQ(topKeys(*text), (std::vector<std::string>{"aiTasks", "apps", "assessment", "health", "longCPU",
                                                        "metrics", "processes", "sensors", "zombies"}));
    // The text starts with the first key: the writer itself sorts, not only the parser.
    EXPECT_EQ(text->rfind(R"({"aiTasks":[)", 0), 0u);
    // longCPU is present but empty here, and it is written as an empty list rather than left out.
    EXPECT_NE(text->find(R"("longCPU":[])"), std::string::npos);
}

TEST(WelmoSnapshotJson, OptionalMembersLeftOutAndReadBack) {
    auto s = full();
    s.longCPU.reset();
    s.health.reset();
    auto text = *welmo::json::encode(s);
    EXPECT_EQ(text.find("longCPU"), std::string::npos);
    EXPECT_EQ(text.find("\"health\""), std::string::npos);
    auto back = welmo::json::decode<WelmoSnapshot>(text);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->health);
    EXPECT_FALSE(back->longCPU);
    EXPECT_TRUE(back->sensors);
    // Encoding the decoded record again gives the same text.
    EXPECT_EQ(*welmo::json::encode(*back), text);
}

TEST(WelmoSnapshotJson, RequiredListsAndIgnoredExtras) {
    auto j = welmo::json::toValue(full());
    j["extra"] = "ignored";
    // A null zombies reads as unset, and the unknown extra member is skipped.
    j["zombies"] = nullptr;
    auto back = welmo::json::decode<WelmoSnapshot>(welmo::json::write(j));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->zombies);
    // Removing any one of these members makes decoding fail.
    for (const char* key : {"metrics", "assessment", "processes", "apps", "aiTasks"}) {
        auto missing = welmo::json::toValue(full());
        missing.erase(key);
        EXPECT_FALSE(welmo::json::decode<WelmoSnapshot>(welmo::json::write(missing))) << key;
    }
    auto mistyped = welmo::json::toValue(full());
    mistyped["apps"] = "none";
    EXPECT_FALSE(welmo::json::decode<WelmoSnapshot>(welmo::json::write(mistyped)));
}

/*
 * Checks the two limited push rules and the texts every rule builds. The load rule gives a builder
 * on a critical level at once, or on an overloaded level that has lasted 300 s; it then holds back
 * for 30 minutes from that moment. The disk rule gives one when free space is below the threshold
 * and then holds back for six hours. Each limited rule returns an optional builder, which the
 * tests call with a flag that picks Russian or English text. The fixture names the machine
 * "Studio" and drives every rule's clock from a field that the tests move.
 */
#include "platform/fake/FakeMachineInfo.hpp"
#include "term/gateway/PushRules.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;
using namespace std::chrono_literals;

namespace {

// The machine info override lives in an optional so that it can be built in SetUp and kept until
// the fixture is destroyed.
class Rules : public ::testing::Test {
  protected:
    void SetUp() override {
        auto info = std::make_shared<platform::fake::FakeMachineInfo>();
        info->name = "Studio";
        // Every rule built while the fixture lives reads the name "Studio" from this slot, unless
        // a later override in the test replaces it.
        machineInstalled.emplace(platform::machineInfoSlot(), info);
        // The lambda captures `this`, so assigning to `clock` in a test moves the time these rules
        // see.
        rules.now = [this] { return clock; };
    }

    std::optional<platform::ScopedOverride<platform::MachineInfo>> machineInstalled;
    PushRules rules;
    Date clock = Date(std::chrono::seconds(1'800'000'000));
};

// One call of a rule at a moment after the start, and whether it gives a builder.
struct Step {
    // An offset from the case's start, not an absolute time.
    std::chrono::seconds at;
    std::string level;
    // Whether loadMessage returns a value at this step.
    bool builder;
};

} // namespace

TEST_F(Rules, TheLoadRuleWaitsForALastingOverloadAndLimitsItself) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the third case, "busy" at 200 s breaks the overload, so the run restarts at 250 s and
    // fires only at 250 + 300 = 550 s. In the first case, "critical" at 1 s fires and holds the
    // key until 1 + 1800 = 1801 s, so the call at 1800 s gets nothing.
    const std::vector<Case> cases = {
        {"critical right after ok, then critical again within 30 minutes",
         {{0s, "ok", false},
          {1s, "critical", true},
          {2s, "critical", false},
          {1800s, "critical", false},
          {1801s, "critical", true}}},
        {"overloaded for 299 s, then at 300 s",
         {{0s, "overloaded", false},
          {299s, "overloaded", false},
          {300s, "overloaded", true},
          {301s, "overloaded", false}}},
        {"a break starts the 300 s again",
         {{0s, "overloaded", false},
          {200s, "busy", false},
          {250s, "overloaded", false},
          {549s, "overloaded", false},
          {550s, "overloaded", true}}},
        {"critical then overloaded: the count runs from the critical call, the key holds the push",
         {{0s, "critical", true}, {300s, "overloaded", false}, {1800s, "overloaded", true}}},
        {"an unexpected level clears the overload",
         {{0s, "overloaded", false},
          {100s, "Critical", false},
          {300s, "overloaded", false},
          {599s, "overloaded", false},
          {600s, "overloaded", true}}},
        {"no level but overloaded or critical ever gives one",
         {{0s, "ok", false}, {400s, "busy", false}, {4000s, "", false}}},
    };
    for (const auto& c : cases) {
        // Each case gets its own PushRules, so a hold left over from one case never blocks the
        // next.
        PushRules fresh;
        const Date start = clock;
        // `[&]` captures `this`, so this clock is the fixture's `clock` field, which the loop
        // below moves.
        fresh.now = [&] { return clock; };
        for (const auto& step : c.steps) {
            // Each step sets an absolute time from the case's start rather than adding to the
            // previous step.
            clock = start + step.at;
            EXPECT_EQ(fresh.loadMessage(step.level, std::nullopt, std::nullopt).has_value(), step.builder)
                << c.what << ", at " << step.at.count() << " s";
        }
        // Puts the clock back, so every case starts from the same moment.
        clock = start;
    }
}

TEST_F(Rules, TheDiskRuleWantsLessThanTheThresholdAndLimitsItselfForSixHours) {
    // Equal to the threshold does not count as below it, and 12.5 is above it.
    EXPECT_FALSE(rules.diskMessage(10.0, 10.0));
    EXPECT_FALSE(rules.diskMessage(12.5, 10.0));
    // 9.96 is below 10.0 and fires, and the body rounds it to one decimal as "10.0".
    auto builder = rules.diskMessage(9.96, 10.0);
    ASSERT_TRUE(builder);
    EXPECT_EQ((*builder)(false).body, "10.0 GB free. Services → Cleanup can free some.");
    // Not sent by the caller, it still holds the next one back for six hours.
    clock += 21599s;
    EXPECT_FALSE(rules.diskMessage(1.0, 10.0));
    clock += 1s;
    EXPECT_TRUE(rules.diskMessage(1.0, 10.0));
    // The builder given at six hours starts a new six-hour hold at once.
    EXPECT_FALSE(rules.diskMessage(1.0, 10.0));
}

TEST_F(Rules, TheLoadAndDiskKeysLimitEachOtherInNoWay) {
    // Both rules fire at the same moment, so neither one's hold blocks the other.
    EXPECT_TRUE(rules.loadMessage("critical", std::nullopt, std::nullopt));
    EXPECT_TRUE(rules.diskMessage(1.0, 10.0));
    clock += 1s;
    // One second later, each rule is inside its own hold.
    EXPECT_FALSE(rules.loadMessage("critical", std::nullopt, std::nullopt));
    EXPECT_FALSE(rules.diskMessage(1.0, 10.0));
}

TEST_F(Rules, LoadTexts) {
    struct Row {
        std::optional<std::string> detail;
        std::optional<std::string> detailRu;
        bool ru;
        // The fields are kind, title, body and session. No load message carries a session.
        PushMessage expected;
    };
    // An English detail replaces only the English body. A Russian body is replaced only by the
    // Russian detail, and the last row uses "en" as a detail that Russian phones never show.
    const std::vector<Row> rows = {
        {std::nullopt,
         std::nullopt,
         false,
         {"load", "Studio is overloaded", "Open Tovik Welmo to see what loads it.", std::nullopt}},
        {std::nullopt,
         std::nullopt,
         true,
         {"load", "Studio перегружен", "Откройте Tovik Welmo, чтобы посмотреть, что его нагружает.",
          std::nullopt}},
        {"cc1plus takes 90% of the processor",
         std::nullopt,
         false,
         {"load", "Studio is overloaded", "cc1plus takes 90% of the processor", std::nullopt}},
        // A detail without its Russian twin: Russian phones get the fixed Russian body.
        {"cc1plus takes 90% of the processor",
         std::nullopt,
         true,
         {"load", "Studio перегружен", "Откройте Tovik Welmo, чтобы посмотреть, что его нагружает.",
          std::nullopt}},
        {"en",
         "cc1plus занимает 90% процессора",
         true,
         {"load", "Studio перегружен", "cc1plus занимает 90% процессора", std::nullopt}},
    };
    for (const auto& row : rows) {
        PushRules fresh;
        // "critical" on fresh rules fires at once, so every row gets a builder.
        auto builder = fresh.loadMessage("critical", row.detail, row.detailRu);
        ASSERT_TRUE(builder);
        EXPECT_EQ((*builder)(row.ru), row.expected) << row.expected.body;
    }
}

TEST_F(Rules, DiskTextsAndTheNameFallback) {
    // 3.04 is below 10.0, and both languages print it as "3.0".
    auto builder = rules.diskMessage(3.04, 10.0);
    ASSERT_TRUE(builder);
    EXPECT_EQ((*builder)(false),
              (PushMessage{"disk", "Studio is low on disk space",
                           "3.0 GB free. Services → Cleanup can free some.", std::nullopt}));
    EXPECT_EQ((*builder)(true),
              (PushMessage{"disk", "На Studio мало места",
                           "Свободно 3.0 ГБ. Во вкладке «Службы» можно очистить лишнее.", std::nullopt}));

    // Replaces the named machine info with one that has no name, until the end of the test; the
    // title then falls back to "Mac".
    platform::ScopedOverride noName(platform::machineInfoSlot(),
                                    std::make_shared<platform::fake::FakeMachineInfo>()); // no name
    // Fresh rules are needed because the fixture's `rules` is still inside the disk hold that
    // started with the builder above.
    PushRules fresh;
    auto nameless = fresh.diskMessage(0.25, 1.0);
    ASSERT_TRUE(nameless);
    EXPECT_EQ((*nameless)(false).title, "Mac is low on disk space");
    EXPECT_EQ((*nameless)(false).body,
              "0.2 GB free. Services → Cleanup can free some."); // printf's tie to even
    // The load key is separate from the disk key, so it still fires on the same rules.
    EXPECT_EQ((*fresh.loadMessage("critical", std::nullopt, std::nullopt))(false).title, "Mac is overloaded");
}

// commandMessage is static and not limited, so this test needs no fixture or clock.
TEST(CommandRule, Texts) {
    const std::string long200(200, 'x');
    struct Row {
        PushRules::CommandFinished finished;
        bool ru;
        std::string title;
        std::string body;
    };
    // Sets the session to "s7" and the second field to "zsh — project", which becomes the body's
    // name when there is no command.
    auto finished = [](std::optional<std::string> command, std::optional<int32_t> exitCode, double duration) {
        return PushRules::CommandFinished{"s7", "zsh — project", std::move(command), exitCode, duration};
    };
    // Durations round to the nearest minute, and anything under 30 s reads "under a minute": 29 →
    // under, 30 and 89 → 1 min, 90 → 2 min. Any nonzero exit code, including 130 and -1, makes the
    // title "failed" and is appended. An absent or zero code means "finished". Commands are cut to
    // 80 characters, and an empty command stays empty.
    const std::vector<Row> rows = {
        {finished("make", 1, 120), false, "Command failed", "make — 2 min, exit code 1"},
        {finished("make", 1, 120), true, "Команда завершилась с ошибкой", "make — 2 мин, код 1"},
        {finished("make", std::nullopt, 29), false, "Command finished", "make — under a minute"},
        {finished("make", 0, 30), false, "Command finished", "make — 1 min"},
        {finished("make", 0, 89), false, "Command finished", "make — 1 min"},
        {finished("make", 0, 90), true, "Команда выполнена", "make — 2 мин"},
        {finished("make", 0, 10), true, "Команда выполнена", "make — меньше минуты"},
        {finished("sleep 9", 130, 0), false, "Command failed", "sleep 9 — under a minute, exit code 130"},
        {finished("false", -1, 61), false, "Command failed", "false — 1 min, exit code -1"},
        {finished(long200, 0, 0), false, "Command finished", std::string(80, 'x') + " — under a minute"},
        {finished(std::nullopt, 0, 0), false, "Command finished", "zsh — project — under a minute"},
        {finished("", 0, 0), false, "Command finished", " — under a minute"},
        // Not a number of seconds: counted as none.
        {finished("make", 0, std::nan("")), false, "Command finished", "make — under a minute"},
        {finished("make", 0, INFINITY), false, "Command finished", "make — under a minute"},
    };
    for (const auto& row : rows) {
        // The builder is called at once with the row's language flag.
        auto message = PushRules::commandMessage(row.finished)(row.ru);
        EXPECT_EQ(message.kind, "command");
        EXPECT_EQ(message.title, row.title) << row.body;
        EXPECT_EQ(message.body, row.body);
        // The session always comes from the first field of CommandFinished.
        EXPECT_EQ(message.session, "s7");
    }
}

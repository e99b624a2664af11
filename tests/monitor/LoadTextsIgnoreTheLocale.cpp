/*
 * Runs the advisor, the JSON encoder and the health score under a locale whose decimal separator
 * is a comma, and expects every number in their texts to keep a point. The fixture switches the
 * locale of the whole process and sets an environment variable, and the scoped guards undo both
 * when the test ends. When no such locale can be set or built, the test is skipped rather than
 * failed.
 */
#include "core/common/ChildProcess.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/Advisor.hpp"
#include "core/monitor/Health.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedProcessState.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;

namespace {

// A Russian locale, whose decimal separator is a comma; compiled into a temporary folder when the
// machine has none installed.
class RussianLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only when setting the locale fails and localedef is present is the locale compiled into
        // the temporary folder; LOCPATH then points the C library there before the second attempt.
        if (!std::setlocale(LC_ALL, "ru_RU.UTF-8") && platform::pathExists("/usr/bin/localedef")) {
            welmo::ChildSpec spec;
            spec.program = "/usr/bin/localedef";
            spec.arguments = {"-i", "ru_RU", "-f", "UTF-8", tmp / "ru_RU.UTF-8"};
            // Compiling it takes seconds, and much longer on a loaded machine.
            spec.timeout = std::chrono::seconds(240);
            welmo::runChild(spec); // warnings give a non-zero exit with a usable locale
            ::setenv("LOCPATH", tmp.path().c_str(), 1);
            std::setlocale(LC_ALL, "ru_RU.UTF-8");
        }
        // Whichever path was taken, the test goes on only if the separator really became a comma.
        const char* point = std::localeconv()->decimal_point;
        if (std::string(point) != ",") {
            GTEST_SKIP() << "no Russian locale can be made here";
        }
    }
    // Members are destroyed in reverse order: the temporary folder goes first, then the locale and
    // the environment are restored.
    test_common::ScopedEnvironment environment;
    test_common::ScopedLocale locale;
    platform::fake::TempDir tmp;
};

} // namespace

TEST_F(RussianLocale, NumbersInTextsKeepThePoint) {
    char probe[16];
    // Proves the C library's own formatting now writes a comma, so a point in the texts below
    // comes from the code under test.
    std::snprintf(probe, sizeof probe, "%.1f", 17.0);
    ASSERT_STREQ(probe, "17,0") << "the locale is not in effect";

    auto m = quietMachine();
    m.cpu.usage = 0.96;
    m.cpu.loadAverage1m = 17.0;
    // 14.4 of 16 GiB is 90% used, which leaves the 1.6 GB the expected text names.
    m.memory.usedBytes = uint64_t(14.4 * GiB);
    m.memory.availableBytes = m.memory.totalBytes - m.memory.usedBytes;
    // 14.97 GB free is expected to round to "15.0".
    setFreeGB(m, 14.97);
    auto a = Advisor::assess(m, {app("Editor", 30.0, 1ull << 31)}, {}, {}, WelmoConfig::defaults());
    EXPECT_EQ(a.reasons,
              (std::vector<std::string>{"CPU saturated: 96% used, load 17.0 on 8 cores",
                                        "memory 90% used, 1.6 GB available", "boot disk low: 15.0 GB free"}));
    ASSERT_GE(a.advice.size(), 2u);
    EXPECT_NE(a.advice[1].find("Editor (30.0% CPU, 2.0 GB)"), std::string::npos) << a.advice[1];

    auto json = welmo::json::encode(a.quitCandidates[0]);
    ASSERT_TRUE(json);
    // The JSON number must be written as 30, never as 30,0 or with a comma.
    EXPECT_NE(json->find("\"cpuPercent\":30"), std::string::npos) << *json;

    // The first sensor figure, 30 × 86400.5 seconds, is expected to read as 30 days.
    auto h = Health::compute(m, 0, Health::SensorFacts{30 * 86400.5, std::nullopt}, std::nullopt, {});
    EXPECT_EQ(h.deductions.back().reason, "up 30 days, a restart helps");
}

#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/store/SnapshotBuilders.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_snapshots;
using platform::fake::TempDir;

namespace {

class StatusFileTest : public ::testing::Test {
protected:
    void SetUp() override { WelmoStore::setDirectory(tmp / "store"); }
    // A status file whose sample was taken `age` seconds before kNow.
    void writeAged(double age) {
        auto s = busyMachine();
        s.metrics.timestamp = kNow - std::chrono::seconds(int64_t(age));
        WelmoStore::writeStatus(s);
    }
    static inline const welmo::Date kNow = at("2026-12-12T13:05:00Z");
    TempDir tmp;
};

WelmoStore::ProcessProbe probe(std::vector<ProcessReading> processes, uint32_t uid, int* asked = nullptr) {
    return {[processes] {
                std::vector<int32_t> pids;
                for (const auto& p : processes) {
                    pids.push_back(p.pid);
                }
                pids.push_back(99999); // gone before its record was read
                return pids;
            },
            [processes, asked](int32_t pid) -> std::optional<ProcessReading> {
                if (asked) {
                    ++*asked;
                }
                for (const auto& p : processes) {
                    if (p.pid == pid) {
                        return p;
                    }
                }
                return std::nullopt;
            },
            uid};
}

ProcessReading running(int32_t pid, uint32_t uid, std::string name) {
    ProcessReading r;
    r.pid = pid;
    r.uid = uid;
    r.name = std::move(name);
    return r;
}

} // namespace

TEST_F(StatusFileTest, TwentySecondsOldIsReadTwentyOneIsNot) {
    writeAged(20);
    EXPECT_TRUE(WelmoStore::readStatus(20, kNow));
    int asked = 0;
    EXPECT_TRUE(WelmoStore::isAppRunning(probe({}, 1000, &asked), kNow));
    EXPECT_EQ(asked, 0); // a fresh file costs no process walk
    writeAged(21);
    EXPECT_FALSE(WelmoStore::readStatus(20, kNow));
    EXPECT_TRUE(WelmoStore::readStatus(21, kNow));
}

TEST_F(StatusFileTest, FutureTimestampAndNaNAge) {
    writeAged(-3600);
    EXPECT_TRUE(WelmoStore::readStatus(0, kNow));
    EXPECT_FALSE(WelmoStore::readStatus(std::nan(""), kNow));
}

TEST_F(StatusFileTest, WrittenWholeSortedAndReadBack) {
    writeAged(0);
    auto text = platform::readFile(WelmoStore::path("status.json"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind(R"({"aiTasks":[],"apps":[],"assessment":{)", 0), 0u);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    auto back = WelmoStore::readStatus(5, kNow);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->metrics, busyMachine().metrics);
    WelmoStore::writeStatus(*back);
    EXPECT_EQ(platform::readFile(WelmoStore::path("status.json")), text); // byte for byte
}

TEST_F(StatusFileTest, DamagedFilesCountAsMissing) {
    EXPECT_FALSE(WelmoStore::readStatus(1e9, kNow)); // none at all
    writeAged(0);
    auto text = *platform::readFile(WelmoStore::path("status.json"));
    auto fraction = text;
    fraction.replace(fraction.find("13:05:00Z"), 9, "13:05:00.900Z");
    // Past the clock's range: it once overflowed into a date that read as fresh.
    auto farFuture = text;
    farFuture.replace(farFuture.find("2026-12-12T13:05:00Z"), 4, "2611");
    // Old enough that its age overflowed the clock's difference into a date in the future.
    auto farPast = text;
    farPast.replace(farPast.find("2026-12-12T13:05:00Z"), 4, "1700");
    auto noApps = text;
    noApps.replace(noApps.find(R"("apps":[],)"), 10, "");
    for (const auto& bad : {fraction, farFuture, farPast, noApps, std::string("{"), std::string()}) {
        platform::writeFileAtomically(WelmoStore::path("status.json"), bad);
        EXPECT_FALSE(WelmoStore::readStatus(1e9, kNow)) << bad.substr(0, 80);
    }
}

TEST_F(StatusFileTest, StaleFileFallsBackOnTheOwnersProcess) {
    writeAged(60);
    EXPECT_TRUE(WelmoStore::isAppRunning(
        probe({running(10, 1000, "bash"), running(11, 1000, "Tovik Welmo")}, 1000), kNow));
    EXPECT_FALSE(WelmoStore::isAppRunning(probe({running(11, 1001, "Tovik Welmo")}, 1000), kNow));
    EXPECT_FALSE(WelmoStore::isAppRunning(probe({running(11, 1000, "tovik welmo")}, 1000), kNow));
}

TEST_F(StatusFileTest, NoFileNoProcessSaysNoAndCreatesNothing) {
    EXPECT_FALSE(WelmoStore::isAppRunning(probe({running(10, 1000, "bash")}, 1000), kNow));
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory()));
}

/*
 * Tests the low-disk warning through a recording panel and through services that read the
 * fixture's clock and limit setting, collect logged actions, and hand quick scans to held
 * background work. Each call to free feeds one volume's free bytes through update. The warning
 * shows once on dropping below the limit, with a sound, one action and one quick scan, and is
 * re-armed only at the limit plus 2 GiB. It shows again on going critical or once six hours have
 * passed. A scan's result goes through the background runner and then the main queue before it
 * fills the panel model.
 */
#include "tests/requests/RequestsFixture.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;
using namespace welmo::testing_requests;

namespace {

class RecordingLowDiskPanel final : public LowDiskPanel {
  public:
    int shows = 0;
    int hides = 0;
    int places = 0;
    bool open = false;
    void show() override {
        ++shows;
        open = true;
    }
    void hide() override {
        ++hides;
        open = false;
    }
    // visible follows open, so the controller can see a panel that the owner closed.
    bool visible() const override { return open; }
    void place() override { ++places; }
    void modelChanged() override {}
};

class LowDisk : public ::testing::Test, public RequestsFixture {
  protected:
    RecordingLowDiskPanel lowPanel;
    std::vector<WelmoStore::Action> logged;
    std::unique_ptr<LowDiskController> check;
    std::function<DiskUsage::Report()> scanResult = [] { return DiskUsage::Report{}; };

    void SetUp() override {
        LowDiskServices s;
        s.now = [this] { return now; };
        s.lowDiskGB = [this] { return lowDiskGB; };
        // Always nullopt, so no free-space change is reported with the warning.
        s.freeChange = [](const std::string&, int64_t, welmo::Date) { return std::nullopt; };
        s.appendAction = [this](const WelmoStore::Action& a) { logged.push_back(a); };
        s.quickScan = [this] { return scanResult(); };
        s.background = background.runner();
        check = std::make_unique<LowDiskController>(std::move(s), mainQueue);
        check->setPanel(&lowPanel);
    }
    void free(int64_t bytes) {
        SystemMetrics m;
        // The volume's total is fixed at 500 GiB; only its free bytes change between calls.
        m.volumes = {{"/", "Macintosh HD", 500 * kGiB, bytes}};
        check->update(m);
    }
};

constexpr int64_t kLimit = 16106127360;      // 15 GiB
constexpr int64_t kResetLevel = 18253611008; // 15 GiB + 2 GiB

TEST_F(LowDisk, ShowsOnceJustBelowTheLimitAndNotAtIt) {
    // Exactly at the limit is not low: the test is strictly below it.
    free(kLimit);
    EXPECT_EQ(lowPanel.shows, 0);
    EXPECT_TRUE(logged.empty());

    free(kLimit - 1);
    free(kLimit - 1);
    free(kLimit - 1024);
    EXPECT_EQ(lowPanel.shows, 1);
    EXPECT_EQ(sound->played(), std::vector<std::string>{"Funk"});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].actor, "welmo");
    EXPECT_EQ(logged[0].kind, "disk_low");
    EXPECT_EQ(logged[0].pid, 0);
    EXPECT_EQ(logged[0].name, "Macintosh HD");
    // 16106127359 bytes is 14.999999999 GiB, which shows as 15.0 at one decimal.
    EXPECT_EQ(logged[0].detail, "15.0 GB free");
    EXPECT_EQ(background.work.size(), 1u); // one quick scan
}

TEST_F(LowDisk, ResetsOnlyAtTheLimitPlusTwoGiB) {
    free(kLimit - 1);
    ASSERT_TRUE(check->shownAt());
    // Between the limit and the reset level the warning stays shown and does not show again.
    free(kResetLevel - 1);
    EXPECT_TRUE(check->shownAt());
    EXPECT_TRUE(lowPanel.open);
    free(kLimit - 1);
    EXPECT_EQ(lowPanel.shows, 1);

    // Exactly at limit plus 2 GiB the warning is cleared and the panel hidden, so the next drop
    // shows and logs again.
    free(kResetLevel);
    EXPECT_FALSE(check->shownAt());
    EXPECT_FALSE(lowPanel.open);
    free(kLimit - 1);
    EXPECT_EQ(lowPanel.shows, 2);
    EXPECT_EQ(logged.size(), 2u);
}

TEST_F(LowDisk, ShowsAgainWhenCriticalAndAfterSixHours) {
    free(10 * kGiB);
    lowPanel.hide(); // closed by the owner
    // 1073741824 * 49 / 10 in integer arithmetic is 5261334937 bytes. This level counts as
    // critical, where 10 GiB did not.
    free(kGiB * 49 / 10);
    EXPECT_EQ(lowPanel.shows, 2);
    EXPECT_TRUE(check->shownCritical());
    free(kGiB * 4);
    EXPECT_EQ(lowPanel.shows, 2);

    // Exactly 21600 seconds after the last show is not enough; one more second makes it show a
    // third time.
    advance(21600);
    free(kGiB * 4);
    EXPECT_EQ(lowPanel.shows, 2);
    advance(1);
    free(kGiB * 4);
    EXPECT_EQ(lowPanel.shows, 3);
    EXPECT_EQ(sound->played().size(), 3u);
    EXPECT_EQ(logged.size(), 3u);
}

// Of the seven recent files only five are kept. safeBytes adds only the advice marked safe, 3 + 3
// = 6 GiB, and the 5 GiB marked for review is left out.
TEST_F(LowDisk, OneQuickScanAtATimeFillsTheFirstFive) {
    scanResult = [] {
        DiskUsage::Report r;
        for (int i = 0; i < 7; ++i) {
            r.recent.push_back({"/home/o/f" + std::to_string(i), "f" + std::to_string(i), kGiB});
        }
        DiskUsage::Advice safe;
        safe.bytes = 3 * kGiB;
        safe.kind.safety = DiskUsage::Safety::safe;
        DiskUsage::Advice review;
        review.bytes = 5 * kGiB;
        review.kind.safety = DiskUsage::Safety::review;
        r.advice = {safe, review, safe};
        return r;
    };
    free(10 * kGiB);
    // The second show does not start another scan while one is still running.
    free(kGiB); // critical: shown again while the scan runs
    EXPECT_EQ(lowPanel.shows, 2);
    EXPECT_EQ(background.work.size(), 1u);
    EXPECT_TRUE(check->model().scanning);
    background.runAll();
    mainQueue.runReady();
    EXPECT_FALSE(check->model().scanning);
    EXPECT_TRUE(check->model().scanned);
    EXPECT_EQ(check->model().recent.size(), 5u);
    EXPECT_EQ(check->model().safeBytes, 6 * kGiB);
    // The panel is placed once, when the scan result arrives.
    EXPECT_EQ(lowPanel.places, 1);
}

// A non-positive setting falls back to 15 GiB, and N counts as N GiB. A huge setting is held
// positive and at least 2 GiB below the int64 maximum, so adding the reset margin cannot overflow.
TEST(LowDiskLimit, NotPositiveMeansFifteenAndHugeCountsAreHeld) {
    EXPECT_EQ(lowDiskLimit(0), kLimit);
    EXPECT_EQ(lowDiskLimit(-3), kLimit);
    EXPECT_EQ(lowDiskLimit(20), 20 * kGiB);
    for (int64_t huge : {int64_t(1) << 40, std::numeric_limits<int64_t>::max()}) {
        int64_t limit = lowDiskLimit(huge);
        EXPECT_GT(limit, 0);
        EXPECT_LE(limit, std::numeric_limits<int64_t>::max() - 2 * kGiB);
    }
}

TEST_F(LowDisk, TheSettingMovesTheLimitForTheSuggestionToo) {
    lowDiskGB = 20;
    free(20 * kGiB - 1);
    EXPECT_EQ(lowPanel.shows, 1);

    // Disk-bound below the same limit: no overload timer.
    auto s = machine(LoadLevel::overloaded, 6, 20 * kGiB - 1);
    s.metrics.cpu.usage = 0.5;
    // While free space is below the 20 GiB limit, the overloaded machine gets no overload timer;
    // at exactly the limit, the timer starts.
    requests->autoSuggest(s);
    EXPECT_FALSE(requests->overloadedSince());
    s.metrics.volumes[0].freeBytes = 20 * kGiB;
    requests->autoSuggest(s);
    EXPECT_TRUE(requests->overloadedSince());
}

} // namespace

#include "Tovik_Welmo/shell/model/IntegrationSwitch.hpp"
#include "core/ai/Simulators.hpp"
#include "tests/requests/RequestsFixture.hpp"

#include <atomic>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_requests;

namespace {

// A main queue that only counts what is handed to it. In the application the main queue goes
// with the object that started the work, so after that nothing may reach it.
class CountingQueue final : public Scheduler {
  public:
    std::atomic<int> handed{0};
    void post(std::function<void()>) override { ++handed; }
    void after(Duration, std::function<void()>) override { ++handed; }
    std::unique_ptr<Timer> every(Duration, std::function<void()>) override { return nullptr; }
};

// A scan, a quit watch, a simulator shutdown, a quick scan and an integration change that end after
// their owner has gone hand nothing to the main queue, and what the AI tool or the log is owed is
// still written.
TEST(LateThreads, ReachNoMainQueueOnceTheirOwnerHasGone) {
    RequestsFixture f;
    CountingQueue queue;
    auto scan = WelmoStore::ScanRequest::make(std::nullopt, std::nullopt);
    scan.created = f.now;
    ASSERT_TRUE(WelmoStore::submitScanRequest(scan));
    f.apps->add(4242, {"/Applications/Stubborn.app/Contents/MacOS/Stubborn", true, false});
    {
        auto s = f.services();
        s.waitForExit = [](int32_t, double) { return false; };
        s.shutDownSimulators = [](bool) { return std::make_pair(true, std::string("done")); };
        OwnerRequests requests(std::move(s), queue);
        requests.attach(f.monitor);
        requests.diskScan();
        requests.quitRunningApp("Stubborn", "/Applications/Stubborn.app", std::nullopt, 4242, "menu", false);
        requests.quitRunningApp("Simulator", Simulators::kSimulatorApp, std::nullopt, 0, "menu", false);
        ASSERT_EQ(f.background.work.size(), 3u);
    }
    {
        LowDiskServices s;
        s.now = [&] { return f.now; };
        s.lowDiskGB = [] { return int64_t(0); };
        s.appendAction = [](const WelmoStore::Action&) {};
        s.quickScan = [] { return DiskUsage::Report{}; };
        s.background = f.background.runner();
        LowDiskController check(std::move(s), queue);
        SystemMetrics m;
        m.volumes = {{"/", "Macintosh HD", 500 * kGiB, 1 * kGiB}};
        check.update(m);
        ASSERT_EQ(f.background.work.size(), 4u);
    }
    std::vector<bool> logged;
    {
        IntegrationServices s;
        s.status = [] { return Integration::IntegrationStatus{}; };
        s.connect = [](const std::string&) { return std::vector<std::string>{"linked"}; };
        s.logChange = [&](bool connected, const std::vector<std::string>&) { logged.push_back(connected); };
        s.background = f.background.runner();
        IntegrationSwitch toggle(std::move(s), queue, std::string("/opt/tw/tovwelmo"), nullptr);
        toggle.toggle();
        toggle.refresh();
        ASSERT_EQ(f.background.work.size(), 6u);
    }
    const int before = queue.handed;
    f.background.runAll();
    EXPECT_EQ(queue.handed, before);
    EXPECT_TRUE(WelmoStore::scanAnswer(scan.id));
    EXPECT_EQ(logged, std::vector<bool>{true});
}

} // namespace

// The owner's requests, the low-disk check and the AI connection switch on the application's own
// threads: each waits for its work as it goes, so no disk scan or integration reading runs on past
// it, at the program's end, into the tables the process destroys as it exits. A change of the
// integration under way is carried through and logged.

#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"
#include "Tovik_Welmo/shell/model/IntegrationSwitch.hpp"
#include "tests/maintenance/WorkGate.hpp"
#include "tests/requests/RequestsFixture.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing_requests;
using welmo::test::Gate;

namespace {

// The work waits at its gate until its thread is asked to stop.
bool stopAsked() {
    return BackgroundThreads::stopToken().stop_requested();
}

struct Case {
    const char* work;
    // Starts the work, held at the gate, on the application's threads; gives back its owner.
    std::function<std::shared_ptr<void>(RequestsFixture& f, const std::shared_ptr<Gate>& gate)> start;
    // What must hold once the owner has gone.
    std::function<void()> after = [] {};
};

} // namespace

TEST(BackgroundWorkEndsWithItsOwner, TheOwnerStopsAndWaitsForItsWorkAsItGoes) {
    std::vector<bool> logged;
    std::string scanID;
    const Case cases[] = {
        {"the AI's disk scan",
         [&scanID](RequestsFixture& f, const std::shared_ptr<Gate>& gate) -> std::shared_ptr<void> {
             auto s = RequestServices::application([] { return int64_t(0); }, nullptr);
             s.scanForAI = [gate](const WelmoStore::ScanRequest&) {
                 gate->pass(stopAsked);
                 gate->finish();
                 return std::string("{\"complete\":false}");
             };
             auto scan = WelmoStore::ScanRequest::make(std::nullopt, std::nullopt);
             scan.created = welmo::Clock::now();
             scanID = scan.id;
             EXPECT_TRUE(WelmoStore::submitScanRequest(scan));
             auto requests = std::make_shared<OwnerRequests>(std::move(s), f.mainQueue);
             requests->attach(f.monitor);
             requests->diskScan();
             return requests;
         },
         // The AI tool still gets what was scanned.
         [&scanID] { EXPECT_TRUE(WelmoStore::scanAnswer(scanID)); }},
        {"the low-disk quick scan",
         [](RequestsFixture& f, const std::shared_ptr<Gate>& gate) -> std::shared_ptr<void> {
             auto s = LowDiskServices::application([] { return int64_t(0); });
             s.quickScan = [gate] {
                 gate->pass(stopAsked);
                 gate->finish();
                 return DiskUsage::Report{};
             };
             auto check = std::make_shared<LowDiskController>(std::move(s), f.mainQueue);
             SystemMetrics m;
             m.volumes = {{"/", "Macintosh HD", 500 * kGiB, 1 * kGiB}};
             check->update(m);
             return check;
         }},
        {"the integration's reading",
         [](RequestsFixture& f, const std::shared_ptr<Gate>& gate) -> std::shared_ptr<void> {
             auto s = IntegrationServices::application();
             s.status = [gate] {
                 gate->pass(stopAsked);
                 gate->finish();
                 return Integration::IntegrationStatus{};
             };
             auto toggle =
                 std::make_shared<IntegrationSwitch>(std::move(s), f.mainQueue, std::nullopt, nullptr);
             toggle->refresh();
             return toggle;
         }},
        {"a change of the integration",
         [&logged](RequestsFixture& f, const std::shared_ptr<Gate>& gate) -> std::shared_ptr<void> {
             auto s = IntegrationServices::application();
             s.connect = [gate](const std::string&) {
                 gate->pass(stopAsked);
                 gate->finish();
                 return std::vector<std::string>{"linked"};
             };
             s.status = [] { return Integration::IntegrationStatus{}; };
             s.logChange = [&logged](bool connected, const std::vector<std::string>&) {
                 logged.push_back(connected);
             };
             auto toggle = std::make_shared<IntegrationSwitch>(std::move(s), f.mainQueue,
                                                               std::string("/opt/tw/tovwelmo"), nullptr);
             toggle->toggle();
             return toggle;
         },
         [&logged] { EXPECT_EQ(logged, std::vector<bool>{true}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.work);
        RequestsFixture f;
        auto gate = std::make_shared<Gate>();
        auto owner = c.start(f, gate);
        ASSERT_TRUE(gate->waitEntered());
        owner.reset();
        EXPECT_TRUE(gate->hasFinished());
        c.after();
        // Work that an owner left running ends here, before the fixture goes.
        gate->release();
    }
}

TEST(BackgroundWorkEndsWithItsOwner, AQuitWatchStopsWhenAsked) {
    auto s = RequestServices::application([] { return int64_t(0); }, nullptr);
    std::atomic<bool> gone{true};
    // This test's own process: it never ends within the watch.
    s.background([&] { gone = s.waitForExit(int32_t(::getpid()), 3600); });
    s.stopBackground();
    EXPECT_FALSE(gone);
}

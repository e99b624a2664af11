// The window models on the application's own threads: a model that goes waits for its work, and
// stops what can stop, so no measuring, scan or check runs on past it (at the program's end, into
// the tables the process destroys as it exits).

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/maintenance/MaintenanceFixture.hpp"
#include "tests/maintenance/WorkGate.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace welmo;
using namespace welmo::testing_maintenance;
using welmo::test::Gate;

// The gate lets the test hold the worker inside the service call. waitEntered confirms the work
// has started, release lets it go on, and hasFinished tells whether the call returned.
TEST(BackgroundWorkEndsWithItsModel, CleanupMeasuringEndsBeforeTheModelHasGone) {
    auto gate = std::make_shared<Gate>();
    FakeScheduler queue;
    auto services = CleanupServices::application();
    // The listing enters the gate and blocks until release; finish records that it came back.
    services.list = [gate](bool) {
        gate->pass();
        gate->finish();
        return std::vector<Cleanup::Item>{};
    };
    services.userFoldersAllowed = [] { return false; };
    services.setUserFoldersAllowed = [](bool) {};
    services.answer = [](const CleanupSuggestion&) {};
    auto model = std::make_unique<CleanupModel>(services, queue);
    model->measure();
    // Release comes before reset, so the call can return while the model is being destroyed. The
    // expectation after reset shows that the work had ended before the destructor finished.
    ASSERT_TRUE(gate->waitEntered());
    gate->release();
    model.reset();
    EXPECT_TRUE(gate->hasFinished());
}

TEST(BackgroundWorkEndsWithItsModel, DiskUsageCountIsStoppedAndWaitedFor) {
    auto gate = std::make_shared<Gate>();
    FakeScheduler queue;
    auto services = DiskUsageServices::application();
    services.volumes = [] { return std::vector<DiskUsage::Volume>{volume("/", "Root", true)}; };
    services.hasFullDiskAccess = [] { return false; };
    services.userFoldersAllowed = [] { return true; };
    services.home = [] { return std::string("/home/owner"); };
    // Only a folder count passes a path. The volume scan gets nullopt and returns at once with a
    // report whose root is the volume path.
    services.scan = [gate](const std::optional<std::string>& path, const DiskUsage::Volume& v,
                           const DiskUsage::Access&, DiskUsage::Progress& progress, const std::string&) {
        DiskUsage::Report r;
        r.volume = v;
        r.root = node(path.value_or(v.path), GiB);
        if (path) {
            // A count: it runs until the model stops it.
            gate->pass([&progress] { return progress.cancelled(); });
            // A count that was cancelled reports itself incomplete.
            r.complete = !progress.cancelled();
            gate->finish();
        }
        return r;
    };
    auto model = std::make_unique<DiskUsageModel>(services, queue);
    model->start("/");
    // The volume's own scan comes back at once, from its thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Runs posted work until the volume scan's result arrives. The thirty-second deadline turns a
    // stuck scan into a failed assertion instead of a hung test.
    while (model->scanning() && std::chrono::steady_clock::now() < deadline) {
        queue.runReady();
        std::this_thread::yield();
    }
    ASSERT_FALSE(model->scanning());
    // The count runs on its own thread; waitEntered confirms it is inside the scan before the
    // model goes.
    model->count("/home/owner/big");
    ASSERT_TRUE(gate->waitEntered());
    // This time reset comes before release. The model itself has to cancel the count and wait for
    // it, so hasFinished is already true here; the release after it only frees the gate.
    model.reset();
    EXPECT_TRUE(gate->hasFinished());
    gate->release();
}

TEST(BackgroundWorkEndsWithItsModel, SelfUpdateCheckEndsBeforeTheUpdaterHasGone) {
    auto gate = std::make_shared<Gate>();
    FakeScheduler queue;
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    auto services = SelfUpdaterServices::application([] {});
    services.version = [] { return AppVersion{"1.0", "1"}; };
    services.check = [gate](const std::string&, const std::string&) -> std::optional<SelfUpdate::Release> {
        gate->pass();
        gate->finish();
        return std::nullopt;
    };
    auto updater = std::make_unique<SelfUpdater>(services, settings, queue);
    // The update check runs off the calling thread, so destroying the updater has to wait for it
    // in the same way as the models above.
    updater->checkIfDue();
    ASSERT_TRUE(gate->waitEntered());
    gate->release();
    updater.reset();
    EXPECT_TRUE(gate->hasFinished());
}

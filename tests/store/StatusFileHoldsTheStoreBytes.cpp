#include "core/common/Json.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/monitor/LargeSnapshot.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

using namespace test_snapshots;
using platform::fake::TempDir;

// The status file is written from one text kept between cycles: whatever the order of large,
// small and refused snapshots, the file holds exactly the last good one's bytes.
TEST(StatusFileBytes, EachWriteHoldsExactlyItsSnapshot) {
    TempDir tmp;
    WelmoStore::setDirectory(tmp / "store");
    const std::string file = WelmoStore::path("status.json");

    auto large = largeSnapshot();
    auto small = busyMachine();
    auto refused = small;
    refused.metrics.cpu.usage = std::numeric_limits<double>::quiet_NaN();

    struct Step {
        const WelmoSnapshot* snapshot;
        const WelmoSnapshot* expected; // what the file holds after it
    } steps[] = {{&large, &large}, {&small, &small},   {&refused, &small},
                 {&large, &large}, {&refused, &large}, {&small, &small}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        auto problem = WelmoStore::writeStatus(*steps[i].snapshot);
        EXPECT_EQ(problem.has_value(), steps[i].snapshot == &refused) << "step " << i;
        EXPECT_EQ(platform::readFile(file), json::encodeThroughTree(*steps[i].expected)) << "step " << i;
    }
}

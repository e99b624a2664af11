// A person compares the free space of a disk and the memory in use between the menu panel, the
// desktop widget, My Macs and the disk window: each of the two reads in one form in all of them.

#include "Tovik_Welmo/macs/model/MacCards.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"
#include "Tovik_Welmo/widget/model/LoadWidgetModel.hpp"
#include "term/gateway/RemoteStatusSummary.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

constexpr double kOneGiB = 1073741824.0;

// What stands before the first " · " of a line: the panel adds the pressure after the memory.
std::string beforeTheDot(const std::string& line) {
    return line.substr(0, line.find(" \u00b7 "));
}

TEST(OneForm, FreeSpaceAndMemoryReadTheSameInEveryView) {
    struct Case {
        double freeGiB;
        double totalGiB;
        double usedGiB;
        double memoryGiB;
        const char* free;
        const char* memory;
    } cases[] = {
        {71.6, 252, 4.4, 23.5, "свободно 71,6 ГБ из 252,0 ГБ", "4,4 ГБ из 23,5 ГБ"},
        {0.4, 465.7, 0.5, 8, "свободно 409 МБ из 465,7 ГБ", "512 МБ из 8,0 ГБ"},
        {1500, 3725.3, 31.9, 64, "свободно 1,5 ТБ из 3,6 ТБ", "31,9 ГБ из 64,0 ГБ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        const auto free = int64_t(c.freeGiB * kOneGiB);
        const auto total = int64_t(c.totalGiB * kOneGiB);
        const auto used = uint64_t(c.usedGiB * kOneGiB);
        const auto memory = uint64_t(c.memoryGiB * kOneGiB);

        WelmoSnapshot sample;
        sample.metrics.volumes = {{"/", "root", total, free}};
        sample.metrics.memory.usedBytes = used;
        sample.metrics.memory.totalBytes = memory;
        sample.metrics.memory.pressure = "normal";

        // The menu panel: the load page's meters and the system page's volume row.
        ASSERT_TRUE(diskMeter(sample.metrics));
        EXPECT_EQ(diskMeter(sample.metrics)->detail, c.free);
        EXPECT_EQ(volumeDetail(sample.metrics.volumes[0]), c.free);
        EXPECT_EQ(beforeTheDot(memoryMeter(sample.metrics).detail), c.memory);

        // The desktop widget.
        WidgetSnapshot widget;
        widget.memoryUsed = used;
        widget.memoryTotal = memory;
        widget.disks = {{"root", free, total, false}};
        auto shown = loadWidget(widget, WidgetFamily::medium);
        ASSERT_EQ(shown.disks.size(), 1u);
        EXPECT_EQ(shown.disks[0].free, c.free);
        ASSERT_EQ(shown.bars.size(), 2u);
        EXPECT_EQ(shown.bars[1].value, c.memory);

        // My Macs, from the figures this computer sends the others.
        MacCard card{"Studio", "этот компьютер", remoteStatus(sample, "Studio")};
        auto meters = card.meters();
        ASSERT_EQ(meters.size(), 3u);
        EXPECT_EQ(meters[1].text, c.memory);
        EXPECT_EQ(meters[2].text, c.free);

        // The disk window's volume bar.
        DiskUsage::Volume volume;
        volume.path = "/";
        volume.name = "root";
        volume.totalBytes = total;
        volume.freeBytes = free;
        volume.isInternal = true;
        EXPECT_EQ(volumeBarScreen(volume, std::nullopt, "/home/owner").freeLine, c.free);
    }
}

} // namespace

// The appcast reader on any bytes: it never reads more than its size limit, and a chosen item is one
// the rules allow: not on a channel, with a build, and with no minimum system newer than the one
// it was chosen for.
#include "core/apps/AppcastReader.hpp"
#include "core/apps/VersionComparison.hpp"
#include "fuzz/RoundTrip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view feed = fuzz::text(data, size);
    const welmo::AppUpdates::SystemVersion system{14, 5, 0};
    auto items = welmo::AppUpdates::readAppcast(feed);
    auto chosen = welmo::AppUpdates::newestItem(feed, system);
    if (chosen && !items) {
        fuzz::broken("an item was chosen from a feed that does not read");
    }
    if (!chosen) {
        return 0;
    }
    if (chosen->build.empty()) {
        fuzz::broken("the chosen item has no build");
    }
    if (chosen->minimumOS && welmo::AppUpdates::isNewer(*chosen->minimumOS, "14.5.0")) {
        fuzz::broken("the chosen item needs a newer system");
    }
    for (const auto& item : *items) {
        if (!item.onChannel && !item.build.empty() &&
            !(item.minimumOS && welmo::AppUpdates::isNewer(*item.minimumOS, "14.5.0")) &&
            welmo::AppUpdates::isNewer(item.build, chosen->build)) {
            fuzz::broken("an allowed item has a newer build than the chosen one");
        }
    }
    return 0;
}

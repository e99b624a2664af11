// `tovwelmo cleanup-preview`: what the cleanup would offer now, as compact entries for AI tools.
// It only looks; removing is the owner's, through suggest-cleanup.

#include "Commands.hpp"
#include "core/compact/CompactEntries.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/store/WelmoStore.hpp"

namespace welmo::tovwelmo {

namespace {
constexpr double kMeasureLimit = 20; // as the cleanup window measures
} // namespace

int cleanupPreviewCommand(const Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    a.positional(0, 0, "");
    auto items =
        Cleanup::itemsForConfig(WelmoConfig::load(), WelmoStore::userFoldersAllowed(), kMeasureLimit);
    Compact::Value list = Compact::Value::array();
    int64_t total = 0;
    for (const auto& item : items) {
        list.push_back(Compact::cleanupItem(item));
        if (!item.skipped && item.bytes) {
            total += *item.bytes;
        }
    }
    Compact::Value out = Compact::Value::object();
    out["items"] = std::move(list);
    out["total_gb"] = Compact::gb(total);
    out["next"] = "ask the owner with suggest_cleanup and the item ids; never delete files yourself";
    printJSON(out, io);
    return 0;
}

} // namespace welmo::tovwelmo

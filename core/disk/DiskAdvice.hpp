#pragma once
// What a scanned tree tells the owner and the AI tools: which folders and files to look at to free
// space, and which folders grew.

#include "core/disk/DiskUsage.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace welmo::DiskUsage {

// Folder sizes by path, as a disk-history snapshot keeps them.
using Sizes = std::map<std::string, int64_t>;

// The advice list: safe before review before keep, larger first, at most `limit`.
std::vector<Advice> advise(const Report& report, const std::string& home, size_t limit);
// The order of the advice list.
bool precedes(const Advice& a, const Advice& b);

// The folders below the root that grew by at least `minimum` bytes: against the earlier sizes,
// or by their recent bytes without them. Largest first, at most `limit`.
std::vector<Change> changes(const Node& root, const std::optional<Sizes>& earlier, int64_t minimum,
                            size_t limit, const std::string& home);
inline std::vector<Change> recentGrowth(const Node& root, const std::optional<Sizes>& earlier,
                                        int64_t minimum, size_t limit, const std::string& home) {
    return changes(root, earlier, minimum, limit, home);
}

} // namespace welmo::DiskUsage

#pragma once
// The compact disk-usage summary AI tools read: the volume, the largest folders down to a depth,
// the largest files, advice with its safety, recent growth and what was not counted. A path that
// is not UTF-8 (which JSON text cannot carry unchanged) also comes as its exact bytes in base64,
// under its key followed by "_base64".

#include "core/compact/CompactJson.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/disk/DiskUsage.hpp"

#include <string>

namespace welmo::Compact {

// Folders of at least 0.5 % of the root's size, and never below 100 MiB.
int64_t sizeFloor(int64_t rootBytes);

// The home folder is `DiskUsage::homePath`, the free-space change that of the disk history.
Value diskUsage(const DiskUsage::Report& r, int depth);
Value diskUsage(const DiskUsage::Report& r, int depth, const std::string& home,
                const FreeChangeLookup& freeChange, welmo::Date now);

Value node(const DiskUsage::Node& n, int level, int64_t floor, int depth, const std::string& home);
Value bigFile(const DiskUsage::BigFile& f, const std::string& home);
Value change(const DiskUsage::Change& c, const std::string& home);

// The free-space change as the disk history knows it.
FreeChangeLookup freeSpaceHistory();

} // namespace welmo::Compact

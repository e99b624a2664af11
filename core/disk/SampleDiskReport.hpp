#pragma once
// A fixed, made-up scan result for the guide's pictures of the disk-usage window: the same on
// every machine and free of the owner's data.

#include "core/disk/DiskUsage.hpp"

#include <string>

namespace welmo::DiskUsage {

// The advice and growth come from the scanner's own rules over the sample tree.
Report sampleReport(const std::string& home, welmo::Date date);

} // namespace welmo::DiskUsage

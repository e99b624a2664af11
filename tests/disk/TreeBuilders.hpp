#pragma once
// Folder trees for the tests of the rules that read scanned trees.

#include "core/disk/DiskUsage.hpp"

#include <string>
#include <vector>

namespace welmo::test {

constexpr int64_t MiB = 1048576;
constexpr int64_t GiB = 1073741824;

// A walked folder; its children sorted largest first, as the scan leaves them.
inline DiskUsage::Node node(std::string path, int64_t bytes, std::vector<DiskUsage::Node> children = {},
                            int64_t recent = 0) {
    DiskUsage::Node n;
    n.name = path.substr(path.rfind('/') + 1);
    n.path = std::move(path);
    n.bytes = bytes;
    n.children = std::move(children);
    DiskUsage::sortLargestFirst(n.children);
    n.recentBytes = recent;
    return n;
}

inline DiskUsage::Node locked(std::string path, DiskUsage::Lock lock) {
    DiskUsage::Node n = node(std::move(path), 0);
    n.lock = lock;
    return n;
}

} // namespace welmo::test

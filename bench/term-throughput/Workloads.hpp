#pragma once
// The byte streams the throughput benchmark feeds, generated from a fixed seed.

#include <string>
#include <vector>

struct Workload {
    std::string name;
    std::string bytes;
};

// Plain scrolling lines, dense SGR cells and alternate-screen random writes, each about `size`
// bytes, for a 200 x 50 terminal.
std::vector<Workload> makeWorkloads(size_t size);

#pragma once
// The byte streams the throughput benchmark feeds, generated from a fixed seed, for a 200 x 50
// terminal.

#include <string>
#include <vector>

struct Workload {
    std::string name;
    std::string bytes;
};

// Plain scrolling lines, dense SGR cells and alternate-screen random writes, about `size` bytes
// each; then one workload for each sequence that once cost far more than in tmux (a repeat with
// a huge count, clearing the screen, resetting, deleting lines in a scroll region), `size / 8`
// bytes each.
std::vector<Workload> makeWorkloads(size_t size);

// Nested bracketed-paste markers whose halves meet as each inner one is removed, `depth` deep.
std::string nestedPasteMarkers(size_t depth);

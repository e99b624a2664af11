// The parser of all outside JSON: it never builds a tree deeper than its limit, whatever it accepts
// the writers put out and it reads back the same, and numbers kept as their text stay as they were.
#include "core/common/Json.hpp"
#include "fuzz/RoundTrip.hpp"

#include <algorithm>
#include <vector>

using namespace welmo;

namespace {

size_t depthOf(const json::Value& root) {
    size_t deepest = 0;
    std::vector<std::pair<const json::Value*, size_t>> open = {{&root, 0}};
    while (!open.empty()) {
        auto [v, depth] = open.back();
        open.pop_back();
        if (v->is_array() || v->is_object()) {
            deepest = std::max(deepest, depth + 1);
            for (const auto& child : *v) {
                open.push_back({&child, depth + 1});
            }
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    auto parsed = json::parseChecked(text);
    if (!parsed.value) {
        return 0;
    }
    if (parsed.tooDeep || depthOf(*parsed.value) > json::kMostDepth) {
        fuzz::broken("a tree deeper than the limit was built");
    }
    for (bool pretty : {false, true}) {
        auto again = json::parse(json::write(*parsed.value, {.pretty = pretty}));
        if (!again || *again != *parsed.value) {
            fuzz::broken("what was read is not written back to the same value");
        }
    }
    auto kept = json::parse(text, {.keepNumberText = true});
    if (!kept) {
        fuzz::broken("keeping number texts refused a text the plain parse took");
    }
    const std::string once = json::write(*kept, {.pretty = true});
    auto keptAgain = json::parse(once, {.keepNumberText = true});
    if (!keptAgain || json::write(*keptAgain, {.pretty = true}) != once) {
        fuzz::broken("a file written back changes when written again");
    }
    return 0;
}

#pragma once
// The cleanup engine's item record: one line of the cleanup preview, handed to the windows and,
// through the compact summaries, to AI tools.

#include "core/common/Record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::Cleanup {

// How an item's paths are removed; the text form is the case name.
enum class Removal : uint8_t {
    contents, // each path is a folder that stays; what lies directly inside it goes
    delete_,  // each path itself goes ("delete"; the name is a keyword)
    trash,    // each path is moved to the Trash
    command,  // a program removes the item; the paths only describe it
};

std::string_view text(Removal removal);

struct Item {
    std::string id;
    std::string title;
    std::string titleRu;
    std::vector<std::string> paths;
    std::optional<int64_t> bytes; // absent while not measured
    Removal removal = Removal::contents;
    std::string after;
    std::string afterRu;
    bool recommended = false;
    std::optional<std::string> skipped;
    std::optional<std::string> skippedRu;

    bool operator==(const Item&) const = default;
};

// The outcome of one cleanup run.
struct Result {
    std::vector<std::string> cleaned;           // ids carried out, in preview order
    std::map<std::string, std::string> skipped; // id → English reason
    int64_t freedBytes = 0;                     // never negative
    std::vector<std::string> errors;            // each starts with the path concerned

    bool operator==(const Result&) const = default;
};

WELMO_RECORD(Removal);
WELMO_RECORD(Item);
WELMO_RECORD(Result);

} // namespace welmo::Cleanup

#pragma once
// An AI tool's request that the owner clean given cleanup items; one file in the "cleanups" mailbox.

#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct CleanupSuggestion {
    std::string id; // an upper-case UUID text; the request's file name
    welmo::Date created;
    std::string reason;
    std::vector<std::string> itemIDs;
    std::string status = "pending"; // "pending", "answered" or "expired"
    std::vector<std::string> cleaned;
    int64_t freedBytes = 0;
    std::optional<welmo::Date> answeredAt;

    // A fresh id, created now, pending with nothing cleaned. The ids are not checked: ids that no
    // item has come back from the cleanup run as skipped.
    static CleanupSuggestion make(std::string reason, std::vector<std::string> itemIDs);

    bool operator==(const CleanupSuggestion&) const = default;
};

WELMO_RECORD(CleanupSuggestion);

} // namespace welmo

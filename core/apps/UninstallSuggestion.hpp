#pragma once
// An AI tool's request that the owner uninstall one program; one file in the "uninstalls" mailbox.

#include "core/apps/UninstallRecords.hpp"
#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace welmo {

struct UninstallSuggestion {
    std::string id; // an upper-case UUID text; the request's file name
    welmo::Date created;
    std::string reason;
    std::string appPath; // the program's bundle path
    std::string appName;
    std::string status = "pending"; // "pending", "answered" or "expired"
    bool removed = false;           // the bundle went, to the Trash or for good
    std::optional<bool> deleted;    // for good rather than to the Trash; set once uninstalled
    int64_t bytes = 0;
    std::optional<welmo::Date> answeredAt;

    // A fresh id, created now, pending, nothing removed.
    static UninstallSuggestion make(std::string reason, const Uninstall::App& app);

    bool operator==(const UninstallSuggestion&) const = default;
};

WELMO_RECORD(UninstallSuggestion);

} // namespace welmo

#pragma once
// The request mailboxes of the store. The companion tool files each request of an AI tool as one
// JSON file in a mailbox's "pending" folder; the application answers it into the "done" folder
// under the same name, and the companion tool reads the answer there. A request's id is its file
// name, so only ids of the one UUID form are ever listed, answered, looked up or written.

#include "core/apps/UninstallSuggestion.hpp"
#include "core/common/Date.hpp"
#include "core/common/Record.hpp"
#include "core/disk/CleanupSuggestion.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// A request to quit programs, from an AI tool ("ai") or from the application itself ("welmo").
struct QuitSuggestion {
    struct Item {
        std::string name;
        std::string bundlePath; // the item's identity
        std::optional<std::string> bundleID;
        int32_t mainPid = 0;
        double cpuPercent = 0;
        uint64_t memoryBytes = 0;
        bool operator==(const Item&) const = default;
    };

    std::string id;
    welmo::Date created;
    std::string source;
    std::string reason;
    std::vector<Item> items;
    std::string status = "pending"; // "pending", "answered" or "expired"
    std::vector<std::string> quit;  // names of the items the owner quit
    std::vector<std::string> kept;  // names of the items the owner kept
    std::optional<welmo::Date> answeredAt;

    // A fresh id, created now, pending with nothing settled.
    static QuitSuggestion make(std::string source, std::string reason, std::vector<Item> items);

    bool operator==(const QuitSuggestion&) const = default;
};

WELMO_RECORD(QuitSuggestion::Item);
WELMO_RECORD(QuitSuggestion);

namespace WelmoStore {

// A request to scan a volume, a folder, or (neither given) what the application scans by default.
struct ScanRequest {
    std::string id;
    welmo::Date created;
    std::optional<std::string> volumePath;
    std::optional<std::string> path;

    static ScanRequest make(std::optional<std::string> volumePath, std::optional<std::string> path);

    bool operator==(const ScanRequest&) const = default;
};
WELMO_RECORD(ScanRequest);

enum class Mailbox { suggestions, cleanups, uninstalls, scans };
// "suggestions", "cleanups", "uninstalls", "scans".
std::string_view folderName(Mailbox mailbox);
std::string pendingDirectory(Mailbox mailbox);
std::string doneDirectory(Mailbox mailbox);
std::string suggestionsPendingDirectory();
std::string suggestionsDoneDirectory();

// 36 characters: upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by "-".
bool isRequestId(std::string_view id);

// Seconds a request waits before the application answers it as expired.
inline constexpr double kRequestLifetime = 900;
inline constexpr double kScanLifetime = 600;
// More than `lifetime` seconds lie between `created` and `now`.
bool hasExpired(welmo::Date created, welmo::Date now, double lifetime);
// What a scan request that waited too long is answered with.
inline constexpr std::string_view kExpiredScanAnswer = R"({"error":"expired before Tovik Welmo got to it"})";

// Submitting writes the pending file whole and atomically; true when it was written. Listing gives
// the pending requests that read, oldest first; files that do not end in ".json", do not decode
// or hold another form of id are skipped and left where they are. Answering writes the settled
// record to "done", then removes the pending file; true when the answer was written. A look-up
// finds the answer first, then the pending request.
bool submitQuitSuggestion(const QuitSuggestion& s);
std::vector<QuitSuggestion> pendingQuitSuggestions();
bool answerQuitSuggestion(const QuitSuggestion& s);
std::optional<QuitSuggestion> quitSuggestion(std::string_view id);

bool submitCleanupSuggestion(const CleanupSuggestion& s);
std::vector<CleanupSuggestion> pendingCleanupSuggestions();
bool answerCleanupSuggestion(const CleanupSuggestion& s);
std::optional<CleanupSuggestion> cleanupSuggestion(std::string_view id);

bool submitUninstallSuggestion(const UninstallSuggestion& s);
std::vector<UninstallSuggestion> pendingUninstallSuggestions();
bool answerUninstallSuggestion(const UninstallSuggestion& s);
std::optional<UninstallSuggestion> uninstallSuggestion(std::string_view id);

// A scan is answered with a JSON text that the store does not look into; its look-up gives only
// the answer (invalid UTF-8 replaced), nothing while the request is pending.
bool submitScanRequest(const ScanRequest& r);
std::vector<ScanRequest> pendingScanRequests();
bool answerScanRequest(std::string_view id, std::string_view text);
std::optional<std::string> scanAnswer(std::string_view id);
std::optional<ScanRequest> pendingScanRequest(std::string_view id);

// A file in a mailbox named after the request `id` that none of the look-ups above could read as
// that request or its answer (damaged, cut short, not a file of its own); nothing when there is none.
std::optional<std::string> unreadableRequestFile(std::string_view id);

// The application's expiry: status "expired", no answer time, answered.
bool expireQuitSuggestion(QuitSuggestion s);
bool expireCleanupSuggestion(CleanupSuggestion s);
bool expireUninstallSuggestion(UninstallSuggestion s);
bool expireScanRequest(std::string_view id);

} // namespace WelmoStore

} // namespace welmo

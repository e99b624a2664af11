#pragma once
// The remote operations: their names, the records they carry, and how a payload rides in the
// "data" text of one control message. Payloads are strict: a missing or wrongly typed required
// field, an integer written with a fraction ("8.0"), a 32-bit field out of range or a date with a
// fraction of a second make the whole payload unreadable; a non-finite number cannot be written.

#include "RemoteCore/RemotePushRegistration.hpp"
#include "RemoteCore/TermMessage.hpp"
#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

struct RemoteApp {
    std::string name;
    std::optional<std::string> bundleID;
    std::string bundlePath;
    int32_t pid = 0;
    double cpu = 0;
    int64_t memoryMB = 0;
    bool quittable = false;
    bool ai = false;

    // bundlePath + "#" + pid
    std::string identity() const;
    bool operator==(const RemoteApp&) const = default;
};

struct RemoteTask {
    int32_t pid = 0;
    std::string name;
    double cpu = 0;
    int64_t memoryMB = 0;

    int32_t identity() const { return pid; }
    bool operator==(const RemoteTask&) const = default;
};

struct RemoteStatus {
    Date date;
    std::string macName;
    std::string level;
    std::vector<std::string> reasons;
    std::optional<int64_t> health;
    double cpu = 0;
    double freeCores = 0;
    int64_t cores = 0;
    double memoryUsed = 0;
    double memoryTotal = 0;
    std::string pressure;
    double swap = 0;
    double diskFree = 0;
    double diskTotal = 0;
    std::optional<double> cpuCelsius;
    std::vector<RemoteApp> apps;
    std::vector<RemoteTask> aiTasks;
    std::optional<std::vector<std::string>> reasonsRu;

    bool operator==(const RemoteStatus&) const = default;
};

struct RemoteQuit {
    std::string name;
    std::string bundlePath;
    std::optional<std::string> bundleID;
    int32_t pid = 0;
    bool force = false;
    bool operator==(const RemoteQuit&) const = default;
};

struct RemoteStop {
    int32_t pid = 0;
    bool operator==(const RemoteStop&) const = default;
};

struct RemoteResult {
    bool ok = false;
    std::string message;
    std::optional<std::string> messageRu;
    bool operator==(const RemoteResult&) const = default;
};

struct RemoteAction {
    Date date;
    std::string actor;
    std::string kind;
    std::string name;
    std::string detail;

    // The date's seconds since 1970, shortest text with a fraction ("1733851500.0"), "-", name.
    std::string identity() const;
    bool operator==(const RemoteAction&) const = default;
};

struct RemoteCleanupItem {
    std::string id;
    std::string title;
    std::string titleRu;
    std::optional<int64_t> bytes;
    std::string after;
    std::string afterRu;
    bool recommended = false;
    std::optional<std::string> skipped;
    std::optional<std::string> skippedRu;

    const std::string& identity() const { return id; }
    bool operator==(const RemoteCleanupItem&) const = default;
};

struct RemoteClean {
    std::vector<std::string> ids;
    bool operator==(const RemoteClean&) const = default;
};

struct RemoteCleanResult {
    std::vector<std::string> cleaned;
    std::map<std::string, std::string> skipped;
    int64_t freedBytes = 0;
    std::vector<std::string> errors;
    bool operator==(const RemoteCleanResult&) const = default;
};

struct RemoteUpdate {
    std::string name;
    std::string installed;
    std::string available;
    std::string source;
    std::optional<std::string> link;

    // name followed directly by installed
    std::string identity() const { return name + installed; }
    bool operator==(const RemoteUpdate&) const = default;
};

struct RemoteUpdates {
    Date date;
    std::vector<RemoteUpdate> updates;
    int64_t checked = 0;
    std::vector<std::string> failed;
    bool operator==(const RemoteUpdates&) const = default;
};

struct RemoteDisk {
    std::string name;
    std::string path;
    int64_t totalBytes = 0;
    int64_t freeBytes = 0;
    int64_t purgeableBytes = 0;
    bool isStartup = false;

    const std::string& identity() const { return path; }
    bool operator==(const RemoteDisk&) const = default;
};

struct RemoteInstalledApp {
    std::string name;
    std::string path;
    std::optional<std::string> version;
    std::optional<int64_t> bytes;
    bool running = false;

    const std::string& identity() const { return path; }
    bool operator==(const RemoteInstalledApp&) const = default;
};

struct RemoteUninstall {
    std::string path;
    bool quitFirst = false;
    bool operator==(const RemoteUninstall&) const = default;
};

struct ExternalSession {
    std::string id;
    std::string app;
    std::string name;
    std::string tty;
    bool busy = false;

    const std::string& identity() const { return id; }
    bool operator==(const ExternalSession&) const = default;
};

struct ExternalInput {
    std::string text;
    bool operator==(const ExternalInput&) const = default;
};

WELMO_RECORD(RemoteApp);
WELMO_RECORD(RemoteTask);
WELMO_RECORD(RemoteStatus);
WELMO_RECORD(RemoteQuit);
WELMO_RECORD(RemoteStop);
WELMO_RECORD(RemoteResult);
WELMO_RECORD(RemoteAction);
WELMO_RECORD(RemoteCleanupItem);
WELMO_RECORD(RemoteClean);
WELMO_RECORD(RemoteCleanResult);
WELMO_RECORD(RemoteUpdate);
WELMO_RECORD(RemoteUpdates);
WELMO_RECORD(RemoteDisk);
WELMO_RECORD(RemoteInstalledApp);
WELMO_RECORD(RemoteUninstall);
WELMO_RECORD(ExternalSession);
WELMO_RECORD(ExternalInput);

namespace RemoteOp {

inline constexpr std::string_view status = "welmo.status";
inline constexpr std::string_view quit = "welmo.quit";
inline constexpr std::string_view stop = "welmo.stop";
inline constexpr std::string_view history = "welmo.history";
inline constexpr std::string_view cleanup = "welmo.cleanup";
inline constexpr std::string_view clean = "welmo.clean";
inline constexpr std::string_view updates = "welmo.updates";
inline constexpr std::string_view disks = "welmo.disks";
inline constexpr std::string_view apps = "welmo.apps";
inline constexpr std::string_view uninstall = "welmo.uninstall";
inline constexpr std::string_view external = "welmo.external";
inline constexpr std::string_view externalRead = "welmo.external.read";
inline constexpr std::string_view externalSend = "welmo.external.send";
// The answer to a failed operation.
inline constexpr std::string_view error = "error";

// The request or answer carrying `payload` (a record above or a list of one) as its data text; the
// data is absent when the payload cannot be written.
template <class Payload>
TermMessage message(std::string_view op, const Payload& payload,
                    std::optional<std::string> session = std::nullopt);
// The payload of a message, or nothing when there is none or it does not read.
template <class Payload> std::optional<Payload> decode(const TermMessage& message);

// A request without payload: only "op".
TermMessage bare(std::string_view op);
// {"op":"error","error":text}
TermMessage failure(std::string_view text);
// What the gateway answers to a "welmo." operation nobody serves.
TermMessage unknown(std::string_view op);

} // namespace RemoteOp

} // namespace welmo

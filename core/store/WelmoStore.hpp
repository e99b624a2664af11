#pragma once
// The shared file store in the user's application-support folder, through which the application,
// the companion tool and the AI tools exchange state. Writes are whole, atomic, private and silent.

#include "core/common/Date.hpp"
#include "core/common/Record.hpp"
#include "platform/Files.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace welmo::WelmoStore {

// Application support + "TovikWelmo"; computed once per process and never created by asking.
const std::string& directory();
// Points the store elsewhere for the rest of the process (tests, tools with --store).
void setDirectory(std::string path);
// Forgets where the store was: the next use works it out again from the user's folders (tests that
// change those folders, or that leave the process as they found it).
void resetDirectory();

// A file or folder inside the store.
std::string path(const std::string& name);

// Nothing while the store folder can be used or does not exist yet; otherwise why it is not used
// (another user's folder, or no folder at all). An own folder is set back to 0700 when checked.
// Until it can be used, reads find nothing and writes write nothing.
std::optional<std::string> folderProblem();
// True once the store folder was found usable: writes then go straight into it, and make the
// folders again only when that fails (someone removed them).
bool folderKnownUsable();

// The most a store file may hold unless its reader says otherwise: far above any real file, so
// that only a planted or damaged one is refused.
inline constexpr size_t kFileLimit = size_t(4) << 20;

// The bytes of a store file: a regular file of this user, at most `limit` bytes, opened without
// blocking and without following a symbolic link; nothing otherwise.
std::optional<std::string> readBytes(const std::string& file, size_t limit = kFileLimit);

// Writes the bytes whole and atomically, creating private parent folders; false on failure. Stale
// temporary files of killed writers in the file's folder go first (at most once a minute). A file
// of the store is written only into the store's own folders: none of them, the store folder
// included, is gone through where a link was put in its place.
bool writeBytes(const std::string& file, std::string_view bytes,
                platform::Durability durability = platform::Durability::synced);
// Why this thread's last writeBytes of a store file failed, in the words of an error message (a
// full disk, a read-only one, a link in the place of a folder); nothing after one that worked.
std::optional<std::string> writeProblem();

// The same for a file rewritten again and again by this process (the status file), never synced.
bool writeBytes(platform::RewrittenFile& file, std::string_view bytes);

// One entry of the action log "actions.jsonl".
struct Action {
    welmo::Date date;
    std::string actor; // "owner", "ai" or "welmo"
    std::string kind;
    int32_t pid = 0;
    std::string name;
    std::string detail;

    // Seconds since 1970 (shortest text, a whole number keeps ".0"), "-", pid.
    std::string id() const;
    bool operator==(const Action&) const = default;
};
WELMO_RECORD(Action);

void appendAction(const Action& action);
// The newest entries first, at most `limit`; damaged lines among the last `limit` are dropped. The
// log is read back from its end only as far as those lines reach.
std::vector<Action> readActions(size_t limit);

// readActions for a reader that asks every few seconds: the log is read again only when its file
// changed (another file in its place, another size, or a new modification or change time), and
// otherwise the entries read last come back.
class RecentActions {
  public:
    // `reader` reads the log's newest entries (readActions unless a test counts the reads).
    explicit RecentActions(std::function<std::vector<Action>(size_t limit)> reader = readActions)
        : reader_(std::move(reader)) {}
    std::vector<Action> read(size_t limit);

  private:
    std::function<std::vector<Action>(size_t limit)> reader_;
    std::optional<platform::FileStamp> stamp_;
    std::optional<size_t> limit_;
    std::vector<Action> actions_;
};

// One hung-process mark of "hung-v2.json", kept per process key.
struct HungMark {
    std::string name;
    welmo::Date since;
    bool operator==(const HungMark&) const = default;
};
WELMO_RECORD(HungMark);

// "pid:startTime" → agent pid.
using Lineage = std::map<std::string, int32_t>;
void writeLineage(const Lineage& lineage);
// A missing or undecodable file counts as an empty map.
Lineage readLineage();

// The consent marker "cleanup-user-folders": any entry of that name counts.
bool userFoldersAllowed();
void setUserFoldersAllowed(bool allowed);

} // namespace welmo::WelmoStore

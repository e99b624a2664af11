#pragma once
// Terminal sessions saved across restarts of the session host: "sessions.json" with the list and
// "<id>.screen" with the bytes that repaint each screen, in the store's "term-sessions" folder.
// Nothing here throws: a failed write leaves the previous file whole and is told to the caller, who
// keeps what was not saved; a failed read gives no sessions, and a damaged or oversized record costs
// only its own session: the damaged list is kept as "sessions.json.bad" and the screens only it named
// as "<id>.screen.bad", out of the saves' way.

#include "core/common/Record.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo {

struct SavedSession {
    std::string id;
    std::optional<std::string> title;
    // Any bytes; a name that is not UTF-8 is also written exactly, as "cwdBase64".
    std::optional<std::string> cwd;
    int64_t cols = 0;
    int64_t rows = 0;
    // The command line running in the session, to run again on restore.
    std::optional<std::string> command;
    // The Claude Code session of that command.
    std::optional<std::string> claudeSession;

    bool operator==(const SavedSession&) const = default;
};

WELMO_RECORD(SavedSession);

class TermSessionStore {
  public:
    // The most screen bytes kept per session: the last ones.
    static constexpr size_t maxScreenBytes = 2'097'152;

    // What a client can make a session keep is bounded, so that no record grows the list past what a
    // host reads back: a longer title is cut at a character's start, a longer folder or command is
    // not kept.
    static constexpr size_t maxTitleBytes = 1024;
    static constexpr size_t maxFolderBytes = 4096;
    static constexpr size_t maxCommandBytes = 65536;
    // A saved record longer than this is not read: it costs its own session, never the others.
    static constexpr size_t maxRecordBytes = size_t(1) << 20;

    // What a save could write: the list, and which screens it could not.
    struct SaveResult {
        bool listWritten = false;
        std::set<std::string> unsavedScreens;
        int error = 0; // errno of the first failure
        bool ok() const { return listWritten && unsavedScreens.empty(); }
    };

    // Writes one file whole, in place of the old one; false with errno set when it could not.
    using Writer = std::function<bool(const std::string& path, std::string_view bytes)>;

    explicit TermSessionStore(std::string directory);
    // The platform's atomic write unless set (tests put a failing one in).
    Writer writer;
    // "term-sessions" in the store folder.
    static std::string defaultDirectory();
    const std::string& directory() const { return directory_; }

    // Writes every screen in `screens` of a listed session, then the list, then removes the screen
    // files of sessions no longer listed. A listed session without bytes keeps its old screen. Each
    // session is saved within the bounds above.
    SaveResult save(const std::vector<SavedSession>& sessions,
                    const std::map<std::string, std::string>& screens) const;
    // The saved sessions in file order with their screens (empty when missing). Records that
    // cannot be read are skipped, and the list that held them is kept aside.
    std::vector<std::pair<SavedSession, std::string>> load() const;
    bool hasSessions() const;

    // The command to type into a restored session, or nothing; a Claude Code command resumes its
    // saved conversation.
    static std::optional<std::string> resumeCommand(const SavedSession& session);
    static bool isClaudeCommand(std::string_view command);
    // The Claude Code session of the first process that has one, from its file under `home`.
    static std::optional<std::string> claudeSessionID(const std::vector<int32_t>& pids,
                                                      const std::string& home);
    // The current folder of a process, or nothing.
    static std::optional<std::string> processDirectory(int32_t pid);

    // The session within the bounds above.
    static SavedSession bounded(SavedSession session);
    // The text cut to at most `maxBytes`, never inside a UTF-8 sequence.
    static std::string cutText(std::string_view text, size_t maxBytes);

    // A session id as the host makes them: eight lower-case hexadecimal digits. Only such an id
    // names a file.
    static bool isSessionID(std::string_view id);
    // A Claude Code session id that may stand in a command line.
    static bool isClaudeSessionID(std::string_view id);

  private:
    void keepAside(int listFd, const std::vector<SavedSession>& readable) const;
    bool write(const std::string& path, std::string_view bytes) const;
    // Puts the screens of every session but `readable` aside, out of any save's way.
    void moveScreensAside(const std::vector<SavedSession>& readable) const;
    // Renames the file or folder at `path` to its aside name, replacing an older one.
    static void moveAside(const std::string& path);

    std::string directory_;
};

} // namespace welmo

#pragma once
// The disk scan: one walk over a volume from its root (for the startup volume, the system's folders
// as far as this account can read them, with the home folder lifted beside them) or over one
// folder, within a time budget, counting allocated bytes with hard links once, into a report with
// advice and recent growth.

#include "core/disk/DiskUsage.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace welmo::platform {
struct TreeEntry;
class FileTreeWalk;
class FileTrees;
} // namespace welmo::platform

namespace welmo::DiskUsage {

// Shared between the scanning thread and whoever shows progress; one object per scan.
class Progress {
  public:
    int64_t bytes() const;
    int64_t files() const;
    std::string path() const;
    bool cancelled() const;
    void cancel();

    // The walk's report, every 5,000 entries.
    void publish(int64_t bytes, int64_t files, std::string_view path);

  private:
    mutable std::mutex lock_;
    int64_t bytes_ = 0;
    int64_t files_ = 0;
    std::string path_;
    bool cancelled_ = false;
};

// The state of one scan; one walker walks every root of a scan in turn.
class Walker {
  public:
    struct Frame {
        std::string path;
        std::string name;
        int64_t bytes = 0;
        int64_t files = 0;
        int64_t recent = 0;
        std::vector<Node> children;

        // Keeps the children of 1 MiB or more and the locked ones, the 300 largest of them.
        Node node() &&;
    };

    Walker(Access access, std::string home, welmo::Date deadline, Progress& progress,
           const platform::FileTrees& trees);

    // The node of the root folder; nothing when the walk was stopped before, the root could not
    // be opened or is no folder.
    std::optional<Node> walk(const std::string& root);

    std::vector<BigFile> bigFiles;
    std::vector<Node> skipped;
    bool stopped = false;
    Uncounted uncounted;
    int64_t totalBytes = 0;
    int64_t totalFiles = 0;

  private:
    void handle(const platform::TreeEntry& entry, platform::FileTreeWalk& walk, std::optional<Node>& result);
    void closeTop(std::optional<Node>& result);
    void count(const platform::TreeEntry& entry);
    void refuse(std::string_view path, Lock lock);
    // An entry met but not counted: too deep to be named, or without facts.
    void notCounted(std::string_view path);
    // The lock rule for a path of the current walk, by its text and by where it really lies.
    bool locked(std::string_view path) const;

    Access access_;
    std::string home_;
    std::vector<std::string> protected_;
    // The same with every link resolved, so that no link in a path's folders leads round the rule.
    Access realAccess_;
    std::string realHome_;
    std::vector<std::string> realProtected_;
    std::string root_;
    std::string realRoot_;
    bool realIsText_ = true;
    welmo::Date deadline_;
    Progress& progress_;
    const platform::FileTrees& trees_;
    std::unordered_set<uint64_t> seenInodes_;
    int64_t recentCutoff_; // seconds since 1970
    uint64_t rootDevice_ = 0;
    std::vector<Frame> frames_;
};

// The home folder without a trailing slash, standardised.
std::string homePath();
// Whether the owner's private folders may be read without asking first: the platform's answer
// (Linux never asks, so true there).
bool hasFullDiskAccess();

// True when the folder is to be skipped as private: it is one of the protected folders or lies
// below one, and the access does not open that folder.
bool lock(const std::string& path, const std::string& home, const Access& access);
// "fda" or "-", then "+user" when the owner allowed the user folders, then the allowed folders
// sorted and joined with ",".
std::string accessKey(const Access& access);

// Scans a folder (path) or a whole volume (no path). Never fails: problems end up in the report.
// Paths are standardised first. The startup volume's used space that no readable folder holds is
// the root's "(unreadable)" node. A complete whole-volume scan stores a size snapshot.
Report scan(const std::optional<std::string>& path, const std::optional<Volume>& volume, Access access,
            Progress& progress, std::string home, double budget);

} // namespace welmo::DiskUsage

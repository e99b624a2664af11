#pragma once
// What each process was started as and with, remembered between the runs of a program that reads
// the process table once and ends (the status command): the path it was started as (working it
// out reads the process's environment and looks along its search path) and its command line
// (reading it walks the process's memory), which cost more than all the rest of its record. A
// process is told apart by its pid, its start, its name and where its program and stack lie: a
// program that another one replaces in the same process (exec) lies elsewhere, unless address
// randomization is off: such a process is never remembered. Command lines are the user's own: the
// file lives in the session's private runtime folder, never on a disk.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace welmo::platform::linuxfs {

struct ProgramImage {
    int32_t pid = 0;
    uint64_t startTicks = 0;
    std::string comm;
    uint64_t startCode = 0;
    uint64_t endCode = 0;
    uint64_t startStack = 0;
    // Where address randomization is off the addresses stay for another program too: then which
    // look at the process this is (never written to the file), else 0.
    uint64_t fixedLayoutLook = 0;
    bool operator==(const ProgramImage&) const = default;
    // The kernel shows the addresses only to whoever may look into the process (to others the
    // program at 1 to 1 and no stack; to anyone none for a zombie); without them, or where they
    // stay, a program replacing another under the same name would go unnoticed.
    bool telling() const { return startStack != 0 && fixedLayoutLook == 0; }
};

struct RememberedStart {
    ProgramImage image;
    std::string path;
    // The command line's bytes as /proc gives them.
    std::string commandLine;
    bool operator==(const RememberedStart&) const = default;
};

// Longer command lines are read each time rather than kept.
constexpr size_t kRememberedCommandLine = 4096;

// The file's bytes: a header naming the boot (pids and start times count within one), then one
// record per process. Nothing when the bytes are not such a file or belong to another boot.
std::string encodeProcessStarts(std::string_view bootId, const std::vector<RememberedStart>& starts);
std::optional<std::vector<RememberedStart>> decodeProcessStarts(std::string_view bytes,
                                                                std::string_view bootId);

class ProcessStarts {
  public:
    // Takes what `file` holds for this boot; a missing, foreign or damaged file counts as empty.
    // Nothing is read or written where the file's folder lies in one that others may write to.
    ProcessStarts(std::string file, std::string bootId);

    std::optional<RememberedStart> find(const ProgramImage& image) const;
    void note(RememberedStart start);
    // Forgets the processes that are not among `alive` and writes the file when anything changed.
    void save(const std::vector<ProgramImage>& alive);

  private:
    const std::string file_;
    const std::string bootId_;
    mutable std::mutex mutex_;
    std::unordered_map<int32_t, RememberedStart> byPid_;
    bool changed_ = false;
    bool usable_ = false;
};

} // namespace welmo::platform::linuxfs

#pragma once
// The Linux process service: the machine's /proc (or a copy under another root) read through
// open folders, with a pass over the whole table that spares the processes that cannot have changed.
// The one-process queries are in ProcessInfo.cpp, the pass over the table in ProcessPass.cpp.

#include "platform/OwnedFd.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/linux/KernelFiles.hpp"
#include "platform/linux/ProcessStarts.hpp"
#include "platform/linux/ProgramOpenWatch.hpp"
#include "platform/linux/SharedReads.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace welmo::platform::linuxfs {

// /proc is listed at least this often, so a pid counter that wrapped round to the same pid is
// seen; and each process is read whole at least this often, spread by pid.
constexpr uint64_t kListingEvery = 10;
constexpr uint64_t kSweepEvery = 20;
// A process laid out without randomization that faulted since its look was handed out gets a new
// one at most this often: it may have started the same program again with arguments as long.
// Sooner when its program file was opened since (an exec opens it), where that can be watched.
constexpr uint64_t kRecheckEvery = 10;

// What a pass keeps of each process it read, to tell at the next pass what can have changed.
struct Seen {
    uint64_t startTicks = 0;
    std::string comm;
    // The owner of the process's files: its effective user, or root while it may not be looked
    // into. A process that changes its users shows it here.
    uid_t ownerUid = 0;
    gid_t ownerGid = 0;
    // The memory of a process moves only with these: a page comes with a fault or shows in the
    // resident pages, and goes with an unmap (the size) or a reclaim (the resident pages).
    uint64_t virtualBytes = 0;
    uint64_t residentPages = 0;
    uint64_t faults = 0;
    uint64_t startCode = 0;
    uint64_t endCode = 0;
    uint64_t startStack = 0;
    // For a process of the user's laid out without randomization, where another program (or the
    // same one with other arguments) may lie exactly where the last one lay: a fixedLayoutLook
    // that changes when it may run another program (see recheckDue), so what was asked of it
    // before is asked again. 0 for the others, whose addresses tell.
    uint64_t fixedLayoutLook = 0;
    // For those: where its arguments and environment lay (mixed into one value), and its faults
    // and the pass when the look was handed out.
    uint64_t argumentArea = 0;
    uint64_t lookFaults = 0;
    uint64_t lookPass = 0;
    // The watch on the opens of its program file (see ProgramOpenWatch); -1 without one.
    int programWatch = -1;
    uint32_t uid = 0;
    uint64_t anonKiB = 0;
    uint64_t swapKiB = 0;
    uint64_t pass = 0;
    bool kernelThread = false;
    // The rest of the record as the last read of the stat file gave it.
    int32_t ppid = 0;
    char state = 0;
    uint64_t threads = 0;
    std::optional<uint64_t> ticks;
    // The run time of its one thread just before that read, with the times it was put on a
    // processor added (see runTimeAt), where there is no processor clock; 0 when unknown.
    uint64_t runNanos = 0;
    // The run time of all its threads together (those that ended too) just before that read, from
    // the processor clock; 0 when unknown.
    uint64_t groupNanos = 0;
    // The stat file held open between passes, read again from its start (and schedstat beside it
    // where there is no processor clock): they stay the files of this one process, and a read of
    // them fails once the process has ended.
    OwnedFd statFd;
    OwnedFd runFd;
    size_t descriptors() const { return size_t(statFd.ok()) + size_t(runFd.ok()); }
};

class LinuxProcessInfo final : public ProcessInfo {
  public:
    explicit LinuxProcessInfo(std::string root);
    ~LinuxProcessInfo() override {
        if (procFd_ >= 0) {
            ::close(procFd_);
        }
    }

    std::vector<int32_t> allPids() const override;

    std::optional<ProcessBasics> basics(int32_t pid) const override;

    // The stat line alone gives name and parent; the user is the owner of the process's folder,
    // as a pass with no swap in use takes it, or on a copy of /proc the status file's.
    // Where the kernel answers through a pidfd, parent and user come from it and the name is left
    // to kernelName().
    std::optional<ProcessLink> link(int32_t pid) const override;

    std::optional<std::string> kernelName(int32_t pid) const override;

    // Each process's stat file on a pass that needs it: processor time, state, parent, name and
    // start time change there, and it tells whether anything else can have changed. The memory
    // comes from statm (resident less shared pages) while no swap is in use anywhere, else from
    // status with the swapped-out part, and only when the stat file shows it can have moved. The
    // user id is read for a process not seen before and when its owner, name or program changed:
    // the owner of its folder, or status while swap is in use; the kernel's own threads need
    // neither.
    //
    // Two things spare most of that on a quiet machine. /proc is listed only when a pid was handed
    // out since the last pass or the one before (and at least every tenth pass): otherwise the
    // processes are the ones of the last pass that still read. And a process that has not run
    // since its last read cannot have changed anything of its own: times, state, name, memory it maps, its
    // users and its threads all move only while one of its threads runs. The processor clock of all its
    // threads tells, one call a process and no file; where this /proc is not this program's own (no
    // clock goes by its pids), the run time in schedstat tells for a process of one thread, and one of
    // several is read every pass. What that does not cover (a parent that ended re-parents it, swap
    // taken from it, memory the kernel freed or filled) is read anyway, and each process but the
    // kernel's own threads is read whole every twentieth pass (and one laid out without
    // randomization that faulted since its look was handed out, once that look is old enough or
    // its program file was opened).
    std::vector<ProcessEntry> everyProcess() const override;

    std::optional<ProcessCommandLine> commandLine(int32_t pid) const override;

    std::optional<ProcessCommandLine> commandLineForName(int32_t pid) const override;

    void rememberStartsIn(const std::string& file) const override;

    void saveStarts() const override;

  private:
    std::shared_ptr<linuxfs::ProcessStarts> starts() const;

    static linuxfs::ProgramImage imageOf(int32_t pid, const Seen& s);

    // The process as the last pass saw it; nothing while a pass runs or for a process it did not see.
    std::optional<linuxfs::ProgramImage> imageOf(int32_t pid) const;

    // `raw`, when given, gets the command line's bytes as the kernel gave them, unless too long to keep.
    // Without `startUnderAnyName` the start path is looked for only where the first argument's name
    // differs from the running file's, as only a caller of commandLineForName asks.
    std::optional<ProcessCommandLine> readCommandLine(int32_t pid, std::optional<std::string>* raw,
                                                      bool startUnderAnyName = true) const;

  public:
    std::optional<std::string> currentDirectory(int32_t pid) const override;

    std::optional<std::vector<KernelProcess>> kernelProcesses() const override;

    bool isReaper(int32_t pid) const override;

    bool hasResponsibilityQuery() const override { return false; }
    int32_t responsiblePid(int32_t pid) const override { return pid; }
    uint32_t currentUid() const override { return uid_; }

  private:
    uint64_t nanos(uint64_t ticks) const;

    // The whole record of one process from its stat file, and from its other files what can have
    // changed; the process as `seen` now holds it, or nothing when it has no record (it ended, or
    // its files are not a process's). `run` is its run time read just before, if it was.
    Seen* readWhole(int32_t pid, std::unordered_map<int32_t, Seen>& seen, Seen* known,
                    std::optional<uint64_t> run, std::optional<uint64_t> group, uint64_t pass,
                    std::optional<uint64_t> swap, bool swapMoved, size_t& kept, std::string& buffer) const;

    // Lets a process go that has no record any more.
    static void forget(std::unordered_map<int32_t, Seen>& seen, int32_t pid, size_t& kept);

    void emit(ProcessEntry& e, int32_t pid, const Seen& s, uint64_t boot) const;

    // The run time of the process's one thread, in ns: the first number of its schedstat file,
    // read through the kept file, or on a copy of /proc from the file there.
    std::optional<uint64_t> runTime(int32_t pid, const Seen& s) const;

    std::optional<uint64_t> runTimeOf(int32_t pid) const;

    // The run time of all the process's threads together, those that ended included, in ns: the
    // kernel's processor clock of the process, which anyone may read. It moves whenever any of
    // them runs, and a process changes nothing of its own while none does.
    static std::optional<uint64_t> groupRunTime(int32_t pid);

    // Each process is read whole now and then, for what can change while it does not run. A
    // thread of the kernel's own has none of that: no memory, users that stay root, a parent
    // (kthreadd) that does not end, and a name, times and state that move only while it runs.
    static bool sweepDue(int32_t pid, uint64_t pass, const Seen& s);

    // A process laid out without randomization that faulted since its look was handed out, and
    // whose look is old enough to be handed out again, or whose program file was opened since:
    // read whole, though it did not run since.
    bool recheckDue(uint64_t pass, const Seen& s) const {
        return s.fixedLayoutLook != 0 && s.faults != s.lookFaults &&
               (pass >= s.lookPass + kRecheckEvery || programOpens_.openedSince(s.programWatch, s.lookPass));
    }

    static std::optional<uint64_t> runTimeAt(int fd);

    // The pid most recently handed out, the last field of loadavg; nothing where it does not tell
    // about the processes this /proc shows.
    std::optional<int32_t> newestPid(std::string& buffer) const;

    // A kept stat file read again from its start; nothing once the process has ended (or the
    // record fills the buffer, which a stat line never does).
    static std::optional<std::string_view> readAgain(int fd, std::string& buffer);

    // The swap in use on the whole machine; nothing when unknown.
    std::optional<uint64_t> swapInUseKiB(std::string& buffer) const;

    // A sum of the kernel's counts of what it did to processes' memory without them running;
    // nothing when unknown.
    std::optional<uint64_t> kernelMemoryMoves() const;

    // The user id and the memory with the swapped-out part; false when there is no user id.
    // `name` holds "<pid>/", `file` points past it.
    bool readStatus(char* name, char* file, Seen& s, std::string& buffer) const;

    // The memory when no swap is in use: the resident pages less the shared ones (files and
    // shared memory) are the anonymous ones, the same count status shows as RssAnon.
    bool readStatm(char* name, char* file, Seen& s, std::string& buffer) const;

    // Read once: recomputing it per process could move start times, and with them process keys.
    std::optional<uint64_t> bootTime() const;

    std::string proc_;
    // The machine's own /proc: the swap in use comes from the kernel's count, as meminfo prints it.
    bool ownProc_ = false;
    // Asked once: the details pass compares every process with it.
    const uint32_t uid_ = uint32_t(::getuid());
    // The /proc folder, held open so a process's files are found without the whole path.
    int procFd_ = -1;
    uint64_t ticksPerSecond_ = 100;
    uint64_t pageKiB_ = 4;
    // Descriptors held open: one for each process (two without a processor clock), as many as the
    // program may spare.
    static constexpr size_t kMostKept = 65536;
    size_t keptLimit_ = 512;
    // The two below, set by `probe()` before a pass first needs them.
    void probe() const;
    mutable std::once_flag probeOnce_;
    // The machine's own /proc, in this program's pid namespace, or a copy with a loadavg of its own.
    mutable bool listingSkips_ = false;
    // Processes are asked their processor clock before their stat line is read.
    mutable bool groupClock_ = false;
    // Whether this /proc numbers processes as this program does, so that a pidfd's answers match its
    // folders; asked by the first walk up the ancestors.
    bool pidsAsHere() const;
    mutable std::once_flag pidsOnce_;
    mutable bool pidsAsHere_ = false;
    mutable linuxfs::KeptFile loadavg_;
    mutable linuxsys::VmstatReader vmstat_;
    // What the last pass read of each process, and the machine's swap then.
    mutable std::mutex seenMutex_;
    mutable std::unordered_map<int32_t, Seen> seen_;
    mutable size_t keptDescriptors_ = 0;
    mutable uint64_t passes_ = 0;
    mutable std::optional<uint64_t> swapInUse_;
    mutable std::optional<uint64_t> kernelMemoryMoves_;
    // The processes of the last pass in the kernel's order; the newest pid it saw, whether that
    // had moved, and the passes since /proc was last listed.
    mutable std::optional<std::vector<int32_t>> lastPids_;
    mutable std::optional<int32_t> newestPid_;
    mutable bool newestMoved_ = true;
    mutable uint64_t unlistedPasses_ = 0;
    mutable std::once_flag bootOnce_;
    mutable std::optional<uint64_t> bootTime_;
    mutable std::mutex memoryMutex_;
    mutable std::shared_ptr<linuxfs::ProcessStarts> memory_;
    // The watches on the program files of processes laid out without randomization.
    mutable ProgramOpenWatch programOpens_;
};

} // namespace welmo::platform::linuxfs

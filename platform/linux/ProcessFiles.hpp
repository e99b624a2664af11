#pragma once
// The small files of one process under /proc and how they are taken apart: the status lines the
// monitor needs, command lines, and the process folder held open while its files are read.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::platform::linuxfs {

// The kernel's PF_KTHREAD in the flags of the stat line.
constexpr uint64_t kKernelThread = 0x00200000;
// The kernel's PF_RANDOMIZE: the program started last in the process was laid out at random
// addresses. Without it (address randomization off, for the machine or the process) another
// program started in the process may lie exactly where the last one lay.
constexpr uint64_t kRandomLayout = 0x00400000;

// A value no earlier call in this program gave (never 0): the mark of one look at a process laid
// out without randomization, whose addresses do not tell one program in it from the next.
uint64_t fixedLayoutLook();

// The program a process runs, as ProcessBasics::program gives it: where its program and stack lie,
// and for one laid out without randomization the look at it.
inline uint64_t programOf(uint64_t startCode, uint64_t endCode, uint64_t startStack, uint64_t look) {
    uint64_t h = look;
    for (uint64_t v : {startCode, endCode, startStack}) {
        h = (h ^ v) * 0x9e3779b97f4a7c15u;
        h ^= h >> 29;
    }
    return h;
}

// A pid folder's name: digits without a leading zero ("0123" is no pid folder).
std::optional<int32_t> pidOf(std::string_view name);

template <class T> std::optional<T> number(std::string_view s) {
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

// What the monitor needs of /proc/<pid>/status, found in one pass over its lines.
struct StatusLines {
    std::optional<uint64_t> uid; // the second of the four: the effective one, whose the process is
    std::optional<uint64_t> rssAnonKiB;
    std::optional<uint64_t> swapKiB;
};

StatusLines parseStatus(std::string_view text);

// The arguments of a command line as /proc gives it: each ends with a NUL, except where a program
// wrote its title over the last one.
std::vector<std::string> splitArguments(std::string_view text);

// /proc/<pid> held open while its files are read, so they all come from the one process even if
// it ends and its pid is taken again in between.
class PidFolder {
  public:
    PidFolder(int proc, int32_t pid);
    ~PidFolder();
    PidFolder(const PidFolder&) = delete;
    PidFolder& operator=(const PidFolder&) = delete;
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// "<pid>/" into `name`; the file's name goes where the returned pointer points (room for 15 bytes).
char* pidFolderName(char (&name)[32], int32_t pid);

// The /proc open at `proc` is that of this program's own pid namespace.
bool ownPidNamespace(int proc);

// The /proc open at `proc` shows this program every process, as a pidfd does: it was mounted without
// hidepid, or hidepid exempts this program.
bool showsEveryProcess(int proc);

// The parent and effective user of a process, asked of the kernel through a pidfd (Linux 6.13 and
// later): one system call where its stat file and folder are two reads by path. Pids are this
// program's own. `unknown` where the kernel cannot tell (a parent it does not show, an older kernel):
// the process's files can.
enum class PidfdAnswer { known, gone, unknown };
struct PidfdLink {
    PidfdAnswer answer = PidfdAnswer::unknown;
    int32_t ppid = 0;
    uint32_t euid = 0;
};
PidfdLink pidfdLink(int32_t pid);

} // namespace welmo::platform::linuxfs

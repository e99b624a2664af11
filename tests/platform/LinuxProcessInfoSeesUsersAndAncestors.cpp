// The process reader on /proc: whose a process is when it changed its user, this very process, and
// the walk up the ancestors through pidfds, in this pid namespace or another, and past a /proc that
// hides processes.
#include "platform/ProcessInfo.hpp"
#include "platform/linux/ProcessFiles.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;

namespace {

// A forked child, killed and reaped when the test ends however it ends.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

} // namespace

// A process that took on another user keeps the real one of whoever started it; it is the
// effective user's, and it may no longer be looked into, so its files show root as their owner.
TEST(LinuxProcessInfoReadsProc, TheUserIsTheEffectiveOneEvenWhereTheFilesShowRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "taking on another user needs root";
    }
    constexpr uid_t kNobody = 65534;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresuid(0, kNobody, 0) != 0) {
            ::_exit(1);
        }
        ::pause();
        ::_exit(0);
    }
    Reaper reaper{child};
    auto info = platform::makeLinuxProcessInfo();
    std::optional<platform::ProcessEntry> seen;
    // Until the child shows its new owner, within a deadline generous for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(seen && seen->basics.uid == kNobody) && std::chrono::steady_clock::now() < deadline) {
        // A fresh reader each time: one that saw the child before it changed would read it again only
        // once its owner shows the change.
        info = platform::makeLinuxProcessInfo();
        seen.reset();
        for (auto& e : info->everyProcess()) {
            if (e.pid == child) {
                seen = e;
            }
        }
        if (!(seen && seen->basics.uid == kNobody)) {
            std::this_thread::yield();
        }
    }
    ASSERT_TRUE(seen);
    struct stat statFile {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(child) + "/stat").c_str(), &statFile), 0);
    EXPECT_EQ(statFile.st_uid, 0u);
    EXPECT_EQ(seen->basics.uid, kNobody);
    auto b = info->basics(child);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->uid, kNobody);
    // The walk up the ancestors sees the same user.
    auto link = info->link(child);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->uid, kNobody);
}

// A process seen while it was root that takes on another user and starts a program of the same
// name: a reader that keeps reading it sees the new user, though its name, its start and the owner
// of its files (root, as it may no longer be looked into) stay as they were.
TEST(LinuxProcessInfoReadsProc, AnotherProgramUnderTheSameNameIsReadAgain) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "taking on another user needs root";
    }
    constexpr uid_t kNobody = 65534;
    int ready[2], go[2], execed[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "sleep", 0, 0, 0);
        char byte = 0;
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1 ||
            ::setresuid(0, kNobody, 0) != 0) {
            ::_exit(1);
        }
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Reaper reaper{child};
    ::close(ready[1]);
    ::close(go[0]);
    ::close(execed[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto uidOfChild = [&](const platform::ProcessInfo& info) -> std::optional<uint32_t> {
        for (auto& e : info.everyProcess()) {
            if (e.pid == child) {
                EXPECT_EQ(e.basics.name, "sleep");
                return e.basics.uid;
            }
        }
        return std::nullopt;
    };
    auto info = platform::makeLinuxProcessInfo();
    EXPECT_EQ(uidOfChild(*info), 0u);
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    // The pipe closes while the exec is still under way; the new program runs once the child
    // sleeps in it.
    ASSERT_EQ(::read(execed[0], &byte, 1), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto sleeping = [&] {
        std::ifstream in("/proc/" + std::to_string(child) + "/syscall");
        long call = -1;
        in >> call;
        return call == SYS_clock_nanosleep || call == SYS_nanosleep;
    };
    while (!sleeping() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sleeping()) << "the child never slept in the program it started";
    EXPECT_EQ(uidOfChild(*info), kNobody);
    ::close(ready[0]);
    ::close(go[1]);
    ::close(execed[0]);
}

TEST(LinuxProcessInfoReadsProc, ThisVeryProcess) {
    auto info = platform::makeLinuxProcessInfo();
    int32_t me = ::getpid();
    auto pids = info->allPids();
    EXPECT_NE(std::find(pids.begin(), pids.end(), me), pids.end());
    auto b = info->basics(me);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ppid, ::getppid());
    EXPECT_EQ(b->uid, ::getuid());
    EXPECT_LE(b->startTime, uint64_t(::time(nullptr)));
    EXPECT_GE(b->startTime + 600, uint64_t(::time(nullptr)));
    auto line = info->commandLine(me);
    ASSERT_TRUE(line);
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(line->path, exe);
    ASSERT_FALSE(line->arguments.empty());
    ASSERT_TRUE(b->usage);
    EXPECT_GT(b->usage->footprint, 0u);
    EXPECT_FALSE(b->zombie);
    EXPECT_EQ(info->currentUid(), ::getuid());
    // The walk up the ancestors reads less of each, to the same effect; this process, which it
    // asks without /proc, also under another name and when it may not be looked into.
    auto named = [&](std::optional<platform::ProcessLink> l) {
        if (l && l->nameUnread) {
            l->name = info->kernelName(me).value_or("(gone)");
            l->nameUnread = false;
        }
        return l;
    };
    auto link = info->link(me);
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, (platform::ProcessLink{b->name, b->ppid, b->uid, false}));
    EXPECT_FALSE(info->link(-1));
    char name[17] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, name, 0, 0, 0), 0);
    ASSERT_EQ(::prctl(PR_SET_NAME, "renamed (x) 1", 0, 0, 0), 0);
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), 0);
    auto renamed = info->basics(me);
    auto renamedLink = info->link(me);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "renamed (x) 1");
    ASSERT_TRUE(renamedLink);
    EXPECT_EQ(*renamedLink, (platform::ProcessLink{renamed->name, renamed->ppid, renamed->uid, false}));
    // Another thread's own name is not the process's.
    std::optional<platform::ProcessLink> fromThread;
    std::thread([&] {
        ::prctl(PR_SET_NAME, "worker thread", 0, 0, 0);
        fromThread = named(info->link(me));
    }).join();
    ASSERT_TRUE(fromThread);
    EXPECT_EQ(*fromThread, *link);
}

// The walk up the ancestors asks the kernel for parent and user where it answers through a pidfd and
// leaves the name to be asked: together they are what the process's record says, for its ancestors,
// the kernel's threads, a zombie and a renamed child that may not be looked into.
TEST(LinuxProcessInfoReadsProc, TheWalksLinkIsWhatTheRecordSays) {
    auto info = platform::makeLinuxProcessInfo();
    pid_t zombie = ::fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0) {
        ::_exit(0);
    }
    Reaper zombieReaper{zombie};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t hidden = ::fork();
    ASSERT_GE(hidden, 0);
    if (hidden == 0) {
        ::prctl(PR_SET_NAME, "odd (name) 1", 0, 0, 0);
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        char byte = 0;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    Reaper hiddenReaper{hidden};
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // The zombie: ended, and left unreaped.
    siginfo_t exited{};
    ASSERT_EQ(::waitid(P_PID, id_t(zombie), &exited, WEXITED | WNOWAIT), 0);
    auto asZombie = info->basics(zombie);
    ASSERT_TRUE(asZombie && asZombie->zombie);

    std::vector<int32_t> pids{zombie, hidden, 2};
    for (int32_t pid = ::getppid(); pid > 1 && pids.size() < 64;) {
        pids.push_back(pid);
        auto b = info->basics(pid);
        if (!b) {
            break;
        }
        pid = b->ppid;
    }
    bool askedKernel = false;
    for (int32_t pid : pids) {
        auto b = info->basics(pid);
        if (!b || pid < 1) {
            continue;
        }
        auto l = info->link(pid);
        ASSERT_TRUE(l) << pid;
        askedKernel = askedKernel || l->nameUnread;
        if (l->nameUnread) {
            auto name = info->kernelName(pid);
            ASSERT_TRUE(name) << pid;
            l->name = *name;
            l->nameUnread = false;
        }
        EXPECT_EQ(*l, (platform::ProcessLink{b->name, b->ppid, b->uid, b->kernelThread})) << "pid " << pid;
    }
    if (platform::linuxfs::pidfdLink(::getppid()).answer == platform::linuxfs::PidfdAnswer::known) {
        EXPECT_TRUE(askedKernel) << "the kernel answers, and was not asked";
    }
    // A process that has ended and been reaped is gone for both.
    pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    EXPECT_FALSE(info->link(ended));
    EXPECT_FALSE(info->kernelName(ended));
    EXPECT_EQ(platform::linuxfs::pidfdLink(ended).answer, platform::linuxfs::PidfdAnswer::gone);
}

namespace {

// What a process finds the machine's /proc to be, in this program's pid namespace or in one of its
// own; -1 when it could not be made (no right to a namespace or to choosing pids).
int ownNamespaceFoundIn(bool namespaceOfItsOwn, bool samePidAsOutside) {
    const pid_t outer = ::fork();
    if (outer == 0) {
        if (namespaceOfItsOwn && ::unshare(CLONE_NEWPID) != 0) {
            ::_exit(2);
        }
        // The first process of a new namespace is its pid 1.
        const pid_t first = ::fork();
        if (first == 0) {
            auto answer = [] {
                const int proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
                ::_exit(platform::linuxfs::ownPidNamespace(proc) ? 1 : 0);
            };
            if (!samePidAsOutside) {
                answer();
            }
            // A process whose pid in the namespace is also its pid outside it.
            for (pid_t pid = 20000; pid < 20100; ++pid) {
                pid_t pids[2] = {pid, pid};
                clone_args args{};
                args.exit_signal = SIGCHLD;
                args.set_tid = uint64_t(uintptr_t(pids));
                args.set_tid_size = 2;
                const long started = ::syscall(SYS_clone3, &args, sizeof args);
                if (started == 0) {
                    answer();
                }
                if (started > 0) {
                    int status = 0;
                    ::waitpid(pid_t(started), &status, 0);
                    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
                }
                if (errno != EEXIST) {
                    break;
                }
            }
            ::_exit(2);
        }
        int status = 0;
        ::waitpid(first, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = 0;
    ::waitpid(outer, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    return code < 2 ? code : -1;
}

} // namespace

// The pids of another namespace's /proc are not this program's, even where the number it shows for
// this program is its pid here too.
TEST(LinuxProcessInfoReadsProc, ProcOfAnotherPidNamespaceIsToldApart) {
    struct Case {
        const char* what;
        bool namespaceOfItsOwn;
        bool samePidAsOutside;
        bool own;
    } cases[] = {
        {"this program's namespace", false, false, true},
        {"a namespace of its own", true, false, false},
        {"a namespace of its own, the same pid in both", true, true, false},
    };
    for (const auto& c : cases) {
        const int found = ownNamespaceFoundIn(c.namespaceOfItsOwn, c.samePidAsOutside);
        if (found < 0) {
            std::printf("not checked without the right to make namespaces and choose pids: %s\n", c.what);
            continue;
        }
        EXPECT_EQ(found == 1, c.own) << c.what;
    }
}

// A /proc mounted with hidepid hides from a user the processes of others: the walk up the ancestors
// stops at one as a read of its files does, and a pidfd does not see past it.
TEST(LinuxProcessInfoReadsProc, TheWalkSeesNoFurtherThanAProcThatHidesProcesses) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a /proc of its own";
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 2: no mount; 3: the parent seen; 4: the parent not hidden either way.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", "/proc", "proc", 0, "hidepid=invisible") != 0) {
            ::_exit(2);
        }
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        auto info = platform::makeLinuxProcessInfo();
        const int32_t parent = int32_t(::getppid());
        if (info->basics(parent)) {
            ::_exit(4);
        }
        ::_exit(info->link(parent) ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot mount a /proc with hidepid here";
    }
    EXPECT_NE(WEXITSTATUS(status), 4) << "the parent should be hidden from another user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the walk saw a process that /proc hides";
}

// The process reader on /proc: what it lists, a process's basics, command line, program path as
// started, usage and state, on copies of /proc and on real children.
#include "platform/ProcessInfo.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/linux/ProcessFiles.hpp"

#include <algorithm>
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

const std::string kProcs = std::string(WELMO_FIXTURES) + "/process-info";
const uint64_t kBoot = 1797082182;

void putFile(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << text;
}

void putLink(const std::string& target, const std::string& at) {
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    std::filesystem::create_symlink(target, at);
}

uint64_t ticks() {
    return uint64_t(::sysconf(_SC_CLK_TCK));
}

} // namespace

TEST(LinuxProcessInfoReadsProc, ListsNumericEntriesOnly) {
    auto pids = platform::makeLinuxProcessInfo(kProcs)->allPids();
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int32_t>{77, 900, 4242, 31337}));
}

TEST(LinuxProcessInfoReadsProc, BasicsFromStatAndStatus) {
    auto info = platform::makeLinuxProcessInfo(kProcs);
    auto b = info->basics(4242);
    ASSERT_TRUE(b);
    // The name runs from the first "(" to the last ")".
    EXPECT_EQ(b->name, "(weird) name)");
    EXPECT_EQ(b->ppid, 4000);
    EXPECT_EQ(b->uid, 0u); // whose the process is: the effective uid, not the real 501
    EXPECT_EQ(b->startTime, kBoot + 12345 / ticks());

    auto k = info->basics(77);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->name, "kworker/0:1-events");
    EXPECT_EQ(k->ppid, 2);

    EXPECT_FALSE(info->basics(31337)); // damaged stat
    EXPECT_FALSE(info->basics(5));     // no such process
}

TEST(LinuxProcessInfoReadsProc, CommandLineAndExecutable) {
    auto info = platform::makeLinuxProcessInfo(kProcs);
    auto line = info->commandLine(4242);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, "/opt/tool/bin/worker"); // " (deleted)" dropped
    // The line ends in two empty arguments of its own.
    EXPECT_EQ(line->arguments,
              (std::vector<std::string>{"/opt/tool/bin/worker", "--flag", "two words", "", ""}));

    // A rewritten title: one argument, NUL padding dropped; no executable link.
    auto sshd = info->commandLine(900);
    ASSERT_TRUE(sshd);
    EXPECT_EQ(sshd->path, "");
    EXPECT_EQ(sshd->arguments, (std::vector<std::string>{"sshd: /usr/sbin/sshd -D [listener]"}));

    // A kernel thread has an empty command line and no executable.
    auto kernel = info->commandLine(77);
    ASSERT_TRUE(kernel);
    EXPECT_TRUE(kernel->arguments.empty());
    EXPECT_FALSE(info->commandLine(5));
}

// Each argument ends with a NUL. A program that rewrote its title over its arguments leaves the
// rest of them as NUL bytes, so a first argument followed by nothing but empty ones is a title.
TEST(LinuxProcessInfoReadsProc, ArgumentsAsTheKernelLaysThemOut) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string cmdline;
        Args arguments;
    } cases[] = {
        {"plain", std::string("sh\0-c\0true\0", 11), {"sh", "-c", "true"}},
        {"one empty argument last", std::string("sh\0-c\0\0", 7), {"sh", "-c", ""}},
        {"two empty arguments last", std::string("printf\0%s|%s\0\0\0", 15), {"printf", "%s|%s", "", ""}},
        {"an empty argument inside", std::string("a\0\0b\0", 5), {"a", "", "b"}},
        {"a title with its padding",
         std::string("nginx: worker process\0\0\0\0\0", 26),
         {"nginx: worker process"}},
        {"a title over the last NUL", "postgres: checkpointer", {"postgres: checkpointer"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        platform::fake::TempDir root;
        putFile(root / "proc/50/cmdline", c.cmdline);
        auto line = platform::makeLinuxProcessInfo(root.path())->commandLine(50);
        ASSERT_TRUE(line) << c.what;
        EXPECT_EQ(line->arguments, c.arguments) << c.what;
    }
}

// An agent installed as a versioned file behind a "claude" link: /proc names the file itself, so
// the path comes from the first argument wherever that names the same file, seen from the
// process's own root and working folder and found on its own search path as execvp finds it.
TEST(LinuxProcessInfoReadsProc, PathAsStartedWhereTheFirstArgumentNamesTheFile) {
    platform::fake::TempDir tree;
    const std::string versioned = tree / "opt/agent/versions/2.1.0";
    putFile(versioned, "agent");
    putLink(versioned, tree / "home/me/.local/bin/claude");
    putFile(tree / "home/me/bin/claude", "another program of the same name");
    const std::string older = tree / "opt/agent/versions/2.0.9";
    putFile(older, "agent, the version before");
    const std::string onPath = "PATH=/home/me/.local/bin";
    struct Case {
        const char* what;
        std::string cmdline;
        std::optional<std::string> environ; // absent: no such file
        std::string path;
        // The running file as /proc names it, and the kernel's name of the process.
        std::string exe = "";
        std::optional<std::string> comm = std::nullopt;
    } cases[] = {
        {"a bare name found on the search path", std::string("claude\0--resume\0", 16),
         std::string("LANG=C\0PATH=/usr/bin:/home/me/.local/bin\0", 41), "/home/me/.local/bin/claude"},
        {"an absolute first argument", std::string("/home/me/.local/bin/claude\0", 27), std::nullopt,
         "/home/me/.local/bin/claude"},
        {"a first argument relative to the working folder", std::string("./.local/bin/claude\0", 20),
         std::nullopt, tree / "home/me/.local/bin/claude"},
        {"a relative entry of the search path", std::string("claude\0", 7),
         std::string("PATH=.local/bin\0", 16), tree / "home/me/.local/bin/claude"},
        {"an earlier file of the same name is passed over", std::string("claude\0", 7),
         std::string("PATH=/home/me/bin:/home/me/.local/bin\0", 38), "/home/me/.local/bin/claude"},
        {"no search path: the default one", std::string("claude\0", 7), std::string("LANG=C\0", 7),
         versioned},
        {"no environment to read", std::string("claude\0", 7), std::nullopt, versioned},
        {"another file of the same name only", std::string("/home/me/bin/claude\0", 20), std::nullopt,
         versioned},
        {"a rewritten title", std::string("claude: busy\0\0\0", 15), std::nullopt, versioned},
        {"no arguments", "", std::nullopt, versioned},
        // The link moved on to a newer version after the start: the kernel's name of the process
        // and the folder of the running file say it is the same program.
        {"updated since the start", std::string("claude\0", 7), onPath, "/home/me/.local/bin/claude", older,
         "claude\n"},
        {"updated, the running file removed", std::string("claude\0", 7), onPath,
         "/home/me/.local/bin/claude", tree / "opt/agent/versions/2.0.8 (deleted)", "claude\n"},
        {"updated, but the kernel names it otherwise", std::string("claude\0", 7), onPath, older, older,
         "2.0.9\n"},
        {"the kernel's name, but a file in another folder", std::string("/home/me/bin/claude\0", 20),
         std::nullopt, older, older, "claude\n"},
    };
    int32_t pid = 100;
    for (const auto& c : cases) {
        const std::string dir = tree / ("proc/" + std::to_string(++pid));
        putFile(dir + "/cmdline", c.cmdline);
        if (c.environ) {
            putFile(dir + "/environ", *c.environ);
        }
        putLink(c.exe.empty() ? versioned : c.exe, dir + "/exe");
        if (c.comm) {
            putFile(dir + "/comm", *c.comm);
        }
        putLink(tree.path(), dir + "/root");
        putLink(tree / "home/me", dir + "/cwd");
    }
    auto info = platform::makeLinuxProcessInfo(tree.path());
    pid = 100;
    for (const auto& c : cases) {
        auto line = info->commandLine(++pid);
        ASSERT_TRUE(line) << c.what;
        EXPECT_EQ(line->path, c.path) << c.what;
    }
}

// Names on the search path are looked up once for many processes of one root: a process with
// another root, read right after, sees its own files.
TEST(LinuxProcessInfoReadsProc, ProcessesOfAnotherRootSeeTheirOwnFiles) {
    platform::fake::TempDir tree, otherRoot;
    const std::string versioned = tree / "opt/agent/versions/2.1.0";
    putFile(versioned, "agent");
    putLink(versioned, tree / "home/me/.local/bin/claude");
    putFile(otherRoot / "home/me/.local/bin/claude", "another program of the same name");
    putFile(tree / "mount-namespace", "");
    for (auto [pid, root] :
         {std::pair(101, tree.path()), std::pair(102, otherRoot.path()), std::pair(103, tree.path())}) {
        const std::string dir = tree / ("proc/" + std::to_string(pid));
        putFile(dir + "/cmdline", std::string("claude\0", 7));
        putFile(dir + "/environ", std::string("PATH=/home/me/.local/bin\0", 25));
        putLink(versioned, dir + "/exe");
        putLink(root, dir + "/root");
        putLink(tree / "mount-namespace", dir + "/ns/mnt");
        putLink(tree / "home/me", dir + "/cwd");
    }
    auto info = platform::makeLinuxProcessInfo(tree.path());
    EXPECT_EQ(info->commandLine(101)->path, "/home/me/.local/bin/claude");
    EXPECT_EQ(info->commandLine(102)->path, versioned);
    EXPECT_EQ(info->commandLine(103)->path, "/home/me/.local/bin/claude");
}

// The same with real processes: a link named "claude" to the sleep program, started in each way
// a shell starts a program.
TEST(LinuxProcessInfoReadsProc, ChildStartedThroughALink) {
    platform::fake::TempDir tmp;
    const std::string bin = tmp / "bin";
    putLink("/bin/sleep", bin + "/claude");
    putFile(tmp / "other/claude", "another program of the same name");
    const std::string sleep = std::filesystem::canonical("/bin/sleep");
    const std::string folder = std::filesystem::canonical(tmp.path());
    struct Case {
        const char* what;
        std::string file;
        std::string first;
        std::string folder;
        std::string searchPath;
        std::string path;
    } cases[] = {
        {"an absolute path", bin + "/claude", bin + "/claude", "", "/usr/bin", bin + "/claude"},
        {"a bare name on the search path", bin + "/claude", "claude", "", "/nonexistent:" + bin,
         bin + "/claude"},
        {"an earlier file of the same name", bin + "/claude", "claude", "", tmp / "other:" + bin,
         bin + "/claude"},
        {"relative to the working folder", "bin/claude", "./bin/claude", tmp.path(), "/usr/bin",
         folder + "/bin/claude"},
        {"a name the search path does not hold", bin + "/claude", "claude", "", tmp / "empty", sleep},
        {"a first argument naming another program", bin + "/claude", "true", "", "/usr/bin:/bin", sleep},
    };
    auto info = platform::makeLinuxProcessInfo();
    for (const auto& c : cases) {
        platform::fake::StartedChild child(c.file, {c.first, "30"}, c.folder, {"PATH=" + c.searchPath});
        ASSERT_TRUE(child) << c.what;
        auto line = info->commandLine(child.pid());
        ASSERT_TRUE(line) << c.what;
        EXPECT_EQ(line->path, c.path) << c.what;
        EXPECT_EQ(line->arguments, (std::vector<std::string>{c.first, "30"})) << c.what;
    }
}

// The link moves on to another program of the same folder while the child runs, as an update of
// a versioned install does: the child still counts as started through the link.
TEST(LinuxProcessInfoReadsProc, ChildWhoseLinkMovedOn) {
    platform::fake::TempDir tmp;
    const std::string claude = tmp / "bin/claude";
    putLink("/bin/sleep", claude);
    platform::fake::StartedChild child(claude, {"claude", "30"}, "", {"PATH=" + tmp / "bin"});
    ASSERT_TRUE(child);
    std::filesystem::remove(claude);
    putLink("/bin/true", claude);
    auto line = platform::makeLinuxProcessInfo()->commandLine(child.pid());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, claude);
}

// A started child whose program goes on to another at once never shows its own arguments: an
// interpreter's line shows the interpreter first. It is still handed over while it runs, not once
// it has ended (or the wait given up), when a test reading it would find a zombie.
TEST(LinuxProcessInfoReadsProc, ChildThatStartsAnotherProgramIsHandedOverRunning) {
    platform::fake::TempDir tmp;
    const std::string script = tmp / "bin/waiter";
    platform::fake::writeScript(script, "#!/bin/sh\nexec sleep \"$1\"\n");
    for (const char* seconds : {"20", "25"}) {
        platform::fake::StartedChild child(script, {"waiter", seconds}, "", {"PATH=/usr/bin:/bin"});
        ASSERT_TRUE(child) << seconds;
        std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
        std::string pid, command, state;
        stat >> pid >> command >> state;
        EXPECT_NE(state, "Z") << seconds;
        EXPECT_NE(state, "") << seconds;
    }
}

// A process of the same root in a mount namespace of its own sees what is mounted there, not
// what a process read a moment earlier found at the same names: here a folder of the search path
// that is empty outside holds the program the child was started from.
TEST(LinuxProcessInfoReadsProc, ChildOfAnotherMountNamespaceSeesItsOwnFiles) {
    if (::access("/usr/bin/unshare", X_OK) != 0) {
        GTEST_SKIP() << "no unshare";
    }
    platform::fake::TempDir tmp;
    const std::string mounted = tmp / "mounted";
    const std::string bin = tmp / "bin";
    const std::string other = tmp / "other";
    std::filesystem::create_directories(mounted);
    putLink("/bin/sleep", bin + "/claude");
    std::filesystem::create_directories(other);
    std::filesystem::copy_file("/bin/sleep", other + "/sleep-copy");
    std::filesystem::create_symlink("sleep-copy", other + "/claude");
    const std::string searchPath = "PATH=" + mounted + ":" + bin;
    platform::fake::StartedChild here(bin + "/claude", {"claude", "30"}, "", {searchPath});
    ASSERT_TRUE(here);
    platform::fake::StartedChild apart("/usr/bin/unshare",
                                       {"unshare", "-Urm", "/bin/sh", "-c",
                                        "/bin/mount --bind \"$0\" \"$1\" && exec claude 30", other, mounted},
                                       "", {searchPath});
    ASSERT_TRUE(apart);
    // Without namespaces for this user the child ends before it runs the program.
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
        std::ifstream comm("/proc/" + std::to_string(apart.pid()) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream stat("/proc/" + std::to_string(apart.pid()) + "/stat");
        std::string pid, command, state;
        stat >> pid >> command >> state;
        if (state == "Z") {
            break;
        }
        running = name == "claude";
        if (!running) {
            ::usleep(10'000);
        }
    }
    if (!running) {
        GTEST_SKIP() << "no mount namespace for this user";
    }
    auto info = platform::makeLinuxProcessInfo();
    auto first = info->commandLine(here.pid());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, bin + "/claude");
    auto line = info->commandLine(apart.pid());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, mounted + "/claude");
}

TEST(LinuxProcessInfoReadsProc, UsageIsProcessorTimeAndPrivateMemory) {
    auto info = platform::makeLinuxProcessInfo(kProcs);
    auto b = info->basics(4242);
    ASSERT_TRUE(b && b->usage);
    EXPECT_EQ(b->usage->cpuNanos, (250u + 150u) * 1'000'000'000ull / ticks());
    EXPECT_EQ(b->usage->footprint, (6000u + 1000u) * 1024ull);
    EXPECT_FALSE(b->zombie);
    auto k = info->basics(77);
    ASSERT_TRUE(k && k->usage);
    EXPECT_EQ(k->usage->footprint, 0u);
    EXPECT_EQ(k->usage->cpuNanos, 7 * 1'000'000'000ull / ticks());
    EXPECT_FALSE(info->hasResponsibilityQuery());
}

// Trees written here: a zombie, a stat line cut short, a status file longer than the first read,
// and a process without a status file.
TEST(LinuxProcessInfoReadsProc, StateTimesAndLongStatusFiles) {
    platform::fake::TempDir root;
    auto write = [&](const std::string& rel, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root / rel).parent_path());
        std::ofstream(root / rel) << text;
    };
    write("proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\nbtime 1797082182\n");
    const std::string tail = " 1 1 0 -1 0 0 0 0 0 30 20 0 0 20 0 1 0 500 0 0\n";
    write("proc/10/stat", "10 (defunct) Z 9" + tail);
    write("proc/10/status", "Name:\tdefunct\nUid:\t501\t501\t501\t501\n");
    write("proc/11/stat", "11 (short) S 9 1 1\n");
    write("proc/11/status", "Uid:\t501\t501\t501\t501\nRssAnon:\t 4 kB\n");
    std::string groups = "Groups:\t";
    for (int g = 0; g < 2000; ++g) {
        groups += std::to_string(100000 + g) + " ";
    }
    write("proc/12/stat", "12 (many groups) S 9" + tail);
    write("proc/12/status", "Uid:\t0\t501\t0\t0\n" + groups + "\nRssAnon:\t 40 kB\nVmSwap:\t 2 kB\n");
    write("proc/13/stat", "13 (no status) S 9" + tail);

    auto info = platform::makeLinuxProcessInfo(root.path());
    auto zombie = info->basics(10);
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->zombie);
    EXPECT_EQ(zombie->name, "defunct");
    ASSERT_TRUE(zombie->usage);
    EXPECT_EQ(zombie->usage->footprint, 0u);
    EXPECT_EQ(zombie->usage->cpuNanos, 50 * 1'000'000'000ull / ticks());

    // Fields cut off before the start time: no record at all.
    EXPECT_FALSE(info->basics(11));

    auto many = info->basics(12);
    ASSERT_TRUE(many && many->usage);
    EXPECT_GT(groups.size(), 8192u);
    EXPECT_EQ(many->uid, 501u);
    EXPECT_EQ(many->usage->footprint, 42u * 1024);
    EXPECT_FALSE(many->zombie);

    // No status: the user id is unknown, so there is no record.
    EXPECT_FALSE(info->basics(13));
}

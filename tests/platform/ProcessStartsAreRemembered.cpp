#include "platform/ProcessInfo.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/linux/ProcessStarts.hpp"

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using namespace std::string_literals;
using platform::linuxfs::decodeProcessStarts;
using platform::linuxfs::encodeProcessStarts;
using platform::linuxfs::ProcessStarts;
using platform::linuxfs::ProgramImage;
using platform::linuxfs::RememberedStart;

namespace {

const std::string kBoot = "0f4a8c1e-2b7d-4e59-9a31-6c0d5e7f8a92";

ProgramImage image(int32_t pid, std::string comm = "claude") {
    return {pid, 1000u + uint64_t(pid), std::move(comm), 0x5000, 0x9000, 0x7ffd0000};
}

RememberedStart start(ProgramImage i, std::string path,
                      std::string commandLine = std::string("claude\0", 7)) {
    return {std::move(i), std::move(path), std::move(commandLine)};
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string bootId() {
    std::string id = slurp("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && id.back() == '\n') {
        id.pop_back();
    }
    return id;
}

// What the kernel shows of a live process, as a pass of the reader takes it.
ProgramImage imageOfLive(int32_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    ProgramImage i;
    i.pid = pid;
    size_t open = stat.find('('), close = stat.rfind(')');
    i.comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields{"", "", ""}; // fields 1 to 3 come before and with the name
    for (std::string f; rest >> f;) {
        fields.push_back(f);
    }
    i.startTicks = std::stoull(fields[22]);
    i.startCode = std::stoull(fields[26]);
    i.endCode = std::stoull(fields[27]);
    i.startStack = std::stoull(fields[28]);
    return i;
}

} // namespace

TEST(ProcessStartsFile, WhatIsWrittenReadsBackForTheSameBootOnly) {
    std::vector<RememberedStart> starts{
        start(image(42), "/home/me/.local/bin/claude", std::string("claude\0--resume\0", 16)),
        // Names, paths and command lines are bytes: spaces, parentheses, line feeds and all.
        start(image(7, "a (b) c"), "/opt/odd name/with\nline feed", std::string("x\ny\0", 4)),
        // A title written over the arguments, and no command line at all (a zombie's).
        start(image(8), "/usr/bin/sshd", "sshd: me@pts/0"),
        start(image(9), "/usr/bin/true", ""),
    };
    auto bytes = encodeProcessStarts(kBoot, starts);
    EXPECT_EQ(decodeProcessStarts(bytes, kBoot), starts);
    EXPECT_EQ(decodeProcessStarts(encodeProcessStarts(kBoot, {}), kBoot), std::vector<RememberedStart>{});
    EXPECT_FALSE(decodeProcessStarts(bytes, "another-boot"));
    EXPECT_FALSE(decodeProcessStarts(bytes, ""));
}

TEST(ProcessStartsFile, AnythingButAWholeFileIsRefused) {
    const std::string good = encodeProcessStarts(kBoot, {start(image(42), "/usr/bin/claude")});
    const std::string head = "welmo process starts 1\n" + kBoot + "\n";
    const std::string longPath(PATH_MAX + 1, 'p');
    const std::string longLine(platform::linuxfs::kRememberedCommandLine + 1, 'a');
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"another format", "welmo process starts 2\n" + kBoot + "\n"},
        {"no boot line", "welmo process starts 1\n"},
        {"cut inside a record", good.substr(0, good.size() - 5)},
        {"without its last line feed", good.substr(0, good.size() - 1)},
        {"lengths past the end", head + "42 1042 1 2 3 6 900 0\nclaude/usr/bin/claude\n"},
        {"pid 0", head + "0 1 1 2 3 1 2 0\na/b\n"},
        {"a negative pid", head + "-5 1 1 2 3 1 2 0\na/b\n"},
        {"a word for a number", head + "42 x 1 2 3 1 2 0\na/b\n"},
        {"no addresses", head + "42 1 0 0 0 1 2 0\na/b\n"},
        {"a name too long", head + "42 1 1 2 3 65 2 0\n" + std::string(65, 'n') + "/b\n"},
        {"an empty path", head + "42 1 1 2 3 1 0 0\na\n"},
        {"a path too long",
         head + "42 1 1 2 3 1 " + std::to_string(longPath.size()) + " 0\na" + longPath + "\n"},
        {"a command line too long",
         head + "42 1 1 2 3 1 2 " + std::to_string(longLine.size()) + "\na/b" + longLine + "\n"},
        {"two spaces", head + "42  1 1 2 3 1 2 0\na/b\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decodeProcessStarts(c.bytes, kBoot)) << c.what;
    }
}

TEST(ProcessStarts, AnswerOnlyForTheSameProgramOfTheSameProcess) {
    platform::fake::TempDir tmp;
    ProcessStarts memory(tmp / "process-starts", kBoot);
    memory.note(start(image(42), "/home/me/.local/bin/claude"));
    auto found = memory.find(image(42));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "/home/me/.local/bin/claude");
    EXPECT_EQ(found->commandLine, std::string("claude\0", 7));
    // Another program in the same process (exec): the name, or where its program and stack lie.
    EXPECT_FALSE(memory.find(image(42, "node")));
    auto moved = image(42);
    moved.startStack += 4096;
    EXPECT_FALSE(memory.find(moved));
    auto later = image(42);
    later.startTicks += 1;
    EXPECT_FALSE(memory.find(later));
    EXPECT_FALSE(memory.find(image(43)));
    // Without the addresses (a process that may not be looked into) nothing is noted, nor is a
    // command line longer than what is kept.
    ProgramImage untold{44, 1, "claude", 0, 0, 0};
    memory.note(start(untold, "/usr/bin/claude"));
    EXPECT_FALSE(memory.find(untold));
    memory.note(
        start(image(45), "/usr/bin/java", std::string(platform::linuxfs::kRememberedCommandLine + 1, 'a')));
    EXPECT_FALSE(memory.find(image(45)));
}

// To a reader that may not look into a process the kernel shows its program at 1 to 1 and no
// stack, the same for every program: that tells no more than no addresses at all.
TEST(ProcessStarts, TheAddressesShownToThoseWhoMayNotLookTellNothing) {
    platform::fake::TempDir tmp;
    ProcessStarts memory(tmp / "process-starts", kBoot);
    const ProgramImage hidden{44, 1, "claude", 1, 1, 0};
    memory.note(start(hidden, "/usr/bin/claude"));
    EXPECT_FALSE(memory.find(hidden));
    EXPECT_FALSE(decodeProcessStarts(encodeProcessStarts(kBoot, {start(hidden, "/usr/bin/claude")}), kBoot));
}

TEST(ProcessStarts, SaveWhatIsAliveAndOnlyWhenSomethingChanged) {
    platform::fake::TempDir tmp;
    const std::string file = tmp / "run/TovikWelmo/process-starts";
    {
        ProcessStarts memory(file, kBoot);
        memory.note(start(image(42), "/a/claude"));
        memory.note(start(image(43), "/b/claude"));
        memory.save({image(42), image(43)});
    }
    auto saved = decodeProcessStarts(slurp(file), kBoot);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 2u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((tmp / "run/TovikWelmo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ProcessStarts again(file, kBoot);
    ASSERT_TRUE(again.find(image(43)));
    EXPECT_EQ(again.find(image(43))->path, "/b/claude");
    const ino_t before = inodeOf(file);
    again.note(start(image(42), "/a/claude"));
    again.save({image(42), image(43)});
    EXPECT_EQ(inodeOf(file), before) << "nothing changed, nothing written";

    // 43 ended, and 42 now runs another program: neither is kept.
    again.save({image(42, "node"), image(44)});
    saved = decodeProcessStarts(slurp(file), kBoot);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->empty());
}

// A status call killed while it wrote leaves its temporary file, command lines and all, in the
// session's memory until the session ends: the next save clears those of writers long gone.
TEST(ProcessStarts, SaveClearsWhatKilledWritersLeft) {
    platform::fake::TempDir tmp;
    const std::string folder = tmp / "run/TovikWelmo";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const std::string stale = folder + "/.process-starts.a1B2c3";
    const std::string writing = folder + "/.process-starts.d4E5f6";
    std::ofstream(stale) << "claude --secret";
    std::ofstream(writing) << "claude --secret";
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    std::filesystem::last_write_time(stale, old);
    ProcessStarts memory(folder + "/process-starts", kBoot);
    memory.note(start(image(42), "/a/claude"));
    memory.save({image(42)});
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(writing)) << "a writer that may still run keeps its file";
    EXPECT_TRUE(std::filesystem::exists(folder + "/process-starts"));
}

TEST(ProcessStarts, ADamagedForeignOrOtherBootsFileCountsAsEmpty) {
    platform::fake::TempDir tmp;
    // In a folder of the test's own: the temporary folder above it is open to everyone.
    std::filesystem::create_directories(tmp / "run");
    const std::string file = tmp / "run/process-starts";
    std::ofstream(file) << encodeProcessStarts("another-boot", {start(image(42), "/a/claude")});
    {
        ProcessStarts memory(file, kBoot);
        EXPECT_FALSE(memory.find(image(42)));
        memory.save({image(42)});
    }
    // Written over with this boot's (empty) memory.
    EXPECT_EQ(decodeProcessStarts(slurp(file), kBoot), std::vector<RememberedStart>{});

    std::ofstream(file) << "not a memory at all";
    EXPECT_FALSE(ProcessStarts(file, kBoot).find(image(42)));

    // A link in the file's place is not followed.
    std::filesystem::remove(file);
    const std::string elsewhere = tmp / "elsewhere";
    std::ofstream(elsewhere) << encodeProcessStarts(kBoot, {start(image(42), "/a/claude")});
    std::filesystem::create_symlink(elsewhere, file);
    EXPECT_FALSE(ProcessStarts(file, kBoot).find(image(42)));
}

// Command lines are kept only in a folder that is the user's alone.
TEST(ProcessStarts, AFolderOpenToOthersIsNeitherReadNorWritten) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a folder of another user needs root to make";
    }
    platform::fake::TempDir tmp;
    const std::string folder = tmp / "shared";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string file = folder + "/process-starts";
    std::ofstream(file) << encodeProcessStarts(kBoot, {start(image(42), "/a/claude")});
    ProcessStarts memory(file, kBoot);
    EXPECT_FALSE(memory.find(image(42)));
    memory.note(start(image(43), "/b/claude"));
    memory.save({image(42), image(43)});
    EXPECT_EQ(decodeProcessStarts(slurp(file), kBoot)->size(), 1u) << "left as it was";
}

// In a runtime folder that others may write to, the folder below it may be anyone's link to
// anywhere: nothing is read there, nor written, nor is the mode of where the link leads changed.
TEST(ProcessStarts, ARuntimeFolderOthersMayWriteToKeepsNothing) {
    platform::fake::TempDir tmp;
    const std::string runtime = tmp / "run";
    const std::string elsewhere = tmp / "elsewhere";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    std::ofstream(elsewhere + "/process-starts")
        << encodeProcessStarts(kBoot, {start(image(42), "/a/claude")});
    std::filesystem::create_symlink(elsewhere, runtime + "/TovikWelmo");
    {
        ProcessStarts memory(runtime + "/TovikWelmo/process-starts", kBoot);
        EXPECT_FALSE(memory.find(image(42)));
        memory.note(start(image(43), "/b/claude"));
        memory.save({image(42), image(43)});
    }
    EXPECT_EQ(decodeProcessStarts(slurp(elsewhere + "/process-starts"), kBoot)->size(), 1u)
        << "left as it was";
    struct stat st {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Nor is a folder of its own made there.
    std::filesystem::remove(runtime + "/TovikWelmo");
    {
        ProcessStarts memory(runtime + "/TovikWelmo/process-starts", kBoot);
        memory.note(start(image(43), "/b/claude"));
        memory.save({image(43)});
    }
    EXPECT_FALSE(std::filesystem::exists(runtime + "/TovikWelmo"));
}

// A child started by a bare name through a link: the first reader works its start out and keeps
// it with its command line; a later reader takes both from the file while the child runs the same
// program, and a reader that keeps nothing, or finds another program remembered, reads them afresh.
TEST(ProcessStarts, AReaderTakesWhatIsRememberedOfTheSameProgramOnly) {
    platform::fake::TempDir tmp;
    const std::string bin = tmp / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink("/bin/sleep", bin + "/claude");
    platform::fake::StartedChild child(bin + "/claude", {"claude", "30"}, "", {"PATH=" + bin});
    ASSERT_TRUE(child);
    const std::string file = tmp / "run/process-starts";

    auto first = platform::makeLinuxProcessInfo();
    first->rememberStartsIn(file);
    first->everyProcess();
    auto line = first->commandLine(child.pid());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, bin + "/claude");
    first->saveStarts();
    auto saved = decodeProcessStarts(slurp(file), bootId());
    ASSERT_TRUE(saved);
    auto it = std::find_if(saved->begin(), saved->end(),
                           [&](const RememberedStart& s) { return s.image.pid == child.pid(); });
    ASSERT_NE(it, saved->end());
    const auto live = imageOfLive(child.pid());
    EXPECT_EQ(it->image, live);
    EXPECT_EQ(it->path, bin + "/claude");
    EXPECT_EQ(it->commandLine, std::string("claude\0"
                                           "30\0",
                                           10));

    // The file says otherwise: a reader that remembers believes it; one that does not, reads.
    std::ofstream(file, std::ios::trunc) << encodeProcessStarts(
        bootId(), {start(live, "/remembered/claude", std::string("claude\0--kept\0", 14))});
    auto second = platform::makeLinuxProcessInfo();
    second->rememberStartsIn(file);
    second->everyProcess();
    line = second->commandLine(child.pid());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, "/remembered/claude");
    EXPECT_EQ(line->arguments, (std::vector<std::string>{"claude", "--kept"}));

    auto plain = platform::makeLinuxProcessInfo();
    plain->everyProcess();
    line = plain->commandLine(child.pid());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, bin + "/claude");
    EXPECT_EQ(line->arguments, (std::vector<std::string>{"claude", "30"}));

    // Remembered for another program of the same process: read again.
    auto other = live;
    other.startStack += 4096;
    std::ofstream(file, std::ios::trunc)
        << encodeProcessStarts(bootId(), {start(other, "/remembered/claude")});
    auto third = platform::makeLinuxProcessInfo();
    third->rememberStartsIn(file);
    third->everyProcess();
    line = third->commandLine(child.pid());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->path, bin + "/claude");
    EXPECT_EQ(line->arguments, (std::vector<std::string>{"claude", "30"}));
}

// A program that starts itself again with other arguments as long as before, in one process: with
// addresses laid out at random its program and stack lie elsewhere each time, and laid out the same
// each time (as under `setarch -R`) they do not. Either way a reader of a later run (a later status
// call) finds the new command line, not what an earlier run remembered, at every step.
TEST(ProcessStarts, AProgramStartedAgainInTheSameProcessIsReadAfresh) {
    for (const bool fixedLayout : {false, true}) {
        const std::string what = fixedLayout ? "laid out the same each time" : "laid out at random";
        platform::fake::TempDir tmp;
        const std::string counter = tmp / "bin/counter";
        platform::fake::writeScript(counter, platform::fake::kCounterScript);
        platform::fake::StartedChild child(counter, {counter, "1"}, "", {"PATH=/usr/bin:/bin"},
                                           platform::fake::StartedChild::Steps{fixedLayout});
        ASSERT_TRUE(child) << what;
        const std::string file = tmp / "run/process-starts";
        for (int step = 1; step <= 5; ++step) {
            if (step > 1) {
                ASSERT_TRUE(child.step()) << what;
            }
            const std::string wanted = "/bin/sh\0"s + counter + '\0' + std::to_string(step) + '\0';
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (slurp("/proc/" + std::to_string(child.pid()) + "/cmdline") != wanted &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            auto reader = platform::makeLinuxProcessInfo();
            reader->rememberStartsIn(file);
            reader->everyProcess();
            auto line = reader->commandLine(child.pid());
            ASSERT_TRUE(line) << what;
            EXPECT_EQ(line->arguments, (std::vector<std::string>{"/bin/sh", counter, std::to_string(step)}))
                << what << ", step " << step;
            reader->saveStarts();
        }
    }
}

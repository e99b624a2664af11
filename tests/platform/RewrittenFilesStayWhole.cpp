/*
 * Tests platform::RewrittenFile by writing contents under one name in each place from places():
 * $TMPDIR always, and /dev/shm when it is writable. After every write, the name must hold exactly
 * the new bytes as a regular file with mode 0600 and one link. On ext4 or tmpfs only, the tests
 * also demand that two inodes take turns and that the spare at sparePath() stays. The other tests
 * run write() against concurrent readers, a held descriptor, openers of the spare, and changes
 * made by others to the files or the folder. They also check that the spare goes with its writer
 * and that removeStaleTemporaries sweeps a stale one.
 */
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using platform::fake::TempDir;

namespace {

// The folders the files are tried in: $TMPDIR (ext4 on a usual machine) and, where there is one, a
// tmpfs. Each says whether its file system is one known to trade names and tell open files.
struct Place {
    // Label that each test passes to SCOPED_TRACE, so a failure names the place it came from.
    std::string what;
    // Owned here, so the folder lives as long as the vector that places() returns, which a
    // range-for keeps alive to the end of its loop.
    std::unique_ptr<TempDir> dir;
    // True only when statfs succeeded and reported ext4 or tmpfs; a failing statfs leaves it
    // false, so the inode and spare checks are skipped there.
    bool trades = false;
};

// Each call makes fresh, empty folders, so every test starts without files left by another test.
std::vector<Place> places() {
    std::vector<Place> out;
    auto add = [&](const std::string& what, std::unique_ptr<TempDir> dir) {
        struct statfs fs {};
        // The && evaluates f_type only after statfs returned 0.
        bool known = ::statfs(dir->path().c_str(), &fs) == 0 &&
                     (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC);
        out.push_back({what, std::move(dir), known});
    };
    add("$TMPDIR", std::make_unique<TempDir>());
    // Machines without a writable /dev/shm test the $TMPDIR place alone.
    if (::access("/dev/shm", W_OK) == 0) {
        add("/dev/shm", std::make_unique<TempDir>("/dev/shm"));
    }
    return out;
}

// Names only, without their folder; directory_iterator never yields "." or "..", and it throws if
// the folder is missing.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

// lstat does not follow a symbolic link, so a link at the name would fail the S_ISREG check
// instead of passing as its target. On failure it records a non-fatal failure and returns the
// zeroed struct.
struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The whole content behind an open descriptor, from its start.
std::string readAll(int fd) {
    // pread takes an explicit offset, so every call starts again at byte 0 and leaves the
    // descriptor's own position untouched. The loop ends at end of file (0) or on an error (-1)
    // and returns what it gathered so far.
    std::string out;
    // A 90000-byte content takes two preads: 65536 bytes, then 24464.
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) {
            return out;
        }
        out.append(buf, size_t(n));
        at += n;
    }
}

// Contents of many sizes, each telling itself from the others at every byte.
std::string content(char letter, size_t size) {
    // For example, content('b', 12) is eleven 'b' and a '\n'. Size 0 gives the empty string and
    // size 1 gives just "\n".
    std::string s(size, letter);
    if (size > 0) {
        s.back() = '\n';
    }
    return s;
}

} // namespace

TEST(RewrittenFile, EveryWriteLeavesExactlyTheNewContentUnderTheName) {
    // Sizes alternate between larger and smaller, including empty, 4096 and 4097, so each write
    // after the first both changes the length and either grows or shrinks what was there.
    const std::vector<std::string> contents = {content('a', 70000), content('b', 12),   "",
                                               content('c', 4096),  content('d', 4097), content('e', 300000),
                                               content('f', 1)};
    for (auto& place : places()) {
        SCOPED_TRACE(place.what);
        // The test never makes the store folder, so the first write must create it.
        const std::string file = place.dir->path() + "/store/status.json";
        platform::RewrittenFile rewritten(file);
        // One inode per write, seven in all, compared after the loop.
        std::vector<ino_t> inodes;
        for (const auto& bytes : contents) {
            ASSERT_TRUE(rewritten.write(bytes));
            EXPECT_EQ(platform::readFile(file), bytes);
            struct stat st = lstatOf(file);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The mask drops the file-type bits, so the permissions and the setuid, setgid and
            // sticky bits must together be exactly 0600.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            // A single link means no other name, the spare included, shares this inode.
            EXPECT_EQ(st.st_nlink, 1u);
            inodes.push_back(st.st_ino);
            // Nothing but the file and its one hidden spare.
            auto names = entries(place.dir->path() + "/store");
            // erase does nothing when the spare is absent, so this holds whether or not the spare
            // exists right now.
            names.erase(".status.json.spare0");
            EXPECT_EQ(names, std::set<std::string>{"status.json"});
        }
        if (place.trades) {
            // Two files take turns: none is made or freed once the pair stands.
            for (size_t i = 3; i < inodes.size(); ++i) {
                EXPECT_EQ(inodes[i], inodes[i - 2]) << i;
                EXPECT_NE(inodes[i], inodes[i - 1]) << i;
            }
            // The spare outlives each write and is checked with the same mode as the file.
            EXPECT_EQ(lstatOf(rewritten.sparePath()).st_mode & 07777, 0600u);
        }
    }
}

TEST(RewrittenFile, ReadersReadingWhileItIsWrittenSeeOneWholeContent) {
    // Either content is a single repeated letter plus '\n', so any mix of the two, or a cut of
    // either, differs from both.
    const std::string large = content('L', 150000), small = content('s', 3000);
    for (auto& place : places()) {
        SCOPED_TRACE(place.what);
        const std::string file = place.dir->path() + "/status.json";
        platform::RewrittenFile rewritten(file);
        ASSERT_TRUE(rewritten.write(small));
        std::atomic<bool> done{false};
        // Counted so the end can check that none of the 2000 writes failed.
        std::atomic<int> written{0};
        std::thread writer([&] {
            for (int i = 0; i < 2000; ++i) {
                // Odd indexes write small, so the last write (index 1999) leaves small, which is
                // checked once both threads are joined.
                if (rewritten.write(i % 2 ? small : large)) {
                    ++written;
                }
            }
            done = true;
        });
        // One reader as the store reads (never blocking on the open), one as any program does.
        std::atomic<int> mixed{0}, missing{0}, reads{0};
        std::thread quiet([&] {
            while (!done) {
                // Here an empty result is not counted as missing; only the main thread's readFile
                // counts missing reads.
                auto got = platform::readRegularFile(file, SIZE_MAX);
                if (got && *got != large && *got != small) {
                    ++mixed;
                }
                ++reads;
            }
        });
        // The main thread reads too, through readFile. Any failure to read means the name was
        // briefly absent, which must never happen.
        while (!done) {
            auto got = platform::readFile(file);
            if (!got) {
                ++missing;
            } else if (*got != large && *got != small) {
                ++mixed;
            }
            ++reads;
        }
        writer.join();
        quiet.join();
        EXPECT_EQ(written, 2000);
        EXPECT_EQ(mixed, 0);
        EXPECT_EQ(missing, 0);
        // Guards against a run in which the writer finished before any read was made.
        EXPECT_GT(reads, 0);
        EXPECT_EQ(platform::readFile(file), small);
    }
}

TEST(RewrittenFile, AReaderHoldingTheFileKeepsReadingItWholeAcrossLaterWrites) {
    const std::string first = content('1', 90000);
    for (auto& place : places()) {
        SCOPED_TRACE(place.what);
        const std::string file = place.dir->path() + "/status.json";
        platform::RewrittenFile rewritten(file);
        // The pair already stands when the reader opens the file.
        ASSERT_TRUE(rewritten.write(content('0', 5000)));
        ASSERT_TRUE(rewritten.write(first));
        // The descriptor pins the inode holding first. Every later write must leave that inode's
        // bytes as they are, without reusing it or writing into it.
        int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        for (const auto& next : {content('2', 10), content('3', 200000), content('4', 7)}) {
            ASSERT_TRUE(rewritten.write(next));
            EXPECT_EQ(platform::readFile(file), next);
            // readAll rereads from byte 0 each time, so a partial overwrite or a truncation would
            // show here.
            EXPECT_EQ(readAll(held), first);
        }
        ::close(held);
        // Once the reader is gone the pair stands again.
        for (const auto& next : {content('5', 10), content('6', 100), content('7', 1000)}) {
            ASSERT_TRUE(rewritten.write(next));
            EXPECT_EQ(platform::readFile(file), next);
        }
        if (place.trades) {
            // After the descriptor is gone, no name other than the file and its spare may remain
            // in the folder.
            EXPECT_EQ(entries(place.dir->path()),
                      (std::set<std::string>{"status.json", ".status.json.spare0"}));
        }
    }
}

TEST(RewrittenFile, NeverWritesThroughWhatOthersPutInPlaceOfItsFiles) {
    const std::string theirs = "theirs\n";
    // What must keep its content: a path to it, and that content.
    struct Kept {
        std::string path;
        std::string content;
    };
    // Each row tampers with the pair once it stands.
    struct Row {
        const char* what;
        std::function<std::optional<Kept>(const std::string& dir, const std::string& file,
                                          const std::string& spare)>
            tamper;
    };
    // A file of someone else's under `name`, with a second name `path` to find it by.
    auto plant = [&](const std::string& dir, const std::string& name) {
        std::string path = dir + "/theirs";
        EXPECT_TRUE(platform::writeFileAtomically(path, theirs));
        EXPECT_EQ(::link(path.c_str(), (dir + "/theirs.tmp").c_str()), 0);
        EXPECT_EQ(::rename((dir + "/theirs.tmp").c_str(), name.c_str()), 0);
        return Kept{path, theirs};
    };
    // Rows replace the spare or the file by someone else's file, give the spare a second name, put
    // a symbolic link or a folder where the spare was, or remove the spare or the file.
    const std::vector<Row> rows = {
        {"another file renamed over the spare", [&](const std::string& dir, const std::string&,
                                                    const std::string& spare) { return plant(dir, spare); }},
        {"another file renamed over the file itself", [&](const std::string& dir, const std::string& file,
                                                          const std::string&) { return plant(dir, file); }},
        {"a second name for the spare",
         [&](const std::string& dir, const std::string&, const std::string& spare) {
             std::string path = dir + "/linked";
             // The spare's inode now has a second name; the content it holds at this moment is
             // what must stay under linked.
             EXPECT_EQ(::link(spare.c_str(), path.c_str()), 0);
             // An unreadable spare yields "", which the non-empty check below rejects.
             return Kept{path, platform::readFile(path).value_or("")};
         }},
        {"a link at the spare's name",
         [&](const std::string& dir, const std::string&, const std::string& spare) {
             std::string path = dir + "/victim";
             EXPECT_TRUE(platform::writeFileAtomically(path, theirs));
             EXPECT_EQ(::unlink(spare.c_str()), 0);
             // Where the spare was, a link now points at victim; writing through it would change
             // victim.
             EXPECT_EQ(::symlink(path.c_str(), spare.c_str()), 0);
             return Kept{path, theirs};
         }},
        {"the spare removed",
         [&](const std::string&, const std::string&, const std::string& spare) {
             // Nothing to keep; the later writes must simply still succeed and land whole.
             EXPECT_EQ(::unlink(spare.c_str()), 0);
             return std::optional<Kept>();
         }},
        {"a folder at the spare's name",
         [&](const std::string&, const std::string&, const std::string& spare) {
             EXPECT_EQ(::unlink(spare.c_str()), 0);
             // A folder now takes the spare's name, so the spare cannot be recreated as a file
             // there.
             EXPECT_EQ(::mkdir(spare.c_str(), 0700), 0);
             return std::optional<Kept>();
         }},
        {"the file removed",
         [&](const std::string&, const std::string& file, const std::string&) {
             EXPECT_EQ(::unlink(file.c_str()), 0);
             return std::optional<Kept>();
         }},
    };
    for (auto& place : places()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(place.what + ": " + row.what);
            // Each row gets its own subfolder, so no row sees another's tampering.
            TempDir sub(place.dir->path());
            const std::string file = sub.path() + "/status.json";
            platform::RewrittenFile rewritten(file);
            // Two writes, so on ext4 and tmpfs the pair of files is in place before the tampering.
            ASSERT_TRUE(rewritten.write(content('a', 3000)));
            ASSERT_TRUE(rewritten.write(content('b', 2000)));
            auto kept = row.tamper(sub.path(), file, rewritten.sparePath());
            if (kept) {
                // An empty kept content would let a truncated file pass the check below, so it is
                // refused.
                ASSERT_FALSE(kept->content.empty());
            }
            // Three writes follow, so both turns of the pair are tried after the tampering.
            for (const auto& next : {content('c', 5000), content('d', 10), content('e', 6000)}) {
                ASSERT_TRUE(rewritten.write(next));
                EXPECT_EQ(platform::readFile(file), next);
                if (kept) {
                    EXPECT_EQ(platform::readFile(kept->path), kept->content);
                }
            }
        }
    }
}

TEST(RewrittenFile, AFolderRemovedOrMovedIsWrittenAnewAndTheMovedOneIsLeftAlone) {
    struct Row {
        const char* what;
        std::function<void(const std::string& folder, const std::string& aside)> change;
        // Whether the old folder, with its 'b' content, stays at aside.
        bool keptAside;
    };
    const std::vector<Row> rows = {
        {"removed",
         [](const std::string& folder, const std::string&) { std::filesystem::remove_all(folder); }, false},
        {"moved away",
         [](const std::string& folder, const std::string& aside) { std::filesystem::rename(folder, aside); },
         true},
        {"moved away and made again empty",
         [](const std::string& folder, const std::string& aside) {
             // After the rename, the original name of the folder is absent.
             std::filesystem::rename(folder, aside);
             ::mkdir(folder.c_str(), 0700);
         },
         true},
    };
    for (auto& place : places()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(place.what + ": " + row.what);
            TempDir sub(place.dir->path());
            const std::string folder = sub.path() + "/store", aside = sub.path() + "/aside";
            // The store folder is not made by the test; the first write creates it.
            platform::RewrittenFile rewritten(folder + "/status.json");
            ASSERT_TRUE(rewritten.write(content('a', 3000)));
            ASSERT_TRUE(rewritten.write(content('b', 2000)));
            row.change(folder, aside);
            for (const auto& next : {content('c', 5000), content('d', 10)}) {
                ASSERT_TRUE(rewritten.write(next));
                EXPECT_EQ(platform::readFile(folder + "/status.json"), next);
                // A folder made again by the writer must have mode 0700, and so must the one made
                // in the third row.
                EXPECT_EQ(lstatOf(folder).st_mode & 07777, 0700u);
                if (row.keptAside) {
                    // Each write must leave the moved folder's file with the 'b' content it had
                    // before the move.
                    EXPECT_EQ(platform::readFile(aside + "/status.json"), content('b', 2000));
                }
            }
        }
    }
}

TEST(RewrittenFile, TheSpareGoesWithTheWriterAndAKilledWritersSpareIsSwept) {
    for (auto& place : places()) {
        SCOPED_TRACE(place.what);
        const std::string file = place.dir->path() + "/status.json";
        std::string spare;
        {
            platform::RewrittenFile rewritten(file);
            ASSERT_TRUE(rewritten.write("one"));
            ASSERT_TRUE(rewritten.write("two"));
            spare = rewritten.sparePath();
        }
        // Only the file remains: the spare is gone with the writer, while the content "two" stays
        // under the name.
        EXPECT_EQ(entries(place.dir->path()), std::set<std::string>{"status.json"});
        EXPECT_EQ(platform::readFile(file), "two");

        // A writer that died leaves its spare, which the sweep of stale temporaries takes.
        ASSERT_TRUE(platform::writeFileAtomically(spare, "left behind"));
        // The access time is left as it is (UTIME_OMIT), and the modification time is set one hour
        // back.
        struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, spare.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
        // The spare is 3600 seconds old, well past the 60-second limit, so the sweep takes it,
        // while status.json must remain.
        platform::removeStaleTemporaries(place.dir->path(), std::chrono::seconds(60));
        EXPECT_EQ(entries(place.dir->path()), std::set<std::string>{"status.json"});
    }
}

// Opens of the spare itself race the lease taken before each write: every break of it is told to
// the writer by a signal, which must never end this process, and every write still lands whole.
TEST(RewrittenFile, OpensRacingTheLeaseNeverEndTheWriter) {
    const std::string large = content('L', 60000), small = content('s', 700);
    for (auto& place : places()) {
        SCOPED_TRACE(place.what);
        const std::string file = place.dir->path() + "/status.json";
        platform::RewrittenFile rewritten(file);
        ASSERT_TRUE(rewritten.write(small));
        std::atomic<bool> done{false};
        std::atomic<int> opened{0};
        // Each opener loops until done, counting only successful opens; an open that fails, for
        // instance because the spare is missing at that moment, is not counted.
        auto opener = [&](int flags) {
            while (!done) {
                int fd = ::open(rewritten.sparePath().c_str(), O_RDONLY | O_CLOEXEC | flags);
                if (fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
            }
        };
        // One thread opens blocking (flags 0) and the other with O_NONBLOCK.
        std::thread blocking(opener, 0), nonBlocking(opener, O_NONBLOCK);
        for (int i = 0; i < 2000; ++i) {
            const std::string& bytes = i % 2 ? small : large;
            ASSERT_TRUE(rewritten.write(bytes));
            // Each write must be readable whole under the name right away, while the opens keep
            // racing.
            ASSERT_EQ(platform::readFile(file), bytes);
        }
        done = true;
        blocking.join();
        nonBlocking.join();
        // At least one open of the spare must have succeeded, or the race never took place.
        EXPECT_GT(opened, 0);
    }
}

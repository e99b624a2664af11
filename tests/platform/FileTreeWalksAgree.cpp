/*
 * Checks that the descriptor walk from makeFastFileTrees, with any number of helper threads,
 * reports the same entries as the walk from makeFtsFileTrees, in the same order and with the same
 * facts. It also pins down the entry kinds both walks give. A Fixture builds one tree holding each
 * sort of entry the walks must tell apart: hard links, symbolic links that dangle or loop, a fifo,
 * a socket, folders that cannot be read or searched, a folder to skip, and a chain of folders
 * deeper than PATH_MAX. walk drains a walker into Seen records, so two whole walks compare with
 * one equality.
 */
#include "platform/FileTree.hpp"
#include "platform/fake/TempDir.hpp"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>

using namespace welmo;
using platform::TreeEntryKind;

namespace {

// One walk entry copied out, so whole walks compare with the defaulted ==; the birth time is not
// part of it and is checked on its own in the last test.
struct Seen {
    TreeEntryKind kind;
    std::string path;
    int level;
    uint64_t device, inode, links;
    int64_t blocks, modified;
    bool operator==(const Seen&) const = default;
};

// Lets gtest print a Seen in failure messages; only kind, path and level are shown, so two records
// that differ only in their disk facts print alike.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << int(s.kind) << " " << s.path << " @" << s.level;
}

// Every entry of a walk; folders named "skipme" are skipped.
std::vector<Seen> walk(const platform::FileTrees& trees, const std::string& root) {
    std::vector<Seen> out;
    // The predicate passed to open refuses the skipped folders up front, while skip() below acts
    // at the folder's own entry; the refusal test shows the predicate alone keeps read-ahead
    // helpers out.
    auto w = trees.open(root, [](std::string_view p) { return !p.ends_with("/skipme"); });
    // open gives null for a root it cannot start from, such as the empty path; the empty result
    // then fails the reference check in the first test.
    if (!w) {
        return out;
    }
    // next gives null once the walk is over; the path is copied into a std::string so each record
    // owns its text.
    while (auto* e = w->next()) {
        out.push_back(
            {e->kind, std::string(e->path), e->level, e->device, e->inode, e->links, e->blocks, e->modified});
        // Skipping is asked at the folder's first entry, before any of its children come; the walk
        // still reports the folder's folderAfter entry, as the kinds test expects.
        if (e->kind == TreeEntryKind::folder && e->path.ends_with("/skipme")) {
            w->skip();
        }
    }
    return out;
}

void write(const std::string& path, size_t bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
    // disk before the next step.
    std::ofstream(path) << std::string(bytes, 'x');
}

// Folders below `base` whose path passes PATH_MAX, made and removed through descriptors as no
// path-based call can reach them.
const std::string kLongName(200, 'n');
// Each level adds 201 characters (the 200-character name and a slash), so 24 levels add 4824, past
// a PATH_MAX of 4096.
constexpr int kDeepLevels = 24;

void makeDeep(const std::string& base) {
    // Goes down one level at a time while holding one descriptor: make the child, put a file "f"
    // in the current folder, open the child, close the parent. The deepest folder gets no file,
    // and a failed open ends the loop.
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDeepLevels && fd >= 0; ++i) {
        ::mkdirat(fd, kLongName.c_str(), 0755);
        int fileFd = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        ::close(fileFd);
        int next = ::openat(fd, kLongName.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
}

// Removes the chain below fd depth first, since AT_REMOVEDIR only takes an empty folder: each call
// empties the child, removes it, then removes its own "f". At level 24 only the unlink of "f"
// runs, in the folder that has none.
void removeDeep(int fd, int level) {
    if (level < kDeepLevels) {
        int next = ::openat(fd, kLongName.c_str(), O_RDONLY | O_DIRECTORY);
        if (next >= 0) {
            removeDeep(next, level + 1);
            ::close(next);
        }
        ::unlinkat(fd, kLongName.c_str(), AT_REMOVEDIR);
    }
    ::unlinkat(fd, "f", 0);
}

class Fixture {
  public:
    Fixture() {
        // t / "tree" gives the full path inside the temporary folder.
        root = t / "tree";
        ::mkdir(root.c_str(), 0755);
        // Parents come before children, since mkdir makes one level at a time.
        for (const char* d : {"a", "a/b", "a/b/c", "empty", "skipme", "skipme/inner", "noread", "nosearch"}) {
            ::mkdir((root + "/" + d).c_str(), 0755);
        }
        write(root + "/a/one", 100);
        // 70000 bytes spans many blocks, so block counts taken from the wrong entry show in the
        // comparison.
        write(root + "/a/b/two", 70000);
        write(root + "/a/b/c/three", 5);
        write(root + "/skipme/inner/hidden", 10);
        // nosearch/x is written before nosearch loses its search bit; a/one then gets two more
        // hard links, for a link count of 3.
        write(root + "/nosearch/x", 10);
        ::link((root + "/a/one").c_str(), (root + "/a/b/one-again").c_str());
        ::link((root + "/a/one").c_str(), (root + "/a/b/c/one-third").c_str());
        ::symlink("a/one", (root + "/to-file").c_str());
        ::symlink("a", (root + "/to-folder").c_str());
        ::symlink("nowhere", (root + "/broken").c_str());
        ::symlink("loop2", (root + "/loop1").c_str());
        ::symlink("loop1", (root + "/loop2").c_str());
        ::mkfifo((root + "/fifo").c_str(), 0644);
        // Binding a Unix socket to root/sock leaves a socket entry in the tree, which, like the
        // fifo, the walks report as other; the descriptor stays open until the destructor.
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string sock = root + "/sock";
        // sun_path holds a fixed number of bytes; copying one less keeps the zeroed last byte as
        // the terminator.
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
        ::bind(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The permission changes come last so the folders are filled before they lose their bits:
        // noread (mode 0) cannot be listed, and nosearch (0644) lists names but its entries cannot
        // be stat'ed.
        makeDeep(root + "/a");
        ::chmod((root + "/noread").c_str(), 0);
        ::chmod((root + "/nosearch").c_str(), 0644);
    }
    // Permissions are given back and the deep chain is removed by descriptor before the members,
    // TempDir included, are destroyed, since a path-based removal cannot reach it.
    ~Fixture() {
        ::chmod((root + "/noread").c_str(), 0755);
        ::chmod((root + "/nosearch").c_str(), 0755);
        int fd = ::open((root + "/a").c_str(), O_RDONLY | O_DIRECTORY);
        removeDeep(fd, 0);
        ::close(fd);
        ::close(socketFd);
    }

    platform::fake::TempDir t;
    std::string root;
    int socketFd = -1;
};

// Returns the first record with this path and kind; the kind is needed because a folder appears
// twice, once as folder and once as folderAfter.
const Seen* find(const std::vector<Seen>& seen, const std::string& path, TreeEntryKind kind) {
    for (const auto& s : seen) {
        if (s.path == path && s.kind == kind) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace

// The descriptor walk, with or without helper threads, must give exactly what the BSD walk gives:
// the disk scan's sizes, hard-link counting and progress steps all follow the entries' order.
TEST(FileTreeWalksAgree, SameEntriesInTheSameOrderAsTheBsdWalk) {
    Fixture f;
    // Every field of every record is compared, so order, levels, links, blocks and times must all
    // match the fts walk for each helper count, none included.
    auto reference = walk(*platform::makeFtsFileTrees(), f.root);
    ASSERT_FALSE(reference.empty());
    for (unsigned helpers : {0u, 1u, 3u, 8u}) {
        EXPECT_EQ(walk(*platform::makeFastFileTrees(helpers), f.root), reference) << helpers << " helpers";
    }
}

TEST(FileTreeWalksAgree, KindsOfTheFixtureEntries) {
    Fixture f;
    auto seen = walk(*platform::makeFastFileTrees(2), f.root);
    const std::string& r = f.root;
    // Only kind, path and level are checked on the first entry; its disk facts are copied from
    // itself.
    EXPECT_EQ(seen.front(), (Seen{TreeEntryKind::folder, r, 0, seen.front().device, seen.front().inode,
                                  seen.front().links, seen.front().blocks, seen.front().modified}));
    EXPECT_EQ(seen.back().kind, TreeEntryKind::folderAfter);
    EXPECT_EQ(seen.back().path, r);
    struct Case {
        std::string path;
        TreeEntryKind kind;
    };
    // Links, whether dangling or looping, are reported as links and not followed; an empty or
    // skipped folder still ends with folderAfter.
    for (const Case& c :
         {Case{r + "/fifo", TreeEntryKind::other}, Case{r + "/sock", TreeEntryKind::other},
          Case{r + "/to-file", TreeEntryKind::link}, Case{r + "/to-folder", TreeEntryKind::link},
          Case{r + "/broken", TreeEntryKind::link}, Case{r + "/loop1", TreeEntryKind::link},
          Case{r + "/a/b/two", TreeEntryKind::file}, Case{r + "/empty", TreeEntryKind::folderAfter},
          Case{r + "/skipme", TreeEntryKind::folderAfter}}) {
        EXPECT_TRUE(find(seen, c.path, c.kind)) << c.path;
    }
    EXPECT_FALSE(find(seen, r + "/skipme/inner", TreeEntryKind::folder)) << "a skipped folder is not entered";
    // a/one and its two hard links give a link count of 3.
    EXPECT_EQ(find(seen, r + "/a/one", TreeEntryKind::file)->links, 3u);

    // Entries whose whole path reaches PATH_MAX have no facts, as lstat of that path fails.
    size_t deep = 0;
    for (const auto& s : seen) {
        // The deeper levels of the chain under a pass PATH_MAX, and every such entry must come as
        // noStat; the count below proves the walk got that deep.
        if (s.path.size() >= PATH_MAX) {
            EXPECT_EQ(s.kind, TreeEntryKind::noStat) << s.path.size();
            ++deep;
        }
    }
    EXPECT_GT(deep, 0u);

    // noread cannot be listed, so it gets unreadableFolder and no folderAfter; nosearch can be
    // listed but not searched, so its child x comes as noStat.
    if (::geteuid() != 0) { // the superuser reads every folder
        EXPECT_TRUE(find(seen, r + "/noread", TreeEntryKind::unreadableFolder));
        EXPECT_FALSE(find(seen, r + "/noread", TreeEntryKind::folderAfter));
        EXPECT_TRUE(find(seen, r + "/nosearch/x", TreeEntryKind::noStat));
    }
}

TEST(FileTreeWalksAgree, RootsThatAreNoFolder) {
    Fixture f;
    struct Case {
        std::string root;
        std::vector<TreeEntryKind> kinds;
    };
    // A root that is a link, a file or missing gives one entry at level 0 with the root's own
    // path; an empty folder gives its folder and folderAfter pair.
    for (const Case& c :
         {Case{f.root + "/to-folder", {TreeEntryKind::link}}, Case{f.root + "/a/one", {TreeEntryKind::file}},
          Case{f.root + "/missing", {TreeEntryKind::noStat}},
          Case{f.root + "/empty", {TreeEntryKind::folder, TreeEntryKind::folderAfter}}}) {
        for (const auto& trees : {platform::makeFtsFileTrees(), platform::makeFastFileTrees(2)}) {
            auto seen = walk(*trees, c.root);
            std::vector<TreeEntryKind> kinds;
            for (const auto& s : seen) {
                kinds.push_back(s.kind);
                EXPECT_EQ(s.level, 0);
                EXPECT_EQ(s.path, c.root);
            }
            EXPECT_EQ(kinds, c.kinds) << c.root;
        }
    }
    // An empty root gives no walker at all from either maker.
    EXPECT_EQ(platform::makeFtsFileTrees()->open(""), nullptr);
    EXPECT_EQ(platform::makeFastFileTrees(2)->open(""), nullptr);
}

// A walk given up part way (the scan's deadline) leaves no helper behind.
TEST(FileTreeWalksAgree, AbandonedWalkEndsItsHelpers) {
    Fixture f;
    for (int i = 0; i < 20; ++i) {
        // The factory's result is a temporary gone at the end of this line while the walker lives
        // on. The walker is destroyed mid-walk, after at most 3 entries, at the end of each of the
        // 20 rounds; the test passes when those destructions neither hang nor crash.
        auto w = platform::makeFastFileTrees(4)->open(f.root);
        ASSERT_TRUE(w);
        for (int k = 0; k < 3 && w->next(); ++k) {
        }
    }
}

// The root "/" gives children without a doubled slash, as the BSD walk writes them.
TEST(FileTreeWalksAgree, ChildrenOfTheRootFolder) {
    auto w = platform::makeFastFileTrees(0)->open("/");
    ASSERT_TRUE(w);
    auto* first = w->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "/");
    auto* child = w->next();
    ASSERT_TRUE(child);
    // Only the first two characters are looked at: for a child such as "/usr" they must not be
    // "//".
    EXPECT_EQ(child->path.substr(0, 2).find("//"), std::string_view::npos);
    EXPECT_EQ(child->level, 1);
}

// Enough folders that the helpers race each other and the caller for the same listings.
TEST(FileTreeWalksAgree, ManyFoldersListedAhead) {
    platform::fake::TempDir t;
    for (int a = 0; a < 30; ++a) {
        for (int b = 0; b < 20; ++b) {
            std::string folder = t / ("d" + std::to_string(a) + "/e" + std::to_string(b));
            ::mkdir((t / ("d" + std::to_string(a))).c_str(), 0755);
            ::mkdir(folder.c_str(), 0755);
            // a % 4 gives 0 to 3 files per folder, of 0, 5000 and 10000 bytes.
            for (int i = 0; i < a % 4; ++i) {
                write(folder + "/f" + std::to_string(i), size_t(i * 5000));
            }
            // Each d folder gets one skipme folder holding a file; the walk skips it, so x never
            // appears.
            if (b == 7) {
                ::mkdir((folder + "/skipme").c_str(), 0755);
                write(folder + "/skipme/x", 1);
            }
        }
    }
    auto reference = walk(*platform::makeFtsFileTrees(), t.path());
    // There are 661 folders (root, 30 d, 600 e, 30 skipme), each listed twice as folder and
    // folderAfter, plus 860 files, for 2182 entries.
    ASSERT_GT(reference.size(), 1800u);
    for (unsigned helpers : {1u, 8u}) {
        // Five runs per helper count, as the race between helpers and caller can come out
        // differently each run.
        for (int run = 0; run < 5; ++run) {
            ASSERT_EQ(walk(*platform::makeFastFileTrees(helpers), t.path()), reference)
                << helpers << " helpers";
        }
    }
}

// A folder the caller will not enter is never opened, not even by the helpers reading ahead.
TEST(FileTreeWalksAgree, RefusedFoldersAreNeverOpened) {
    platform::fake::TempDir t;
    for (const char* d : {"a", "a/private", "a/private/inner", "b"}) {
        ::mkdir((t / d).c_str(), 0755);
    }
    write(t / "a/private/inner/f", 10);
    write(t / "b/f", 10);
    // Enough other folders that helpers reading ahead have time to reach the refused one.
    for (int i = 0; i < 300; ++i) {
        ::mkdir((t / ("c" + std::to_string(i))).c_str(), 0755);
    }
    // Nonblocking, so the read loop below ends with -1 once the queue is empty.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Watch descriptors of a fresh inotify instance are numbered from 1, so private is 1 and b is
    // 2; IN_OPEN fires whenever anything opens the folder.
    ASSERT_GE(::inotify_add_watch(fd, (t / "a/private").c_str(), IN_OPEN), 0);
    ASSERT_GE(::inotify_add_watch(fd, (t / "b").c_str(), IN_OPEN), 0);
    for (unsigned helpers : {0u, 4u}) {
        // Once with no helpers and once with 4; the folder is refused both by the predicate and by
        // skip() at its entry.
        auto w = platform::makeFastFileTrees(helpers)->open(
            t.path(), [](std::string_view p) { return !p.ends_with("/private"); });
        while (auto* e = w->next()) {
            if (e->kind == TreeEntryKind::folder && e->path.ends_with("/private")) {
                w->skip();
            }
        }
    }
    alignas(inotify_event) char buf[4096];
    int opensOfB = 0;
    // Each read returns whole events; each event is a header followed by len bytes of name, so at
    // advances by both.
    for (ssize_t n = ::read(fd, buf, sizeof buf); n > 0; n = ::read(fd, buf, sizeof buf)) {
        for (ssize_t at = 0; at < n;) {
            auto* ev = reinterpret_cast<inotify_event*>(buf + at);
            EXPECT_NE(ev->wd, 1) << "the refused folder was opened";
            opensOfB += ev->wd == 2;
            at += ssize_t(sizeof(inotify_event) + ev->len);
        }
    }
    ::close(fd);
    // b is entered by both walks, yet at least one open is all that is asked; seeing it also shows
    // that the watches work, so the check on descriptor 1 means something.
    EXPECT_GE(opensOfB, 1) << "the watch sees the folders that are entered (equal events merge)";
}

// A folder swapped for a link, or for another folder, after its first visit and before it is
// listed is not entered: nothing of another place turns up under the folder's path.
TEST(FileTreeWalksAgree, FolderSwappedDuringTheWalkIsNotEntered) {
    struct Case {
        const char* what;
        unsigned helpers;
        bool link;
    };
    // Each case swaps tree/a at its folder entry, before the walker lists it, for either a link to
    // elsewhere or elsewhere itself renamed into its place.
    for (const Case& c : {Case{"link", 0, true}, Case{"folder", 0, false}, Case{"link, read ahead", 3, true},
                          Case{"folder, read ahead", 3, false}}) {
        platform::fake::TempDir t;
        const std::string tree = t / "tree";
        for (const std::string& d : {tree, tree + "/a", t / "elsewhere"}) {
            ::mkdir(d.c_str(), 0755);
        }
        write(tree + "/a/mine", 10);
        write(t / "elsewhere/secret", 10);
        std::vector<Seen> seen;
        bool swapped = false;
        auto w = platform::makeFastFileTrees(c.helpers)->open(tree);
        ASSERT_TRUE(w);
        while (auto* e = w->next()) {
            seen.push_back({e->kind, std::string(e->path), e->level, e->device, e->inode, e->links, e->blocks,
                            e->modified});
            if (e->kind == TreeEntryKind::folder && e->path == tree + "/a") {
                // The original folder is moved aside as a-before and keeps its file mine.
                ASSERT_EQ(::rename((tree + "/a").c_str(), (t / "a-before").c_str()), 0);
                if (c.link) {
                    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (tree + "/a").c_str()), 0);
                } else {
                    ASSERT_EQ(::rename((t / "elsewhere").c_str(), (tree + "/a").c_str()), 0);
                }
                swapped = true;
            }
        }
        ASSERT_TRUE(swapped) << c.what;
        // secret lives in elsewhere; finding it under tree/a would mean the walker followed the
        // swap.
        EXPECT_FALSE(find(seen, tree + "/a/secret", TreeEntryKind::file)) << c.what;
        if (c.helpers == 0) { // a helper may have listed the folder before the swap
            // With no helpers, the walker itself meets the swapped entry and reports tree/a as
            // error, with no folderAfter.
            EXPECT_TRUE(find(seen, tree + "/a", TreeEntryKind::error)) << c.what;
            EXPECT_FALSE(find(seen, tree + "/a", TreeEntryKind::folderAfter)) << c.what;
        }
        // The walk still closes with the root's folderAfter.
        EXPECT_EQ(seen.back().kind, TreeEntryKind::folderAfter) << c.what;
        EXPECT_EQ(seen.back().path, tree) << c.what;
    }
}

// Entries of both walks carry their birth time where the file system keeps one; the modification
// time may be far older (a copy that kept it, an unpacked archive).
TEST(FileTreeWalksAgree, EntriesCarryTheirBirthTime) {
    platform::fake::TempDir t;
    write(t / "copied", 10);
    // Access and modification times are both set to 1000000000 seconds, far older than the birth
    // time the write gave.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "copied").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    struct statx sx {};
    // STATX_BTIME is only a request; stx_mask tells whether the file system filled it.
    ASSERT_EQ(::statx(AT_FDCWD, (t / "copied").c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0);
    if (!(sx.stx_mask & STATX_BTIME)) {
        GTEST_SKIP() << "this file system keeps no birth times";
    }
    // Both walks must report the old modification time and the birth time statx gave, in whole
    // seconds.
    for (const auto& trees : {platform::makeFastFileTrees(0), platform::makeFtsFileTrees()}) {
        auto w = trees->open(t.path());
        ASSERT_TRUE(w);
        bool met = false;
        while (auto* e = w->next()) {
            if (e->path == t / "copied") {
                met = true;
                EXPECT_EQ(e->modified, 1000000000);
                EXPECT_EQ(e->created, int64_t(sx.stx_btime.tv_sec));
            }
        }
        EXPECT_TRUE(met);
    }
}

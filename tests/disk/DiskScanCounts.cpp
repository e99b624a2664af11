/*
 * Tests what the disk scan counts, with ScanFixture feeding it either scripted walks or real files
 * under temp. A script is a list of entries keyed by the root it is scanned from: folder(path,
 * level) opens a folder, done(path, level) closes it, and regular(path, level, blocks[, modified])
 * is a file whose blocks are 512 bytes each. The tests cover hard links counted once, allocated
 * sizes that match du, big files and their cap, recent bytes, odd or unreadable entries, budget
 * cuts and the snapshots that complete scans store. They also check the startup volume's
 * unreadable rest, entries left uncounted, a non-UTF-8 root, the pruning of children in
 * Frame::node and the keys of access permissions.
 */
#include "ScanFixture.hpp"
#include "core/common/Base64.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/compact/CompactDiskUsage.hpp"
#include "core/disk/DiskHistory.hpp"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::test;

namespace {

// Seconds since the epoch, the same unit as the scripted modified and created fields.
int64_t now() {
    return int64_t(welmo::Clock::to_time_t(welmo::Clock::now()));
}

} // namespace

TEST_F(ScanFixture, ThreeHardLinksToOneFileAreCountedOnceWhereMetFirst) {
    // One inode, 77, with three links appears at three paths. Only its first sighting, in /t/a,
    // adds its 100 blocks, so the root holds 100 + 4096 blocks over two files.
    Entry a = regular("/t/a/f", 2, 100);
    a.links = 3;
    a.inode = 77;
    Entry b = a;
    b.path = "/t/b/g";
    Entry c = a;
    c.path = "/t/b/h";
    script().scripts["/t"] = {folder("/t", 0),
                              folder("/t/a", 1),
                              a,
                              done("/t/a", 1),
                              folder("/t/b", 1),
                              b,
                              c,
                              regular("/t/b/own", 2, 4096),
                              done("/t/b", 1),
                              done("/t", 0)};
    auto r = scanFolder("/t");
    EXPECT_EQ(r.root.bytes, (100 + 4096) * 512);
    EXPECT_EQ(r.root.files, 2);
    ASSERT_TRUE(child(r.root, "/t/b"));
    EXPECT_EQ(child(r.root, "/t/b")->bytes, 4096 * 512) << "the links in b add nothing";
    EXPECT_FALSE(child(r.root, "/t/a")) << "a holds 50 KiB: below the size a child is kept at";
}

TEST_F(ScanFixture, HardLinksOnDiskCountOnce) {
    // A real 70000-byte file gets two more links in another folder; the scan must still count its
    // blocks once.
    std::string root = temp / "links";
    file(root + "/x/one", 70000);
    std::filesystem::create_directories(root + "/y");
    ASSERT_EQ(::link((root + "/x/one").c_str(), (root + "/y/two").c_str()), 0);
    ASSERT_EQ(::link((root + "/x/one").c_str(), (root + "/y/three").c_str()), 0);
    auto r = scanFolder(root);
    // A folder's own allocated blocks are part of its size, so all three folders are added to the
    // one file.
    int64_t folders = allocated(root) + allocated(root + "/x") + allocated(root + "/y");
    EXPECT_EQ(r.root.bytes, allocated(root + "/x/one") + folders) << "folders count their own blocks";
    EXPECT_EQ(r.root.files, 1);
    EXPECT_EQ(r.root.name, root) << "the top folder of a walk carries its whole path";
    EXPECT_TRUE(r.complete);
}

TEST_F(ScanFixture, BigFilesFromTheirAllocatedSize) {
    // A link and an "other" entry as large as the threshold still never become big files.
    Entry link{Kind::link, "/t/link", 1, 409600};
    Entry other{Kind::other, "/t/fifo", 1, 409600};
    // 409600 blocks × 512 = 209715200 bytes is just enough to list; "/t/below", one block short,
    // is not listed.
    script().scripts["/t"] = {folder("/t", 0),
                              regular("/t/exact", 1, 409600, 1700000000),
                              regular("/t/below", 1, 409599),
                              link,
                              other,
                              done("/t", 0)};
    auto r = scanFolder("/t");
    ASSERT_EQ(r.bigFiles.size(), 1u);
    EXPECT_EQ(r.bigFiles[0].path, "/t/exact");
    EXPECT_EQ(r.bigFiles[0].bytes, 209715200);
    EXPECT_EQ(r.bigFiles[0].modified, welmo::Clock::from_time_t(1700000000));
    EXPECT_EQ(r.root.files, 4) << "links and other files count as files";
    // All four entries add their blocks to the root, big file or not.
    EXPECT_EQ(r.root.bytes, (409600 * 3 + 409599) * int64_t(512));
}

TEST_F(ScanFixture, BigFileListKeepsTheSixtyLargestOfTheWholeScan) {
    std::vector<Entry> s{folder("/t", 0)};
    // 130 big files, growing, so that the first cut (at the 121st) drops the early small ones.
    for (int i = 0; i < 130; ++i) {
        s.push_back(regular("/t/f" + std::to_string(i), 1, 409600 + i));
    }
    s.push_back(done("/t", 0));
    script().scripts["/t"] = s;
    auto r = scanFolder("/t");
    // Kept largest first: f129 down to f70.
    ASSERT_EQ(r.bigFiles.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(r.bigFiles[size_t(i)].path, "/t/f" + std::to_string(129 - i));
    }
}

// A folder's own blocks count in its size, not in its files nor its recent bytes; a mount point of
// another volume adds nothing.
TEST_F(ScanFixture, FoldersCountTheirOwnBlocks) {
    // The root holds 8 blocks and sub holds 16 blocks with a recent time. The mount entry has a
    // different device, so its 8 blocks are left out: 8 + 16 + 2048.
    Entry root = folder("/t", 0);
    root.blocks = 8;
    Entry sub = folder("/t/sub", 1);
    sub.blocks = 16;
    sub.modified = now();
    Entry mount = folder("/t/mnt", 1);
    mount.blocks = 8;
    mount.device = 2;
    script().scripts["/t"] = {
        root, sub, regular("/t/sub/f", 2, 2048), done("/t/sub", 1), mount, done("/t/mnt", 1), done("/t", 0)};
    auto r = scanFolder("/t");
    EXPECT_EQ(r.root.bytes, (8 + 16 + 2048) * 512);
    EXPECT_EQ(r.root.files, 1);
    // Sub's own blocks are recent by time but still add nothing to recent bytes.
    EXPECT_EQ(r.root.recentBytes, 0);
    ASSERT_TRUE(child(r.root, "/t/sub"));
    EXPECT_EQ(child(r.root, "/t/sub")->bytes, (16 + 2048) * 512);
}

TEST_F(ScanFixture, RecentBytesAreThoseOfTheLastSevenDays) {
    // A file 3 days old counts as recent; one 8 days old does not.
    script().scripts["/t"] = {folder("/t", 0), regular("/t/new", 1, 10, now() - 3 * 86400),
                              regular("/t/old", 1, 20, now() - 8 * 86400), done("/t", 0)};
    auto r = scanFolder("/t");
    EXPECT_EQ(r.root.recentBytes, 10 * 512);
    EXPECT_EQ(r.root.bytes, 30 * 512);
}

// A file is recent by the later of its modification and its birth: a copy that kept an old
// modification time arrived this week all the same.
TEST_F(ScanFixture, RecentBytesCountFilesBornThisWeek) {
    struct Case {
        const char* name;
        int64_t modified, created, blocks;
        bool recent;
    };
    const int64_t t = now();
    // A created time of 0 is no birth time, so "changed" is judged by its modification time alone.
    // With both times 0, "unknown" is never recent. Expected total: (1 + 2) × 512 = 1536.
    const Case cases[] = {
        {"changed", t - 3 * 86400, 0, 1, true},
        {"copied", t - 400 * 86400, t - 86400, 2, true},
        {"old", t - 8 * 86400, t - 8 * 86400, 4, false},
        {"unknown", 0, 0, 8, false},
    };
    std::vector<Entry> s{folder("/t", 0)};
    int64_t expected = 0;
    for (const auto& c : cases) {
        Entry e = regular(std::string("/t/") + c.name, 1, c.blocks, c.modified);
        e.created = c.created;
        s.push_back(e);
        expected += c.recent ? c.blocks * 512 : 0;
    }
    s.push_back(done("/t", 0));
    script().scripts["/t"] = s;
    EXPECT_EQ(scanFolder("/t").root.recentBytes, expected);
}

TEST_F(ScanFixture, CopyKeepingAnOldModificationTimeIsRecentOnDisk) {
    std::string root = temp / "copies";
    file(root + "/kept-time", 70000);
    // Sets access and modification times far in the past, leaving only the birth time of the fresh
    // copy as recent.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/kept-time").c_str(), times, 0), 0);
    struct statx sx {};
    ASSERT_EQ(::statx(AT_FDCWD, (root + "/kept-time").c_str(), 0, STATX_BTIME, &sx), 0);
    // A file system that reports no birth time cannot show this, so the test is skipped there.
    if (!(sx.stx_mask & STATX_BTIME)) {
        GTEST_SKIP() << "this file system keeps no birth times";
    }
    EXPECT_EQ(scanFolder(root).root.recentBytes, allocated(root + "/kept-time"));
}

// Fifos, sockets, link loops and a folder that cannot be read end nowhere but in the counts.
TEST_F(ScanFixture, OddEntriesOnDiskEndTheScanComplete) {
    std::string root = temp / "odd";
    // A 2 MiB file keeps sub large enough to stay as a child.
    file(root + "/sub/data", 2 << 20);
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = root + "/sock";
    std::strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::symlink("loop2", (root + "/loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", (root + "/loop2").c_str()), 0);
    ASSERT_EQ(::symlink(".", (root + "/sub/self").c_str()), 0);
    std::filesystem::create_directories(root + "/closed/inner");
    ::chmod((root + "/closed").c_str(), 0);

    auto r = scanFolder(root);
    ::chmod((root + "/closed").c_str(), 0755);
    ::close(sock);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.root.path, root);
    EXPECT_FALSE(r.root.lock);
    // The closed folder and its inner folder add no files.
    EXPECT_EQ(r.root.files, 6) << "data, fifo, sock, two loop links and the self link";
    ASSERT_TRUE(child(r.root, root + "/sub"));
    if (::geteuid() != 0) { // the superuser reads every folder
        auto* closed = child(r.root, root + "/closed");
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->lock, DiskUsage::Lock::noAccess);
    }
}

// The root's size is what du counts in allocated bytes: folders' own blocks, a sparse file's
// blocks only, hard links once.
TEST_F(ScanFixture, RootSizeIsWhatDuCounts) {
    // Five files of i × 300000 + 1 bytes, one of them hard-linked a second time. Then a sparse
    // file 1 TiB long with one byte written at 1 GiB.
    std::string root = temp / "du";
    for (int i = 0; i < 5; ++i) {
        file(root + "/d" + std::to_string(i) + "/e/f", size_t(i) * 300000 + 1);
    }
    ASSERT_EQ(::link((root + "/d4/e/f").c_str(), (root + "/d0/again").c_str()), 0);
    int fd = ::open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
    ASSERT_EQ(::pwrite(fd, "x", 1, off_t(1) << 30), 1);
    ::close(fd);
    // du -s -B1 prints the total in bytes, then a tab and the path; only the number before the tab
    // is compared.
    welmo::ChildSpec du{"/usr/bin/du", {"-s", "-B1", root}};
    auto counted = welmo::runChild(du);
    ASSERT_TRUE(counted.succeeded());
    auto r = scanFolder(root);
    EXPECT_EQ(std::to_string(r.root.bytes), counted.output.substr(0, counted.output.find('\t')));
    // The sparse file's length far exceeds the big-file threshold, yet only its allocated blocks
    // count, so it is not listed.
    EXPECT_TRUE(r.bigFiles.empty()) << "the sparse file allocates a few blocks";
}

// A budget cut keeps what was counted: entry 5,000 is the first look at the clock, and is not counted.
TEST_F(ScanFixture, BudgetCutLeavesTheCountSoFarAndStoresNoSnapshot) {
    // One folder entry, then 5999 files f1..f5999 of 8 blocks each.
    std::vector<Entry> s{folder("/vol", 0)};
    for (int i = 1; i < 6000; ++i) {
        s.push_back(regular("/vol/f" + std::to_string(i), 1, 8));
    }
    s.push_back(done("/vol", 0));
    script().scripts["/vol"] = s;
    DiskUsage::Volume vol{"/vol", "Stick", 100, 50, 0, false, false, "exfat"};

    DiskUsage::Progress progress;
    // A budget of 0 cuts the walk at its first look at the clock.
    auto r = DiskUsage::scan(std::nullopt, vol, {}, progress, home, 0);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.root.files, 4998);
    EXPECT_EQ(r.root.bytes, 4998 * 8 * 512);
    EXPECT_EQ(r.root.name, "Stick") << "the one walked node of another volume is the root";
    EXPECT_EQ(r.root.path, "/vol");
    EXPECT_EQ(progress.files(), 4998);
    // Progress shows f4999, the entry met at the cut, even though it went uncounted.
    EXPECT_EQ(progress.path(), "/vol/f4999");
    EXPECT_FALSE(std::filesystem::exists(DiskHistory::folder())) << "an incomplete scan stores nothing";

    DiskUsage::Progress cancelled;
    // A progress cancelled in advance also ends the scan incomplete, even with a budget of 600.
    cancelled.cancel();
    EXPECT_FALSE(DiskUsage::scan(std::nullopt, vol, {}, cancelled, home, 600).complete);
    EXPECT_FALSE(std::filesystem::exists(DiskHistory::folder()));

    DiskUsage::Progress whole;
    // Only this full run stores a snapshot: one entry, with the "-" key of an empty Access,
    // written as "_vol.json".
    auto full = DiskUsage::scan(std::nullopt, vol, {}, whole, home, 600);
    EXPECT_TRUE(full.complete);
    EXPECT_EQ(full.root.files, 5999);
    auto stored = DiskHistory::loadSnapshots("/vol");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].accessKey, "-");
    EXPECT_TRUE(std::filesystem::exists(DiskHistory::folder() + "/_vol.json"));
}

TEST_F(ScanFixture, SmallScanNeverTouchesProgressAndIgnoresAZeroBudget) {
    // A three-entry walk ends before any clock look, so progress stays at zero and the zero budget
    // never cuts it.
    script().scripts["/t"] = {folder("/t", 0), regular("/t/a", 1, 8), done("/t", 0)};
    DiskUsage::Progress progress;
    auto r = DiskUsage::scan(std::string("/t"), std::nullopt, {}, progress, home, 0);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(progress.files(), 0);
    EXPECT_EQ(progress.bytes(), 0);
    EXPECT_EQ(progress.path(), "");
}

TEST_F(ScanFixture, SymbolicLinkRootIsANoAccessRoot) {
    std::filesystem::create_directories(temp / "real");
    file(temp / "real/f", 5000);
    ::symlink((temp / "real").c_str(), (temp / "alias").c_str());
    // The link is not followed: the root is an empty no-access folder, and it is not listed in
    // skipped.
    auto r = scanFolder(temp / "alias");
    EXPECT_EQ(r.root.path, temp / "alias");
    EXPECT_EQ(r.root.name, "alias");
    EXPECT_EQ(r.root.lock, DiskUsage::Lock::noAccess);
    EXPECT_EQ(r.root.bytes, 0);
    EXPECT_TRUE(r.root.isFolder);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_TRUE(r.complete);
}

TEST_F(ScanFixture, MissingRootIsANoAccessRoot) {
    // A missing root gives the same no-access root, named after the last part of its path.
    auto r = scanFolder(temp / "missing");
    EXPECT_EQ(r.root.lock, DiskUsage::Lock::noAccess);
    EXPECT_EQ(r.root.name, "missing");
}

// Unreadable folders the owner should hear of are listed; others only appear in the tree.
TEST_F(ScanFixture, UnreadableFoldersNamedWhereTheyMatter) {
    // Home/Secret and Library/Mail are listed in skipped. Projects/a/b and Library/Other are
    // marked only in the tree.
    const std::string h = home;
    Entry unreadable{Kind::unreadableFolder, "", 0};
    auto dnr = [&](std::string path, int level) {
        Entry e = unreadable;
        e.path = std::move(path);
        e.level = level;
        return e;
    };
    script().scripts[h] = {folder(h, 0),
                           folder(h + "/Projects", 1),
                           folder(h + "/Projects/a", 2),
                           regular(h + "/Projects/a/big", 3, 4096),
                           folder(h + "/Projects/a/b", 3),
                           dnr(h + "/Projects/a/b", 3),
                           done(h + "/Projects/a", 2),
                           done(h + "/Projects", 1),
                           folder(h + "/Secret", 1),
                           dnr(h + "/Secret", 1),
                           folder(h + "/Library", 1),
                           folder(h + "/Library/Mail", 2),
                           dnr(h + "/Library/Mail", 2),
                           folder(h + "/Library/Other", 2),
                           dnr(h + "/Library/Other", 2),
                           done(h + "/Library", 1),
                           done(h, 0)};
    auto r = scanFolder(h);
    std::vector<std::string> skipped;
    for (const auto& n : r.skipped) {
        EXPECT_EQ(n.lock, DiskUsage::Lock::noAccess);
        skipped.push_back(n.path);
    }
    // Listed in the order the walk met them.
    EXPECT_EQ(skipped, (std::vector<std::string>{h + "/Secret", h + "/Library/Mail"}));
    auto* projects = child(r.root, h + "/Projects");
    ASSERT_TRUE(projects);
    auto* b = child(*child(*projects, h + "/Projects/a"), h + "/Projects/a/b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->lock, DiskUsage::Lock::noAccess);
}

// The startup volume is walked from its root: the system's folders and the home folder each stand
// as a folder of the root, and what the account could not read is the rest of the used space.
TEST_F(ScanFixture, StartupVolumeFromItsRootWithTheHomeBesideTheSystem) {
    // 100 GiB total with 40 GiB available leaves 60 GiB used to account for.
    platform::VolumeValues v;
    v.name = "debian";
    v.totalCapacity = 100 * 1073741824LL;
    v.availableCapacityForImportantUsage = 40 * 1073741824LL;
    system->volumePaths = std::vector<std::string>{"/"};
    system->volumes["/"] = v;

    // "/", its system folders, and the home folder wherever the test's folder puts it.
    std::vector<Entry> walk{folder("/", 0), folder("/usr", 1), regular("/usr/x", 2, 8192), done("/usr", 1)};
    std::vector<std::string> above;
    // Every folder between "/" and home, outermost first. The walk opens them at rising levels
    // around home and closes them in reverse.
    for (auto p = std::filesystem::path(home).parent_path(); p != "/"; p = p.parent_path()) {
        above.insert(above.begin(), p.string());
    }
    int level = 1;
    for (const auto& p : above) {
        walk.push_back(folder(p, level++));
    }
    walk.push_back(folder(home, level));
    walk.push_back(regular(home + "/f", level + 1, 4096));
    walk.push_back(done(home, level));
    for (auto p = above.rbegin(); p != above.rend(); ++p) {
        walk.push_back(done(*p, --level));
    }
    for (const auto& e : std::vector<Entry>{folder("/var", 1),
                                            folder("/var/log", 2),
                                            regular("/var/log/syslog", 3, 4096),
                                            done("/var/log", 2),
                                            done("/var", 1),
                                            folder("/root", 1),
                                            {Kind::unreadableFolder, "/root", 1},
                                            done("/", 0)}) {
        walk.push_back(e);
    }
    script().scripts["/"] = walk;

    DiskUsage::Progress progress;
    auto r = DiskUsage::scan(std::nullopt, std::nullopt, {}, progress, home, 600);
    EXPECT_EQ(r.root.path, "/");
    EXPECT_EQ(r.root.name, "debian");
    std::set<std::string> paths;
    for (const auto& c : r.root.children) {
        paths.insert(c.path);
    }
    // Home stands straight under "/"; the folders that only led to it do not appear.
    ASSERT_EQ(paths, (std::set<std::string>{"/usr", "/var", "/root", home, "(unreadable)"}))
        << "the folders that only led to the home folder are gone with it";
    // The rest is the largest child, so sorting puts it first.
    const auto& rest = r.root.children[0];
    EXPECT_EQ(rest.path, "(unreadable)");
    EXPECT_EQ(rest.name, "Unreadable and not counted");
    EXPECT_FALSE(rest.isFolder);
    // 60 GiB less the counted blocks of /usr/x, home/f and syslog, (8192 + 4096 + 4096) × 512.
    EXPECT_EQ(rest.bytes, 60 * 1073741824LL - (8192 + 4096 + 4096) * 512);
    EXPECT_EQ(child(r.root, home)->bytes, 4096 * 512);
    EXPECT_EQ(child(r.root, "/var")->bytes, 4096 * 512);
    EXPECT_TRUE(child(r.root, "/var")->find("/var/log"));
    EXPECT_EQ(child(r.root, "/root")->lock, DiskUsage::Lock::noAccess);
    EXPECT_EQ(r.root.bytes, 60 * 1073741824LL) << "the used space, all of it accounted for";
    EXPECT_EQ(r.root.files, 3);
    // The unreadable /root is marked no-access in the tree but not listed in skipped.
    EXPECT_TRUE(r.skipped.empty()) << "a system folder no one may read is no news to the owner";
    // The startup volume's snapshot is stored as "startup.json".
    EXPECT_TRUE(std::filesystem::exists(DiskHistory::folder() + "/startup.json"));

    // Without a usable volume the fallback has no sizes and so no rest.
    system->volumePaths = std::vector<std::string>{};
    // With no volume paths, the volume still reports "/", and only the four walked folders remain
    // under the root.
    auto fallback = DiskUsage::scan(std::nullopt, std::nullopt, {}, progress, home, 600);
    EXPECT_EQ(fallback.volume.path, "/");
    EXPECT_EQ(fallback.root.children.size(), 4u);
    EXPECT_FALSE(child(fallback.root, "(unreadable)"));
}

// Folders whose paths pass the system's limit cannot be named by any call, so the walk meets them
// without their facts: the report says how many and where, instead of passing as whole.
TEST_F(ScanFixture, EntriesPastThePathLimitAreNamedAsNotCounted) {
    const std::string root = temp / "deep";
    // Each level adds 201 characters, so 24 levels are enough to pass PATH_MAX.
    const std::string name(200, 'n');
    std::filesystem::create_directories(root);
    // Made through descriptors, as no path-based call reaches the deep end. Every level holds a
    // file; the first folder whose path reaches the limit is where counting must stop.
    std::string path = root;
    std::string lastNamed;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    int levels = 0;
    for (; levels < 24 && fd >= 0; ++levels) {
        ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        // lastNamed is the deepest path still under the limit whose child would reach it; the
        // uncounted report must name that folder.
        if (path.size() < PATH_MAX && path.size() + 1 + name.size() >= PATH_MAX) {
            lastNamed = path;
        }
        path += "/" + name;
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    ASSERT_FALSE(lastNamed.empty());

    auto r = scanFolder(root);
    ASSERT_TRUE(r.uncounted) << "the report passed as whole";
    // Only that one child past the limit is counted; nothing below it is walked.
    EXPECT_EQ(r.uncounted->longPaths, 1) << "the first folder past the limit; nothing below it is walked";
    EXPECT_EQ(r.uncounted->unreadable, 0);
    EXPECT_EQ(r.uncounted->folders, std::vector<std::string>{lastNamed});
    EXPECT_TRUE(r.complete) << "the walk itself ran to its end";

    // Taken down through descriptors too.
    std::function<void(int, int)> removeBelow = [&](int dir, int level) {
        int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        if (next >= 0) {
            removeBelow(next, level + 1);
            ::close(next);
        }
        ::unlinkat(dir, "f", 0);
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    };
    int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    removeBelow(top, 0);
    ::close(top);
}

// Entries whose facts could not be read, and folders the walk failed on, are named too; a scan
// that counted everything it met has nothing to say.
TEST_F(ScanFixture, EntriesWithoutFactsAreNamedAsNotCounted) {
    // Two noStat entries and the error on /t/b make three unreadable. The folders named are /t/a
    // for the entries, and /t for the failed /t/b.
    script().scripts["/t"] = {folder("/t", 0),
                              folder("/t/a", 1),
                              {Kind::noStat, "/t/a/gone", 2},
                              {Kind::noStat, "/t/a/gone too", 2},
                              regular("/t/a/kept", 2, 8),
                              done("/t/a", 1),
                              folder("/t/b", 1),
                              {Kind::error, "/t/b", 1},
                              done("/t", 0)};
    auto r = scanFolder("/t");
    ASSERT_TRUE(r.uncounted);
    EXPECT_EQ(*r.uncounted, (DiskUsage::Uncounted{0, 3, {"/t/a", "/t"}}));
    EXPECT_EQ(r.root.files, 1);

    // A scan that read every fact has no uncounted section at all.
    script().scripts["/u"] = {folder("/u", 0), regular("/u/f", 1, 8), done("/u", 0)};
    EXPECT_FALSE(scanFolder("/u").uncounted);
    // A noStat root is already reported as a no-access root, so it adds nothing uncounted.
    script().scripts["/missing"] = {{Kind::noStat, "/missing", 0}};
    EXPECT_FALSE(scanFolder("/missing").uncounted) << "a missing root is a no-access root already";
}

// A folder whose name is not UTF-8, scanned and summed up for a tool: the base64 form names it
// exactly, so the tool can act on it.
TEST_F(ScanFixture, AFolderNamedInAnotherEncodingIsNamedExactly) {
    // The bytes 0xE9 and 0xFF are not valid UTF-8 in a folder name.
    const std::string root = temp / "r\xe9sum\xe9s \xff";
    file(root + "/data", 4096);
    auto r = scanFolder(root);
    EXPECT_EQ(r.root.path, root);
    // Summed up through the compact disk usage form, the scanned path must come with a path_base64
    // field.
    auto s = *welmo::json::parse(Compact::jsonText(Compact::diskUsage(r, 3)));
    ASSERT_TRUE(s["scanned"].contains("path_base64")) << s["scanned"].dump();
    auto bytes = welmo::base64Decoded(s["scanned"]["path_base64"].get<std::string>());
    ASSERT_TRUE(bytes);
    std::string named(bytes->begin(), bytes->end());
    EXPECT_EQ(named, root);
    struct stat st {};
    // Decoding path_base64 gives back the exact bytes, and lstat through them reaches the file.
    EXPECT_EQ(::lstat((named + "/data").c_str(), &st), 0);
}

TEST(DiskScanFrames, NodeKeepsTheLargestAndLockedChildren) {
    // The frame's own byte count becomes the node's, whatever its children add up to.
    DiskUsage::Walker::Frame f{"/r", "r", 10 << 20, 5, 0, {}};
    // a at 2 MiB is kept. b at 900 KiB is dropped. c has zero bytes but is kept for its lock.
    f.children.push_back({"a", "/r/a", 2 << 20, 1, {}, std::nullopt, true, 0});
    f.children.push_back({"b", "/r/b", 900 << 10, 1, {}, std::nullopt, true, 0});
    f.children.push_back({"c", "/r/c", 0, 0, {}, DiskUsage::Lock::privacy, true, 0});
    auto n = std::move(f).node();
    ASSERT_EQ(n.children.size(), 2u);
    EXPECT_EQ(n.children[0].path, "/r/a");
    EXPECT_EQ(n.children[1].path, "/r/c");
    EXPECT_EQ(n.bytes, 10 << 20);

    // 350 children: 300 of 2 MiB and 50 of 1 MiB. Raising c310 to 2 MiB makes 301 equal children
    // for 300 places.
    DiskUsage::Walker::Frame many{"/m", "m", 0, 0, 0, {}};
    for (int i = 0; i < 350; ++i) {
        int64_t size = (i < 300 ? 2 : 1) << 20; // the 300th-equal tie listed later is dropped
        many.children.push_back(
            {"c" + std::to_string(i), "/m/c" + std::to_string(i), size, 1, {}, {}, true, 0});
    }
    many.children[310].bytes = 2 << 20;
    auto m = std::move(many).node();
    // The cap is 300, and ties keep their list order, so c299 is last and c310 is gone.
    ASSERT_EQ(m.children.size(), 300u);
    EXPECT_EQ(m.children.back().path, "/m/c299");
}

TEST(DiskScanAccess, KeysOfPermissions) {
    struct Case {
        DiskUsage::Access access;
        const char* key;
    };
    // An empty Access gives "-". The folder list given as "/b", "/a" comes out sorted as "/a,/b"
    // after "fda".
    for (const Case& c :
         {Case{{}, "-"}, Case{permissions(true, true), "fda+user"}, Case{permissions(false, true), "-+user"},
          Case{permissions(true, false, {"/b", "/a"}), "fda/a,/b"}}) {
        EXPECT_EQ(DiskUsage::accessKey(c.access), c.key);
    }
}

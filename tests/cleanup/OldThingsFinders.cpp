/*
 * Tests the finders behind Cleanup::oldThings (old temporary entries, old logs and partial
 * downloads) and the temporary-folder branch of specialRemoval. The fixture's age and ageTree set
 * modification times a number of seconds back from now, with kDay as one day. Temporary results
 * come back in resolved form, so those expectations are built from the canonical tmp. oldThings
 * gathers the finders' results into items in a fixed order, offers partial downloads only with
 * consent, and marks an item as skipped when a named program is running.
 */
#include "CleanupFixture.hpp"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

using namespace welmo;

namespace {

class OldThings : public test::CleanupFixture {
  protected:
    // Binds a Unix socket so that a socket file exists at the path. Closing the descriptor leaves
    // the file on disk.
    void socketAt(const std::string& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path must also hold the terminating NUL that strcpy writes, hence strictly less than
        // its size.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
};

TEST_F(OldThings, NothingFoundGivesNoItems) {
    // With nothing on disk, the result is an empty list rather than items with no paths.
    EXPECT_TRUE(Cleanup::oldThings({}, {}, true, Clock::now()).empty());
}

TEST_F(OldThings, TemporaryEntriesByNameTypeAndAge) {
    // All are four days old, above the three-day limit. Still, only old.txt is expected, because
    // the names starting with com.apple, a dot, or TemporaryItems are left alone.
    for (const char* name : {"old.txt", "com.apple.x", ".hidden", "TemporaryItems", "fresh.txt"}) {
        file(tmp + "/" + name);
        age(tmp + "/" + name, 4 * kDay);
    }
    age(tmp + "/fresh.txt", 2 * kDay);
    file(tmp + "/limit.txt");
    age(tmp + "/limit.txt", 3 * kDay - 1); // within a second of the limit: not older than it
    // The link is aged nine days but is not expected in the result.
    std::filesystem::create_symlink(tmp + "/old.txt", tmp + "/link");
    age(tmp + "/link", 9 * kDay);
    // A folder with a recent change one or two levels down stays; three levels down is not seen.
    file(tmp + "/one/x");
    ageTree(tmp + "/one", 7 * kDay);
    age(tmp + "/one/x", 3600);
    file(tmp + "/two/a/x");
    ageTree(tmp + "/two", 7 * kDay);
    age(tmp + "/two/a/x", 3600);
    file(tmp + "/three/a/b/x");
    ageTree(tmp + "/three", 7 * kDay);
    age(tmp + "/three/a/b/x", 3600);
    // The temporary folder may itself be reached through a link, and the results give the resolved
    // path.
    auto real = std::filesystem::canonical(tmp).string();
    EXPECT_EQ(Cleanup::oldTempFiles(Clock::now(), {}),
              (std::vector<std::string>{real + "/old.txt", real + "/three"}));
}

TEST_F(OldThings, TemporaryFolderOfARunningProgramStays) {
    file(tmp + "/tool/bin/run");
    ageTree(tmp + "/tool", 5 * kDay);
    auto real = std::filesystem::canonical(tmp).string();
    // A running program inside tool keeps the folder. "toolbox" only shares the text prefix, so
    // the folder is offered.
    EXPECT_TRUE(Cleanup::oldTempFiles(Clock::now(), {real + "/tool/bin/run"}).empty());
    EXPECT_EQ(Cleanup::oldTempFiles(Clock::now(), {real + "/toolbox/run"}).size(), 1u);
}

// The temporary folder is shared: other users' entries are never offered, and nor is a folder
// holding a live socket or FIFO (an agent's or a multiplexer's), however old.
TEST_F(OldThings, SharedTemporaryFolderOffersOnlyOwnDeadEntries) {
    folder(tmp + "/tmux-1000");
    socketAt(tmp + "/tmux-1000/default");
    // The FIFO sits two levels down, and its folder is still kept.
    folder(tmp + "/pipes/deeper");
    ASSERT_EQ(::mkfifo((tmp + "/pipes/deeper/fifo").c_str(), 0600), 0);
    file(tmp + "/mine/x");
    for (const char* e : {"/tmux-1000", "/pipes", "/mine"}) {
        ageTree(tmp + e, 10 * kDay);
    }
    auto real = std::filesystem::canonical(tmp).string();
    EXPECT_EQ(Cleanup::oldTempFiles(Clock::now(), {}), std::vector<std::string>{real + "/mine"});
    // This makes the fake process information report a different user id.
    processes->uid = ::getuid() + 1; // now every entry belongs to someone else
    EXPECT_TRUE(Cleanup::oldTempFiles(Clock::now(), {}).empty());
}

TEST_F(OldThings, TemporaryRemovalRefusesWhatLeavesTheFolder) {
    auto real = std::filesystem::canonical(tmp).string();
    file(real + "/gone/x");
    file(real + "/kept");
    file(t / "outside/victim");
    // A link inside the temporary folder points outside it, so "link/victim" resolves to a path
    // outside the folder.
    std::filesystem::create_directory_symlink(t / "outside", real + "/link");
    Cleanup::Item item;
    item.id = "temp-files";
    item.paths = {real + "/link/victim", t / "outside/victim", real + "/gone", real + "/missing"};
    auto errors = Cleanup::specialRemoval(item);
    ASSERT_TRUE(errors);
    // Only the refused paths are reported. "gone" is removed without a message, and "missing" is
    // refused because it resolves to nothing.
    EXPECT_EQ(*errors,
              (std::vector<std::string>{real + "/link/victim: refused (not in the temporary folder)",
                                        t / "outside/victim" + ": refused (not in the temporary folder)",
                                        real + "/missing: refused (not in the temporary folder)"}));
    EXPECT_TRUE(std::filesystem::exists(t / "outside/victim"));
    EXPECT_FALSE(std::filesystem::exists(real + "/gone"));
    // "kept" was never listed, so it stays.
    EXPECT_TRUE(std::filesystem::exists(real + "/kept"));

    item.id = "old-logs";
    EXPECT_FALSE(Cleanup::specialRemoval(item)) << "not one of the four special ids";
}

TEST_F(OldThings, OldLogsDownToFourLevels) {
    std::string logs = home + "/Library/Logs";
    // Counting levels below Logs, a.log, b.log and c.log lie one, two and four levels down and are
    // expected, but d.log at five is not. The file inside x.app is not expected either.
    for (const char* p : {"/a.log", "/1/b.log", "/1/2/3/c.log", "/1/2/3/4/d.log", "/x.app/Contents/e.log"}) {
        file(logs + p);
    }
    file(logs + "/new.log");
    ageTree(logs, 31 * kDay);
    // At 29 days, new.log falls under the age limit, while everything else is 31 days old.
    age(logs + "/new.log", 29 * kDay);
    EXPECT_EQ(Cleanup::oldLogs(Clock::now()),
              (std::vector<std::string>{logs + "/1/2/3/c.log", logs + "/1/b.log", logs + "/a.log"}));
}

TEST_F(OldThings, OldLogsStopAtFiveThousand) {
    std::string logs = home + "/Library/Logs/many";
    folder(logs);
    // There are 6000 old files in one folder, but at most 5000 are expected back.
    for (int i = 0; i < 6000; ++i) {
        std::string p = logs + "/" + std::to_string(i);
        std::ofstream(p) << "";
        age(p, 40 * kDay);
    }
    EXPECT_EQ(Cleanup::oldLogs(Clock::now()).size(), 5000u);
}

TEST_F(OldThings, PartialDownloadsOnlyWithConsent) {
    // The upper-case .CRDOWNLOAD at two days and the .download folder at three days are expected.
    // The .part file at 23 hours is too young.
    file(home + "/Downloads/Movie.mp4.CRDOWNLOAD");
    age(home + "/Downloads/Movie.mp4.CRDOWNLOAD", 2 * kDay);
    file(home + "/Downloads/file.part");
    age(home + "/Downloads/file.part", 23 * 3600);
    folder(home + "/Downloads/dir.download");
    age(home + "/Downloads/dir.download", 3 * kDay);
    EXPECT_EQ(Cleanup::partialDownloads(Clock::now()),
              (std::vector<std::string>{home + "/Downloads/Movie.mp4.CRDOWNLOAD",
                                        home + "/Downloads/dir.download"}));
    // Without consent, oldThings offers no partial-download item, and with consent it offers
    // exactly one, to be moved to the trash.
    auto without = Cleanup::oldThings({}, {}, false, Clock::now());
    EXPECT_TRUE(without.empty());
    auto with = Cleanup::oldThings({}, {}, true, Clock::now());
    ASSERT_EQ(with.size(), 1u);
    EXPECT_EQ(with[0].id, "partial-downloads");
    EXPECT_EQ(with[0].removal, Cleanup::Removal::trash);
}

TEST_F(OldThings, ItemsKeepTheTableOrderAndBusyTexts) {
    file(tmp + "/old");
    age(tmp + "/old", 5 * kDay);
    file(home + "/Library/Logs/x.log");
    age(home + "/Library/Logs/x.log", 40 * kDay);
    for (const char* v : {"16.4 (20E247)", "17.0 (21A329)", "17.2 (21C62)"}) {
        folder(home + "/Library/Developer/Xcode/iOS DeviceSupport/" + v);
    }
    // "Xcode" is passed as a running program name, so the device-support item is kept but marked
    // skipped with an English and a Russian text.
    auto items = Cleanup::oldThings({"Xcode"}, {}, false, Clock::now());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "temp-files");
    EXPECT_EQ(items[1].id, "old-logs");
    EXPECT_EQ(items[2].id, "device-support");
    EXPECT_EQ(items[2].skipped, "Xcode is running");
    EXPECT_EQ(items[2].skippedRu, "сейчас работает Xcode");
    // The temporary item is not skipped and carries no byte count.
    EXPECT_FALSE(items[0].skipped);
    EXPECT_FALSE(items[0].bytes);
}

} // namespace

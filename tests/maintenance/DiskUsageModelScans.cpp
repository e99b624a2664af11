// The disk-usage window's model: which volume it shows, when it scans and when it reuses a report,
// which scan's result stands, the progress line, stopping, counting a folder, the advice actions
// and moving big files to the Trash.

#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"
#include "tests/maintenance/MaintenanceFixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_maintenance;

namespace {

// Wires a disk-usage controller to recording services. Scans, trash, reveal and open calls are
// kept, and every scan waits in held so tests choose when and in what order they run.
struct DiskRig {
    FakeScheduler queue;
    HeldWork held;
    // Root comes first and Backup second, so "/" is the default choice when no volume is asked
    // for.
    std::vector<DiskUsage::Volume> volumes{volume("/", "Root", true), volume("/media/b", "Backup")};
    // A fixed clock that tests move by hand to check how long a report is reused.
    welmo::Date now{std::chrono::seconds(1800000000)};
    // One scan as it ran: the path asked for, nullopt for a whole volume, and the volume it ran
    // on.
    struct Scan {
        std::optional<std::string> path;
        std::string volume;
        DiskUsage::Access access;
        // Whether the scan was stopped when it ran: its progress goes with the scan's work.
        bool cancelled;
    };
    // Kept in the order the scans ran, which can differ from the order they were queued.
    std::vector<Scan> scans;
    // The report a scan gives, by path scanned (volume path when none).
    std::function<DiskUsage::Report(const Scan&)> answer;
    std::vector<std::string> trashed;
    // When false, moving to the Trash fails and nothing is recorded.
    bool trashWorks = true;
    int beeps = 0;
    std::vector<std::string> revealed;
    bool revealWorks = true;
    std::vector<std::string> opened;
    std::vector<WelmoStore::Action> actions;
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    std::unique_ptr<DiskUsageWindowController> controller;

    DiskRig() {
        // By default each scan reports a 10 GiB root at its path, or at the volume path when no
        // path was given. The report is dated now and is complete unless the scan had been
        // cancelled when it ran.
        answer = [this](const Scan& s) {
            DiskUsage::Report r;
            r.volume = *std::find_if(volumes.begin(), volumes.end(),
                                     [&](const DiskUsage::Volume& v) { return v.path == s.volume; });
            r.root = node(s.path.value_or(s.volume), 10 * GiB);
            r.date = now;
            r.complete = !s.cancelled;
            return r;
        };
        DiskUsageServices d;
        d.volumes = [this] { return volumes; };
        d.hasFullDiskAccess = [] { return false; };
        d.userFoldersAllowed = [] { return true; };
        d.home = [] { return std::string("/home/owner"); };
        d.scan = [this](const std::optional<std::string>& path, const DiskUsage::Volume& v,
                        const DiskUsage::Access& access, DiskUsage::Progress& progress, const std::string&) {
            // The cancellation is read when the held work runs, so a scan stopped while it was
            // still queued records cancelled.
            scans.push_back({path, v.path, access, progress.cancelled()});
            return answer(scans.back());
        };
        d.background = held.runner();
        d.now = [this] { return now; };
        d.moveToTrash = [this](const std::string& p) {
            if (trashWorks) {
                trashed.push_back(p);
            }
            return trashWorks;
        };
        d.reveal = [this](const std::string& p) {
            if (revealWorks) {
                revealed.push_back(p);
            }
            return revealWorks;
        };
        // Only https addresses count as openable here, which sets what canPerform offers.
        d.canOpen = [](const std::string& url) { return url.rfind("https:", 0) == 0; };
        d.open = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        d.beep = [this] { ++beeps; };
        d.appendAction = [this](const WelmoStore::Action& a) { actions.push_back(a); };
        controller = std::make_unique<DiskUsageWindowController>(d, queue, nullptr);
    }
    DiskUsageModel& model() { return controller->model(); }
    // The shared windows object is what the advice actions reach for uninstall and cleanup.
    void show(std::optional<std::string> v = std::nullopt) { controller->show(v, windows); }
    // Runs one held scan and what it posted.
    void finishOne() {
        // Runs the oldest held scan and then the results it posted.
        held.runOne();
        queue.runReady();
    }
};

TEST(DiskUsageModel, TheShownVolumeIsTheOneAskedForWhenMountedElseTheFirst) {
    struct Case {
        std::vector<DiskUsage::Volume> volumes;
        std::optional<std::string> asked;
        std::string shown;
        size_t scans;
    };
    // Each case lists the mounted volumes, the volume asked for, the volume expected to be shown,
    // and how many scans are queued. A volume that is asked for but not mounted falls back to the
    // first listed volume, not to "/".
    const Case cases[] = {
        {{volume("/", "Root", true), volume("/media/b", "B")}, std::nullopt, "/", 1},
        {{volume("/", "Root", true), volume("/media/b", "B")}, "/media/b", "/media/b", 1},
        {{volume("/media/b", "B"), volume("/", "Root", true)}, "/media/gone", "/media/b", 1},
        {{volume("/media/b", "B")}, std::nullopt, "/media/b", 1},
        // No volume at all: "/" is shown and nothing is scanned.
        {{}, std::nullopt, "/", 0},
    };
    for (const auto& c : cases) {
        DiskRig rig;
        rig.volumes = c.volumes;
        rig.show(c.asked);
        EXPECT_EQ(rig.model().volumePath(), c.shown);
        // Showing a volume queues at most one scan, and scanning is true exactly when that scan is
        // queued.
        EXPECT_EQ(rig.held.work.size(), c.scans);
        EXPECT_EQ(rig.model().scanning(), c.scans == 1);
    }
}

TEST(DiskUsageModel, AReportIsReusedForTenMinutes) {
    DiskRig rig;
    rig.show();
    rig.finishOne();
    ASSERT_TRUE(rig.model().report());
    // Backup has no report yet, so selecting it scans it.
    rig.model().select("/media/b");
    rig.finishOne();
    // The report for "/" is now 599 seconds old and is still reused: nothing is queued.
    rig.now += std::chrono::seconds(599);
    rig.model().select("/");
    EXPECT_TRUE(rig.held.work.empty());
    ASSERT_TRUE(rig.model().report());
    EXPECT_EQ(rig.model().report()->volume.path, "/");
    rig.now += std::chrono::seconds(1);
    rig.model().select("/");
    // At 600 seconds the report is too old. A new scan is queued, and no report is shown while it
    // runs.
    EXPECT_EQ(rig.held.work.size(), 1u);
    EXPECT_FALSE(rig.model().report());
}

TEST(DiskUsageModel, SwitchingToACachedVolumeLetsTheRunningScanEndIntoTheCacheOnly) {
    DiskRig rig;
    rig.show("/media/b");
    rig.finishOne();
    // Both reports were made at the same moment, but "/" has not been scanned yet, so selecting it
    // starts a scan.
    rig.model().select("/");
    ASSERT_TRUE(rig.model().scanning());
    // Backup's report is cached, so it is shown at once while the scan of "/" keeps running.
    rig.model().select("/media/b");
    EXPECT_TRUE(rig.model().scanning());
    EXPECT_EQ(rig.model().report()->volume.path, "/media/b");
    // The scan of "/" ends into the cache only, and Backup stays on screen.
    rig.finishOne();
    EXPECT_FALSE(rig.model().scanning());
    EXPECT_EQ(rig.model().report()->volume.path, "/media/b");
    EXPECT_EQ(rig.model().reports().count("/"), 1u);
}

TEST(DiskUsageModel, ANewerScanCancelsAndDropsTheOlderOne) {
    DiskRig rig;
    rig.show("/");
    rig.model().select("/media/b");
    ASSERT_EQ(rig.held.work.size(), 2u);
    // The first scan was cancelled while still queued. Its result is dropped: it is neither shown
    // nor cached.
    rig.finishOne(); // the older one, now cancelled
    EXPECT_TRUE(rig.scans[0].cancelled);
    EXPECT_TRUE(rig.model().scanning());
    EXPECT_FALSE(rig.model().report());
    EXPECT_EQ(rig.model().reports().count("/"), 0u);
    rig.finishOne();
    EXPECT_FALSE(rig.model().scanning());
    EXPECT_EQ(rig.model().report()->volume.path, "/media/b");
}

TEST(DiskUsageModel, TheProgressLineFollowsTheWalkEveryFourTenthsAndStays) {
    DiskRig rig;
    rig.show();
    auto& progress = *rig.model().progress();
    // publish only records figures; the line changes on the queue's 400-millisecond tick.
    progress.publish(3 * GiB, 15000, "/x");
    // At 399 ms the first tick has not come, so the line is still empty.
    rig.queue.advance(std::chrono::milliseconds(399));
    EXPECT_EQ(rig.model().progressText(), "");
    rig.queue.advance(std::chrono::milliseconds(1));
    // Files are counted with a no-break space between thousands: 15000 becomes 15 000.
    EXPECT_EQ(rig.model().progressText(), "Считаю… 3,0 ГБ, файлов: 15\u00a0000");
    progress.publish(3 * GiB + GiB / 2, 20000, "/y");
    rig.queue.advance(std::chrono::milliseconds(400));
    EXPECT_EQ(rig.model().progressText(), "Считаю… 3,5 ГБ, файлов: 20\u00a0000");
    // After the scan ends the line keeps its last figures, even five seconds on, and the status
    // shows the report.
    rig.finishOne();
    rig.queue.advance(std::chrono::seconds(5));
    EXPECT_EQ(rig.model().progressText(), "Считаю… 3,5 ГБ, файлов: 20\u00a0000");
    auto status = diskStatusScreen(rig.model());
    EXPECT_EQ(status.kind, DiskStatusScreen::Kind::report);
}

TEST(DiskUsageModel, ClosingTheWindowStopsTheScanWhosePartialReportIsKept) {
    DiskRig rig;
    rig.show();
    rig.controller->windowWillClose();
    // The scan is usually still queued when the window closes, so nothing has been recorded yet;
    // if it had run, it must have been cancelled.
    EXPECT_TRUE(rig.scans.empty() || rig.scans[0].cancelled);
    // The cancelled scan still runs and yields a report marked incomplete, and the model keeps it.
    rig.finishOne();
    ASSERT_TRUE(rig.model().report());
    EXPECT_FALSE(rig.model().report()->complete);
    EXPECT_EQ(diskStatusScreen(rig.model()).incomplete, "(не до конца)");
    // A later show reuses the incomplete report, which is still within its ten minutes, rather
    // than scanning again.
    rig.show();
    EXPECT_TRUE(rig.held.work.empty());
    EXPECT_FALSE(rig.model().report()->complete);
}

// A 20 GiB tree: home holds Videos at 8 GiB and a Documents folder locked for privacy, and System
// holds 8 GiB. Documents and Desktop are listed as skipped. There are 59 big files of 300 MiB + i
// bytes each, sorted largest first.
DiskUsage::Report treeReport() {
    DiskUsage::Report r;
    r.volume = volume("/", "Root", true);
    r.root = node("/", 20 * GiB,
                  {node("/home/owner", 12 * GiB,
                        {node("/home/owner/Videos", 8 * GiB),
                         locked("/home/owner/Documents", DiskUsage::Lock::privacy)}),
                   node("/System", 8 * GiB)});
    r.skipped = {locked("/home/owner/Documents", DiskUsage::Lock::privacy),
                 locked("/home/owner/Desktop", DiskUsage::Lock::privacy)};
    for (int i = 0; i < 59; ++i) {
        r.bigFiles.push_back({"/home/owner/Videos/v" + std::to_string(i), 300 * MiB + i, std::nullopt});
    }
    DiskUsage::sortLargestFirst(r.bigFiles);
    return r;
}

TEST(DiskUsageModel, ACountedFolderIsMergedIntoTheShownReport) {
    DiskRig rig;
    rig.show();
    rig.answer = [](const DiskRig::Scan&) { return treeReport(); };
    rig.finishOne();
    const std::string documents = "/home/owner/Documents";
    // A count reports a 3 GiB root at the counted path, plus two big files inside it.
    rig.answer = [&](const DiskRig::Scan& s) {
        DiskUsage::Report r;
        r.volume = volume("/", "Root", true);
        // The whole volume's scan at the end asks for no path.
        r.root = node(s.path.value_or(s.volume), 3 * GiB, {node(documents + "/Thesis", 3 * GiB)});
        r.bigFiles = {{documents + "/a.iso", 2 * GiB, std::nullopt},
                      {documents + "/b.iso", 301 * MiB, std::nullopt}};
        return r;
    };
    // Counting the same folder twice queues two scans, but the counting set holds the folder only
    // once.
    rig.model().count(documents);
    rig.model().count(documents);
    EXPECT_EQ(rig.model().counting(), std::set<std::string>{documents});
    rig.finishOne();
    // The first count to end clears the folder from counting, even though a second count of it is
    // still queued.
    EXPECT_TRUE(rig.model().counting().empty()); // the first to end takes it out
    rig.finishOne();                             // the second merges the same folder again
    ASSERT_EQ(rig.scans.size(), 3u);
    EXPECT_EQ(rig.scans[1].path, documents);
    // scans[0] was the volume scan. The count gets access to exactly the counted folder.
    EXPECT_EQ(rig.scans[1].access.allowed, std::set<std::string>{documents});

    const auto& r = *rig.model().report();
    // The locked Documents node is replaced by the counted one, unlocked and 3 GiB in size.
    const auto* counted = r.root.find(documents);
    ASSERT_TRUE(counted);
    EXPECT_FALSE(counted->lock);
    EXPECT_EQ(counted->bytes, 3 * GiB);
    // The root grows from 20 to 23 GiB. Merging the same folder a second time does not add its 3
    // GiB again.
    EXPECT_EQ(r.root.bytes, 23 * GiB);
    // The counted folder leaves the skipped list, and Desktop remains.
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].path, "/home/owner/Desktop");
    // 59 + 2 big files, sorted and cut to 60.
    ASSERT_EQ(r.bigFiles.size(), 60u);
    // 59 + 2 = 61 files are sorted largest first and cut to 60, so a.iso (2 GiB) leads. The
    // smallest file, 300 MiB + 0, is dropped, leaving 300 MiB + 1 last.
    EXPECT_EQ(r.bigFiles.front().path, documents + "/a.iso");
    EXPECT_EQ(r.bigFiles.back().bytes, 300 * MiB + 1);
    // Two merges still leave a single entry for a.iso.
    EXPECT_EQ(std::count_if(r.bigFiles.begin(), r.bigFiles.end(),
                            [&](const DiskUsage::BigFile& f) { return f.path == documents + "/a.iso"; }),
              1);
    // The cached report for "/" gets the same merge as the report on screen.
    EXPECT_EQ(rig.model().reports().at("/").root.bytes, 23 * GiB);
    // Every later scan enters the folder.
    rig.model().scan();
    // The scan is only run, not settled, because only the access it was given is checked.
    rig.held.runAll();
    EXPECT_EQ(rig.scans.back().access.allowed, std::set<std::string>{documents});
}

// Each case ends the count on the tree it does not belong to: either after switching volumes, or
// at a path that is not in the tree.
TEST(DiskUsageModel, ACountThatEndsOnAnotherVolumeOrOutsideTheTreeChangesOnlyCounting) {
    for (bool switchVolume : {true, false}) {
        DiskRig rig;
        rig.show();
        rig.answer = [](const DiskRig::Scan&) { return treeReport(); };
        rig.finishOne();
        const std::string path = switchVolume ? "/home/owner/Documents" : "/home/owner/Elsewhere";
        // Only count scans run in this test, so a path is always present.
        rig.answer = [](const DiskRig::Scan& s) {
            DiskUsage::Report r;
            r.volume = volume("/", "Root", true);
            r.root = node(*s.path, GiB);
            return r;
        };
        rig.model().count(path);
        auto before = *rig.model().report();
        if (switchVolume) {
            rig.model().select("/media/b");
            // The count is taken from the front of the queue and run after the switch, leaving
            // Backup's scan queued.
            auto count = std::move(rig.held.work.front());
            rig.held.work.pop_front();
            count();
        } else {
            rig.held.runOne();
        }
        rig.queue.runReady();
        EXPECT_TRUE(rig.model().counting().empty());
        if (switchVolume) {
            // Backup is still being scanned, so nothing is shown, and the cache for "/" is left
            // unchanged.
            EXPECT_FALSE(rig.model().report());
        } else {
            // A path outside the tree changes nothing in the report.
            EXPECT_EQ(*rig.model().report(), before);
        }
        EXPECT_EQ(rig.model().reports().at("/"), before);
    }
}

TEST(DiskUsageModel, ABigFileMovedToTheTrashIsLoggedOnceAndAFailureOnlyBeeps) {
    DiskRig rig;
    rig.show();
    rig.answer = [](const DiskRig::Scan&) { return treeReport(); };
    rig.finishOne();
    auto file = rig.model().report()->bigFiles.front();
    rig.model().trash(file);
    EXPECT_EQ(rig.trashed, std::vector<std::string>{file.path});
    EXPECT_EQ(rig.model().trashed(), std::set<std::string>{file.path});
    ASSERT_EQ(rig.actions.size(), 1u);
    EXPECT_EQ(rig.actions[0].actor, "owner");
    EXPECT_EQ(rig.actions[0].kind, "trash_file");
    EXPECT_EQ(rig.actions[0].pid, 0);
    // The front file is the largest, i = 58, so its name is the last part of its path.
    EXPECT_EQ(rig.actions[0].name, "v58");
    // The detail line is the file's size and its path; 300 MiB + 58 bytes reads 300 МБ.
    EXPECT_EQ(rig.actions[0].detail, "300 МБ · " + file.path);
    // The report itself keeps the file; the list leaves it out.
    EXPECT_EQ(rig.model().report()->bigFiles.front().path, file.path);
    auto shown = bigFilesScreen(rig.model(), true);
    // The report still has 59 files, but the list leaves out the trashed one, which gives 58 rows.
    EXPECT_EQ(shown.rows.size(), 58u);
    EXPECT_FALSE(shown.emptyNote);

    rig.trashWorks = false;
    // A failed move beeps, logs no action and leaves the trashed set as it was.
    rig.model().trash(rig.model().report()->bigFiles.back());
    EXPECT_EQ(rig.beeps, 1);
    EXPECT_EQ(rig.actions.size(), 1u);
    EXPECT_EQ(rig.model().trashed().size(), 1u);

    // A new scan clears the trashed set.
    rig.model().scan();
    EXPECT_TRUE(rig.model().trashed().empty());
}

TEST(DiskUsageModel, AShowThatNothingCouldCarryOutIsSaidUnderTheReport) {
    DiskRig rig;
    rig.show();
    rig.finishOne();
    unsigned seen = 0;
    // The observer gets change flags, which are gathered here with a bitwise or.
    rig.model().setObserver([&](unsigned what) { seen |= what; });
    rig.revealWorks = false;
    rig.model().perform(DiskUsage::Actions::Reveal{"/home/owner/Downloads/x.iso"});
    EXPECT_EQ(rig.beeps, 1);
    EXPECT_TRUE(seen & DiskUsageModel::revealFailedChanged);
    // The failed path is shown with the home folder written as ~.
    EXPECT_EQ(diskStatusScreen(rig.model()).revealFailed,
              "Не удалось показать ~/Downloads/x.iso: нет ни файлового менеджера, ни xdg-open");
    // Once a show goes through, the line goes.
    rig.revealWorks = true;
    // A reveal that succeeds clears the failure line.
    rig.model().reveal("/home/owner/Downloads/x.iso");
    EXPECT_FALSE(diskStatusScreen(rig.model()).revealFailed);
    EXPECT_EQ(rig.revealed, std::vector<std::string>{"/home/owner/Downloads/x.iso"});
}

TEST(DiskUsageModel, AdviceActionsGoWhereTheySay) {
    DiskRig rig;
    rig.show();
    rig.model().perform(DiskUsage::Actions::Uninstall{"/opt/app"});
    rig.model().perform(DiskUsage::Actions::Cleanup{});
    rig.model().perform(DiskUsage::Actions::Reveal{"/home/owner/x"});
    rig.model().perform(DiskUsage::Actions::Settings{"https://example.org/storage"});
    rig.model().perform(DiskUsage::Actions::Settings{"not a url"});
    rig.model().perform(DiskUsage::Actions::Nothing{});
    // Uninstall passes its path on, and cleanup opens with no request. Reveal and https Settings
    // go to their services. The non-URL Settings and Nothing are dropped without a beep.
    EXPECT_EQ(rig.windows->uninstalls, (std::vector<std::optional<std::string>>{"/opt/app"}));
    ASSERT_EQ(rig.windows->cleanups.size(), 1u);
    EXPECT_FALSE(rig.windows->cleanups[0]);
    EXPECT_EQ(rig.revealed, std::vector<std::string>{"/home/owner/x"});
    EXPECT_EQ(rig.opened, std::vector<std::string>{"https://example.org/storage"});
    EXPECT_EQ(rig.beeps, 0);

    // Buttons this desktop could not carry out are not offered.
    EXPECT_TRUE(rig.model().canPerform(DiskUsage::Actions::Settings{"https://example.org"}));
    // That scheme passes looksLikeURL, but the rig's canOpen accepts only https, so the button is
    // not offered.
    EXPECT_FALSE(rig.model().canPerform(
        DiskUsage::Actions::Settings{"x-apple.systempreferences:com.apple.settings.Storage"}));
    EXPECT_FALSE(rig.model().canPerform(DiskUsage::Actions::Nothing{}));

    // Once the windows have gone, uninstall and cleanup advice do nothing.
    rig.windows.reset();
    // The rig's shared windows object has been released, so this cleanup advice reaches no window;
    // the test only asks that the call returns.
    rig.model().perform(DiskUsage::Actions::Cleanup{});
}

TEST(DiskUsageModel, AddressesAreTextsWithASchemeAndNoSpaces) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org", true},
        {"x-apple.systempreferences:com.apple.settings.Storage", true},
        {"file:///home/x", true},
        {"not a url", false},
        {"", false},
        {":nothing", false},
        {"1abc:x", false},
        {"ab c:x", false},
        {"mailto:a b", false},
    };
    for (const auto& [text, ok] : cases) {
        // A URL needs a scheme that starts with a letter and is not empty, a colon, and no spaces
        // anywhere in the text, including after the scheme.
        EXPECT_EQ(looksLikeURL(text), ok) << text;
    }
}

TEST(DiskUsageModel, TabsHaveTheirRawTexts) {
    for (auto tab : {DiskUsageModel::Tab::advice, DiskUsageModel::Tab::folders, DiskUsageModel::Tab::files}) {
        EXPECT_EQ(diskUsageTab(rawValue(tab)), tab);
    }
    // Matching is exact and case-sensitive, so a capitalised tab name or an empty one gives
    // nullopt.
    EXPECT_FALSE(diskUsageTab("Advice"));
    EXPECT_FALSE(diskUsageTab(""));
}

} // namespace

// What the disk-usage window draws from its model: the volume bar's segments and texts, titles of
// paths, the status row, the advice list, the folder browser and the big files.

#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"
#include "core/disk/PathKinds.hpp"
#include "tests/maintenance/MaintenanceFixture.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_maintenance;

namespace {

// The home path passed to every title and segment helper below; a path counts as under home only
// when a slash follows this prefix, as the PathTitles cases show.
const std::string kHome = "/home/owner";

// A decimal gigabyte, unlike the fixture's GiB; the volume bar cases are sized in these units.
constexpr int64_t GB = 1000000000;

// Builds a complete report dated now whose root has the volume's path and name and zero bytes of
// its own; callers that need a root total, such as tree(), set root.bytes afterwards.
DiskUsage::Report reportOf(DiskUsage::Volume v, std::vector<DiskUsage::Node> children) {
    DiskUsage::Report r;
    r.volume = v;
    r.root = node(v.path, 0, std::move(children));
    r.root.name = v.name;
    r.date = welmo::Clock::now();
    r.complete = true;
    return r;
}

// Each case sets only the used bytes and derives freeBytes from them, so the volume stays the same
// while the rest segment changes size.
TEST(VolumeBar, SegmentsComeFromTheTopOfTheTree) {
    auto v = volume("/", "Disk", true);
    v.totalBytes = 500 * GB;
    // The tints are expected by position, not by node: home at position 0 is blue, position 1
    // would be purple, position 2 teal and position 3 pink. The gray unreadable node takes
    // position 1, which is why purple never shows here.
    auto three = std::vector<DiskUsage::Node>{node(kHome, 40 * GB), node("(unreadable)", 30 * GB),
                                              node("/Applications", 20 * GB)};
    struct Case {
        const char* name;
        int64_t used;
        std::optional<DiskUsage::Report> report;
        std::vector<VolumeSegment> segments;
    };
    // A report of a different volume path must be ignored, so this case expects the same single
    // "used" segment as having no report at all.
    auto other = reportOf(volume("/media/b", "B"), three);
    // Of these children only home, /a, /b and /c become segments. The locked node and the
    // zero-byte node are dropped, and /d is the fifth sized node, so it falls into the rest: 100 −
    // (40+3+2+1) = 54 GB.
    auto withLocks =
        reportOf(v, {node(kHome, 40 * GB), locked("/x", DiskUsage::Lock::privacy), node("/zero", 0),
                     node("/a", 3 * GB), node("/b", 2 * GB), node("/c", GB), node("/d", GB)});
    // In the gray case the rest is 380 − (40+30+20) = 290 GB; with 91 GB used it is only 1 GB, and
    // the expected list has no rest segment for that.
    const Case cases[] = {
        {"no report yet", 380 * GB, std::nullopt, {{"Занято", 380 * GB, DiskTint::accent}}},
        {"a report of another volume", 380 * GB, other, {{"Занято", 380 * GB, DiskTint::accent}}},
        {"gray skips its colour",
         380 * GB,
         reportOf(v, three),
         {{"Ваша папка", 40 * GB, DiskTint::blue},
          {"Нечитаемое и непосчитанное", 30 * GB, DiskTint::gray},
          {"Программы", 20 * GB, DiskTint::teal},
          {"Прочее", 290 * GB, DiskTint::secondary}}},
        {"a small rest makes no segment",
         91 * GB,
         reportOf(v, three),
         {{"Ваша папка", 40 * GB, DiskTint::blue},
          {"Нечитаемое и непосчитанное", 30 * GB, DiskTint::gray},
          {"Программы", 20 * GB, DiskTint::teal}}},
        {"locked, empty and fifth nodes go into the rest",
         100 * GB,
         withLocks,
         {{"Ваша папка", 40 * GB, DiskTint::blue},
          {"a", 3 * GB, DiskTint::purple},
          {"b", 2 * GB, DiskTint::teal},
          {"c", GB, DiskTint::pink},
          {"Прочее", 54 * GB, DiskTint::secondary}}},
    };
    for (const auto& c : cases) {
        auto shown = v;
        // Used space is derived as total minus free, so here free = 500 GB − used.
        shown.freeBytes = shown.totalBytes - c.used;
        EXPECT_EQ(volumeSegments(shown, c.report, kHome), c.segments) << c.name;
    }
    auto overFull = v;
    // Free space larger than the total would make used negative; the single segment must clamp its
    // bytes to 0 instead.
    overFull.freeBytes = v.totalBytes + 5;
    EXPECT_EQ(volumeSegments(overFull, std::nullopt, kHome)[0].bytes, 0);
}

TEST(VolumeBar, SegmentsAreAtLeastTwoPointsWide) {
    // Width is proportional to the byte share: 600 × 250 / 1000 = 150. 600 × 3 / 1,000,000 =
    // 0.0018 is raised to the 2-point minimum, and a zero total also gives 2 rather than a
    // division fault.
    EXPECT_DOUBLE_EQ(segmentWidth(600, 250, 1000), 150);
    EXPECT_DOUBLE_EQ(segmentWidth(600, 3, 1000000), 2);
    EXPECT_DOUBLE_EQ(segmentWidth(600, 0, 0), 2);
}

TEST(VolumeBar, TheHeaderTagsExternalVolumesAndTheLegendNamesPurgeableSpace) {
    auto internal = volume("/", "Disk", true);
    // The fixture volume is expected to hold 500 GB with 120 GB free, so the single used entry
    // reads 380 GB in both the legend and the tooltip.
    auto s = volumeBarScreen(internal, std::nullopt, kHome);
    EXPECT_EQ(s.name, "Disk");
    EXPECT_FALSE(s.externalTag);
    EXPECT_FALSE(s.purgeable);
    EXPECT_EQ(s.freeLine, "свободно 120,0 ГБ из 500,0 ГБ");
    EXPECT_EQ(s.legend, std::vector<std::string>{"Занято 380,0 ГБ"});
    EXPECT_EQ(s.segmentTooltips, std::vector<std::string>{"Занято: 380,0 ГБ"});
    auto external = volume("/media/b", "B");
    // External volumes carry a tag, and purgeable space appears only when it is non-zero; 3 GiB is
    // formatted as "3,0 ГБ".
    external.purgeableBytes = 3 * GiB;
    s = volumeBarScreen(external, std::nullopt, kHome);
    EXPECT_EQ(s.externalTag, "внешний");
    EXPECT_EQ(s.purgeable, "очищаемое 3,0 ГБ");
    EXPECT_EQ(s.purgeableTooltip, "Освобождается само, когда место нужно");
}

TEST(PathTitles, NamesTildesAndFullPaths) {
    // Each tuple holds path, node name and expected title. Special paths get fixed names, paths
    // under home get a tilde, and "/home/owner2/x" only shares a string prefix with home, so it
    // keeps its full path.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"(unreadable)", "x", "Нечитаемое и непосчитанное"},
        {kHome, "owner", "Ваша папка"},
        {"/Applications", "x", "Программы"},
        {kHome + "/Videos/a", "a", "~/Videos/a"},
        {kHome + "2/x", "x", kHome + "2/x"},
        {"/srv/data", "data", "/srv/data"},
    };
    for (const auto& [path, name, title] : cases) {
        EXPECT_EQ(pathTitle(path, name, kHome), title) << path;
    }
    // folderTitle differs from pathTitle for folders under home: it uses the node's last component
    // ("Videos") instead of the tilde path, while the special folders keep their fixed names.
    EXPECT_EQ(folderTitle(node(kHome + "/Videos", 1), kHome), "Videos");
    EXPECT_EQ(folderTitle(node(kHome, 1), kHome), "Ваша папка");
    EXPECT_EQ(folderTitle(node("(unreadable)", 1), kHome), "Нечитаемое и непосчитанное");
}

// The model with a fake scheduler; canOpen always answers false, so any settings action built
// through this rig gets no button or link.
struct ScreenRig {
    FakeScheduler queue;
    std::unique_ptr<DiskUsageModel> model;
    ScreenRig() {
        DiskUsageServices s;
        s.home = [] { return kHome; };
        s.canOpen = [](const std::string&) { return false; };
        model = std::make_unique<DiskUsageModel>(s, queue);
    }
};

// The shared report. Home and Videos each hold 100 GiB, so Videos fills home's whole share. /tiny
// is a hundredth of that. Documents is locked for privacy and Sync has no access, and the root
// total of 150 GiB is home plus unreadable.
DiskUsage::Report tree() {
    auto v = volume("/", "Disk", true);
    auto docs = locked(kHome + "/Documents", DiskUsage::Lock::privacy);
    auto sync = locked(kHome + "/Sync", DiskUsage::Lock::noAccess);
    auto r = reportOf(v, {node(kHome, 100 * GiB,
                               {node(kHome + "/Videos", 100 * GiB, {node(kHome + "/Videos/Trips", GiB)}),
                                node(kHome + "/tiny", GiB), docs, sync}),
                          node("(unreadable)", 50 * GiB)});
    r.root.bytes = 150 * GiB;
    r.bigFiles = {{kHome + "/big.iso", 3 * GiB, std::nullopt},
                  {kHome + "/Videos/a.mkv", 2 * GiB, std::nullopt}};
    return r;
}

// The system's folders of the startup volume open like the home folder, and say what they are.
TEST(FolderBrowser, OpensTheSystemsFolders) {
    ScreenRig rig;
    auto v = volume("/", "debian", true);
    auto r = reportOf(
        v, {node(kHome, 40 * GiB),
            node("/var", 20 * GiB,
                 {node("/var/log", 2 * GiB), node("/var/cache", 3 * GiB, {node("/var/cache/apt", GiB)})}),
            node("/usr", 10 * GiB, {node("/usr/lib", 6 * GiB)}), node("(unreadable)", 5 * GiB)});
    // The last child is the unreadable node; marking it as not a folder makes its row neither
    // enterable nor revealable.
    r.root.children.back().isFolder = false;
    rig.model->preset(r, {}, DiskUsageModel::Tab::folders);
    // The boolean picks the language of the "what" text: false gives "System data" here, while the
    // calls passing true get the Russian descriptions of /var's children.
    auto root = folderBrowserScreen(*rig.model, false);
    ASSERT_EQ(root.rows.size(), 4u);
    // Rows 1 and 2 are /var and /usr, system folders that still open like home; row 0 is home.
    for (size_t i : {1u, 2u}) {
        EXPECT_TRUE(root.rows[i].enters) << root.rows[i].path;
        EXPECT_TRUE(root.rows[i].revealEnabled) << root.rows[i].path;
    }
    EXPECT_EQ(root.rows[1].what, "System data");
    EXPECT_EQ(root.rows[2].what, "System files");
    EXPECT_EQ(root.rows[3].title, "Нечитаемое и непосчитанное");
    EXPECT_FALSE(root.rows[3].enters);
    EXPECT_FALSE(root.rows[3].revealEnabled);

    rig.model->setFolder("/var");
    auto var = folderBrowserScreen(*rig.model, true);
    EXPECT_EQ(var.title, "/var");
    ASSERT_EQ(var.rows.size(), 2u);
    EXPECT_EQ(var.rows[0].what, "Журналы системы");
    EXPECT_FALSE(var.rows[0].enters);
    EXPECT_EQ(var.rows[1].what, "Кэши системы");
    EXPECT_TRUE(var.rows[1].enters);
    // backTarget follows the tree parent, so /var leads back to the root and /var/cache leads back
    // to /var.
    EXPECT_EQ(backTarget(*rig.model), "/");
    rig.model->setFolder("/var/cache");
    EXPECT_EQ(folderBrowserScreen(*rig.model, true).rows[0].what, "Скачанные пакеты");
    EXPECT_EQ(backTarget(*rig.model), "/var");
}

TEST(FolderBrowser, WalksDownAndBackUp) {
    ScreenRig rig;
    // The volume list is empty, so this test relies only on the report's tree.
    rig.model->preset(tree(), {}, DiskUsageModel::Tab::folders);
    auto root = folderBrowserScreen(*rig.model, true);
    EXPECT_FALSE(root.back);
    EXPECT_EQ(root.title, "Disk");
    ASSERT_EQ(root.rows.size(), 2u);
    EXPECT_TRUE(root.rows[0].enters);
    EXPECT_TRUE(root.rows[1].computerIcon);
    EXPECT_FALSE(root.rows[1].enters);
    EXPECT_FALSE(root.rows[1].revealEnabled);

    rig.model->setFolder(kHome);
    auto home = folderBrowserScreen(*rig.model, true);
    EXPECT_TRUE(home.back);
    EXPECT_EQ(home.title, "Ваша папка");
    ASSERT_EQ(home.rows.size(), 4u);
    // shareWidth looks scaled to the current folder: a child as large as home gets the full 80,
    // and 1 GiB of 100 GiB gets 0.8.
    EXPECT_DOUBLE_EQ(home.rows[0].shareWidth, 80);  // as large as the folder
    EXPECT_DOUBLE_EQ(home.rows[1].shareWidth, 0.8); // a hundredth of it
    EXPECT_EQ(home.rows[1].size, "1,0 ГБ");
    EXPECT_FALSE(home.rows[1].enters);
    // Rows 2 and 3 are the locked folders. Privacy-locked Documents offers a count button, while
    // no-access Sync only says it cannot be read. Both can still be revealed but never entered.
    EXPECT_EQ(home.rows[2].right, FolderRowScreen::Right::countButton);
    EXPECT_EQ(home.rows[2].countButton, "Посчитать");
    EXPECT_EQ(home.rows[3].right, FolderRowScreen::Right::needsAccess);
    EXPECT_EQ(home.rows[3].needsAccess, "нечитаемая");
    EXPECT_FALSE(home.rows[2].enters); // a locked folder is never entered
    EXPECT_TRUE(home.rows[2].revealEnabled);
    EXPECT_EQ(backTarget(*rig.model), "/");

    rig.model->setFolder(kHome + "/Videos/Trips");
    auto trips = folderBrowserScreen(*rig.model, true);
    EXPECT_EQ(trips.title, "~/Videos/Trips");
    // Trips has no children, so the list is empty and a note stating the 1 MB threshold replaces
    // it.
    EXPECT_TRUE(trips.rows.empty());
    EXPECT_EQ(trips.emptyNote, "Здесь нет папок крупнее 1 МБ.");
    EXPECT_EQ(backTarget(*rig.model), kHome + "/Videos");

    // A folder no longer in the tree shows the root, without a way back.
    rig.model->setFolder(kHome + "/Gone");
    auto gone = folderBrowserScreen(*rig.model, true);
    EXPECT_FALSE(gone.back);
    EXPECT_EQ(gone.title, "Disk");
}

TEST(FolderBrowser, ACountedFolderShowsItsSpinner) {
    FakeScheduler queue;
    DiskUsageServices s;
    s.home = [] { return kHome; };
    // Built without the rig's canOpen, because this test only needs the counting state that
    // count() puts on the Documents row.
    DiskUsageModel model(s, queue);
    model.preset(tree(), {}, DiskUsageModel::Tab::folders);
    model.setFolder(kHome);
    model.count(kHome + "/Documents");
    EXPECT_EQ(folderBrowserScreen(model, true).rows[2].right, FolderRowScreen::Right::counting);
}

TEST(FolderBrowser, TheParentIsFoundOnlyAlongThePath) {
    auto r = tree();
    // Lookup walks only the nodes along the target's path. The root itself has no parent, and a
    // missing last component gives null rather than the nearest ancestor.
    EXPECT_EQ(parentFolder(r.root, kHome)->path, "/");
    EXPECT_EQ(parentFolder(r.root, kHome + "/Videos/Trips")->path, kHome + "/Videos");
    EXPECT_EQ(parentFolder(r.root, "/"), nullptr);
    EXPECT_EQ(parentFolder(r.root, kHome + "/Videos/Nope"), nullptr);
    EXPECT_EQ(parentFolder(node("/x", 1), "/x/y"), nullptr);
}

TEST(AdviceList, GroupsBySafetyInOrderAndLeavesEmptyGroupsOut) {
    ScreenRig rig;
    auto r = tree();
    // Three kinds cover the cases: a reveal action, a settings action the rig cannot open, and no
    // action at all. The last two rows must both end up without a button.
    DiskUsage::Kind review{DiskUsage::Safety::review,
                           "Your files",
                           "Ваши файлы",
                           "Decide",
                           "Решите",
                           DiskUsage::Actions::Reveal{kHome + "/Videos"}};
    DiskUsage::Kind keep{
        DiskUsage::Safety::keep,
        "System",
        "Система",
        "Leave",
        "Оставьте",
        DiskUsage::Actions::Settings{"x-apple.systempreferences:com.apple.settings.Storage"}};
    DiskUsage::Kind none{DiskUsage::Safety::review,    "Other", "Другое", "-", "-",
                         DiskUsage::Actions::Nothing{}};
    // Advice is listed keep-first, yet the expected groups put review first, so order comes from
    // safety and not from the input. The review total is 100 + 1 = 101 GiB.
    r.advice = {{"(unreadable)", "System", 50 * GiB, keep},
                {kHome + "/Videos", "Videos", 100 * GiB, review},
                {kHome + "/tiny", "tiny", GiB, none}};
    rig.model->preset(r, {}, DiskUsageModel::Tab::advice);
    // Group labels, notes and button texts stay Russian for both flags; only each kind's "what"
    // and "how" texts switch language.
    for (bool russian : {true, false}) {
        auto s = adviceScreen(*rig.model, russian);
        EXPECT_FALSE(s.recentTitle);
        ASSERT_EQ(s.groups.size(), 2u);
        EXPECT_EQ(s.groups[0].label, "Решать вам");
        EXPECT_EQ(s.groups[0].note, "Ваши файлы, программы и копии");
        EXPECT_EQ(s.groups[0].total, "101,0 ГБ");
        EXPECT_EQ(s.groups[0].rows[0].title, "~/Videos");
        EXPECT_EQ(s.groups[0].rows[0].what, russian ? "Ваши файлы" : "Your files");
        EXPECT_EQ(s.groups[0].rows[0].how, russian ? "Решите" : "Decide");
        EXPECT_EQ(s.groups[0].rows[0].button, "Показать");
        EXPECT_FALSE(s.groups[0].rows[1].button); // no action
        EXPECT_EQ(s.groups[1].label, "Не удалять вручную");
        EXPECT_EQ(s.groups[1].rows[0].title, "Нечитаемое и непосчитанное");
        // A settings page this desktop cannot open gets no button.
        EXPECT_FALSE(s.groups[1].rows[0].button);
        EXPECT_FALSE(s.emptyNote);
    }
}

TEST(AdviceList, RecentGrowthComesFirstAndAnEmptyListSaysSo) {
    ScreenRig rig;
    auto r = tree();
    // Without recentSince the title names the last week. Setting it below switches the title to
    // one starting "Выросло с ", checked as a prefix with rfind(..., 0) == 0.
    r.recent = {{kHome + "/Videos", "Videos", 2 * GiB}, {kHome, "owner", GiB}};
    rig.model->preset(r, {}, DiskUsageModel::Tab::advice);
    auto s = adviceScreen(*rig.model, true);
    EXPECT_EQ(s.recentTitle, "Заняло место за последнюю неделю");
    ASSERT_EQ(s.recent.size(), 2u);
    EXPECT_EQ(s.recent[0].title, "~/Videos");
    EXPECT_EQ(s.recent[0].size, "+2,0 ГБ");
    EXPECT_EQ(s.recent[1].title, "Ваша папка");
    // The report holds no advice, so no group appears, and the empty note is shown even though
    // recent rows exist.
    EXPECT_TRUE(s.groups.empty());
    EXPECT_EQ(s.emptyNote, "Крупного, что стоило бы разобрать, не нашлось.");
    r.recentSince = welmo::Clock::now();
    rig.model->preset(r, {}, DiskUsageModel::Tab::advice);
    EXPECT_EQ(adviceScreen(*rig.model, true).recentTitle->rfind("Выросло с ", 0), 0u);
}

TEST(BigFiles, RowsNameTheirFolderAndKeepFilesCannotBeTrashed) {
    ScreenRig rig;
    auto r = tree();
    // The only big file with a modification time, outside home, so its folder keeps the full path
    // "/var/lib".
    r.bigFiles.push_back({"/var/lib/machine.img", GiB, welmo::Clock::now()});
    rig.model->preset(r, {}, DiskUsageModel::Tab::files);
    auto s = bigFilesScreen(*rig.model, true);
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_EQ(s.rows[0].name, "big.iso");
    EXPECT_EQ(s.rows[0].folder, "Ваша папка");
    EXPECT_EQ(s.rows[1].folder, "~/Videos");
    EXPECT_EQ(s.rows[2].folder, "/var/lib");
    EXPECT_TRUE(s.rows[2].modified);
    EXPECT_FALSE(s.rows[0].modified);
    EXPECT_EQ(s.rows[0].size, "3,0 ГБ");
    for (const auto& row : s.rows) {
        // Trash is allowed exactly when the path's kind is not "keep", so the expected value is
        // recomputed with the same kindForPath rule.
        auto kind = DiskUsage::kindForPath(row.file.path, kHome);
        EXPECT_EQ(row.trashEnabled, kind.safety != DiskUsage::Safety::keep) << row.file.path;
    }
    EXPECT_FALSE(s.emptyNote);
    r.bigFiles.clear();
    rig.model->preset(r, {}, DiskUsageModel::Tab::files);
    // With no big files, the note states the 200 MB threshold.
    EXPECT_EQ(bigFilesScreen(*rig.model, true).emptyNote, "Файлов крупнее 200 МБ нет.");
}

TEST(DiskFrame, ThePickerShowsOnlyForTwoVolumesAndTheStatusFollowsTheScan) {
    ScreenRig rig;
    auto r = tree();
    // 34.9 seconds is shown as "34 с", so the fraction is dropped rather than rounded.
    r.seconds = 34.9;
    rig.model->preset(r, {volume("/", "Disk", true)}, DiskUsageModel::Tab::advice);
    auto frame = diskFrameScreen(*rig.model);
    // With a single volume the picker is hidden; the second preset with two volumes shows it.
    EXPECT_FALSE(frame.volumePicker);
    ASSERT_TRUE(frame.shownVolume);
    EXPECT_EQ(frame.tabs.size(), 3u);
    EXPECT_EQ(frame.tabs[2].second, "Большие файлы");
    auto status = diskStatusScreen(*rig.model);
    EXPECT_EQ(status.kind, DiskStatusScreen::Kind::report);
    EXPECT_EQ(status.text.rfind("Посчитано за 34 с, ", 0), 0u);
    EXPECT_FALSE(status.incomplete);
    EXPECT_EQ(status.button, "Пересчитать");

    rig.model->preset(r, {volume("/", "Disk", true), volume("/media/b", "B")}, DiskUsageModel::Tab::advice);
    EXPECT_TRUE(diskFrameScreen(*rig.model).volumePicker);
    // "/nowhere" matches none of the listed volumes, so the frame has no volume section, while the
    // status shows the progress text and a stop button.
    rig.model->presetScanning({volume("/media/b", "B")}, "/nowhere", "Считаю… 1,0 ГБ, файлов: 5000");
    frame = diskFrameScreen(*rig.model);
    EXPECT_FALSE(frame.shownVolume); // no volume of that path: no volume section
    status = diskStatusScreen(*rig.model);
    EXPECT_EQ(status.kind, DiskStatusScreen::Kind::scanning);
    EXPECT_EQ(status.text, "Считаю… 1,0 ГБ, файлов: 5000");
    EXPECT_EQ(status.button, "Остановить");
}

} // namespace

TEST(DiskFrame, TheAccessBannerShowsForAnUncountedStartupVolumeWithItsLinkOnlyWhereSettingsOpen) {
    struct Case {
        const char* name;
        bool report;
        bool fullDiskAccess;
        bool startup;
        bool settingsOpen;
        bool banner;
        bool link;
    };
    // The fields are the case name, whether a report exists, fullDiskAccess, whether the volume is
    // the startup one, canOpen's answer, and the expected banner and link. A banner needs a report
    // of the startup volume scanned without full disk access. The link then also needs canOpen to
    // succeed.
    const Case cases[] = {
        {"no report yet", false, false, true, true, false, false},
        {"everything was counted", true, true, true, true, false, false},
        {"another volume than the startup one", true, false, false, true, false, false},
        {"uncounted folders, settings at hand", true, false, true, true, true, true},
        {"uncounted folders, no settings page here", true, false, true, false, true, false},
    };
    for (const auto& c : cases) {
        FakeScheduler queue;
        DiskUsageServices s;
        s.home = [] { return kHome; };
        std::vector<std::string> asked;
        // Records every URL the model asks about. c is the loop's const reference, so the lambda
        // reads the current case.
        s.canOpen = [&](const std::string& url) {
            asked.push_back(url);
            return c.settingsOpen;
        };
        DiskUsageModel model(s, queue);
        auto r = tree();
        r.volume = volume(c.startup ? "/" : "/media/b", "Disk", c.startup);
        r.fullDiskAccess = c.fullDiskAccess;
        if (c.report) {
            model.preset(r, {r.volume}, DiskUsageModel::Tab::advice);
        } else {
            model.presetScanning({r.volume}, r.volume.path, "Считаю… 1,0 ГБ, файлов: 5000");
        }
        auto banner = accessBannerScreen(model);
        ASSERT_EQ(banner.has_value(), c.banner) << c.name;
        if (!banner) {
            continue;
        }
        EXPECT_EQ(banner->text,
                  "Часть папок не посчитана: к ним нет доступа. Их размер входит в «"
                  "Нечитаемое и непосчитанное»; «Посчитать» на вкладке «Папки» попробует одну папку.")
            << c.name;
        // The link text depends on canOpen, but the banner's action is the full-disk-access
        // settings page either way.
        EXPECT_EQ(banner->link.has_value(), c.link) << c.name;
        if (c.link) {
            EXPECT_EQ(*banner->link, "Дать полный доступ к диску…");
        }
        EXPECT_EQ(banner->action, DiskUsage::Action(DiskUsage::Actions::Settings{kFullDiskAccessURL}))
            << c.name;
        // This is reached only in banner cases, because the other cases continue earlier. There,
        // canOpen must have been asked exactly once, and only about the full-disk-access URL.
        EXPECT_EQ(asked, std::vector<std::string>{kFullDiskAccessURL}) << c.name;
    }
}

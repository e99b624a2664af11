// What the guide's pictures are drawn from: thirty fixed names, the owner's settings left as they
// were whatever the run writes, the program the uninstall pictures show, and the demonstration
// values (the partial uninstall's message, the application's own failed check, the low disk, the
// fans).

#include "Tovik_Welmo/guide/model/GuidePictures.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace welmo;
using namespace welmo::GuidePictures;

namespace {

// An installed program with a path under Applications; running marks it busy, and chooseUninstall
// skips busy programs.
Uninstall::App app(const std::string& name, bool running = false) {
    Uninstall::App a;
    a.name = name;
    a.path = "/home/me/Applications/" + name + ".AppImage";
    a.running = running;
    return a;
}

// n leftovers with distinct paths; the tests only count them.
std::vector<Uninstall::Leftover> leftovers(size_t n) {
    std::vector<Uninstall::Leftover> out;
    for (size_t i = 0; i < n; ++i) {
        Uninstall::Leftover l;
        l.path = "/home/me/.config/x" + std::to_string(i);
        out.push_back(l);
    }
    return out;
}

} // namespace

// There are thirty names and the set of them is also thirty, so none repeats; a few fixed
// positions pin the order.
TEST(GuidePictures, ThirtyNamesInTheirOrder) {
    const auto& names = files();
    ASSERT_EQ(names.size(), 30u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 30u);
    EXPECT_EQ(names.front(), "menu.png");
    EXPECT_EQ(names[5], "menu-charts.png");
    EXPECT_EQ(names[18], "menu-update.png");
    EXPECT_EQ(names.back(), "fans-unavailable.png");
}

// The owner's menuPage 2 reads as apps and barLayout separate as separate, so the run starts from
// the owner's choices.
TEST(GuidePictures, TheRunReadsTheOwnersSettingsAndNeverWritesThem) {
    platform::fake::MemoryUserDefaults owner;
    owner.values = {{"menuPage", "2"}, {"barLayout", "separate"}};
    const auto before = owner.values;
    // RunDefaults sits between Settings and the owner: reads see the owner's values, and writes
    // stay in the run.
    RunDefaults run(owner);
    Settings settings(run);
    EXPECT_EQ(settings.menuPage(), MenuPage::apps);
    EXPECT_EQ(settings.barLayout(), BarLayout::separate);

    // After these writes the run sees its own values, with menuPage 0 reading as load.
    settings.setInteger("menuPage", 0);
    settings.setText("meterStyle", "charts");
    settings.setBoolean("uninstallDeleteNow", true);
    // Removing barLayout in the run gives together, not the owner's separate, so a removal hides
    // the owner's value instead of falling through to it.
    settings.remove("barLayout");
    EXPECT_EQ(settings.menuPage(), MenuPage::load);
    EXPECT_EQ(settings.meterStyle(), MeterStyle::charts);
    EXPECT_EQ(settings.barLayout(), BarLayout::together);
    // An owner who never chose a value still has none, and a chosen one is still there.
    EXPECT_EQ(owner.values, before);
}

// Each case lists programs with their leftover counts, the program to be chosen, and how many
// programs the leftover callback is asked about. In the first case C, with three, is chosen over D
// with five, and all four programs are asked even though C already had three. Running programs are
// never asked, so !A, B asks once.
TEST(GuidePictures, TheUninstallPicturesShowTheFirstIdleProgramWithThreeLeftovers) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, size_t>> apps; // name → leftovers ("!" first: running)
        std::optional<std::string> chosen;
        size_t asked; // candidates searched
    } cases[] = {
        {"a later one with three", {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 5}}, "C", 4},
        {"none has three: the first", {{"A", 1}, {"B", 2}}, "A", 2},
        {"none has any: the first", {{"A", 0}, {"B", 0}}, "A", 2},
        {"a running one is never chosen", {{"!A", 9}, {"B", 1}}, "B", 1},
        {"every one runs", {{"!A", 9}, {"!B", 9}}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        std::vector<Uninstall::App> apps;
        std::map<std::string, size_t> counts;
        for (const auto& [name, n] : c.apps) {
            // A leading ! marks a running program and is stripped from its name.
            bool running = name.starts_with("!");
            std::string plain = running ? name.substr(1) : name;
            apps.push_back(app(plain, running));
            counts[plain] = n;
        }
        size_t asked = 0;
        // The callback counts each question and returns the case's number of leftovers for that
        // program.
        auto choice = chooseUninstall(apps, [&](const Uninstall::App& a) {
            ++asked;
            return leftovers(counts[a.name]);
        });
        EXPECT_EQ(choice ? std::optional<std::string>(choice->app.name) : std::nullopt, c.chosen) << c.name;
        if (choice) {
            // The chosen program comes with the leftovers the callback gave it.
            EXPECT_EQ(choice->leftovers.size(), counts[choice->app.name]) << c.name;
        }
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

// P0 runs and P1 to P19 are idle. Only P17 would have three leftovers, but the search stops after
// kMostCandidates idle programs, so no program with three is found and the first idle one, P1, is
// chosen.
TEST(GuidePictures, OnlyTheFirstFifteenIdleProgramsAreCandidates) {
    std::vector<Uninstall::App> apps;
    for (int i = 0; i < 20; ++i) {
        apps.push_back(app("P" + std::to_string(i), i == 0));
    }
    size_t asked = 0;
    // Only the seventeenth idle program would have three leftovers: out of reach, so the first.
    auto choice = chooseUninstall(apps, [&](const Uninstall::App& a) {
        ++asked;
        return leftovers(a.name == "P17" ? 3 : 1);
    });
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->app.name, "P1");
    // Exactly kMostCandidates programs are asked, and P17 is not among them.
    EXPECT_EQ(asked, kMostCandidates);
}

// These are the fixed values the demonstration pictures show: the partial uninstall's message and
// its two protected failures under the given home, each with an empty reason.
TEST(GuidePictures, DemonstrationValues) {
    EXPECT_EQ(demoFailureMessage(), "«Cleaner» удалена вместе с файлами: 20. Освобождено 486 МБ. "
                                    "Не удалось удалить: 2 — ниже, что и почему.");
    auto failures = demoFailures("/home/me");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].path, "/home/me/.var/app/com.example.Cleaner");
    EXPECT_EQ(failures[1].path, "/home/me/.local/share/cleaner-sync");
    for (const auto& f : failures) {
        EXPECT_EQ(f.kind, Uninstall::Failure::Kind::protected_);
        EXPECT_EQ(f.app, "Cleaner");
        EXPECT_EQ(f.reason, "");
    }
    // From three requested items the first two are kept; a single item is kept as it is.
    EXPECT_EQ(requestedItems({"a", "b", "c"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(requestedItems({"a"}), (std::vector<std::string>{"a"}));

    // The offered release is 1.9 build 40, and its download is an https address ending in the disk
    // image's name.
    auto release = demoRelease();
    EXPECT_EQ(release.version, "1.9");
    EXPECT_EQ(release.build, "40");
    EXPECT_TRUE(release.url.starts_with("https://"));
    EXPECT_TRUE(release.url.ends_with("/apps/welmo/Tovik-Welmo-1.9.dmg"));
    EXPECT_EQ(release.sha256, std::string(64, '0'));
}

// Only the entry Tovik Welmo is dropped from the failed checks; other entries stay, and a list
// holding only it becomes empty.
TEST(GuidePictures, TheApplicationsOwnFailedCheckIsLeftOut) {
    AppUpdates::Report r;
    r.failed = {"Notes", "Tovik Welmo"};
    EXPECT_EQ(withoutOwnFailure(r).failed, (std::vector<std::string>{"Notes"}));
    r.failed = {"Tovik Welmo"};
    EXPECT_TRUE(withoutOwnFailure(r).failed.empty());
}

// The sample gives a 500 GiB volume, one recent folder and three pieces of advice.
TEST(GuidePictures, TheLowDiskPanelShowsNineGigabytesAndTheSafeAdvice) {
    constexpr int64_t GiB = int64_t(1) << 30;
    DiskUsage::Report sample;
    sample.volume.totalBytes = 500 * GiB;
    sample.recent = {{"/home/me/Downloads", "Downloads", 3 * GiB}};
    DiskUsage::Advice safe, review, alsoSafe;
    safe.bytes = 2 * GiB;
    safe.kind.safety = DiskUsage::Safety::safe;
    review.bytes = 7 * GiB;
    review.kind.safety = DiskUsage::Safety::review;
    alsoSafe.bytes = GiB;
    alsoSafe.kind.safety = DiskUsage::Safety::safe;
    sample.advice = {safe, review, alsoSafe};
    const auto now = welmo::Clock::now();
    // demoLowDisk keeps the sample's total and recent list, marks the scan as done and not
    // running, and sets the free space and its change on its own.
    auto m = demoLowDisk(sample, now);
    // 9663676416 bytes is 9 × 2^30, the nine gigabytes named in the test.
    EXPECT_EQ(m.free, 9663676416);
    EXPECT_EQ(m.total, 500 * GiB);
    ASSERT_TRUE(m.change);
    // The change is negative and is dated a fixed span before now.
    EXPECT_EQ(m.change->bytes, -22548578304);
    EXPECT_EQ(m.change->since, now - std::chrono::seconds(604800));
    EXPECT_EQ(m.recent, sample.recent);
    // safeBytes adds only the safe advice: 2 GiB + 1 GiB = 3 GiB, with the 7 GiB marked review
    // left out.
    EXPECT_EQ(m.safeBytes, 3 * GiB);
    EXPECT_TRUE(m.scanned);
    EXPECT_FALSE(m.scanning);
    EXPECT_EQ(m.recentSince, std::nullopt);
}

// There are five fan pictures, each with two fans whose maximums are 5700 and 5900. Only
// fans-boost.png uses the boost preset, with both fans at 4000, a 4000 target on the first and the
// second manual; the rest are automatic at 2400 and 2500 with no target.
TEST(GuidePictures, OnlyTheBoostPictureShowsFansAtATarget) {
    auto pictures = fanPictures();
    ASSERT_EQ(pictures.size(), 5u);
    for (const auto& p : pictures) {
        ASSERT_EQ(p.fans.size(), 2u) << p.file;
        const bool boost = p.file == "fans-boost.png";
        EXPECT_EQ(p.preset, boost ? FanPreset::boost : FanPreset::automatic) << p.file;
        EXPECT_EQ(p.fans[0].rpm, boost ? 4000 : 2400) << p.file;
        EXPECT_EQ(p.fans[1].rpm, boost ? 4000 : 2500) << p.file;
        EXPECT_EQ(p.fans[0].targetRPM, boost ? std::optional<double>(4000) : std::nullopt) << p.file;
        EXPECT_EQ(p.fans[1].manual, boost) << p.file;
        EXPECT_EQ(p.fans[0].maxRPM, 5700) << p.file;
        EXPECT_EQ(p.fans[1].maxRPM, 5900) << p.file;
    }
    // The last picture shows the fan helper as unavailable, with its message.
    EXPECT_EQ(pictures.back().helper,
              FanController::HelperState::unavailable("Помощник вентиляторов не отвечает"));
}

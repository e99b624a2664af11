// The guide's pictures drawn from a preview monitor on the rich fixture and from fixed parts of a
// machine: every one of the thirty, in the light or the dark palette, their sizes, the ones left
// out when the machine cannot give their state, and the owner's settings untouched.

#include "Tovik_Welmo/guide/model/GuidePictures.hpp"
#include "Tovik_Welmo/guide/ui/GuideRenderer.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/guide/GuideApp.hpp"

#include <QImage>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::test_guide;
namespace fs = std::filesystem;

namespace {

// A 1 GiB cleanup item whose id, both titles and cache path all come from id.
Cleanup::Item item(const char* id, bool recommended) {
    Cleanup::Item i;
    i.id = id;
    i.title = id;
    i.titleRu = id;
    i.bytes = int64_t(1) << 30;
    i.recommended = recommended;
    i.paths = {std::string("/home/me/.cache/") + id};
    return i;
}

// The machine the parts draw from. partsFor's callbacks capture it by reference, so any change
// made to it shows in the render, and it must outlive the parts.
struct Machine {
    WelmoSnapshot snapshot = richSnapshot();
    // When set, the one installed program is running, so no program can be chosen for the
    // uninstall pictures.
    bool appsRun = false;
    // Counts calls to the update check; each render is expected to make exactly one.
    int updateChecks = 0;
};

// Builds fixed parts for the renderer: a preview monitor on the machine's snapshot, three cleanup
// items, one installed program with one leftover, and an update check that reports three checked
// with Tovik Welmo failed.
GuideRendererParts partsFor(Machine& m, const platform::UserDefaults& owner) {
    GuideRendererParts p;
    // Only a pointer is kept, so owner must outlive the parts.
    p.owner = &owner;
    p.home = "/home/me";
    p.monitor = [&m](Scheduler&) { return previewOn(m.snapshot); };
    p.cleanupItems = [] {
        return std::vector<Cleanup::Item>{item("npm", true), item("pip", false), item("logs", true)};
    };
    p.installedApps = [&m] {
        Uninstall::App a;
        a.name = "Sketcher";
        a.path = "/home/me/Applications/Sketcher.AppImage";
        a.running = m.appsRun;
        return std::vector<Uninstall::App>{a};
    };
    p.leftovers = [](const Uninstall::App&, const std::vector<Uninstall::App>&) {
        return std::vector<Uninstall::Leftover>{{"/home/me/.config/Sketcher", "config", 4096, false}};
    };
    p.selfUpdater = [] {
        SelfUpdaterServices s;
        s.now = [] { return welmo::Clock::now(); };
        // The self-updater's background work is dropped without running.
        s.background = [](std::function<void()>) {};
        s.version = [] { return AppVersion{"2.0", "200"}; };
        s.bundlePath = [] { return std::string("/usr/bin/tovik-welmo"); };
        return s;
    };
    p.updates = [&m](SelfUpdater&) {
        UpdatesServices s;
        // The update check's background work runs at once on the calling thread, so the check has
        // finished before the render goes on.
        s.background = [](std::function<void()> work) { work(); };
        s.check = [&m](const AppVersion&) {
            ++m.updateChecks;
            AppUpdates::Report r;
            r.date = welmo::Clock::now();
            r.checked = 3;
            r.failed = {"Tovik Welmo"};
            return r;
        };
        return s;
    };
    p.chartSamples = 2;
    p.settleMilliseconds = 20;
    p.updateWait = 30;
    return p;
}

// Collects every name in the folder, not only pictures, so a stray temporary file would make the
// comparison fail.
std::set<std::string> written(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

// The thirty picture names minus those expected to be missing; allBut({}) is all thirty.
std::set<std::string> allBut(const std::set<std::string>& left) {
    std::set<std::string> out;
    for (const auto& f : GuidePictures::files()) {
        if (!left.count(f)) {
            out.insert(f);
        }
    }
    return out;
}

} // namespace

// Draws every picture twice, light and then dark, each time into a fresh folder with a fresh owner
// store that holds two chosen values.
TEST(GuidePictures, EveryPictureIsDrawnLightOrDarkAndTheOwnersSettingsStay) {
    // app() gives the process its Qt application before any widget is drawn.
    app();
    for (bool dark : {false, true}) {
        platform::fake::TempDir out;
        platform::fake::MemoryUserDefaults owner;
        owner.values = {{"menuPage", "3"}, {"barLayout", "separate"}};
        const auto before = owner.values;
        Machine machine;
        auto parts = partsFor(machine, owner);
        // An empty list means no picture was left unwritten.
        EXPECT_EQ(renderGuidePictures(out.path(), dark, parts), std::vector<std::string>{}) << dark;

        EXPECT_EQ(written(out.path()), allBut({})) << dark;
        EXPECT_EQ(owner.values, before);
        // One update check per run, made through the inline background in partsFor.
        EXPECT_EQ(machine.updateChecks, 1);
        for (const auto& name : GuidePictures::files()) {
            QImage image(QString::fromStdString(out / name));
            ASSERT_FALSE(image.isNull()) << name;
            // The 2-point band of window background at the top, in the palette asked for.
            const int lightness = image.pixelColor(image.width() / 2, 0).lightness();
            EXPECT_EQ(lightness < 128, dark) << name << " " << lightness;
        }
        // Sizes are checked in points: the pixel size is divided by menu.png's device pixel ratio,
        // and never by less than 1.
        const double ratio = QImage(QString::fromStdString(out / "menu.png")).devicePixelRatio();
        auto size = [&](const char* name) {
            QImage image(QString::fromStdString(out / name));
            return image.size() / std::max(1.0, ratio);
        };
        EXPECT_EQ(size("menu.png").width(), 360);
        EXPECT_EQ(size("widget-small.png"), QSize(170, 174));
        EXPECT_EQ(size("widget-medium.png"), QSize(364, 174));
        EXPECT_EQ(size("widget-large.png"), QSize(364, 386));
        // fans-boost.png is 2 × 14 wider than the 360-wide menu.
        EXPECT_EQ(size("fans-boost.png").width(), 360 + 2 * 14);
    }
}

// Each case takes away what one group of pictures needs and expects exactly those files to be
// missing, while the run still reports nothing unwritten.
TEST(GuidePictures, WhatTheMachineCannotShowIsLeftOut) {
    app();
    const struct {
        const char* name;
        std::function<void(Machine&)> change;
        std::set<std::string> missing;
    } cases[] = {
        {"no sensor report: no fans",
         [](Machine& m) { m.snapshot.sensors.reset(); },
         {"fans-off.png", "fans-approve.png", "fans-ready.png", "fans-boost.png", "fans-unavailable.png"}},
        {"every program runs: no uninstall",
         [](Machine& m) { m.appsRun = true; },
         {"uninstall.png", "uninstall-ai.png", "uninstall-now.png", "uninstall-failed.png"}},
    };
    for (const auto& c : cases) {
        platform::fake::TempDir out;
        platform::fake::MemoryUserDefaults owner;
        Machine machine;
        // The machine is changed before the parts are built and anything is drawn.
        c.change(machine);
        auto parts = partsFor(machine, owner);
        // Left out is not a failure: nothing is reported unwritten.
        EXPECT_EQ(renderGuidePictures(out.path(), false, parts), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(written(out.path()), allBut(c.missing)) << c.name;
        // No owner setting appears, so the run wrote nothing into the owner's store.
        EXPECT_TRUE(owner.values.empty()) << c.name;
    }
}

// With a missing output folder every picture comes back as unwritten, and the folder is not
// created.
TEST(GuidePictures, AFolderThatDoesNotExistGetsNothingAndNoFolderIsMade) {
    app();
    platform::fake::TempDir tmp;
    platform::fake::MemoryUserDefaults owner;
    Machine machine;
    auto parts = partsFor(machine, owner);
    // Every picture is told as unwritten, so the run cannot end as if it had worked.
    EXPECT_EQ(renderGuidePictures(tmp / "missing", false, parts).size(), GuidePictures::files().size());
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

// A symbolic link and a named pipe sit under two picture names. Both must end as regular files
// holding images, and the file the link pointed to must keep its text; writing through the pipe
// would block with no reader.
TEST(GuidePictures, ALinkOrAPipeUnderAPicturesNameIsReplacedNeverWrittenThrough) {
    app();
    platform::fake::TempDir tmp;
    fs::create_directories(tmp / "out");
    // The owner's file elsewhere, which a link named like a picture points to.
    const std::string precious = tmp / "precious.txt";
    { std::ofstream(precious) << "keep me"; }
    fs::create_symlink(precious, tmp / "out/menu.png");
    // The case means nothing without the pipe, so its creation is asserted.
    ASSERT_EQ(::mkfifo((tmp / "out/panel.png").c_str(), 0600), 0);

    platform::fake::MemoryUserDefaults owner;
    Machine machine;
    auto parts = partsFor(machine, owner);
    EXPECT_EQ(renderGuidePictures(tmp / "out", false, parts), std::vector<std::string>{});

    std::ifstream in(precious);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me");
    for (const char* name : {"menu.png", "panel.png"}) {
        const std::string path = tmp / ("out/" + std::string(name));
        // symlink_status looks at the entry itself, so a link left in place would not count as a
        // regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << name;
        EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull()) << name;
    }
    // Only the pictures lie in the folder: no temporary file is left behind.
    EXPECT_EQ(written(tmp / "out"), allBut({}));
}

// outputFolderProblem judges a folder without drawing, so this test needs no Qt application. Each
// case pairs a folder with part of the expected reason, and an empty text means usable. A link is
// refused even when it points at a folder, and a path below a plain file reports Not a directory.
TEST(GuidePictures, AFolderTheRunCannotUseIsToldBeforeAnythingIsDrawn) {
    platform::fake::TempDir tmp;
    fs::create_directories(tmp / "folder");
    { std::ofstream(tmp / "file") << "x"; }
    fs::create_symlink(tmp / "folder", tmp / "link");
    fs::create_symlink(tmp / "file", tmp / "linkToFile");
    const struct {
        std::string folder;
        const char* told; // part of the reason; empty: usable
    } cases[] = {
        {tmp / "folder", ""},
        {"", "no folder given"},
        {tmp / "missing", "No such file or directory"},
        {tmp / "missing/deeper", "No such file or directory"},
        {tmp / "file", "is not a folder"},
        {tmp / "link", "is a symbolic link"},
        {tmp / "linkToFile", "is a symbolic link"},
        {tmp / "file/below", "Not a directory"},
    };
    for (const auto& c : cases) {
        auto problem = GuidePictures::outputFolderProblem(c.folder);
        if (*c.told == '\0') {
            EXPECT_EQ(problem, std::nullopt) << c.folder;
        } else {
            ASSERT_TRUE(problem) << c.folder;
            EXPECT_NE(problem->find(c.told), std::string::npos) << *problem;
        }
    }
    // A name that is not text is shown as safe text, on one line.
    auto odd = GuidePictures::outputFolderProblem(tmp / "bad\nname\x1b[2J");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->find('\n'), std::string::npos);
    EXPECT_EQ(odd->find('\x1b'), std::string::npos);
    // Root ignores permission bits, so the locked folder is checked only for other users; a folder
    // that can be read and searched but not written is reported as unusable.
    if (::geteuid() != 0) {
        fs::create_directories(tmp / "locked");
        fs::permissions(tmp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(GuidePictures::outputFolderProblem(tmp / "locked"));
    }
}

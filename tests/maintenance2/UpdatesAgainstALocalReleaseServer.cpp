// The self-updater, the update banner and the updates window against a release server on the
// loopback with a certificate authority of the test's own, named through the settings: a newer
// signed release is announced and installed, swapped in and started; a bad signature, a wrong digest
// and an archive larger than announced are refused with their texts and change nothing; a second
// daily check within the day asks nothing; and programs with appcast feeds are listed with the
// version their feed offers this machine.

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesWindow.hpp"
#include "Tovik_Welmo/panel/ui/UpdateBanner.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "XDisplay.hpp"
#include "core/apps/SelfUpdate.hpp"
#include "core/apps/SelfUpdateDownload.hpp"
#include "core/common/Bytes.hpp"
#include "core/common/Json.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/apps/LoopbackHttps.hpp"
#include "tests/apps/MakerKey.hpp"
#include "tests/apps/TarBuilder.hpp"
#include "tests/ui/QtApp.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

using namespace welmo;

namespace {

namespace fs = std::filesystem;

// The feed's path on the loopback server; SetUp names its URL in the settings.
const std::string kFeed = "/apps/welmo/version.json";

void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

std::string versionAt(const std::string& bundle) {
    auto text = platform::readFile(bundle + "/Contents/Info.plist").value_or("");
    auto at = text.rfind("<string>");
    if (at == std::string::npos) {
        return "<none>";
    }
    // 8 is the length of "<string>".
    at += 8;
    return text.substr(at, text.find('<', at) - at);
}

struct ReleaseServer : ::testing::Test {
    platform::fake::TempDir tmp;
    platform::ScopedOverride<const platform::Folders> folders{
        platform::foldersSlot(), std::make_shared<platform::fake::FakeFolders>(tmp.path())};
    std::string home = tmp / "home";
    std::string installed = home + "/Applications/Tovik Welmo.app";
    std::string marks = tmp / "started";
    test::MakerKey maker;
    std::mutex filesMutex;
    // The server's handler runs on another thread, so every read and write of files takes
    // filesMutex.
    std::map<std::string, std::string> files;
    std::unique_ptr<test::LoopbackHttps> server;
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    std::unique_ptr<QtScheduler> mainQueue;
    std::unique_ptr<test_app::Background> running; // stands for this application's process
    std::unique_ptr<SelfUpdater> updater;
    // Atomic because the wrapped background function may be called off the test thread.
    std::atomic<int> backgroundStarts{0};
    std::string bundleSeen;

    void SetUp() override {
        test::app();
        WelmoStore::setDirectory(tmp / "store");
        // Paths not in files get 404.
        server = std::make_unique<test::LoopbackHttps>([this](const test::ServedRequest& r) {
            std::lock_guard lock(filesMutex);
            auto it = files.find(r.path);
            return it == files.end() ? test::Reply{404, "not here"} : test::Reply{200, it->second};
        });
        // The settings name the feed URL, the maker's public key in lower-case hex and the test's
        // CA file. updateSource must find no problem with them before useUpdateSource is given the
        // source.
        store.values["updateFeedURL"] = server->url(kFeed);
        store.values["updateMakerKey"] = lowerHex(ByteView(maker.publicKey.data(), maker.publicKey.size()));
        store.values["updateCAFile"] = server->caFile();
        auto source = updateSource(settings);
        ASSERT_TRUE(source.problems.empty());
        useUpdateSource(source);
        // The installed copy is 1.0, matching the version the updater is told it runs.
        installBundle(installed, "1.0");
        mainQueue = std::make_unique<QtScheduler>(&test::app());
        // Its pid is the one the updater reports, and the stop callback passed to the updater's
        // services ends it.
        running = std::make_unique<test_app::Background>(std::vector<std::string>{"/bin/sleep", "600"},
                                                         test_app::environmentIn(tmp), tmp / "app");
        makeUpdater(installed);
    }

    // Each start of the executable appends its version to marks, so marks records which versions
    // were started and in what order. owner_all makes the script executable.
    void installBundle(const std::string& bundle, const std::string& version) {
        write(bundle + "/Contents/Info.plist", test::infoPlist(SelfUpdate::bundleID, version));
        std::string exe = bundle + "/Contents/MacOS/Tovik Welmo";
        write(exe, "#!/bin/sh\necho " + version + " >> '" + marks + "'\n");
        fs::permissions(exe, fs::perms::owner_all);
    }

    void makeUpdater(const std::string& bundle) {
        auto s = SelfUpdaterServices::application([this] { running->stop(); });
        auto background = s.background;
        // The wrapper counts each background start, so a check that starts no work can be told
        // apart from one that does.
        s.background = [this, background](std::function<void()> work) {
            ++backgroundStarts;
            background(std::move(work));
        };
        s.bundlePath = [bundle] { return bundle; };
        s.version = [] { return AppVersion{"1.0", "100"}; };
        s.pid = [this] { return int32_t(running->pid()); };
        updater = std::make_unique<SelfUpdater>(s, settings, *mainQueue);
    }

    // The release as the maker publishes it: the archive, its signature and the feed naming both.
    void publish(const std::string& version, std::optional<std::string> digest = std::nullopt,
                 bool badSignature = false, std::optional<uint64_t> length = std::nullopt,
                 const std::string& build = "210") {
        // The archive's last member is given the same marking script with the release's version.
        auto members = test::bundleMembers(SelfUpdate::bundleID, version);
        members.back().data = "#!/bin/sh\necho " + version + " >> '" + marks + "'\n";
        std::string archive = test::tarOf(members);
        json::Value feed = {{"version", version},
                            {"build", build},
                            {"url", server->url("/rel/TovikWelmo-" + version + ".tar")},
                            {"sha256", digest.value_or(test::sha256Hex(archive))}};
        if (length) {
            feed["length"] = *length;
        }
        std::lock_guard lock(filesMutex);
        files["/rel/TovikWelmo-" + version + ".tar"] = archive;
        // A bad signature is a valid signature over other bytes (the archive plus "x"), so it
        // fails for this archive.
        files["/rel/TovikWelmo-" + version + ".tar.sig"] = maker.sign(badSignature ? archive + "x" : archive);
        files[kFeed] = feed.dump();
    }

    // Counts every request the server has seen for a path, so a test can compare the counts before
    // and after a call.
    size_t asked(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server->requests()) {
            n += r.path == path;
        }
        return n;
    }
    std::vector<WelmoStore::Action> selfUpdates() {
        std::vector<WelmoStore::Action> out;
        for (const auto& a : WelmoStore::readActions(50)) {
            if (a.kind == "self_update") {
                out.push_back(a);
            }
        }
        return out;
    }
};

TEST_F(ReleaseServer, ANewerSignedReleaseIsAnnouncedInstalledSwappedInAndStarted) {
    publish("2.1");
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    std::unique_ptr<UpdatesWindow> window;
    auto* banner = new UpdateBanner(*updater, [&] {
        if (!window) {
            window = std::make_unique<UpdatesWindow>(
                *updater, UpdatesServices::application([this] { return installed; }), *mainQueue);
        }
        window->show();
    });
    column->addWidget(banner);
    panel.show();
    // No release is known yet, so the banner is hidden.
    EXPECT_FALSE(banner->isVisible());

    updater->checkIfDue();
    ASSERT_TRUE(test_ui::waitFor([&] { return updater->available().has_value(); }, 30000));
    EXPECT_EQ(updater->available()->version, "2.1");
    ASSERT_TRUE(test_ui::waitFor([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->findChild<QLabel*>("bannerText")->text().toStdString(), "Доступна Tovik Welmo 2.1");

    // Within the day the check asks nothing: no work starts and the feed is not fetched again.
    const int starts = backgroundStarts;
    const size_t fetched = asked(kFeed);
    updater->checkIfDue();
    EXPECT_EQ(backgroundStarts, starts);
    EXPECT_EQ(asked(kFeed), fetched);

    // The banner's callback builds the window on first use and shows it.
    banner->findChild<QPushButton*>("bannerInstall")->click();
    ASSERT_TRUE(window && window->window() && window->window()->isVisible());
    ASSERT_TRUE(
        test_ui::waitFor([&] { return window->model().report() && !window->model().checking(); }, 60000));
    const auto& report = *window->model().report();
    ASSERT_EQ(report.updates.size(), 1u);
    EXPECT_EQ(report.updates[0].source, AppUpdates::Source::tovik);
    EXPECT_EQ(report.updates[0].installed, "1.0");
    EXPECT_EQ(report.updates[0].available, "2.1");
    auto* install = window->window()->findChild<QPushButton*>("install");
    ASSERT_TRUE(install && install->isEnabled());
    EXPECT_EQ(install->text().toStdString(), "Установить и перезапустить");

    // Installing stops the process through the callback given in makeUpdater.
    install->click();
    ASSERT_TRUE(test_ui::waitFor([&] { return !running->running(); }, 60000))
        << updater->error().value_or("");
    // The swap script waits for the process, puts the new copy in place and starts it.
    ASSERT_TRUE(test_ui::waitFor([&] { return platform::readFile(marks).value_or("") == "2.1\n"; }, 60000));
    EXPECT_EQ(versionAt(installed), "2.1");
    EXPECT_EQ(updater->step(), SelfUpdate::Step::ready);
    EXPECT_FALSE(updater->error());
    auto log = selfUpdates();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].detail, "1.0 → 2.1");
    EXPECT_EQ(log[0].name, "Tovik Welmo");
    // The banner stays while the release is installed.
    EXPECT_TRUE(banner->isVisible());
}

TEST_F(ReleaseServer, ARefusedReleaseChangesNothingAndSaysWhy) {
    const struct {
        const char* what;
        bool badSignature;
        bool wrongDigest;
        std::optional<uint64_t> length;
        std::string error;
    } cases[] = {
        {"signed with another key", true, false, std::nullopt,
         "Обновление не установлено: the signature is not Tovik Welmo's"},
        {"another archive's digest", false, true, std::nullopt,
         "Обновление не установлено: SHA-256 does not match version.json"},
        {"larger than announced", false, false, 1024,
         "Обновление не установлено: download: the archive is larger than 1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case republishes over the same paths, replacing the previous case's files.
        publish("2.1", c.wrongDigest ? std::optional(test::sha256Hex("another archive")) : std::nullopt,
                c.badSignature, c.length);
        // The release is fetched directly and handed to the updater, so only the install path is
        // tested.
        auto release = SelfUpdate::check("1.0", "100", AppUpdates::defaultFetch);
        ASSERT_TRUE(release);
        updater->setAvailable(release);
        updater->install();
        // install() enters downloading at once, before any background work runs.
        EXPECT_EQ(updater->step(), SelfUpdate::Step::downloading);
        // A refusal clears the step.
        ASSERT_TRUE(test_ui::waitFor([&] { return !updater->step().has_value(); }, 60000));
        EXPECT_EQ(updater->error(), c.error);
        EXPECT_EQ(versionAt(installed), "1.0");
        EXPECT_TRUE(running->running());
        EXPECT_FALSE(fs::exists(marks));
        EXPECT_FALSE(fs::exists(SelfUpdate::stagingFolder(installed) + "/new/Tovik Welmo.app"));
        EXPECT_TRUE(selfUpdates().empty());
        // The release stays available, so it can be tried again.
        EXPECT_EQ(updater->available(), release);
    }
}

TEST_F(ReleaseServer, ACopyRunningOutsideTheProgramsFolderDownloadsNothing) {
    publish("2.1");
    // Outside home's Applications folder.
    std::string elsewhere = tmp / "Downloads/Tovik Welmo.app";
    installBundle(elsewhere, "1.0");
    makeUpdater(elsewhere);
    updater->setAvailable(SelfUpdate::check("1.0", "100", AppUpdates::defaultFetch));
    updater->install();
    // install() refuses before any work starts: no step is set, and the archive is never
    // requested.
    EXPECT_FALSE(updater->step());
    EXPECT_EQ(updater->error(),
              "Эта копия Tovik Welmo запущена не из папки «Программы»: обновить можно только установленную.");
    EXPECT_EQ(asked("/rel/TovikWelmo-2.1.tar"), 0u);
    EXPECT_EQ(versionAt(elsewhere), "1.0");
}

TEST_F(ReleaseServer, TheWindowListsProgramsWithTheVersionTheirFeedsOfferThisMachine) {
    // Four items: 1.5 (150), 2.0 (200) with notes, 3.0 (300) requiring system 99.0, and 900 on the
    // beta channel. The expected result 2.0 means neither the 3.0 item nor the beta one is
    // offered.
    std::string feedXML =
        R"(<?xml version="1.0" encoding="utf-8"?>)"
        R"(<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">)"
        "<channel><title>Editor</title>"
        "<item><sparkle:version>150</sparkle:version>"
        "<sparkle:shortVersionString>1.5</sparkle:shortVersionString></item>"
        "<item><sparkle:version>200</sparkle:version>"
        "<sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
        "<sparkle:releaseNotesLink>" +
        server->url("/notes/2.0.html") +
        "</sparkle:releaseNotesLink></item>"
        "<item><sparkle:version>300</sparkle:version>"
        "<sparkle:shortVersionString>3.0</sparkle:shortVersionString>"
        "<sparkle:minimumSystemVersion>99.0</sparkle:minimumSystemVersion></item>"
        "<item><sparkle:version>900</sparkle:version>"
        "<sparkle:channel>beta</sparkle:channel></item>"
        "</channel></rss>";
    // Viewer's feed tops out at its installed build 400, so it offers nothing newer.
    std::string quietXML = R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="s"><channel>)"
                           "<item><sparkle:version>400</sparkle:version></item></channel></rss>";
    {
        std::lock_guard lock(filesMutex);
        files["/feeds/editor.xml"] = feedXML;
        files["/feeds/viewer.xml"] = quietXML;
    }
    // The application's own feed offers 1.0 build 100, the same as the running version.
    publish("1.0", std::nullopt, false, std::nullopt, "100"); // the application's own feed: nothing newer
    auto program = [&](const std::string& name, const std::string& version, const std::string& build,
                       const std::optional<std::string>& feed) {
        std::string keys = "<key>CFBundleIdentifier</key><string>com.example." + name +
                           "</string><key>CFBundleShortVersionString</key><string>" + version +
                           "</string><key>CFBundleVersion</key><string>" + build + "</string>";
        if (feed) {
            keys += "<key>SUFeedURL</key><string>" + server->url(*feed) + "</string>";
        }
        write(home + "/Applications/" + name + ".app/Contents/Info.plist",
              R"(<?xml version="1.0"?><plist version="1.0"><dict>)" + keys + "</dict></plist>");
    };
    program("Editor", "1.0", "100", "/feeds/editor.xml");
    program("Viewer", "4.0", "400", "/feeds/viewer.xml");
    // Notes names no feed.
    program("Notes", "1.0", "1", std::nullopt);
    // A made-up 1.9 release is set as available, so the check can be seen to withdraw it.
    updater->setAvailable(SelfUpdate::Release{"1.9", "190", server->url("/rel/x.tar"), std::string(64, 'a')});

    UpdatesWindow window(*updater, UpdatesServices::application([this] { return installed; }), *mainQueue);
    window.show();
    ASSERT_TRUE(
        test_ui::waitFor([&] { return window.window()->findChild<QWidget*>("checking")->isVisible(); }));
    ASSERT_TRUE(
        test_ui::waitFor([&] { return window.model().report() && !window.model().checking(); }, 60000));
    const auto& report = *window.model().report();
    // Only Editor has something newer.
    ASSERT_EQ(report.updates.size(), 1u) << json::encode(report).value_or("");
    EXPECT_EQ(report.updates[0].name, "Editor");
    EXPECT_EQ(report.updates[0].available, "2.0");
    EXPECT_TRUE(report.failed.empty());

    auto rows = window.window()->findChildren<QWidget*>("updateRow");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("updateVersions")->text().toStdString(),
              "1.0 → 2.0 · сайт разработчика");
    // Editor's 2.0 item names release notes, and the row offers them.
    EXPECT_TRUE(rows[0]->findChild<QWidget*>("whatsNew"));
    EXPECT_TRUE(rows[0]->findChild<QPushButton*>("openProgram"));
    std::vector<std::string> lines;
    for (auto* l : window.window()->findChildren<QLabel*>("summaryLine")) {
        lines.push_back(l->text().toStdString());
    }
    EXPECT_EQ(lines,
              std::vector<std::string>{"Проверено программ: 3. Обновляются по-своему и не проверялись: 1."});
    // The application's own feed answered with nothing newer: the banner's release is withdrawn.
    EXPECT_FALSE(updater->available());
    EXPECT_FALSE(window.window()->findChild<QWidget*>("checking")->isVisible());
    EXPECT_TRUE(window.window()->findChild<QPushButton*>("checkAgain")->isEnabled());
}

} // namespace

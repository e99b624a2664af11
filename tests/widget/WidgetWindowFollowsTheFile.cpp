// The widget's window follows "widget.json" however it is written (the application's atomic
// rename, a rewrite in place, a delete and a new file), from before its folder exists, falls back
// to the placeholder with a line on a broken or old file, and repaints only when what it shows
// changed.

#include "Tovik_Welmo/tray/model/BarMetric.hpp"
#include "Tovik_Welmo/widget/ui/WidgetViewHost.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/ui/QtApp.hpp"

#include <QDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;

namespace {

WidgetSnapshot sample(LoadLevel level, Date date = Clock::now()) {
    WidgetSnapshot s;
    s.date = wholeSeconds(date);
    s.level = level;
    s.health = 90;
    s.cpu = 0.4;
    s.memoryUsed = 1 << 30;
    s.memoryTotal = uint64_t(8) << 30;
    s.pressure = "normal";
    return s;
}

bool shows(WidgetWindow& w, LoadLevel level) {
    return !w.view().model().placeholder && w.view().model().header.title == title(level);
}

bool logged(const std::vector<std::string>& log, const std::string& part) {
    for (const auto& line : log) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void writeInPlace(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

} // namespace

TEST(WidgetWindow, FollowsEveryWayTheFileIsWritten) {
    test_ui::app();
    platform::fake::TempDir tmp;
    test_common::ScopedEnvironment environment;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    std::string path = *WidgetSnapshot::fileURL();
    ASSERT_EQ(path, tmp / "data/TovikWelmo-widget/widget.json");

    std::vector<std::string> log;
    WidgetWindow window(path, WidgetFamily::medium, [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(window.view().model().placeholder);
    EXPECT_EQ(window.state().kind, WidgetFileState::Kind::missing);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(logged(log, "no " + path + " yet"));
    // Neither the data folder nor the widget's exists yet: the nearest folder above is watched.
    EXPECT_EQ(window.watched(), QStringList{QString::fromStdString(tmp.path())});

    struct Step {
        const char* name;
        LoadLevel level;
        std::function<void(const WidgetSnapshot&)> write;
    } steps[] = {
        {"the application's first write makes the folders", LoadLevel::busy,
         [](const WidgetSnapshot& s) { s.write(); }},
        {"the application's atomic rename", LoadLevel::overloaded,
         [](const WidgetSnapshot& s) { s.write(); }},
        {"a rewrite in place", LoadLevel::critical,
         [&](const WidgetSnapshot& s) { writeInPlace(path, *json::encode(s)); }},
        {"deleted, then written anew", LoadLevel::ok,
         [&](const WidgetSnapshot& s) {
             ::unlink(path.c_str());
             ASSERT_TRUE(test_ui::waitFor([&] { return window.view().model().placeholder; }));
             writeInPlace(path, *json::encode(s));
         }},
        {"atomic again after that", LoadLevel::busy, [](const WidgetSnapshot& s) { s.write(); }},
    };
    for (const auto& step : steps) {
        step.write(sample(step.level));
        EXPECT_TRUE(test_ui::waitFor([&] { return shows(window, step.level); }, 20000))
            << step.name << ": " << window.state().problem;
        EXPECT_TRUE(window.watched().contains(QString::fromStdString(path))) << step.name;
        EXPECT_TRUE(window.watched().contains(QString::fromStdString(tmp / "data/TovikWelmo-widget")))
            << step.name;
    }
    EXPECT_TRUE(logged(log, "showing the sample of"));

    // A broken write shows the placeholder and says so once; the next good one shows again.
    log.clear();
    writeInPlace(path, "{\"level\":");
    ASSERT_TRUE(test_ui::waitFor([&] { return window.view().model().placeholder; }, 20000));
    EXPECT_EQ(window.state().kind, WidgetFileState::Kind::broken);
    ASSERT_TRUE(test_ui::waitFor([&] { return !log.empty(); }));
    EXPECT_TRUE(logged(log, "is broken")) << log.front();
    sample(LoadLevel::critical).write();
    EXPECT_TRUE(test_ui::waitFor([&] { return shows(window, LoadLevel::critical); }, 20000));
}

TEST(WidgetWindow, ASnapshotThatTurnsOldGivesWayToThePlaceholder) {
    test_ui::app();
    platform::fake::TempDir tmp;
    std::string path = tmp / "widget.json";
    // Written 298 s ago: old two to three seconds from now, with no write to tell.
    ASSERT_TRUE(platform::writeFileAtomically(
        path, *json::encode(sample(LoadLevel::busy, Clock::now() - std::chrono::seconds(298)))));
    std::vector<std::string> log;
    WidgetWindow window(path, WidgetFamily::small, [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(shows(window, LoadLevel::busy));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(test_ui::waitFor([&] { return window.view().model().placeholder; }, 30000));
    EXPECT_EQ(window.state().kind, WidgetFileState::Kind::old);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("is Tovik Welmo running?"), std::string::npos) << log[0];
}

TEST(WidgetWindow, TheViewChangesOnlyWhenWhatItShowsChanges) {
    test_ui::app();
    LoadWidgetView view(WidgetFamily::large);
    EXPECT_EQ(view.size(), QSize(332, 350));
    auto s = sample(LoadLevel::ok);
    EXPECT_TRUE(view.setSnapshot(s));
    EXPECT_FALSE(view.setSnapshot(s));
    // The swap size is not shown: a new one changes nothing on screen.
    s.swapBytes = 12345;
    EXPECT_FALSE(view.setSnapshot(s));
    s.cpu = 0.9;
    EXPECT_TRUE(view.setSnapshot(s));
    EXPECT_TRUE(view.setSnapshot(std::nullopt));
    view.setFamily(WidgetFamily::small);
    EXPECT_EQ(view.size(), QSize(138, 138));
    EXPECT_EQ(view.model().family, WidgetFamily::small);
}

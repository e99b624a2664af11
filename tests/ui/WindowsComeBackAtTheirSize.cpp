// Windows that show lists can be resized, and come back at the size they were closed at: the size
// is kept in the application's settings and given back clamped to the screen.

#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWindow.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/fan/FakeScheduler.hpp"
#include "tests/ui/QtApp.hpp"

#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <deque>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// The application's settings as the windows' sizes use them, for one test.
struct KeptSizes {
    // The store precedes settings, which take it at construction.
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    // While this lives, windows keep their sizes in these settings; the destructor unregisters
    // them before the settings are destroyed.
    KeptSizes() { keepWindowSizesIn(&settings); }
    ~KeptSizes() { keepWindowSizesIn(nullptr); }
};

// Both the chosen sizes and the clamp expected for oversized stored values come from this area.
QRect available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Shown at its own size, made larger by the owner, closed.
void resizeAndClose(QWidget& window, QSize to) {
    // Events are processed after showing and after resizing, so the window has taken its new size
    // before it closes.
    window.show();
    QCoreApplication::processEvents();
    window.resize(to);
    QCoreApplication::processEvents();
    window.close();
}

bool resizable(const QWidget& window) {
    // A window whose minimum equals its maximum cannot be resized.
    return window.minimumSize() != window.maximumSize();
}

// 4294967936 is 2^32 + 640 and 18446744073709552256 is 2^64 + 640, so a parser that wraps would
// read 640.
TEST(KeptSize, AStoredSizeReadsOnlyAsTwoPositiveNumbers) {
    const struct {
        const char* text;
        std::optional<QSize> size;
    } cases[] = {
        {"640x480", QSize(640, 480)},
        {"1x1", QSize(1, 1)},
        {"", std::nullopt},
        {"640", std::nullopt},
        {"640x", std::nullopt},
        {"x480", std::nullopt},
        {"0x480", std::nullopt},
        {"-640x480", std::nullopt},
        {"640x480px", std::nullopt},
        {"640 x 480", std::nullopt},
        {"999999x480", std::nullopt},
        // Numbers past what a machine word holds must not wrap round into a usable size.
        {"4294967936x480", std::nullopt},
        {"640x4294967776", std::nullopt},
        {"18446744073709552256x480", std::nullopt},
        {"nanxnan", std::nullopt},
        {"+640x-0", std::nullopt},
    };
    for (const auto& c : cases) {
        // Quoted so that the empty case shows in a failure.
        EXPECT_EQ(readKeptSize(c.text), c.size) << "\"" << c.text << "\"";
    }
}

TEST(KeptSize, TheOpeningSizeIsTheKeptOneWithinTheScreenAndNeverBelowTheContent) {
    const QRect screen(0, 0, 1280, 800);
    const QSize natural(500, 400);
    const QSize minimum(450, 300);
    EXPECT_EQ(openingSize(std::nullopt, natural, minimum, screen), natural);
    EXPECT_EQ(openingSize(QSize(700, 600), natural, minimum, screen), QSize(700, 600));
    // Kept on a larger screen: clamped to this one, each side on its own.
    EXPECT_EQ(openingSize(QSize(3000, 600), natural, minimum, screen), QSize(1280, 600));
    // 3000x2000 on a 1280x800 screen clamps both sides, giving 1280x800.
    EXPECT_EQ(openingSize(QSize(3000, 2000), natural, minimum, screen), QSize(1280, 800));
    // Kept before a larger font made the content larger: the content wins.
    EXPECT_EQ(openingSize(QSize(300, 200), natural, minimum, screen), minimum);
}

TEST(KeptSize, AListWindowComesBackAtTheSizeItWasClosedAtAndAStoredOneLargerThanTheScreenIsClamped) {
    test_ui::app();
    KeptSizes kept;
    auto listWindow = [] {
        auto window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        column->addWidget(new QListWidget);
        return window;
    };
    // Half the area plus odd offsets, so the size differs from the one the window opens at, as the
    // next check confirms.
    const QSize chosen(available().width() / 2 + 37, available().height() / 2 + 23);
    {
        auto window = listWindow();
        rememberSize(window.get(), "list");
        EXPECT_NE(window->size(), chosen);
        resizeAndClose(*window, chosen);
    }
    // Stored as width, "x", height: for a chosen size of 720x412 the text is "720x412".
    EXPECT_EQ(kept.settings.text(keptSizeKey("list")),
              std::to_string(chosen.width()) + "x" + std::to_string(chosen.height()));
    {
        auto window = listWindow();
        rememberSize(window.get(), "list");
        EXPECT_EQ(window->size(), chosen);
    }
    // A stored 90000x90000 comes back as the whole available area.
    kept.settings.setText(keptSizeKey("list"), "90000x90000");
    auto window = listWindow();
    rememberSize(window.get(), "list");
    EXPECT_EQ(window->size(), available().size());
}

// Services that never run background work and report no failures, so the window opens with nothing
// to do.
UninstallServices stillUninstall() {
    UninstallServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.background = [](std::function<void()>) {};
    s.loadFailures = [] { return std::vector<Uninstall::Failure>{}; };
    s.saveFailures = [](const std::vector<Uninstall::Failure>&) {};
    s.retryable = [](const Uninstall::Failure&) { return true; };
    return s;
}

// Null when no top-level widget carries that object name.
QWidget* topLevel(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name)) {
            return w;
        }
    }
    return nullptr;
}

TEST(KeptSize, TheUninstallWindowCanBeResizedAndComesBackAtItsSize) {
    test_ui::app();
    KeptSizes kept;
    InlineExecutor queue;
    // Smaller than the available area by odd amounts, so no clamp applies and it differs from the
    // opening size.
    const QSize chosen(available().width() - 41, available().height() - 29);
    {
        UninstallWindow uninstall(stillUninstall(), kept.settings, queue);
        uninstall.show(std::nullopt, std::nullopt, false);
        QWidget* window = topLevel("uninstallWindow");
        ASSERT_TRUE(window);
        EXPECT_TRUE(resizable(*window));
        const QSize least = window->minimumSize();
        // The minimum must lie below the chosen size, or the resize could not reach it.
        EXPECT_TRUE(least.width() < chosen.width() && least.height() < chosen.height());
        resizeAndClose(*window, chosen);
    }
    UninstallWindow again(stillUninstall(), kept.settings, queue);
    again.show(std::nullopt, std::nullopt, false);
    QWidget* window = topLevel("uninstallWindow");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), chosen);
    window->close();
}

// The same steps run for the cleanup window, then for the disk usage window.
TEST(KeptSize, TheCleanupAndDiskUsageWindowsCanBeResizedAndComeBackAtTheirSize) {
    test_ui::app();
    KeptSizes kept;
    const QSize chosen(available().width() - 53, available().height() - 31);
    auto cleanupServices = [] {
        CleanupServices s;
        s.now = [] { return welmo::Clock::now(); };
        s.background = [](std::function<void()>) {};
        return s;
    };
    auto diskServices = [] {
        DiskUsageServices s;
        s.now = [] { return welmo::Clock::now(); };
        // A home that does not exist and no volumes leave the disk usage window with nothing to
        // scan.
        s.home = [] { return std::string("/nonexistent-home"); };
        s.volumes = [] { return std::vector<DiskUsage::Volume>{}; };
        s.background = [](std::function<void()>) {};
        return s;
    };
    for (bool disk : {false, true}) {
        SCOPED_TRACE(disk ? "disk usage" : "cleanup");
        QSize least;
        {
            // The scheduler and windows live only in this block, so the second pair starts from
            // the stored size alone.
            testing_fan::FakeScheduler queue;
            auto windows = std::make_shared<MaintenanceWindowsView>(queue, cleanupServices(), diskServices(),
                                                                    [](const std::optional<std::string>&) {});
            disk ? windows->openDiskUsage() : windows->openCleanup();
            QWidget* window = disk ? windows->diskFrame() : windows->cleanupFrame();
            ASSERT_TRUE(window);
            EXPECT_TRUE(resizable(*window));
            least = window->minimumSize();
            resizeAndClose(*window, chosen);
        }
        testing_fan::FakeScheduler queue;
        auto windows = std::make_shared<MaintenanceWindowsView>(queue, cleanupServices(), diskServices(),
                                                                [](const std::optional<std::string>&) {});
        disk ? windows->openDiskUsage() : windows->openCleanup();
        QWidget* window = disk ? windows->diskFrame() : windows->cleanupFrame();
        ASSERT_TRUE(window);
        // The size returned is the chosen one, raised to the window's minimum on any side where
        // the minimum is larger.
        EXPECT_EQ(window->size(), chosen.expandedTo(least));
        window->close();
    }
}

} // namespace

/*
 * Tests the menu panel's view over a monitor core: which sections show with and without a
 * snapshot, which new samples change widgets in place and which rebuild the panel, the error rows,
 * the pager, the style picker, the log page, the AI section, the ignored-quit banner and where the
 * panel is placed. The Panel rig feeds the monitor from inert services whose sample returns
 * whatever `next` points at. A test edits `*next`, then calls previewSample and refresh to push
 * that sample through the view. Actions answers with fields a test sets and counts the owner's
 * clicks, so both the panel's input and its effects can be checked.
 */
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/common/ScopedQtLook.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tests/ui/QtApp.hpp"

#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace welmo;
using platform::fake::MemoryUserDefaults;

namespace {

// The baseline sample: a busy level, 2 heavy jobs and 6 build threads, health 84 with one issue;
// the load page test checks these same figures in its texts.
WelmoSnapshot machine() {
    WelmoSnapshot s;
    s.metrics = test_snapshots::quietMachine();
    s.assessment.level = LoadLevel::busy;
    s.assessment.recommendedParallelJobs = 2;
    s.assessment.recommendedBuildThreads = 6;
    s.health = Health{84, {{5, "Swap in use", "Используется своп"}}};
    return s;
}

// Answers with what a test sets and counts the owner's clicks.
struct Actions final : PanelActions {
    // Left empty, the view has no AI section to show.
    std::optional<IntegrationStatus> status;
    // Left empty, there is no banner; both banner answers reset it, so the next build drops the
    // banner.
    std::optional<MonitorCore::IgnoredQuit> quit;
    // A login item whose entry cannot be written, as the owner's panels say it.
    bool loginItemFails = false;
    // Cleared on every call, so a success removes the row and a second failure replaces the text
    // instead of adding a second one.
    std::optional<std::string> loginProblem;
    int kept = 0;
    int forced = 0;
    int refreshed = 0;
    std::optional<IntegrationStatus> integration() const override { return status; }
    // Only records a problem; the checkbox state the panel then shows comes from the panel's own
    // handling of this answer.
    void setLoginItem(bool enabled) override {
        loginProblem.reset();
        if (loginItemFails) {
            loginProblem = enabled
                               ? "Запуск при входе не включён: не удалось записать /a/tovik-welmo.desktop"
                               : "Запуск при входе не выключен: не удалось удалить /a/tovik-welmo.desktop";
        }
    }
    std::optional<std::string> loginItemProblem() const override { return loginProblem; }
    // Counted so a test can tell that showing the view, not building it, asks for a refresh.
    void refreshIntegration() override { ++refreshed; }
    std::optional<MonitorCore::IgnoredQuit> ignoredQuit() const override { return quit; }
    void keepIgnored() override {
        ++kept;
        quit.reset();
    }
    void forceQuitIgnored() override {
        ++forced;
        quit.reset();
    }
};

struct Panel {
    // With `sampled`, the preview monitor already holds a snapshot when the view is built; without
    // it, the monitor is built directly and never sampled, so the view has no snapshot.
    explicit Panel(std::vector<WelmoStore::Action> log = {}, bool sampled = true) {
        test_ui::app();
        auto services = MonitorServices::inert();
        next = std::make_shared<WelmoSnapshot>(machine());
        // The lambda holds its own copy of the shared pointer, so each edit a test makes through
        // `next` shows up in the following sample.
        services.sample = [next = next] { return *next; };
        services.sleep = [](double) {};
        // Reads the member at call time, so a test can set problems after construction and only
        // needs a refresh.
        services.settingsProblems = [this] { return settingsProblems; };
        // The store hands the newest first.
        std::reverse(log.begin(), log.end());
        // Returns the first min(limit, size) of the reversed log: with 13 entries P0..P12 and a
        // limit of 12, that is P12 down to P1, and P0 is dropped.
        services.readActions = [log](size_t limit) {
            return std::vector<WelmoStore::Action>(log.begin(),
                                                   log.begin() + std::ptrdiff_t(std::min(limit, log.size())));
        };
        if (sampled) {
            monitor = MonitorCore::preview(std::move(services));
        } else {
            // The directly built monitor runs on the rig's inline queue and gets no background
            // executor.
            monitor = std::make_unique<MonitorCore>(std::move(services), queue, nullptr);
        }
        view = std::make_unique<MenuView>(*monitor, settings, actions);
        // Lays the view out once, so width checks hold without showing it.
        view->adjustSize();
    }
    // First descendant of that type and object name, or null when the panel does not hold it.
    template <class T> T* find(const char* name) const { return view->findChild<T*>(name); }
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (auto* label : view->findChildren<QLabel*>()) {
            // Visibility is judged relative to the view, so this works while the view itself is
            // hidden.
            if (label->isVisibleTo(view.get())) {
                out.push_back(label->text());
            }
        }
        return out;
    }
    bool shows(const QString& text) const {
        auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // What the monitor's next sample is.
    std::shared_ptr<WelmoSnapshot> next;
    // Returned by the services' settingsProblems hook; the view reads it on each refresh.
    std::vector<std::string> settingsProblems;
    MemoryUserDefaults store;
    Settings settings{store};
    Actions actions;
    InlineExecutor queue;
    // Members are destroyed in reverse order: the view goes before the monitor it reads, and the
    // monitor before the queue, actions and settings it was given.
    std::unique_ptr<MonitorCore> monitor;
    std::unique_ptr<MenuView> view;
};

} // namespace

TEST(MenuPanel, WithoutASnapshotShowsOnlyProgressAndFooter) {
    Panel p({}, false);
    EXPECT_TRUE(p.find<QWidget>("progress"));
    EXPECT_FALSE(p.find<QWidget>("pager"));
    EXPECT_FALSE(p.find<QWidget>("header"));
    EXPECT_FALSE(p.find<QWidget>("aiSection"));
    EXPECT_TRUE(p.find<QWidget>("footer"));
    EXPECT_EQ(p.view->width(), MenuView::kWidth);
}

TEST(MenuPanel, OpensOnTheLoadPageWithHeaderAndPager) {
    Panel p;
    EXPECT_EQ(p.view->width(), MenuView::kWidth);
    EXPECT_FALSE(p.find<QWidget>("progress"));
    ASSERT_TRUE(p.find<QWidget>("pager"));
    EXPECT_TRUE(p.find<QWidget>("stylePicker"));
    EXPECT_TRUE(p.find<QWidget>("diskMeter"));
    EXPECT_TRUE(p.shows("Нагрузка"));
    EXPECT_TRUE(p.shows("Компьютер занят"));
    // Each figure is bound to its dash, so that it never wraps onto a line of its own.
    ASSERT_TRUE(p.find<QLabel>("capacity"));
    const QString capacity = p.find<QLabel>("capacity")->text();
    // The figures must be joined to the dash by no-break spaces; an ordinary space on either side
    // would let a line break there.
    EXPECT_FALSE(capacity.contains(QStringLiteral(" \u2014")) ||
                 capacity.contains(QStringLiteral("\u2014 ")));
    // No-break spaces (U+00A0) are turned into ordinary ones only to compare against a plain
    // string.
    EXPECT_EQ(QString(capacity).replace(QChar(0xa0), ' '),
              "AI может параллельно: тяжёлых задач — 2, потоков сборки — 6");
    EXPECT_TRUE(p.shows("Здоровье 84"));
    EXPECT_EQ(p.actions.refreshed, 0);
    p.view->show();
    // The integration refresh comes with the first show, not with building the view.
    EXPECT_EQ(p.actions.refreshed, 1);
}

TEST(MenuPanel, NewSamplesChangeTheValuesInPlace) {
    Panel p;
    // The first extra sample adds a second volume and one program, so the shape is set before
    // `built` is recorded.
    p.next->metrics.volumes.push_back(
        {"/mnt/data", "Data", 100 * test_snapshots::GiB, 60 * test_snapshots::GiB});
    p.next->apps = {{"Mail", "/usr/lib/mail", std::nullopt, 40, 1, 12, 1 << 30, ProcessCategory::userApp}};
    p.monitor->previewSample(1);
    p.view->refresh();
    const int built = p.view->builds();
    auto* level = p.find<QLabel>("levelTitle");
    ASSERT_TRUE(level);

    // Every figure changes, the shape stays: nothing is built anew, the same widgets show the new values.
    p.next->assessment.level = LoadLevel::overloaded;
    p.next->assessment.recommendedParallelJobs = 0;
    p.next->metrics.cpu.usage = 0.87;
    p.next->metrics.memory.usedBytes = 15 * test_snapshots::GiB;
    p.next->metrics.volumes[0].freeBytes = 20 * test_snapshots::GiB;
    // volumes[1] is the volume added above; volumes[0] comes from the quiet machine.
    p.next->metrics.volumes[1].freeBytes = 5 * test_snapshots::GiB;
    p.next->health = Health{41, {}};
    p.next->apps[0].cpuPercent = 77;
    p.monitor->previewSample(1);
    p.view->refresh();
    EXPECT_EQ(p.view->builds(), built);
    EXPECT_EQ(p.find<QLabel>("levelTitle"), level);
    EXPECT_EQ(level->text(), "Компьютер перегружен");
    EXPECT_TRUE(p.shows("AI: новые тяжёлые задачи не запускать"));
    EXPECT_TRUE(p.shows("Здоровье 41"));
    // Health 41 with no issues still gets the calm tooltip: it follows the issue list, not the
    // score.
    EXPECT_EQ(p.find<QWidget>("healthBadge")->toolTip(), "Всё в порядке");
    EXPECT_TRUE(p.shows("87% · свободно 6,4 из 8 ядер"));
    EXPECT_TRUE(p.shows("15,0 ГБ из 16,0 ГБ · давление: норма"));
    EXPECT_TRUE(p.shows("свободно 20,0 ГБ из 500,0 ГБ"));
    EXPECT_TRUE(p.shows("свободно 5,0 ГБ из 100,0 ГБ"));
    EXPECT_TRUE(p.shows(QString::fromStdString(programFigures(p.next->apps[0]))));

    // A reason appears: its line shows in place. The last program goes: the shape changes and the
    // panel is built anew.
    p.next->assessment.reasonsRu = {"процессор занят"};
    p.monitor->previewSample(1);
    p.view->refresh();
    // A new reason line is filled into the same panel; only losing the last program changes the
    // shape and adds one build.
    EXPECT_EQ(p.view->builds(), built);
    ASSERT_TRUE(p.find<QLabel>("reasons"));
    EXPECT_EQ(p.find<QLabel>("reasons")->text(), "процессор занят");
    p.next->apps.clear();
    p.monitor->previewSample(1);
    p.view->refresh();
    EXPECT_EQ(p.view->builds(), built + 1);
    EXPECT_FALSE(p.find<QWidget>("heavyPrograms"));
}

TEST(MenuPanel, ThePagerStaysStillWhileTheReasonsRewrap) {
    Panel p;
    p.next->assessment.reasonsRu = {"процессор занят"};
    p.monitor->previewSample(1);
    p.view->refresh();
    p.view->show();
    // Activates the layout, lets queued events run, then activates again, so geometry changes
    // queued by the first pass are applied before positions are read.
    auto settle = [&] {
        p.view->layout()->activate();
        QCoreApplication::processEvents();
        p.view->layout()->activate();
    };
    settle();
    auto* pager = p.find<PagerView>("pager");
    ASSERT_TRUE(pager);
    // Recorded in view coordinates, so a moved window does not count as a moved button.
    const QPoint at = pager->nextButton()->mapTo(p.view.get(), QPoint(0, 0));
    const int built = p.view->builds();
    // Longer and shorter reasons, each taken in place: the step buttons do not move.
    for (const char* reason : {"процессор занят, память почти вся занята, своп растёт, диск почти полон",
                               "процессор занят", "память почти вся занята"}) {
        SCOPED_TRACE(reason);
        p.next->assessment.reasonsRu = {reason};
        p.monitor->previewSample(1);
        p.view->refresh();
        settle();
        // Asserted, not expected: after a rebuild the saved `pager` pointer could name a widget
        // that is gone.
        ASSERT_EQ(p.view->builds(), built);
        EXPECT_EQ(p.find<QLabel>("reasons")->text().toStdString(), reason);
        EXPECT_EQ(pager->nextButton()->mapTo(p.view.get(), QPoint(0, 0)), at);
    }
    p.view->hide();
}

TEST(MenuPanel, TheFooterMenuArrowStandsApartFromItsText) {
    Panel p;
    p.view->show();
    auto* button = p.find<QToolButton>("barMetricsButton");
    ASSERT_TRUE(button);
    QImage image = button->grab().toImage();
    const QColor ground = image.pixelColor(0, 0);
    // A column counts as inked when any of its pixels differs in lightness from the top-left
    // ground pixel by more than 60.
    std::vector<bool> inked(size_t(image.width()), false);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            inked[size_t(x)] =
                inked[size_t(x)] || std::abs(image.pixelColor(x, y).lightness() - ground.lightness()) > 60;
        }
    }
    // The arrow is the last run of inked columns; before it, the text's last letter.
    int x = image.width() - 1;
    // Walks from the right: past the blank margin, past the arrow's run, then counts the blank
    // gap. Blank columns 91–95, arrow 85–90 and blank 81–84 give a gap of 4 and stop at the text's
    // column 80.
    while (x >= 0 && !inked[size_t(x)]) {
        --x;
    }
    while (x >= 0 && inked[size_t(x)]) {
        --x;
    }
    int gap = 0;
    while (x >= 0 && !inked[size_t(x)]) {
        --x;
        ++gap;
    }
    ASSERT_GE(x, 0) << "no text before the arrow";
    EXPECT_GE(gap, 3) << "the arrow touches the text";
}

TEST(MenuPanel, AStatusFileThatCannotBeWrittenShowsAnErrorRow) {
    test_ui::app();
    // Shared, so the status writer and the test see the same value; resetting it makes the next
    // write succeed.
    auto problem =
        std::make_shared<std::optional<std::string>>("/data/TovikWelmo/status.json: Read-only file system");
    auto services = MonitorServices::inert();
    services.sample = [] { return machine(); };
    services.writeStatus = [problem](const WelmoSnapshot&) { return *problem; };
    InlineExecutor main;
    // Inline executors on both sides make monitor.sample() finish, status write included, before
    // refresh runs.
    MonitorCore monitor(std::move(services), main, std::make_unique<InlineExecutor>());
    MemoryUserDefaults store;
    Settings settings(store);
    Actions actions;
    MenuView view(monitor, settings, actions);
    monitor.sample();
    view.refresh();
    auto* row = view.findChild<QLabel*>("storeProblem");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(),
              "Не удаётся записать файл состояния: /data/TovikWelmo/status.json: Read-only file system");
    problem->reset();
    monitor.sample();
    view.refresh();
    EXPECT_FALSE(view.findChild<QLabel*>("storeProblem"));
}

TEST(MenuPanel, SettingsThatAreNotKeptShowAnErrorRowEach) {
    Panel p;
    EXPECT_FALSE(p.find<QLabel>("settingsProblem"));
    // The first problem is phrased by settingsProblemText from its kind and path, the second is
    // passed as plain text; each row adds the "Настройки: " prefix.
    p.settingsProblems = {settingsProblemText({platform::SettingsProblem::Kind::unwritable,
                                               "/x/TovikWelmo.conf", "", "in English"}),
                          "файл /s/config.json не читается; используются встроенные списки"};
    p.view->refresh();
    auto rows = p.view->findChildren<QLabel*>("settingsProblem");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->text().toStdString(),
              "Настройки: изменения не сохраняются: нет права записи в /x/TovikWelmo.conf");
    EXPECT_EQ(rows[1]->text().toStdString(),
              "Настройки: файл /s/config.json не читается; используются встроенные списки");
    // Mended, the rows go.
    p.settingsProblems.clear();
    p.view->refresh();
    EXPECT_FALSE(p.find<QLabel>("settingsProblem"));
}

TEST(MenuPanel, ALoginItemThatCannotBeSetIsSaidOnceOnTheScreen) {
    Panel p;
    p.actions.loginItemFails = true;
    // Looked up again each time, since a click may rebuild the panel and replace the checkbox.
    auto atLogin = [&] {
        for (auto* box : p.view->findChildren<QCheckBox*>()) {
            if (box->text() == "Запускать при входе") {
                return box;
            }
        }
        return static_cast<QCheckBox*>(nullptr);
    };
    ASSERT_TRUE(atLogin());
    EXPECT_FALSE(p.find<QLabel>("loginItemProblem"));
    atLogin()->click();
    auto rows = p.view->findChildren<QLabel*>("loginItemProblem");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->text().toStdString(),
              "Запуск при входе не включён: не удалось записать /a/tovik-welmo.desktop");
    // The box shows what holds, and a second try says it again in the one row.
    EXPECT_FALSE(atLogin()->isChecked());
    atLogin()->click();
    EXPECT_EQ(p.view->findChildren<QLabel*>("loginItemProblem").size(), 1);
    // Mended, the row goes.
    p.actions.loginItemFails = false;
    atLogin()->click();
    EXPECT_FALSE(p.find<QLabel>("loginItemProblem"));
}

TEST(MenuPanel, PagerStepsAndWrapsThroughTheSetting) {
    Panel p;
    // The panel's widgets carry no meta-objects of their own: found by name, then cast.
    auto* pager = dynamic_cast<PagerView*>(p.find<QWidget>("pager"));
    ASSERT_TRUE(pager);
    EXPECT_EQ(pager->previousButton()->shortcut(), QKeySequence(Qt::Key_Left));
    EXPECT_EQ(pager->nextButton()->shortcut(), QKeySequence(Qt::Key_Right));
    // Going back from the load page wraps round to the log page.
    pager->previousButton()->click();
    EXPECT_EQ(p.settings.menuPage(), MenuPage::log);
    EXPECT_TRUE(p.shows("Журнал"));
    EXPECT_TRUE(p.shows("Пока ничего не происходило"));
    // Fetched again, as turning the page may rebuild the panel.
    pager = dynamic_cast<PagerView*>(p.find<QWidget>("pager"));
    pager->nextButton()->click();
    EXPECT_EQ(p.settings.menuPage(), MenuPage::load);
    auto* dots = dynamic_cast<PageDots*>(p.find<QWidget>("pageDots"));
    ASSERT_TRUE(dots);
    auto colors = dots->colors();
    Theme theme = Theme::of(p.view->palette());
    // Exactly one dot is in the accent colour, and it is the first one, for the load page.
    EXPECT_EQ(std::count(colors.begin(), colors.end(), theme.color(Tint::accent)), 1);
    EXPECT_EQ(colors[0], theme.color(Tint::accent));
}

TEST(MenuPanel, TheChosenStyleStandsOutInBothAppearances) {
    // The application palette is saved first, so each pass starts from it rather than from the
    // previous pass's colours.
    const QPalette before = test_ui::app().palette();
    test_common::ScopedQtLook look;
    for (bool dark : {false, true}) {
        QPalette palette = before;
        palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(236, 236, 236));
        palette.setColor(QPalette::Button, dark ? QColor(60, 60, 60) : QColor(236, 236, 236));
        QApplication::setPalette(palette);
        Panel p;
        auto segments = p.find<QWidget>("stylePicker")->findChildren<QPushButton*>();
        ASSERT_EQ(segments.size(), 3);
        const QColor chosen = segments[0]->palette().color(QPalette::Button);
        ASSERT_TRUE(segments[0]->isChecked());
        for (int i : {1, 2}) {
            // The checked look of the style alone differs too little on a dark panel.
            const int apart =
                std::abs(chosen.lightness() - segments[i]->palette().color(QPalette::Button).lightness());
            // On the light panel the segments share one button colour; on the dark one the chosen
            // segment must differ in lightness by at least 20.
            EXPECT_TRUE(dark ? apart >= 20 : apart == 0) << (dark ? "dark" : "light") << " segment " << i;
        }
    }
}

TEST(MenuPanel, DialsStyleHasTheDiskLinksButNoDiskMeter) {
    Panel p;
    // Changing the setting alone changes the sections, with no refresh or rebuild called.
    p.settings.setText("meterStyle", "dials");
    EXPECT_TRUE(p.find<QWidget>("diskLinks"));
    EXPECT_FALSE(p.find<QWidget>("diskMeter"));
    p.settings.setText("meterStyle", "charts");
    EXPECT_TRUE(p.find<QWidget>("diskMeter"));
}

TEST(MenuPanel, LogPageShowsTheNewestTwelve) {
    std::vector<WelmoStore::Action> log;
    // Thirteen entries, one more than the page holds, so the oldest (P0) must drop out.
    for (int i = 0; i < 13; ++i) {
        log.push_back({Clock::now(), "owner", "declined", i, "P" + std::to_string(i), ""});
    }
    Panel p(log);
    // Page 3 is the log page.
    p.settings.setInteger("menuPage", 3);
    auto lines = p.view->findChildren<QLabel*>("logLine");
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines.front()->text().endsWith("Оставлено: P1"));
    EXPECT_TRUE(lines.back()->text().endsWith("Оставлено: P12"));
}

TEST(MenuPanel, ConnectionSectionOnlyWithAStatus) {
    Panel p;
    EXPECT_FALSE(p.find<QWidget>("aiSection"));
    // Even an empty status makes the section appear.
    p.actions.status = IntegrationStatus{};
    p.view->rebuild();
    ASSERT_TRUE(p.find<QWidget>("aiSection"));
    EXPECT_TRUE(p.shows("Claude не найден. Другие AI: команда tovwelmo mcp"));
    // The inert services put no companion tool in the bundle: no button.
    EXPECT_FALSE(p.find<QPushButton>("connectButton"));
}

TEST(MenuPanel, IgnoredQuitBannerKeepsOrForces) {
    Panel p;
    EXPECT_FALSE(p.find<QWidget>("ignoredQuitBanner"));
    p.actions.quit =
        MonitorCore::IgnoredQuit{"Preview", "/Applications/Preview.app", std::nullopt, 42, "menu"};
    p.view->rebuild();
    ASSERT_TRUE(p.find<QWidget>("ignoredQuitBanner"));
    EXPECT_TRUE(p.shows("Preview не закрылась"));
    QPushButton* keep = nullptr;
    for (auto* b : p.find<QWidget>("ignoredQuitBanner")->findChildren<QPushButton*>()) {
        if (b->text() == "Оставить") {
            keep = b;
        }
    }
    ASSERT_TRUE(keep);
    p.view->show();
    for (auto* b : p.find<QWidget>("ignoredQuitBanner")->findChildren<QPushButton*>()) {
        // Room on both sides of the text, whatever the style draws around it.
        EXPECT_GE(b->width() - b->fontMetrics().horizontalAdvance(b->text()), 16) << b->text().toStdString();
    }
    keep->click();
    EXPECT_EQ(p.actions.kept, 1);
    EXPECT_EQ(p.actions.forced, 0);
    EXPECT_FALSE(p.find<QWidget>("ignoredQuitBanner"));
}

TEST(MenuPanelPlace, TrayItemThenCursorThenTopRight) {
    QRect screen(0, 0, 1000, 800);
    QSize panel(360, 500);
    // A tray item takes precedence over the cursor. With the item at x 900 the panel's left edge
    // is held at 1000 − 360 = 640, and it sits just under the 24-point item at the top.
    EXPECT_EQ(panelPosition(QRect(900, 0, 24, 24), QPoint(5, 5), screen, panel), QPoint(640, 24));
    // An item at the bottom puts the panel above it: 776 − 500 = 276.
    EXPECT_EQ(panelPosition(QRect(100, 776, 24, 24), std::nullopt, screen, panel), QPoint(100, 276));
    EXPECT_EQ(panelPosition(std::nullopt, QPoint(50, 60), screen, panel), QPoint(50, 60));
    // A click near the bottom: the panel rises from the cursor.
    EXPECT_EQ(panelPosition(std::nullopt, QPoint(900, 790), screen, panel), QPoint(640, 290));
    // With neither item nor cursor: 1000 − 360 − 16 = 624 from the left, 12 from the top.
    EXPECT_EQ(panelPosition(std::nullopt, std::nullopt, screen, panel), QPoint(624, 12));
}

TEST(MenuPanelPlace, APanelThatGrowsKeepsItsEdgeAtTheTrayAndStaysOnScreen) {
    Panel p;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Tray {
        const char* edge;
        QRect item;
    };
    // The bottom item's 24 rows end exactly on the screen's last available row.
    const Tray trays[] = {{"bottom", QRect(screen.right() - 30, screen.bottom() - 23, 24, 24)},
                          {"top", QRect(screen.right() - 30, screen.top(), 24, 24)}};
    for (const auto& tray : trays) {
        // Cleared so each panel first opens without the section and banner, which then make it
        // grow.
        p.actions.status.reset();
        p.actions.quit.reset();
        MenuPanel panel(*p.monitor, p.settings, p.actions, true);
        panel.showAt(tray.item);
        ASSERT_TRUE(test_ui::waitFor([&] { return panel.isVisible(); }));
        const int before = panel.height();
        // The AI section's status and a banner arrive after the panel is on screen.
        p.actions.status = IntegrationStatus{};
        p.actions.quit = MonitorCore::IgnoredQuit{"Preview", "/usr/bin/preview", std::nullopt, 42, "menu"};
        panel.view().refresh();
        ASSERT_TRUE(test_ui::waitFor([&] { return panel.height() > before; })) << tray.edge;
        QRect placed = panel.geometry();
        EXPECT_TRUE(screen.contains(placed)) << tray.edge << " tray: the panel leaves the screen";
        if (std::string(tray.edge) == "bottom") {
            // The panel's bottom row stays just above the item even after it grows.
            EXPECT_EQ(placed.bottom(), tray.item.top() - 1) << "the edge over the tray moved";
        } else {
            EXPECT_EQ(placed.top(), tray.item.bottom() + 1) << "the edge under the tray moved";
        }
        panel.hide();
    }
}

TEST(MenuPanelPlace, PopupWithATrayWindowWithout) {
    Panel p;
    MenuPanel popup(*p.monitor, p.settings, p.actions, true);
    MenuPanel window(*p.monitor, p.settings, p.actions, false);
    // Only a panel opened from a tray is a popup; otherwise it is an ordinary window.
    EXPECT_EQ(popup.windowType(), Qt::Popup);
    EXPECT_EQ(window.windowType(), Qt::Window);
    window.showAt(std::nullopt);
    EXPECT_EQ(window.view().width(), MenuView::kWidth);
    window.hide();
}

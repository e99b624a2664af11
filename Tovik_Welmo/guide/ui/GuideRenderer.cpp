/*
 * Draws the guide's pictures of the application's own views off screen and writes each one as a
 * PNG into a folder that already exists. runGuideRenderer prepares the process and hands over to
 * renderGuidePictures, which sets the palette and has one Run object walk through every picture in
 * a fixed order. Run builds the monitor, self-updater and panel actions from GuideRendererParts,
 * then makes each view and passes it to capturePicture. capturePicture hosts the view, lets it
 * settle, grabs it and writes it. Settings the run changes are kept first and written back
 * afterwards. RenderDeadline ends the process if the whole run takes too long.
 */
#include "Tovik_Welmo/guide/ui/GuideRenderer.hpp"

#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/guide/model/GuidePictures.hpp"
#include "Tovik_Welmo/maintenance/model/CleanupModel.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageModel.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "Tovik_Welmo/maintenance/ui/CleanupView.hpp"
#include "Tovik_Welmo/maintenance/ui/DiskUsageView.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesView.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/panel/ui/SystemPage.hpp"
#include "Tovik_Welmo/requests/ui/LowDiskView.hpp"
#include "Tovik_Welmo/requests/ui/SuggestionView.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "Tovik_Welmo/tray/model/BarMetric.hpp"
#include "Tovik_Welmo/tray/ui/BarImage.hpp"
#include "Tovik_Welmo/widget/ui/WidgetView.hpp"
#include "core/common/Date.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/SampleDiskReport.hpp"
#include "core/store/WelmoStore.hpp"
#include "core/store/WidgetSnapshot.hpp"
#include "platform/Files.hpp"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace welmo {

namespace {

// Fixed width given to the system section in the fan pictures.
constexpr int kPanelWidth = 360;

// Runs a nested event loop until the single-shot timer quits it, so timers, layout and paint
// events are handled while the caller waits.
void runLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Builds the palette for dark or light from fixed colours, so the desktop theme never shows.
// AlternateBase is derived from the window colour: 15% lighter in dark, 5% darker in light.
QPalette palette(bool dark) {
    const QColor window = dark ? QColor(40, 40, 43) : QColor(236, 236, 236);
    const QColor base = dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
    const QColor text = dark ? QColor(245, 245, 245) : QColor(20, 20, 20);
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Button}) {
        p.setColor(role, window);
    }
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? window.lighter(115) : window.darker(105));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, text);
    }
    p.setColor(QPalette::Highlight, QColor(42, 110, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(128, 128, 128));
    p.setColor(QPalette::Link, dark ? QColor(110, 170, 255) : QColor(20, 90, 200));
    // Done after the other text colours: the two-argument setColor sets every colour group, so
    // running this first would let those calls overwrite the grey disabled text.
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    }
    return p;
}

// A stored value kept before the run changes it, or the fact that none was stored.
struct Kept {
    // nullopt when the key was absent, so writing it back removes the key instead of storing an
    // empty value.
    std::optional<std::string> value;
};

Kept keep(const platform::UserDefaults& defaults, const char* key) {
    return {defaults.read(key)};
}

// Puts a setting back as it was kept. A key that was absent before the run is removed, so a value
// set during the run does not stay behind.
void writeBack(Settings& settings, const char* key, const Kept& kept) {
    if (kept.value) {
        settings.setText(key, *kept.value);
    } else {
        settings.remove(key);
    }
}

// A fixed image with padding: the menu-bar pictures.
QWidget* padded(const QImage& image, int horizontal, int vertical) {
    // The holder owns the layout and the label through Qt parenting; the caller takes the holder,
    // and capture hands it on to the frame that frees it.
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(horizontal, vertical, horizontal, vertical);
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(image));
    line->addWidget(label);
    return holder;
}

// The widget as its desktop window holds it: padding 16, a fixed frame, the window background, round
// corners.
class WidgetCard final : public QWidget {
  public:
    // The view is centred inside 16-point margins, and the card keeps the fixed size given for the
    // widget family.
    WidgetCard(QWidget* view, int width, int height) {
        setFixedSize(width, height);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(view, 0, Qt::AlignCenter);
    }

  protected:
    // Only the rounded path, radius 22, is filled with the Window colour; the corners outside it
    // are left to whatever lies beneath the card.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 22, 22);
        p.fillPath(path, palette().color(QPalette::Window));
    }
};

// What the menu panel asks of the application: the self-updater, for the update banner, and the AI
// connection's state.
class PictureActions final : public PanelActions {
  public:
    // The updater is not owned. In Run, actions_ is declared after updater_, so it is destroyed
    // first and never points to a freed updater.
    PictureActions(SelfUpdater* updater, std::optional<IntegrationStatus> integration)
        : updater_(updater), integration_(std::move(integration)) {}
    SelfUpdater* selfUpdater() const override { return updater_; }
    std::optional<IntegrationStatus> integration() const override { return integration_; }

  private:
    SelfUpdater* updater_;
    std::optional<IntegrationStatus> integration_;
};

// Services of models that are filled by hand: nothing reaches the machine or the store.
CleanupServices stillCleanup() {
    // Background work is dropped and a run gives an empty result, so a preset model can be drawn
    // without starting any cleanup.
    CleanupServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.background = [](std::function<void()>) {};
    s.run = [](const std::vector<std::string>&, const std::string&) { return Cleanup::Result{}; };
    return s;
}

// The home path is captured by value. No failures are ever loaded, saved failures are discarded,
// and retryability is left to the failure itself.
UninstallServices stillUninstall(const std::string& home) {
    UninstallServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.background = [](std::function<void()>) {};
    s.home = [home] { return home; };
    s.loadFailures = [] { return std::vector<Uninstall::Failure>{}; };
    s.saveFailures = [](const std::vector<Uninstall::Failure>&) {};
    s.retryable = [](const Uninstall::Failure& f) { return f.isRetryable(); };
    return s;
}

// One rendering pass. Its settings, scheduler, monitor and updater are shared by every picture,
// and unwritten_ collects the names of pictures that failed.
class Run {
  public:
    // Members are initialised in declaration order: defaults_ is built from the owner's settings,
    // which must not be null, and then settings_ over it. mainQueue_ needs the QApplication to
    // exist already.
    Run(const std::string& folder, GuideRendererParts& parts)
        : folder_(folder), parts_(parts), defaults_(*parts.owner), settings_(defaults_), mainQueue_(qApp) {}

    void all() {
        // 1. The monitor samples this machine once (after a priming sample) before it returns.
        monitor_ = parts_.monitor(mainQueue_);
        updater_ = std::make_unique<SelfUpdater>(parts_.selfUpdater(), settings_, mainQueue_);
        actions_ = std::make_unique<PictureActions>(updater_.get(), parts_.integration);
        // Kept before the menu pictures overwrite the page and meter style.
        const Kept menuPage = keep(defaults_, SettingsKeys::menuPage);
        const Kept meterStyle = keep(defaults_, SettingsKeys::meterStyle);

        // 2. The panel's pages and the dials.
        const struct {
            const char* file;
            int page;
            const char* style;
        } menus[] = {{"menu.png", 0, "bars"},
                     {"menu-system.png", 1, "bars"},
                     {"menu-apps.png", 2, "bars"},
                     {"menu-log.png", 3, "bars"},
                     {"menu-dials.png", 0, "dials"}};
        // Each entry sets the page index and meter style, then captures the menu. The dials
        // picture reuses page 0 with a different style.
        for (const auto& m : menus) {
            menuPicture(m.file, m.page, m.style);
        }
        // 3. The charts after some history.
        monitor_->previewSample(parts_.chartSamples);
        menuPicture("menu-charts.png", 0, "charts");

        // 4–6. The menu bar.
        const Kept barMetrics = keep(defaults_, SettingsKeys::barMetrics);
        // Joins the raw value of every bar metric with commas and no spaces, so three metrics a, b
        // and c give "a,b,c".
        std::string every;
        for (BarMetric metric : kAllBarMetrics) {
            every += (every.empty() ? "" : ",") + std::string(rawValue(metric));
        }
        settings_.setText(SettingsKeys::barMetrics, every);
        // The menu-bar label with every metric, scaled to the screen's pixel ratio and padded 8 by
        // 3 like the other bar pictures.
        capture(padded(renderLabel(statusLabel(snapshot(), monitor_->traffic(), settings_.barMetrics(),
                                               settings_.barLayout(), settings_.barNetworkStyle()),
                                   scale(), barForeground(qApp->palette())),
                       8, 3),
                "menubar.png");
        // Without a snapshot the traffic and separate pictures are skipped, and they are not
        // counted as unwritten.
        if (const WelmoSnapshot* s = snapshot()) {
            trafficPicture(*s, false, "menubar-traffic-numbers.png");
            trafficPicture(*s, true, "menubar-traffic-bars.png");
            separatePicture(*s);
        }
        // 7. The owner's values again.
        writeBack(settings_, SettingsKeys::barMetrics, barMetrics);
        writeBack(settings_, SettingsKeys::menuPage, menuPage);
        writeBack(settings_, SettingsKeys::meterStyle, meterStyle);

        // 8. An AI tool's quit suggestion.
        monitor_->previewSuggestion();
        capture(new SuggestionView(*monitor_, {}), "panel.png");

        // 9. The maintenance windows.
        cleanupPictures();
        uninstallPictures();
        updatesPicture();

        // 10. The panel offering an update of the application.
        updater_->setAvailable(GuidePictures::demoRelease());
        menuPicture("menu-update.png", 0, "bars");
        writeBack(settings_, SettingsKeys::menuPage, menuPage);
        writeBack(settings_, SettingsKeys::meterStyle, meterStyle);

        // 11–13. The widget, the disk pictures, the fans.
        if (const WelmoSnapshot* s = snapshot()) {
            widgetPictures(*s);
        }
        diskPictures();
        // The fan pictures copy s.sensors, so they are drawn only when the snapshot has sensors.
        if (const WelmoSnapshot* s = snapshot(); s && s->sensors) {
            fanPictures(*s);
        }
    }

  private:
    // Null when the monitor has no snapshot yet, which lets callers test it inside an if.
    const WelmoSnapshot* snapshot() const { return monitor_->snapshot() ? &*monitor_->snapshot() : nullptr; }

    // The device pixel ratio is passed to the bar renderers so their images match the screen's
    // density.
    qreal scale() const { return qApp->devicePixelRatio(); }

    // A failure only records the file name; the run goes on with the next picture.
    void capture(QWidget* view, const std::string& file) {
        if (!capturePicture(view, file, folder_, parts_.settleMilliseconds, parts_.seen)) {
            unwritten_.push_back(file);
        }
    }

    // The page and style are written into settings_ before the view is made from them.
    void menuPicture(const char* file, int page, const char* style) {
        settings_.setInteger(SettingsKeys::menuPage, page);
        settings_.setText(SettingsKeys::meterStyle, style);
        capture(new MenuView(*monitor_, settings_, *actions_), file);
    }

    // Only CPU and network appear. Network becomes a traffic part when sensors exist, with bars or
    // numbers as the caller chooses; any other metric appears only when valueText gives it a text.
    void trafficPicture(const WelmoSnapshot& s, bool bars, const char* file) {
        std::vector<BarPart> parts;
        for (BarMetric metric : {BarMetric::cpu, BarMetric::network}) {
            if (metric == BarMetric::network && s.sensors) {
                parts.push_back(TrafficPart{s.sensors->networkInBytesPerSec, s.sensors->networkOutBytesPerSec,
                                            monitor_->traffic().samples, bars});
            } else if (auto text = valueText(s, metric)) {
                parts.push_back(TextPart{symbolName(metric), *text});
            }
        }
        capture(
            padded(renderBarImage(s.assessment.level, parts, scale(), barForeground(qApp->palette())), 8, 3),
            file);
    }

    // A level gauge four points shorter than the bar, then each available metric drawn as its own
    // image with no level, spaced 14 apart. CPU is always labelled "cpu" rather than its symbol
    // name.
    void separatePicture(const WelmoSnapshot& s) {
        const QColor ink = barForeground(qApp->palette());
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 3, 8, 3);
        line->setSpacing(14);
        auto* gauge = new QLabel;
        gauge->setPixmap(
            symbolPixmap(levelGaugeSymbol(s.assessment.level), int(kBarHeight) - 4, ink, scale()));
        line->addWidget(gauge, 0, Qt::AlignVCenter);
        for (BarMetric metric : kAllBarMetrics) {
            std::optional<BarPart> part;
            if (metric == BarMetric::network && s.sensors) {
                part = TrafficPart{s.sensors->networkInBytesPerSec, s.sensors->networkOutBytesPerSec,
                                   monitor_->traffic().samples, true};
            } else if (auto text = valueText(s, metric)) {
                part = TextPart{
                    metric == BarMetric::cpu ? std::optional<std::string>("cpu") : symbolName(metric), *text};
            }
            if (!part) {
                continue;
            }
            auto* image = new QLabel;
            image->setPixmap(QPixmap::fromImage(renderBarImage(std::nullopt, {*part}, scale(), ink)));
            line->addWidget(image, 0, Qt::AlignVCenter);
        }
        capture(row, "menubar-separate.png");
    }

    // The same model is drawn twice: plain, then with an AI request that names the ids of the
    // recommended items.
    void cleanupPictures() {
        auto items = parts_.cleanupItems();
        CleanupModel model(stillCleanup(), mainQueue_);
        model.preset(items, std::nullopt);
        capture(new CleanupView(model, {}, {}), "cleanup.png");
        std::vector<std::string> recommended;
        for (const auto& item : items) {
            if (item.recommended) {
                recommended.push_back(item.id);
            }
        }
        auto request = CleanupSuggestion::make(GuidePictures::cleanupReason(),
                                               GuidePictures::requestedItems(recommended));
        model.preset(items, request);
        capture(new CleanupView(model, {}, {}), "cleanup-ai.png");
    }

    // When no installed app with leftovers can be chosen, no uninstall pictures are made and none
    // count as unwritten.
    void uninstallPictures() {
        auto apps = parts_.installedApps();
        auto choice = GuidePictures::chooseUninstall(
            apps, [&](const Uninstall::App& app) { return parts_.leftovers(app, apps); });
        if (!choice) {
            return;
        }
        UninstallModel model(stillUninstall(parts_.home), settings_, mainQueue_);
        auto picture = [&](const char* file) { capture(new UninstallView(model, {}, false), file); };
        model.preset(apps, choice->app, choice->leftovers, std::nullopt);
        picture("uninstall.png");
        model.preset(apps, choice->app, choice->leftovers,
                     UninstallSuggestion::make(GuidePictures::uninstallReason(), choice->app));
        picture("uninstall-ai.png");
        // The delete-now choice goes through the shared settings, so it is kept here and set back
        // after the last picture.
        const bool deleteNow = model.deleteNow();
        model.preset(apps, choice->app, choice->leftovers, std::nullopt);
        model.setDeleteNow(true);
        picture("uninstall-now.png");
        // The failure picture has no app chosen, only the preset failures and their message.
        model.preset(apps, std::nullopt, {}, std::nullopt);
        model.presetFailure(GuidePictures::demoFailures(parts_.home), GuidePictures::demoFailureMessage());
        picture("uninstall-failed.png");
        model.setDeleteNow(deleteNow);
    }

    // Starts the check and polls every 200 ms until it ends or updateWait seconds pass. The
    // default 300 gives a limit of 300000 ms, about 1500 polls at most.
    void updatesPicture() {
        UpdatesModel model(*updater_, parts_.updates(*updater_), mainQueue_);
        model.startCheck();
        QElapsedTimer waited;
        waited.start();
        while (model.checking() && waited.elapsed() < qint64(parts_.updateWait * 1000)) {
            runLoopFor(200);
        }
        // When no report arrived in time the view is drawn without one.
        if (model.report()) {
            model.setReport(GuidePictures::withoutOwnFailure(*model.report()));
        }
        capture(new UpdatesView(model, *updater_, {}), "updates.png");
    }

    // Each widget picture entry gives the family, the card size and the file name; every view
    // shows the same snapshot.
    void widgetPictures(const WelmoSnapshot& s) {
        const WidgetSnapshot widget = WidgetSnapshot::make(s);
        for (const auto& w : GuidePictures::widgetPictures()) {
            auto* view = new LoadWidgetView(w.family);
            view->setSnapshot(widget);
            capture(new WidgetCard(view, w.width, w.height), w.file);
        }
    }

    // One made-up report for the home folder feeds the advice tab, the folders tab opened at home,
    // and the low-disk request.
    void diskPictures() {
        const auto sample = DiskUsage::sampleReport(parts_.home, welmo::Clock::now());
        DiskUsageServices services;
        services.home = [home = parts_.home] { return home; };
        services.now = [] { return welmo::Clock::now(); };
        DiskUsageModel model(services, mainQueue_);
        model.preset(sample, {sample.volume}, DiskUsageModel::Tab::advice);
        capture(new DiskUsageView(model, {}), "disk-advice.png");
        model.preset(sample, {sample.volume}, DiskUsageModel::Tab::folders);
        model.setFolder(parts_.home);
        capture(new DiskUsageView(model, {}), "disk-folders.png");

        const LowDiskModel low = GuidePictures::demoLowDisk(sample, welmo::Clock::now());
        capture(new LowDiskView(low, {}, parts_.home), "lowdisk.png");
    }

    // A missing fan controller still gives pictures: the fan rows come from each entry's own fans.
    // The sensors are copied, so the monitor's snapshot stays unchanged.
    void fanPictures(const WelmoSnapshot& s) {
        FanController* fans = monitor_->fans();
        // Its callback does nothing, since nothing is expected to react to a still picture.
        SystemPageState state{[] {}};
        for (const auto& picture : GuidePictures::fanPictures()) {
            if (fans) {
                fans->setHelper(picture.helper);
                fans->setPreset(picture.preset);
            }
            SensorReport sensors = *s.sensors;
            sensors.fans = picture.fans;
            sensors.hasFans = true;
            auto* holder = new QWidget;
            auto* column = new QVBoxLayout(holder);
            column->setContentsMargins(14, 14, 14, 14);
            QWidget* section = systemSection(Theme::of(qApp->palette()), sensors, fans, std::nullopt, true,
                                             true, false, state);
            section->setFixedWidth(kPanelWidth);
            column->addWidget(section);
            capture(holder, picture.file);
        }
    }

  public:
    // Public so renderGuidePictures can read it after all() returns.
    std::vector<std::string> unwritten_;

  private:
    std::string folder_;
    GuideRendererParts& parts_;
    GuidePictures::RunDefaults defaults_;
    Settings settings_;
    QtScheduler mainQueue_;
    std::unique_ptr<MonitorCore> monitor_;
    std::unique_ptr<SelfUpdater> updater_;
    // Destroyed in reverse order: actions, updater, monitor, then the scheduler the monitor's fan
    // controller was given.
    std::unique_ptr<PictureActions> actions_;
};

} // namespace

// Fusion style together with the fixed palette keeps the desktop's style out of every picture.
void useGuideAppearance(bool dark) {
    QApplication::setStyle("Fusion");
    QApplication::setPalette(palette(dark));
}

bool capturePicture(QWidget* view, const std::string& name, const std::string& folder, int settleMilliseconds,
                    const std::function<void(const std::string&, QWidget&)>& seen) {
    // A frameless tool window that does not take focus when shown. Adding the view reparents it
    // into this stack frame, so the view is destroyed when the function returns.
    QWidget frame(nullptr, Qt::FramelessWindowHint | Qt::Tool);
    frame.setAttribute(Qt::WA_ShowWithoutActivating);
    frame.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&frame);
    // A 2-point band above and below; SetFixedSize makes the frame follow the view's size hint.
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(view);
    frame.adjustSize();
    // Placed far outside any screen before it is shown.
    frame.move(-10000, -10000);
    frame.show();
    runLoopFor(settleMilliseconds);
    // Sized again after settling, because events handled while waiting can change the view's size
    // hint.
    frame.adjustSize();
    QCoreApplication::processEvents();
    QPixmap picture = frame.grab();
    // Called before the frame is hidden and destroyed, while the view is still alive.
    if (seen) {
        seen(name, *view);
    }
    frame.hide();
    if (picture.isNull()) {
        return false;
    }
    // The folder is the owner's: none is made here (writing would make a missing one).
    std::error_code ec;
    // The error_code form does not throw: a missing path, a path that is not a directory, or a
    // failed check all give false.
    if (!std::filesystem::is_directory(folder, ec)) {
        return false;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoded in memory first, so a failed or empty encoding writes nothing.
    if (!picture.save(&buffer, "PNG") || png.isEmpty()) {
        return false;
    }
    // Written whole and moved into place: a link or a pipe lying under the picture's name is
    // replaced, never written through, and a half-written picture is never left behind.
    return platform::writeFileAtomically(platform::joinPath(folder, name),
                                         std::string_view(png.constData(), size_t(png.size())), 0644);
}

// The appearance is set before any view is made. The returned names are the pictures that failed;
// pictures skipped for lack of data are not among them.
std::vector<std::string> renderGuidePictures(const std::string& folder, bool dark,
                                             GuideRendererParts& parts) {
    useGuideAppearance(dark);
    Run run(folder, parts);
    run.all();
    return run.unwritten_;
}

// The watcher thread waits up to the limit for over_. If the predicate becomes true first, the
// thread simply ends; otherwise it prints and calls _exit(1), which skips destructors and atexit
// handlers. A 5-minute limit prints as 300 seconds.
RenderDeadline::RenderDeadline(std::chrono::milliseconds limit, std::string folder) {
    watch_ = std::thread([this, limit, folder = std::move(folder)] {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, limit, [this] { return over_; })) {
            return;
        }
        std::fprintf(stderr,
                     "error: --render: not done after %lld seconds; the pictures in \"%s\" are incomplete\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
                     shownName(folder).c_str());
        std::fflush(stderr);
        ::_exit(1);
    });
}

// over_ is set under the lock before the notify, so the watcher cannot miss it; the join waits
// until that thread has ended.
RenderDeadline::~RenderDeadline() {
    {
        std::lock_guard lock(mutex_);
        over_ = true;
    }
    changed_.notify_all();
    watch_.join();
}

int runGuideRenderer(int& argc, char** argv, const std::string& folder, const std::vector<std::string>& args,
                     const std::function<std::unique_ptr<platform::UserDefaults>()>& ownerDefaults) {
    // Off screen whatever the desktop: no window ever shows. The run prints nothing, Qt's own
    // remarks about the off-screen platform included.
    // A folder that cannot take the pictures is told before anything is sampled or drawn.
    if (auto problem = GuidePictures::outputFolderProblem(folder)) {
        std::fprintf(stderr, "error: --render: %s\n", problem->c_str());
        return 1;
    }
    // A run takes seconds; one that hangs ends with a word rather than holding up the build.
    RenderDeadline deadline(std::chrono::minutes(5), folder);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The pictures are the same whoever draws them: the drawing account's scaling, font resolution,
    // style and desktop theme stay out of them.
    for (const char* name :
         {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI", "QT_ENABLE_HIGHDPI_SCALING",
          "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI",
          "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME"}) {
        ::unsetenv(name);
    }
    // Installed before the application is made, so its start-up messages are dropped as well.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    // Reset after QApplication, which sets the locale from the environment on Unix, so numbers
    // keep "." as their decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Tovik Welmo");
    // Made only once the application exists, as the header requires.
    auto owner = ownerDefaults();
    const bool dark = std::find(args.begin(), args.end(), "--dark") != args.end();
    auto parts = GuideRendererParts::demonstration(*owner);
    auto unwritten = renderGuidePictures(folder, dark, parts);
    if (!unwritten.empty()) {
        std::string names;
        for (const auto& name : unwritten) {
            // The names are joined with ", ", so two failures read "a.png, b.png".
            names += (names.empty() ? "" : ", ") + name;
        }
        std::fprintf(stderr, "error: --render: %zu pictures could not be written into \"%s\": %s\n",
                     unwritten.size(), shownName(folder).c_str(), names.c_str());
        return 1;
    }
    return 0;
}

} // namespace welmo

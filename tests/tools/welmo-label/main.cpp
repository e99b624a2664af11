// welmo-label: the menu-bar items' pictures for a fixed sample, as the owner would see them on a
// light and on a dark panel, the tray's square slots of every value set, the items' menu, the menu
// panel and the two floating panels, the load page's charts and dials and the desktop widget in both
// appearances, written as PNG files.

#include "FrameGrabs.hpp"
#include "GuideGrabs.hpp"
#include "MaintenanceGrabs.hpp"
#include "PageGrabs.hpp"
#include "PaletteGrabs.hpp"
#include "SchemeGrabs.hpp"
#include "TerminalGrabs.hpp"
#include "Tovik_Welmo/panel/ui/LoadCharts.hpp"
#include "Tovik_Welmo/panel/ui/LoadDials.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "Tovik_Welmo/requests/ui/LowDiskView.hpp"
#include "Tovik_Welmo/requests/ui/SuggestionView.hpp"
#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "Tovik_Welmo/shell/model/TovikWelmoApp.hpp"
#include "Tovik_Welmo/tray/ui/BarImage.hpp"
#include "Tovik_Welmo/tray/ui/TrayScene.hpp"
#include "Tovik_Welmo/widget/ui/WidgetViewHost.hpp"
#include "core/disk/DiskHistory.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/SampleDiskReport.hpp"
#include "platform/Files.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"
#include "tests/tools/welmo-label/MyMacsLabels.hpp"
#include "tests/tools/welmo-label/TextRecord.hpp"
#include "tests/tools/welmo-label/TrayValueSets.hpp"
#include "tests/tools/welmo-label/WindowGrabs.hpp"
#include "tools/common/Arguments.hpp"
#include "tools/common/CommandTable.hpp"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

using namespace welmo;

namespace {

constexpr double kGiB = 1073741824.0;

// A busy machine: 37 % of the processor, 3.5 GiB of memory, 12.6 GiB free, 47.9 °C, 42.4 W,
// 1.5 MiB/s in and 300 KiB/s out, health 87.
WelmoSnapshot sample() {
    WelmoSnapshot s;
    s.metrics.cpu.usage = 0.37;
    s.metrics.cpu.logicalCores = 8;
    s.metrics.memory.totalBytes = uint64_t(16 * kGiB);
    s.metrics.memory.usedBytes = uint64_t(3.5 * kGiB);
    s.metrics.volumes = {{"/", "root", int64_t(500 * kGiB), int64_t(12.6 * kGiB)}};
    s.assessment.level = LoadLevel::busy;
    s.health = Health{87, {}};
    SensorReport r;
    r.cpuCelsius = 47.9;
    r.systemWatts = 42.4;
    r.networkInBytesPerSec = 1572864;
    r.networkOutBytesPerSec = 307200;
    s.sensors = r;
    return s;
}

// Nine samples of rising traffic, the last being the sample's own.
TrafficHistory traffic() {
    TrafficHistory h;
    SensorReport r;
    for (int i = 1; i <= 9; ++i) {
        r.networkInBytesPerSec = 1572864.0 * i / 9;
        r.networkOutBytesPerSec = 307200.0 * (10 - i) / 9;
        h.append(r);
    }
    return h;
}

struct Appearance {
    const char* name;
    QColor panel;
    QPalette palette;
};

Appearance appearance(const char* name, QColor panel, QColor text) {
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        p.setColor(role, panel);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, text);
    }
    p.setColor(QPalette::AlternateBase, panel.lightness() >= 128 ? panel.darker(105) : panel.lighter(115));
    p.setColor(QPalette::Highlight, QColor(42, 110, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    return {name, panel, p};
}

const Appearance* looks() {
    static const Appearance all[] = {appearance("light", QColor(236, 236, 236), QColor(20, 20, 20)),
                                     appearance("dark", QColor(40, 40, 43), QColor(245, 245, 245))};
    return all;
}

// The settings the options ask for.
void readSettings(cli::Arguments& a, platform::fake::MemoryUserDefaults& store) {
    store.values["barMetrics"] = a.value("--metrics").value_or("cpu");
    if (auto layout = a.value("--layout")) {
        store.values["barLayout"] = cli::choiceArgument(*layout, "--layout", {"together", "separate"});
    }
    if (auto style = a.value("--network")) {
        store.values["barNetworkStyle"] = cli::choiceArgument(*style, "--network", {"numbers", "bars"});
    }
}

bool writeOnPanel(const QImage& label, const QColor& panel, const QString& file) {
    QImage out(label.size(), QImage::Format_ARGB32);
    out.setDevicePixelRatio(label.devicePixelRatio());
    out.fill(panel);
    QPainter p(&out);
    p.drawImage(QPointF(0, 0), label);
    p.end();
    label::recordTexts(file.toStdString());
    return out.save(file, "PNG");
}

int render(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--metrics", cli::Option::value},
                            {"--layout", cli::Option::value},
                            {"--network", cli::Option::value},
                            {"--scale", cli::Option::value}});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    platform::fake::MemoryUserDefaults store;
    readSettings(a, store);
    double scale = a.number("--scale", 1, 4).value_or(2);
    Settings settings(store);

    static int argc = 1;
    static char name[] = "welmo-label";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    if (!label::makeFolder(folder, io)) {
        return 1;
    }

    auto snapshot = sample();
    auto history = traffic();
    for (const auto& item : TovikWelmoApp::items(settings)) {
        BarLabel label = item.metric
                             ? metricLabel(&snapshot, history, *item.metric, settings.barNetworkStyle())
                             : statusLabel(&snapshot, history, settings.barMetrics(), settings.barLayout(),
                                           settings.barNetworkStyle());
        std::string base = item.metric ? rawValue(*item.metric) : "main";
        for (const auto* look = looks(); look != looks() + 2; ++look) {
            QImage image = renderLabel(label, scale, barForeground(look->palette));
            QString file = QDir(QString::fromStdString(folder))
                               .filePath(QString::fromStdString(base + "-" + look->name + ".png"));
            if (!writeOnPanel(image, look->panel, file)) {
                std::fprintf(io.err, "error: cannot write %s\n", file.toStdString().c_str());
                return 1;
            }
            std::fprintf(io.out, "%s %dx%d\n", file.toStdString().c_str(), image.width(), image.height());
        }
    }
    return 0;
}

QColor qcolor(platform::Rgb c) {
    return QColor(c.red, c.green, c.blue);
}

platform::Rgb rgbOf(const QColor& c) {
    return {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

// The slot on the panel's colour.
QImage onPanel(const QImage& slot, const QColor& panel) {
    QImage out(slot.size(), QImage::Format_RGB32);
    out.fill(panel);
    QPainter p(&out);
    p.drawImage(0, 0, slot);
    return out;
}

// Every slot of every value set at one size on one panel, magnified so that each pixel shows, one
// row per set.
QImage sheetOf(const std::vector<tray_sets::ValueSet>& sets, int side, const QColor& panel,
               const SlotInk& ink) {
    int zoom = side >= 40 ? 2 : 4;
    int cell = side * zoom + 8;
    int labels = 150;
    size_t columns = 1;
    for (const auto& set : sets) {
        size_t n = 0;
        for (const auto& item : set.items) {
            n += slotTiles(item.label).size();
        }
        columns = std::max(columns, n);
    }
    QImage sheet(labels + int(columns) * cell, int(sets.size()) * cell, QImage::Format_RGB32);
    sheet.fill(panel);
    QPainter p(&sheet);
    p.setPen(qcolor(glyphColourOn(rgbOf(panel))));
    for (size_t row = 0; row < sets.size(); ++row) {
        int y = int(row) * cell;
        p.drawText(QRect(6, y, labels - 12, cell), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromStdString(sets[row].name));
        int x = labels;
        for (const auto& item : sets[row].items) {
            for (const auto& tile : slotTiles(item.label)) {
                QImage slot = onPanel(renderSlot(tile, side, ink), panel);
                p.drawImage(QRect(x + 4, y + 4, side * zoom, side * zoom), slot);
                x += cell;
            }
        }
    }
    return sheet;
}

// The tray's slots of every value set at 22, 24 and 44 pixels, on a light and on a dark tray: each
// slot alone at its real size, and sheets of them all magnified, also as drawn where the panel's
// colour is not known (the glyphs outlined).
int tray(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    static int argc = 1;
    static char name[] = "welmo-label";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    QDir root(QString::fromStdString(folder));
    auto sets = tray_sets::valueSets();
    int written = 0;
    auto save = [&](const QImage& image, const QString& file) {
        if (!image.save(root.filePath(file), "PNG")) {
            std::fprintf(io.err, "error: cannot write %s\n", root.filePath(file).toStdString().c_str());
            return false;
        }
        ++written;
        label::recordTexts(file.toStdString());
        return true;
    };
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        SlotInk ink = inkOn(qcolor(glyphColourOn(rgbOf(look->panel))), look->panel);
        // Where the panel's colour is unknown the glyphs take the palette of the other appearance,
        // the case the outline is for.
        SlotInk outlined = paletteInk(looks()[look == looks() ? 1 : 0].palette);
        for (const auto& set : sets) {
            root.mkpath(QString::fromStdString(set.name));
            for (const auto& item : set.items) {
                auto tiles = slotTiles(item.label);
                for (size_t i = 0; i < tiles.size(); ++i) {
                    for (int side : tray_sets::kSlotSides) {
                        std::string base = set.name + "/" + item.name +
                                           (tiles.size() > 1 ? "-" + std::to_string(i) : "") + "-" +
                                           std::to_string(side) + "-" + look->name + ".png";
                        if (!save(onPanel(renderSlot(tiles[i], side, ink), look->panel),
                                  QString::fromStdString(base))) {
                            return 1;
                        }
                    }
                }
            }
        }
        for (int side : tray_sets::kSlotSides) {
            QString base = QString("sheet-%1-%2").arg(side).arg(look->name);
            if (!save(sheetOf(sets, side, look->panel, ink), base + ".png") ||
                !save(sheetOf(sets, side, look->panel, outlined), base + "-outlined.png")) {
                return 1;
            }
            std::fprintf(io.out, "%s\n", root.filePath(base + ".png").toStdString().c_str());
        }
    }
    std::fprintf(io.out, "%d pictures in %s\n", written, folder.c_str());
    return 0;
}

// A menu as it stands open on the screen.
QImage grabOpen(QMenu& menu) {
    menu.popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    QImage image = menu.grab().toImage();
    menu.hide();
    return image;
}

int menus(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--metrics", cli::Option::value},
                            {"--layout", cli::Option::value},
                            {"--network", cli::Option::value}});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    platform::fake::MemoryUserDefaults store;
    readSettings(a, store);
    Settings settings(store);

    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        QApplication::setPalette(look->palette);
        QMenu menu;
        BarMetricsMenu* barMetrics = TrayScene::fillItemMenu(menu, settings);
        barMetrics->sync();
        for (auto [base, open] :
             {std::pair<std::string, QMenu*>{"menu", &menu}, {"bar-metrics-menu", barMetrics}}) {
            if (!label::writePicture(grabOpen(*open), folder, label::pictureName(base, look->name), io)) {
                return 1;
            }
        }
    }
    return 0;
}

// What the panel's notices look like: an integration status and a program that ignored a quit.
struct NoticeActions final : PanelActions {
    std::optional<IntegrationStatus> integration() const override {
        IntegrationStatus s;
        s.claudeCodeMCP = true;
        s.claudeCLI = "/usr/local/bin/claude";
        s.claudeDesktopInstalled = true;
        return s;
    }
    std::optional<MonitorCore::IgnoredQuit> ignoredQuit() const override {
        return MonitorCore::IgnoredQuit{"Preview", "/Applications/Preview.app", std::nullopt, 0, "menu"};
    }
};

bool writeGrab(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
               const cli::Streams& io) {
    widget.adjustSize();
    widget.show();
    // A section that grows asks its parent to lay out again, one level per turn of the event loop:
    // measured before the requests have all arrived, a wrapped text may still have the height of a
    // shorter panel. Wrapped texts ask for the height they need at the width the widget has.
    for (int turn = 0; turn < 20; ++turn) {
        const QSize before = widget.size();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (widget.hasHeightForWidth()) {
            widget.resize(widget.width(), widget.heightForWidth(widget.width()));
        }
        if (turn > 0 && widget.size() == before) {
            break;
        }
    }
    label::checkTexts(widget, label::pictureName(base, look));
    QImage image = widget.grab().toImage();
    widget.hide();
    return label::writePicture(image, folder, label::pictureName(base, look), io);
}

// A preview monitor on a sample of this machine; the owner's own log stays out of the pictures.
std::unique_ptr<MonitorCore> sampledMonitor() {
    auto services = MonitorServices::application();
    services.readActions = [](size_t) { return std::vector<WelmoStore::Action>{}; };
    return MonitorCore::preview(services);
}

// The menu panel on a real sample of this machine (each page, the load page in every meter style,
// and with its notices), and before the first sample, light and dark.
int panel(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    auto folder = a.positional(1, 1, "FOLDER")[0];

    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    auto sampled = sampledMonitor();
    InlineExecutor queue;
    MonitorCore waiting(MonitorServices::inert(), queue, nullptr);
    PanelActions plain;
    NoticeActions notices;

    struct Shot {
        std::string base;
        const MonitorCore* monitor;
        PanelActions* actions;
        int page;
        const char* style;
    };
    const Shot shots[] = {
        {"panel", sampled.get(), &plain, 0, "bars"},
        {"panel-charts", sampled.get(), &plain, 0, "charts"},
        {"panel-dials", sampled.get(), &plain, 0, "dials"},
        {"panel-log", sampled.get(), &plain, 3, "bars"},
        {"panel-notices", sampled.get(), &notices, 0, "bars"},
        {"panel-empty", &waiting, &plain, 0, "bars"},
    };
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        QApplication::setPalette(look->palette);
        for (const auto& shot : shots) {
            platform::fake::MemoryUserDefaults store;
            store.values["menuPage"] = std::to_string(shot.page);
            store.values["meterStyle"] = shot.style;
            Settings settings(store);
            MenuView view(*shot.monitor, settings, *shot.actions);
            if (!writeGrab(view, folder, shot.base, look->name, io)) {
                return 1;
            }
        }
    }
    return 0;
}

// The quit suggestion of this machine's sample: its programs, or where it has none its heaviest
// processes, as an AI tool's request and as the monitor's own with two programs settled.
std::vector<QuitSuggestion> suggestionsOf(MonitorCore& monitor) {
    monitor.previewSuggestion();
    QuitSuggestion ai = *monitor.suggestion();
    if (ai.items.empty() && monitor.snapshot()) {
        for (const auto& p : monitor.snapshot()->processes) {
            if (ai.items.size() == 3) {
                break;
            }
            ai.items.push_back(
                {p.name, "/proc/" + std::to_string(p.pid), std::nullopt, p.pid, p.cpuPercent, p.memoryBytes});
        }
    }
    QuitSuggestion own = ai;
    own.source = "welmo";
    own.reason = "Компьютер перегружен уже 42 с: " +
                 (monitor.snapshot() && !monitor.snapshot()->assessment.reasonsRu.empty()
                      ? monitor.snapshot()->assessment.reasonsRu[0]
                      : std::string("процессор занят на 97%")) +
                 ".";
    if (own.items.size() >= 2) {
        own.quit = {own.items[0].name};
        own.kept = {own.items[1].name};
    }
    return {ai, own};
}

// The low-disk panel on this machine's startup volume: the list and advice of the sample report,
// while scanning, and after a scan that found nothing.
std::vector<std::pair<std::string, LowDiskModel>> lowDiskModels(const MonitorCore& monitor) {
    LowDiskModel m;
    if (monitor.snapshot()) {
        if (auto v = monitor.snapshot()->metrics.startupVolume()) {
            m.free = v->freeBytes;
            m.total = v->totalBytes;
            m.change =
                DiskHistory::freeChange(v->path, v->freeBytes, welmo::Clock::now(), kLowDiskChangeDays);
        }
    }
    if (!m.change) {
        m.change = DiskHistory::FreeChange{-3 * kGiBBytes - kGiBBytes / 3,
                                           welmo::Clock::now() - std::chrono::hours(24 * 7)};
    }
    auto report = DiskUsage::sampleReport(DiskUsage::homePath(), welmo::Clock::now());
    LowDiskModel found = m;
    found.scanned = true;
    found.recent.assign(report.recent.begin(),
                        report.recent.begin() + std::min<size_t>(report.recent.size(), 5));
    found.recentSince = report.recentSince;
    for (const auto& a : report.advice) {
        if (a.kind.safety == DiskUsage::Safety::safe) {
            found.safeBytes += a.bytes;
        }
    }
    LowDiskModel scanning = m;
    scanning.scanning = true;
    LowDiskModel nothing = m;
    nothing.scanned = true;
    return {{"low-disk", found}, {"low-disk-scanning", scanning}, {"low-disk-nothing", nothing}};
}

// The two floating panels on a sample of this machine, light and dark.
int floating(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    auto folder = a.positional(1, 1, "FOLDER")[0];

    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    auto sampled = sampledMonitor();
    auto suggestions = suggestionsOf(*sampled);
    auto models = lowDiskModels(*sampled);
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        QApplication::setPalette(look->palette);
        const char* names[] = {"quit-suggestion", "quit-suggestion-own"};
        for (size_t i = 0; i < suggestions.size(); ++i) {
            sampled->setSuggestion(suggestions[i]);
            SuggestionView view(*sampled, {});
            if (!writeGrab(view, folder, names[i], look->name, io)) {
                return 1;
            }
        }
        for (const auto& [base, model] : models) {
            LowDiskView view(model, {}, DiskUsage::homePath());
            if (!writeGrab(view, folder, base, look->name, io)) {
                return 1;
            }
        }
    }
    return 0;
}

// --- Charts, dials and the desktop widget -------------------------------------------------------

// A view drawn at a scale into a PNG file on a ground colour: "NAME-LOOK.png", "NAME-LOOK@2x.png".
bool writeScaled(QWidget& widget, const QColor& ground, const std::string& folder, const std::string& base,
                 const char* look, int scale, const cli::Streams& io) {
    widget.adjustSize();
    if (widget.hasHeightForWidth()) {
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
    }
    widget.show();
    QCoreApplication::processEvents();
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(ground);
    widget.render(&image);
    widget.hide();
    return label::writePicture(
        image, folder, base + "-" + look + (scale == 1 ? "" : "@" + std::to_string(scale) + "x") + ".png",
        io);
}

// The load page's slot as the panel shows it: 360 points wide, 14 points of padding.
class PanelSlot final : public QWidget {
  public:
    explicit PanelSlot(QWidget* view) {
        setFixedWidth(360);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->addWidget(view);
    }
};

const Date kFixtureNow = *parseISO8601("2026-12-12T13:05:30Z");

// A machine in mid-afternoon work: 8 cores, 16 GiB, 47.9 °C, Wi-Fi at 866.7 Mbit/s.
WelmoSnapshot chartSample() {
    WelmoSnapshot s;
    s.metrics.timestamp = kFixtureNow;
    s.metrics.cpu.usage = 0.37;
    s.metrics.cpu.freeCores = 5.04;
    s.metrics.cpu.logicalCores = 8;
    s.metrics.memory.totalBytes = uint64_t(16 * kGiB);
    s.metrics.memory.usedBytes = uint64_t(7.3 * kGiB);
    s.metrics.memory.pressure = "normal";
    s.metrics.volumes = {{"/", "root", int64_t(500 * kGiB), int64_t(120.4 * kGiB)}};
    s.metrics.thermalState = "nominal";
    SensorReport r;
    r.cpuCelsius = 47.9;
    r.networkInBytesPerSec = 2.4 * 1048576;
    r.networkOutBytesPerSec = 0.3 * 1048576;
    NetworkConnection wifi;
    wifi.name = "Wi-Fi";
    wifi.kind = NetworkConnection::Kind::wifi;
    wifi.primary = true;
    wifi.linkBitsPerSec = 866.7e6;
    r.connections = std::vector{wifi};
    s.sensors = r;
    return s;
}

// Sixty samples 3 s apart: a build that loads the processor past 100 % for a moment, memory that
// creeps up, the temperature following the processor, a download in two bursts.
MetricHistory sixtySamples() {
    MetricHistory h;
    for (int i = 0; i < 60; ++i) {
        double t = i / 59.0;
        double cpu = 0.25 + 0.2 * std::sin(i / 5.0) + (i >= 30 && i < 40 ? 0.55 : 0);
        MetricHistory::Point p;
        p.date = kFixtureNow - std::chrono::seconds(3 * (59 - i));
        p.cpu = cpu;
        p.memory = 0.4 + 0.06 * t;
        p.cpuCelsius = 42 + 40 * std::min(cpu, 1.0);
        p.netIn = (i > 10 && i < 22 ? 3.6 : i > 44 && i < 50 ? 1.8 : 0.1) * 1048576;
        p.netOut = (0.15 + 0.1 * std::cos(i / 3.0)) * 1048576;
        h.points.push_back(p);
    }
    return h;
}

// Every dial at the same fraction of its scale; over 1 the readings run past their scales.
WelmoSnapshot dialSample(double f) {
    WelmoSnapshot s = chartSample();
    s.metrics.cpu.usage = f;
    s.metrics.cpu.freeCores = 8 * std::max(0.0, 1 - f);
    s.metrics.memory.usedBytes = uint64_t(f * 16 * kGiB);
    s.metrics.memory.pressure = f >= 1 ? "critical" : f >= 0.5 ? "warning" : "normal";
    s.metrics.volumes[0].freeBytes = int64_t(std::max(0.0, 1 - f) * 500 * kGiB);
    s.metrics.thermalState = f > 1 ? "critical" : f >= 1 ? "serious" : f >= 0.5 ? "fair" : "nominal";
    s.sensors->cpuCelsius = 30 + 80 * f;
    s.sensors->networkInBytesPerSec = f * 866.7e6 / 8;
    return s;
}

int charts(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    auto history = sixtySamples();
    WelmoSnapshot noSensors = chartSample();
    noSensors.sensors.reset();
    MetricHistory noTemperatures = history;
    for (auto& p : noTemperatures.points) {
        p.cpuCelsius.reset();
    }
    WelmoSnapshot unread = dialSample(0.5);
    unread.sensors->cpuCelsius.reset();
    unread.metrics.thermalState = "serious";
    WelmoSnapshot bare = chartSample();
    bare.sensors.reset();
    bare.metrics.volumes.clear();

    struct ChartShot {
        const char* base;
        const MetricHistory* history;
        WelmoSnapshot snapshot;
    };
    MetricHistory empty;
    const ChartShot chartShots[] = {
        {"charts-history", &history, chartSample()},
        {"charts-empty", &empty, chartSample()},
        {"charts-no-sensors", &noTemperatures, noSensors},
    };
    struct DialShot {
        const char* base;
        WelmoSnapshot snapshot;
    };
    const DialShot dialShots[] = {
        {"dials-0", dialSample(0)},      {"dials-50", dialSample(0.5)},    {"dials-100", dialSample(1)},
        {"dials-over", dialSample(1.2)}, {"dials-no-temperature", unread}, {"dials-no-sensors", bare},
    };
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        QApplication::setPalette(look->palette);
        for (int scale : {1, 2}) {
            for (const auto& shot : chartShots) {
                auto* view = new LoadCharts;
                view->setSample(*shot.history, shot.snapshot);
                PanelSlot slot(view);
                if (!writeScaled(slot, look->panel, folder, shot.base, look->name, scale, io)) {
                    return 1;
                }
            }
            for (const auto& shot : dialShots) {
                auto* view = new LoadDials;
                view->setSnapshot(shot.snapshot);
                PanelSlot slot(view);
                if (!writeScaled(slot, look->panel, folder, shot.base, look->name, scale, io)) {
                    return 1;
                }
            }
        }
    }
    return 0;
}

int widget(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--fixtures", cli::Option::value}});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    std::string fixtures = a.value("--fixtures").value_or(std::string(WELMO_FIXTURES) + "/widget");
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    // Each fixture is read as the widget reads its file: a private copy, at a fixed moment half a
    // minute after the fresh ones were written. "missing" has no file at all.
    platform::fake::TempDir copies;
    const char* names[] = {"busy", "critical", "calm", "old", "broken", "missing"};
    for (const char* name : names) {
        if (std::string(name) == "missing") {
            continue;
        }
        auto bytes = platform::readFile(fixtures + "/" + name + ".json");
        if (!bytes) {
            std::fprintf(io.err, "error: no fixture %s/%s.json\n", fixtures.c_str(), name);
            return 1;
        }
        platform::writeFileAtomically(copies / (std::string(name) + ".json"), *bytes, 0600);
    }
    // What the widget's owner would have on the desktop behind it.
    const QColor desktop(58, 94, 126);
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        QApplication::setPalette(look->palette);
        for (auto family : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large}) {
            for (const char* name : names) {
                WidgetWindow window(copies / (std::string(name) + ".json"), family, {},
                                    [] { return kFixtureNow; });
                for (int scale : {1, 2}) {
                    if (!writeScaled(window, desktop, folder,
                                     "widget-" + widgetFamilyName(family) + "-" + name, look->name, scale,
                                     io)) {
                        return 1;
                    }
                }
            }
        }
    }
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    const cli::Tool tool{
        "welmo-label",
        "",
        {
            {"render",
             "FOLDER [--metrics LIST] [--layout together|separate] [--network numbers|bars] [--scale S]",
             "the menu-bar items' pictures of a fixed sample, light and dark, as PNG files", render},
            {"tray", "FOLDER",
             "every value set's tray slots at 22, 24 and 44 pixels on a light and a dark tray, alone and in "
             "sheets, as PNG files",
             tray},
            {"menus", "FOLDER [--metrics LIST] [--layout together|separate] [--network numbers|bars]",
             "the items' menu and its tray submenu, open, light and dark, as PNG files", menus},
            {"panel", "FOLDER",
             "the menu panel on a sample of this machine and before one, light and dark, as PNG files",
             panel},
            {"pages", "FOLDER [--scale S] [--fixture FILE]",
             "the system and apps pages on a sample of this machine and on the rich fixture snapshot, and "
             "the "
             "fan block in each state of the fan helper, light and dark, as PNG files",
             label::pages},
            {"floating", "FOLDER",
             "the quit-suggestion and low-disk panels on a sample of this machine, light and dark, as PNG "
             "files",
             floating},
            {"charts", "FOLDER",
             "the load page's charts (a 60-sample history, none) and dials (0, 50, 100 and over 100 %, no "
             "temperature), light and dark, at scale 1 and 2, as PNG files",
             charts},
            {"widget", "FOLDER [--fixtures DIR]",
             "the desktop widget in its three sizes on the fixture widget files (an old and a broken one "
             "among them, and none), light and dark, at scale 1 and 2, as PNG files",
             widget},
            {"cleanup", "FOLDER [--scale S]",
             "every state of the cleanup window's content on made-up items, light and dark, as PNG files",
             label::cleanup},
            {"disk", "FOLDER [--scale S]",
             "every state of the disk-usage window's content on a made-up report, light and dark, as PNG "
             "files",
             label::disk},
            {"uninstall", "FOLDER [--scale S]",
             "every state of the uninstall window, with its question, from sample data, light and dark, as "
             "PNG "
             "files",
             label::uninstallGrabs},
            {"updates", "FOLDER [--scale S]",
             "every state of the updates window and the update banner, from sample data, light and dark, as "
             "PNG "
             "files",
             label::updatesGrabs},
            {"mymacs", "FOLDER",
             "the My Macs window, its grid of cards (online, through the relay, offline, rejected, "
             "searching, "
             "none paired), one Mac's detail and the add sheet, light and dark, at scale 1 and 2, as PNG "
             "files",
             labels::myMacs},
            {"remote", "FOLDER",
             "the remote-access window switched off, on without devices, with devices, pairing and with the "
             "host unreachable, light and dark, at scale 1 and 2, as PNG files",
             labels::remote},
            {"guide", "FOLDER [--scale S]",
             "the guide window in each language with its pictures, without a guide, and the services menu "
             "open, light and dark, as PNG files",
             label::guideGrabs},
            {"terminal", "FOLDER",
             "a terminal window: colours and styles, wide characters, a selection, the find bar, a split, "
             "a pane in a profile of its own; light and dark, as PNG files",
             terminalGrabs},
            {"frames", "FOLDER",
             "terminal frames: three tabs, one page without a tab bar, the hot-key window, a window split "
             "three ways; light and dark, at scale 1 and 2, as PNG files",
             frameGrabs},
            {"schemes", "FOLDER [--scale S]",
             "the colour-scheme browser over a terminal window and for one profile, searched, with nothing "
             "picked, its licence and its import failure, and the pane's context menu, light and dark, as "
             "PNG "
             "files",
             label::schemeGrabs},
            {"settings", "FOLDER [--scale S]",
             "the terminal settings window with the profile editor, with no profile selected and with its "
             "import failure, light and dark, as PNG files",
             label::settingsGrabs},
            {"palette", "FOLDER",
             "the terminal's command palette (all, a query, nothing found), a pane at a command mark, a long "
             "command's notice, the window's menus and the paste history; light and dark, as PNG files",
             paletteGrabs},
        },
    };
    if (!label::takeGrabOptions(argc, argv)) {
        return 2;
    }
    return cli::runMain(tool, argc, argv);
}

// The grabs of the load page's charts and dials and of the desktop widget, at scale 1 and 2.

#include "ChartGrabs.hpp"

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
#include "tests/tools/welmo-label/PanelLooks.hpp"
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
using namespace welmo::label;

namespace {

// --- Charts, dials and the desktop widget -------------------------------------------------------

// A view drawn at a scale into a PNG file on a ground colour: "NAME-LOOK.png", "NAME-LOOK@2x.png".
bool writeScaled(QWidget& widget, const QColor& ground, const std::string& folder, const std::string& base,
                 const char* look, int scale, const cli::Streams& io) {
    // adjustSize takes the size hint first. A height-for-width layout then gets its height again
    // for that width, because PanelSlot fixes the width at 360 and the height depends on it.
    widget.adjustSize();
    if (widget.hasHeightForWidth()) {
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
    }
    // The widget is shown and events are processed before rendering, so its layout has run and the
    // picture shows its settled size.
    widget.show();
    QCoreApplication::processEvents();
    // The pixel size is the widget's size times the scale, and the device pixel ratio makes render
    // draw in points. A 360x200 slot at scale 2 gives a 720x400 image.
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // Any part the view leaves transparent comes out on the ground colour rather than on black or
    // see-through pixels.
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
    // addWidget reparents the view into this slot, so the slot owns the view and deletes it when
    // the slot is destroyed.
    explicit PanelSlot(QWidget* view) {
        setFixedWidth(360);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->addWidget(view);
    }
};

// Every sample's timestamp and the widget's clock use this one moment, so ages and times on the
// pictures do not change between runs. The parse result is dereferenced unchecked.
const Date kFixtureNow = *parseISO8601("2026-12-12T13:05:30Z");

// A machine in mid-afternoon work: 8 cores, 16 GiB, 47.9 °C, Wi-Fi at 866.7 Mbit/s.
WelmoSnapshot chartSample() {
    WelmoSnapshot s;
    s.metrics.timestamp = kFixtureNow;
    // 37 % use agrees with the free cores: 8 × (1 − 0.37) = 5.04.
    s.metrics.cpu.usage = 0.37;
    s.metrics.cpu.freeCores = 5.04;
    s.metrics.cpu.logicalCores = 8;
    s.metrics.memory.totalBytes = uint64_t(16 * kGiB);
    s.metrics.memory.usedBytes = uint64_t(7.3 * kGiB);
    s.metrics.memory.pressure = "normal";
    // One volume at "/". dialSample later overwrites its free bytes for each fraction.
    s.metrics.volumes = {{"/", "root", int64_t(500 * kGiB), int64_t(120.4 * kGiB)}};
    s.metrics.thermalState = "nominal";
    SensorReport r;
    r.cpuCelsius = 47.9;
    // Network rates are in bytes per second: 2.4 MiB/s in and 0.3 MiB/s out.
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
        // t runs from 0 at the first sample to 1 at the sixtieth, so memory climbs from 0.40 to
        // 0.46.
        double t = i / 59.0;
        // A sine of ±0.2 around 0.25, plus 0.55 for samples 30 to 39. At i = 35, sin(7) ≈ 0.657,
        // so cpu ≈ 0.25 + 0.131 + 0.55 = 0.931.
        double cpu = 0.25 + 0.2 * std::sin(i / 5.0) + (i >= 30 && i < 40 ? 0.55 : 0);
        MetricHistory::Point p;
        // The last sample falls on kFixtureNow and the first 177 s before it.
        p.date = kFixtureNow - std::chrono::seconds(3 * (59 - i));
        p.cpu = cpu;
        p.memory = 0.4 + 0.06 * t;
        // The temperature follows cpu, capped at cpu 1, so it stays between 42 and 82 °C. At cpu
        // 0.931 it is about 79.2 °C.
        p.cpuCelsius = 42 + 40 * std::min(cpu, 1.0);
        // Input runs at 3.6 MiB/s for samples 11–21 and 1.8 MiB/s for 45–49, with 0.1 MiB/s
        // elsewhere.
        p.netIn = (i > 10 && i < 22 ? 3.6 : i > 44 && i < 50 ? 1.8 : 0.1) * 1048576;
        // Output swings between 0.05 and 0.25 MiB/s.
        p.netOut = (0.15 + 0.1 * std::cos(i / 3.0)) * 1048576;
        h.points.push_back(p);
    }
    return h;
}

// Every dial at the same fraction of its scale; over 1 the readings run past their scales.
WelmoSnapshot dialSample(double f) {
    WelmoSnapshot s = chartSample();
    s.metrics.cpu.usage = f;
    // At f = 0.5 four of the eight cores are free. At f = 1 and beyond none are, because the max
    // keeps the count from going negative.
    s.metrics.cpu.freeCores = 8 * std::max(0.0, 1 - f);
    s.metrics.memory.usedBytes = uint64_t(f * 16 * kGiB);
    // Pressure steps at 0.5 and 1: dials-50 shows "warning", while dials-100 and dials-over show
    // "critical".
    s.metrics.memory.pressure = f >= 1 ? "critical" : f >= 0.5 ? "warning" : "normal";
    s.metrics.volumes[0].freeBytes = int64_t(std::max(0.0, 1 - f) * 500 * kGiB);
    // Thermal state is "fair" from 0.5, "serious" at exactly 1, and "critical" above 1, as for
    // dials-over at 1.2.
    s.metrics.thermalState = f > 1 ? "critical" : f >= 1 ? "serious" : f >= 0.5 ? "fair" : "nominal";
    // 30 + 80f gives 30, 70, 110 and 126 °C for f = 0, 0.5, 1 and 1.2.
    s.sensors->cpuCelsius = 30 + 80 * f;
    // At f = 1 the input rate equals the Wi-Fi link, 866.7e6 bits/s ÷ 8 ≈ 108.3 MB/s.
    s.sensors->networkInBytesPerSec = f * 866.7e6 / 8;
    return s;
}

} // namespace

namespace welmo::label {

int charts(const cli::Args& args, const cli::Streams& io) {
    // There are no options, and exactly one positional FOLDER is required.
    cli::Arguments a(args, {});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    // The application object is built before any widget and lives until the function returns.
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    auto history = sixtySamples();
    // A snapshot without sensors is paired below with a history whose temperatures are all
    // cleared.
    WelmoSnapshot noSensors = chartSample();
    noSensors.sensors.reset();
    MetricHistory noTemperatures = history;
    for (auto& p : noTemperatures.points) {
        p.cpuCelsius.reset();
    }
    // The sensors are present but the processor temperature is unread, while the thermal state
    // still says "serious".
    WelmoSnapshot unread = dialSample(0.5);
    unread.sensors->cpuCelsius.reset();
    unread.metrics.thermalState = "serious";
    // Neither sensors nor volumes are present.
    WelmoSnapshot bare = chartSample();
    bare.sensors.reset();
    bare.metrics.volumes.clear();

    struct ChartShot {
        const char* base;
        // Pointers into the local histories are used, and those histories outlive this array.
        const MetricHistory* history;
        WelmoSnapshot snapshot;
    };
    // The empty history gives the charts a case with no points at all.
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
    // Only the first two looks from looks() are drawn. Each look × scale pass writes 3 chart and 6
    // dial pictures, which makes 36 files in all.
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        // The palette is set for the whole application before each view is created, so new views
        // pick it up.
        QApplication::setPalette(look->palette);
        for (int scale : {1, 2}) {
            for (const auto& shot : chartShots) {
                // A fresh view for each picture is owned by the slot and is freed when the slot
                // goes out of scope at the end of the iteration.
                auto* view = new LoadCharts;
                view->setSample(*shot.history, shot.snapshot);
                PanelSlot slot(view);
                // The first failed write returns 1 at once. Files already written stay in the
                // folder.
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
    // --fixtures takes a value. Without it, fixtures are read from WELMO_FIXTURES plus "/widget".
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
    // "missing" is skipped when copying but still drawn below, so its window is given a path in
    // the temporary folder that does not exist.
    const char* names[] = {"busy", "critical", "calm", "old", "broken", "missing"};
    for (const char* name : names) {
        if (std::string(name) == "missing") {
            continue;
        }
        // Any real fixture without its file stops the command with status 1 before anything is
        // drawn.
        auto bytes = platform::readFile(fixtures + "/" + name + ".json");
        if (!bytes) {
            std::fprintf(io.err, "error: no fixture %s/%s.json\n", fixtures.c_str(), name);
            return 1;
        }
        // The copies go into a temporary folder with mode 0600.
        platform::writeFileAtomically(copies / (std::string(name) + ".json"), *bytes, 0600);
    }
    // What the widget's owner would have on the desktop behind it.
    const QColor desktop(58, 94, 126);
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        QApplication::setPalette(look->palette);
        // Two looks × three families × six fixtures × two scales make 72 pictures.
        for (auto family : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large}) {
            for (const char* name : names) {
                // The clock lambda always returns kFixtureNow, so the widget judges every
                // fixture's age against the same moment.
                WidgetWindow window(copies / (std::string(name) + ".json"), family, {},
                                    [] { return kFixtureNow; });
                for (int scale : {1, 2}) {
                    // One window per fixture is drawn at both scales. Its base joins "widget-",
                    // the family's name and the fixture name.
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

} // namespace welmo::label

// The grabs of the menu-bar items: their pictures for a fixed sample on a light and on a dark
// panel, the tray's square slots of every value set, and the items' menu.

#include "MenuBarGrabs.hpp"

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
    // 1572864 is 1.5 * 1048576 and 307200 is 300 * 1024, which gives the 1.5 MiB/s and 300 KiB/s
    // named above.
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
        // Step i of 9 gives incoming 1572864 * i / 9, which rises to the sample's 1.5 MiB/s at i =
        // 9. Outgoing is 307200 * (10 - i) / 9, which falls from the sample's 300 KiB/s at i = 1
        // to 34133 bytes (about 33 KiB) at i = 9.
        r.networkInBytesPerSec = 1572864.0 * i / 9;
        r.networkOutBytesPerSec = 307200.0 * (10 - i) / 9;
        h.append(r);
    }
    return h;
}

// The settings the options ask for.
void readSettings(cli::Arguments& a, platform::fake::MemoryUserDefaults& store) {
    // barMetrics defaults to cpu. Layout and network style are written only when given, each
    // checked by choiceArgument against its two allowed values, and otherwise left out of the
    // store.
    store.values["barMetrics"] = a.value("--metrics").value_or("cpu");
    if (auto layout = a.value("--layout")) {
        store.values["barLayout"] = cli::choiceArgument(*layout, "--layout", {"together", "separate"});
    }
    if (auto style = a.value("--network")) {
        store.values["barNetworkStyle"] = cli::choiceArgument(*style, "--network", {"numbers", "bars"});
    }
}

// The label is drawn over the panel colour at the label's own device pixel ratio, so a label
// rendered at scale 2 keeps both its pixel size and its ratio in the PNG.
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

// Builds an opaque Qt colour from the platform colour's red, green and blue. rgbOf below does the
// reverse and drops alpha.
QColor qcolor(platform::Rgb c) {
    return QColor(c.red, c.green, c.blue);
}

platform::Rgb rgbOf(const QColor& c) {
    return {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

// The slot on the panel's colour.
QImage onPanel(const QImage& slot, const QColor& panel) {
    // RGB32 has no alpha channel, so the transparent parts of the slot show the panel colour in
    // the result.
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
    // Zoom is 4 for sides under 40 pixels and 2 from 40 up, and each cell is the zoomed side plus
    // 8. Side 22 gives cells of 96, side 24 gives 104 and side 44 gives 96. Rows are one cell
    // high, after a 150-pixel column for the set names.
    int zoom = side >= 40 ? 2 : 4;
    int cell = side * zoom + 8;
    int labels = 150;
    size_t columns = 1;
    // The sheet is as wide as the set with the most tiles, counting every tile of every item, and
    // is at least one column wide.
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
    // Set names are drawn in the glyph colour chosen for this panel.
    p.setPen(qcolor(glyphColourOn(rgbOf(panel))));
    for (size_t row = 0; row < sets.size(); ++row) {
        int y = int(row) * cell;
        p.drawText(QRect(6, y, labels - 12, cell), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromStdString(sets[row].name));
        int x = labels;
        for (const auto& item : sets[row].items) {
            for (const auto& tile : slotTiles(item.label)) {
                QImage slot = onPanel(renderSlot(tile, side, ink), panel);
                // Each slot is first composited on the panel, then scaled into its cell 4 pixels
                // in from the cell's corner.
                p.drawImage(QRect(x + 4, y + 4, side * zoom, side * zoom), slot);
                x += cell;
            }
        }
    }
    return sheet;
}

// A menu as it stands open on the screen.
QImage grabOpen(QMenu& menu) {
    // Opened at the corner and given one pass of events, so it is laid out and painted before the
    // grab. It is hidden afterwards so the next menu opens on its own.
    menu.popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    QImage image = menu.grab().toImage();
    menu.hide();
    return image;
}

} // namespace

namespace welmo::label {

int render(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--metrics", cli::Option::value},
                            {"--layout", cli::Option::value},
                            {"--network", cli::Option::value},
                            {"--scale", cli::Option::value}});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    platform::fake::MemoryUserDefaults store;
    readSettings(a, store);
    // --scale is accepted from 1 to 4. Unlike the grab commands, it defaults to 2 when absent.
    double scale = a.number("--scale", 1, 4).value_or(2);
    Settings settings(store);

    // QGuiApplication keeps references to argc and argv, so they must outlive it, and static
    // storage ensures that. Labels are painted into images, so no widgets application is made.
    static int argc = 1;
    static char name[] = "welmo-label";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    if (!label::makeFolder(folder, io)) {
        return 1;
    }

    auto snapshot = sample();
    auto history = traffic();
    // Each bar item gives one label. An item with a metric shows that metric alone and is named by
    // its raw value. Any other item shows the status label for the chosen metrics, layout and
    // network style, and is named main.
    for (const auto& item : TovikWelmoApp::items(settings)) {
        BarLabel label = item.metric
                             ? metricLabel(&snapshot, history, *item.metric, settings.barNetworkStyle())
                             : statusLabel(&snapshot, history, settings.barMetrics(), settings.barLayout(),
                                           settings.barNetworkStyle());
        std::string base = item.metric ? rawValue(*item.metric) : "main";
        for (const auto* look = looks(); look != looks() + 2; ++look) {
            // Rendered at the requested scale in the look's bar foreground, then written over the
            // look's panel as BASE-LOOK.png and printed with its pixel size.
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
    // Writes the image under the folder, counts it and records its texts. If the path cannot be
    // written, it names the path and returns false.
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
        // Ink for a known panel colour: the glyph colour chosen for that panel, with the panel
        // passed along.
        SlotInk ink = inkOn(qcolor(glyphColourOn(rgbOf(look->panel))), look->panel);
        // Where the panel's colour is unknown the glyphs take the palette of the other appearance,
        // the case the outline is for.
        SlotInk outlined = paletteInk(looks()[look == looks() ? 1 : 0].palette);
        for (const auto& set : sets) {
            // Each set gets its own subfolder before any of its slots are written.
            root.mkpath(QString::fromStdString(set.name));
            for (const auto& item : set.items) {
                auto tiles = slotTiles(item.label);
                for (size_t i = 0; i < tiles.size(); ++i) {
                    for (int side : tray_sets::kSlotSides) {
                        // A single-tile item at side 22 becomes SET/ITEM-22-LOOK.png. An item with
                        // several tiles adds the tile index, so its second tile is
                        // SET/ITEM-1-22-LOOK.png.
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
        // Two sheets are made for each side and look, one plain and one outlined. Only the plain
        // sheet's path is printed, but both count towards the total.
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

int menus(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--metrics", cli::Option::value},
                            {"--layout", cli::Option::value},
                            {"--network", cli::Option::value}});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    platform::fake::MemoryUserDefaults store;
    readSettings(a, store);
    Settings settings(store);

    // The default scale of 1 is used, and the application is a widgets one because menus are
    // widgets.
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    for (const auto* look = looks(); look != looks() + 2; ++look) {
        // The palette is set before the menu is made, so the menu and its submenu take the look's
        // palette.
        QApplication::setPalette(look->palette);
        QMenu menu;
        // The item menu is filled from the settings. The bar-metrics submenu it returns is synced
        // before either menu is grabbed, and is grabbed open on its own as
        // bar-metrics-menu-LOOK.png.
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

} // namespace welmo::label

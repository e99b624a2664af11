// The grabs of the menu panel on a sample of this machine and of the two floating panels (the quit
// suggestion and the low disk).

#include "PanelGrabs.hpp"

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

} // namespace

namespace welmo::label {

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

} // namespace welmo::label

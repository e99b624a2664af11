// welmo-label pages FOLDER: the menu panel's system and apps pages, light and dark, on a sample of
// this machine and on the rich fixture snapshot (fans, battery, temperatures, zombies, long-running
// processes, AI tasks, a program that ignored its quit), and the fan block in each state of the
// fan helper.

#include "tests/tools/welmo-label/PageGrabs.hpp"

#include "Tovik_Welmo/fan/model/FanHelperSwitches.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/panel/ui/SystemPage.hpp"
#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/FakeDaemonService.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/fan/FakeFanHelper.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"
#include "tools/common/Arguments.hpp"

#include <QVBoxLayout>
#include <cstdio>

namespace welmo::label {

namespace {

using Case = FanController::HelperState::Case;

bool save(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
          const cli::Streams& io) {
    widget.adjustSize();
    if (widget.hasHeightForWidth()) {
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
    }
    widget.show();
    QCoreApplication::processEvents();
    // Wrapped rows ask for the height they need at the width the page really has.
    if (widget.hasHeightForWidth()) {
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
        QCoreApplication::processEvents();
    }
    checkTexts(widget, pictureName(base, look));
    QImage image = onWindowGround(widget);
    widget.hide();
    return writePicture(image, folder, pictureName(base, look), io);
}

// A program that ignored its quit, over whatever else the panel has.
struct RichActions final : PanelActions {
    std::optional<MonitorCore::IgnoredQuit> ignoredQuit() const override {
        return MonitorCore::IgnoredQuit{"GIMP", "/usr/bin/gimp", "org.gimp.GIMP.desktop", 2450, "menu"};
    }
};

// The fan helper as the grab wants it: its state, preset and message set by hand.
struct StagedFans {
    testing_fan::FakeFanHelper helper;
    std::shared_ptr<platform::fake::FakeDaemonService> service =
        std::make_shared<platform::fake::FakeDaemonService>();
};

// The rich fixture snapshot, read as the status file is read.
std::optional<WelmoSnapshot> richSnapshot(const std::string& file, const cli::Streams& io) {
    auto text = platform::readFile(file);
    if (!text) {
        std::fprintf(io.err, "error: cannot read %s\n", file.c_str());
        return std::nullopt;
    }
    auto snapshot = json::decode<WelmoSnapshot>(*text);
    if (!snapshot) {
        std::fprintf(io.err, "error: %s is not a snapshot\n", file.c_str());
    }
    return snapshot;
}

} // namespace

int pages(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--scale", cli::Option::value}, {"--fixture", cli::Option::value}});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    double scale = a.number("--scale", 1, 4).value_or(1);
    std::string fixture = a.value("--fixture").value_or(std::string(WELMO_FIXTURES) + "/snapshots/rich.json");

    GrabApp app(scale);
    if (!makeFolder(folder, io)) {
        return 1;
    }
    auto rich = richSnapshot(fixture, io);
    if (!rich) {
        return 1;
    }
    QtScheduler mainQueue(&app.app());

    // This machine: its own sample, and its own fan helper as the application would find it.
    auto machineServices = MonitorServices::application();
    machineServices.readActions = [](size_t) { return std::vector<WelmoStore::Action>{}; };
    machineServices.makeFans = [&mainQueue] {
        return std::make_unique<FanController>(
            applicationFanEnvironment(mainQueue, {"welmo-label", "--render"}));
    };
    auto machine = MonitorCore::preview(machineServices);

    // The fixture: its snapshot, and a helper in memory whose state each shot sets.
    StagedFans staged;
    staged.service->current = platform::DaemonStatus::enabled;
    auto richServices = MonitorServices::inert();
    richServices.sample = [&rich] { return *rich; };
    richServices.sleep = [](double) {};
    richServices.makeFans = [&] {
        return std::make_unique<FanController>(FanController::Environment{
            &mainQueue, staged.service, staged.helper.connector(), nullptr, {"welmo-label", "--render"}});
    };
    auto fixture_ = MonitorCore::preview(richServices);
    FanController& fans = *fixture_->fans();

    PanelActions plain;
    RichActions notices;
    struct Shot {
        std::string base;
        const MonitorCore* monitor;
        PanelActions* actions;
        MenuPage page;
    };
    const Shot shots[] = {
        {"pages-system", machine.get(), &plain, MenuPage::system},
        {"pages-apps", machine.get(), &plain, MenuPage::apps},
        {"pages-system-rich", fixture_.get(), &notices, MenuPage::system},
        {"pages-apps-rich", fixture_.get(), &notices, MenuPage::apps},
    };
    struct FanShot {
        std::string base;
        FanController::HelperState helper;
        std::optional<std::string> message;
        bool debug;
        std::optional<std::string> ping;
        bool hasFans = true;
    };
    const FanShot fanShots[] = {
        {"fans-not-installed", {Case::notInstalled, {}}, std::nullopt, false, std::nullopt},
        {"fans-approval", {Case::needsApproval, {}}, std::nullopt, false, std::nullopt},
        {"fans-ready", {Case::ready, {}}, std::nullopt, false, std::nullopt},
        {"fans-ready-debug",
         {Case::ready, {}},
         "target write failed for fan 1",
         true,
         "fan helper 1.0 · 2 fans · fan 0 manual 5280 rpm · heartbeat 3 s ago"},
        {"fans-unavailable", FanController::HelperState::unavailable("Помощник вентиляторов не отвечает"),
         std::nullopt, false, std::nullopt},
        {"fans-passive", {Case::ready, {}}, std::nullopt, false, std::nullopt, false},
    };

    for (const auto& look : kLooks) {
        const QPalette palette = basicPalette(look);
        QApplication::setPalette(palette);
        fans.setHelper({Case::ready, {}});
        fans.setPreset(FanPreset::boost);
        fans.setMessage(std::nullopt);
        for (const auto& shot : shots) {
            platform::fake::MemoryUserDefaults store;
            store.values["menuPage"] = std::to_string(int(shot.page));
            Settings settings(store);
            MenuView view(*shot.monitor, settings, *shot.actions);
            if (!save(view, folder, shot.base, look.name, io)) {
                return 1;
            }
        }
        for (const auto& shot : fanShots) {
            fans.setHelper(shot.helper);
            fans.setMessage(shot.message);
            SensorReport sensors = *rich->sensors;
            sensors.hasFans = shot.hasFans;
            if (!shot.hasFans) {
                sensors.fans.clear();
            }
            SystemPageState state(nullptr);
            state.pingResult = shot.ping;
            QWidget slot;
            slot.setFixedWidth(fontScaled(MenuView::kWidth));
            auto* layout = new QVBoxLayout(&slot);
            layout->setContentsMargins(14, 14, 14, 14);
            layout->addWidget(systemSection(Theme::of(palette), sensors, &fans, std::nullopt, true, true,
                                            shot.debug, state));
            layout->addStretch(1);
            if (!save(slot, folder, shot.base, look.name, io)) {
                return 1;
            }
        }
    }
    return 0;
}

} // namespace welmo::label

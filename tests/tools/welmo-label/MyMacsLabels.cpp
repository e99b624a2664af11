// welmo-label mymacs / remote: the My Macs window's pages, cards and sheet, and the remote-access
// window in each of its states, light and dark, at scale 1 and 2.

#include "MyMacsLabels.hpp"

#include "Tovik_Welmo/macs/ui/MacViews.hpp"
#include "Tovik_Welmo/macs/ui/MyMacsWindow.hpp"
#include "Tovik_Welmo/macs/ui/RemoteAccessWindow.hpp"
#include "platform/Files.hpp"
#include "platform/fake/FakeBonjour.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"
#include "tools/common/Arguments.hpp"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <boost/asio/io_context.hpp>
#include <cstdio>

namespace welmo::labels {

namespace {

// One named look for the grabs: the name becomes part of each picture's file name, and the palette
// is set both on the whole application and on each grabbed widget.
struct Look {
    const char* name;
    QPalette palette;
};

// Builds a full palette from two colours, picking the field and alternate-row shades by the window
// colour's lightness. For the light look, (236,236,236) has lightness 236, which is at least 128,
// so Base is white and AlternateBase is the window colour darkened by 105. For the dark look,
// (40,40,43) falls below 128, so Base is (30,30,32) and AlternateBase is the window colour
// lightened by 115.
QPalette paletteOf(QColor window, QColor text) {
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Button}) {
        p.setColor(role, window);
    }
    p.setColor(QPalette::Base, window.lightness() >= 128 ? QColor(255, 255, 255) : QColor(30, 30, 32));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, text);
    }
    p.setColor(QPalette::AlternateBase, window.lightness() >= 128 ? window.darker(105) : window.lighter(115));
    p.setColor(QPalette::Highlight, QColor(42, 110, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(128, 128, 128));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
    return p;
}

// Exactly two looks, light then dark; both commands loop over them in this order.
std::vector<Look> looks() {
    return {{"light", paletteOf(QColor(236, 236, 236), QColor(20, 20, 20))},
            {"dark", paletteOf(QColor(40, 40, 43), QColor(245, 245, 245))}};
}

// Renders one widget into a PNG in the given look and scale, returning false as soon as the text
// check's caller or the file write fails the command.
bool write(QWidget& widget, const std::string& folder, const std::string& base, const Look& look, int scale,
           const cli::Streams& io) {
    widget.setPalette(look.palette);
    widget.setAutoFillBackground(true);
    widget.show();
    // Several passes over pending events give posted layout and polish work a chance to settle
    // after show() before the widget is painted.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    // The image has scale times as many pixels as the widget but a matching device pixel ratio, so
    // render() still draws in widget coordinates. For example, the 680×620 grid at scale 2 becomes
    // 1360×1240 pixels.
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // Fills first with the window colour, so any area the widget leaves unpainted matches the look
    // instead of staying uninitialised.
    image.fill(look.palette.color(QPalette::Window));
    label::checkTexts(widget, base + "-" + look.name);
    widget.render(&image);
    widget.hide();
    return label::writePicture(
        image, folder,
        base + "-" + look.name + (scale == 1 ? "" : "@" + std::to_string(scale) + "x") + ".png", io);
}

// A fixed remote sample in which only the name, level, CPU load, memory used and free disk vary
// per card. Cores, totals, health, temperature, reasons, apps and tasks are the same for every
// Mac. The reasons are given in both English and Russian.
RemoteStatus status(const std::string& name, const std::string& level, double cpu, double used, double free) {
    RemoteStatus s;
    s.macName = name;
    s.level = level;
    s.cpu = cpu;
    s.cores = 10;
    s.memoryUsed = used;
    s.memoryTotal = 32;
    s.diskFree = free;
    s.diskTotal = 994;
    s.health = 87;
    s.cpuCelsius = 61.4;
    s.reasons = {"CPU 92% for 40 s", "Memory pressure: warning"};
    s.reasonsRu = std::vector<std::string>{"Процессор 92% уже 40 с", "Память: давление «warning»"};
    s.apps = {RemoteApp{"Xcode", std::string("com.apple.dt.Xcode"), "/Applications/Xcode.app", 812, 184.6,
                        6120, true, false},
              RemoteApp{"Safari", std::string("com.apple.Safari"), "/Applications/Safari.app", 433, 22.1,
                        1830, true, false},
              RemoteApp{"WindowServer", std::nullopt, "/System/Library", 151, 12.7, 830, false, false}};
    s.aiTasks = {RemoteTask{9041, "cargo build", 310.2, 2400}, RemoteTask{9107, "node jest", 0.4, 0}};
    return s;
}

// A remote folder of the tool's own: the labels never touch the user's.
struct Folder {
    // Members are built before the constructor body runs, so temp already exists when the override
    // points into it.
    Folder() { RemoteIdentity::setDirectoryOverride(temp / "remote"); }
    // The destructor body clears the override before temp is destroyed, so identity code never
    // points at a removed folder.
    ~Folder() { RemoteIdentity::setDirectoryOverride(std::nullopt); }
    platform::fake::TempDir temp;
};

} // namespace

// Writes 8 pictures for each look and scale (two grids, three details, the window and two add
// sheets), which is 32 in all. It returns 1 at the first picture that fails.
int myMacs(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    // The application object is created before any widget, and it outlives all of them.
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    // Kept alive for the whole command, so every view below reads and writes remote identity only
    // inside the temporary folder.
    Folder remote;
    const std::string relay = "relay.example.net";
    using Kind = MacPeer::State::Kind;
    MacCard local = localCard("Workstation", status("Workstation", "busy", 0.456, 12.34, 120.7));
    // Five peers cover the connected, connected-with-flag, failed, rejected and searching states.
    // Only the two connected ones carry a status.
    std::vector<MacCard> peers = {
        {"Studio", linkText(MacPeer::State::of(Kind::connected), false, relay),
         status("Studio", "ok", 0.12, 7.96, 640)},
        {"ThinkPad X1", linkText(MacPeer::State::of(Kind::connected), true, relay),
         status("ThinkPad X1", "critical", 1.3, 15.2, 0.4)},
        {"Мини-ПК", linkText(MacPeer::State::failed("host offline"), false, relay), std::nullopt},
        {"Старый ноутбук", linkText(MacPeer::State::of(Kind::rejected), false, relay), std::nullopt},
        {"Office", linkText(MacPeer::State::of(Kind::searching), false, relay), std::nullopt},
    };
    // One id per peer card; both lists hold five entries.
    std::vector<std::string> ids = {"a", "b", "c", "d", "e"};

    // The watched list of the full window: idle peers, as before the window connects them.
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    boost::asio::io_context io2;
    auto bonjour = std::make_shared<platform::fake::FakeBonjour>();
    IoContextScheduler main(io2);
    MyMacs macs(settings, {&main, io2.get_executor(), bonjour});
    // A single generated key serves both pairings. The results of add() are ignored because the
    // window grab only needs the entries to be present.
    auto key = X25519PrivateKey::generate().publicKey();
    (void)macs.add(PairingInfo{"mac-studio", "Studio", Bytes(key.begin(), key.end()), "ABCD2345"}.linkText());
    (void)macs.add(
        PairingInfo{"mac-air", "ThinkPad X1", Bytes(key.begin(), key.end()), "ABCD2345"}.linkText());

    for (const auto& look : looks()) {
        QApplication::setPalette(look.palette);
        for (int scale : {1, 2}) {
            // The theme is derived from the look's palette on each pass, so detail views get the
            // same colours as the application palette set above.
            Theme theme = Theme::of(look.palette);
            {
                // Each view lives in its own block, so it is destroyed before the next one is
                // built and grabbed.
                AllMacsView grid(
                    local, peers, ids, [](const std::string&) {}, [] {});
                grid.resize(680, 620);
                if (!write(grid, folder, "mymacs-grid", look, scale, io)) {
                    return 1;
                }
            }
            {
                AllMacsView empty(
                    localCard("Workstation", std::nullopt), {}, {}, [](const std::string&) {}, [] {});
                empty.resize(680, 300);
                if (!write(empty, folder, "mymacs-grid-empty", look, scale, io)) {
                    return 1;
                }
            }
            struct Detail {
                const char* name;
                std::optional<RemoteStatus> status;
                std::string subtitle;
                std::optional<std::string> notice;
            };
            // The three detail states are online with a notice, offline from a failed link, and
            // rejected. Only the online one has a status.
            const Detail details[] = {
                {"mymacs-detail-online", status("Studio", "overloaded", 0.92, 28.1, 212), "в этой сети",
                 std::string("Xcode попросили закрыться")},
                {"mymacs-detail-offline", std::nullopt, linkText(MacPeer::State::failed("x"), false, relay),
                 std::nullopt},
                {"mymacs-detail-rejected", std::nullopt,
                 linkText(MacPeer::State::of(Kind::rejected), false, relay), std::nullopt},
            };
            for (const auto& d : details) {
                std::unique_ptr<QWidget> view(macDetailView(d.status, d.subtitle, {}, d.notice, theme));
                view->resize(680, 600);
                if (!write(*view, folder, d.name, look, scale, io)) {
                    return 1;
                }
            }
            {
                MyMacsView window(nullptr, macs, {});
                window.resize(900, 600);
                if (!write(window, folder, "mymacs-window", look, scale, io)) {
                    return 1;
                }
            }
            {
                // Clicking add on a sheet that was given a link text produces the state saved as
                // mymacs-add-rejected. The second sheet starts with an empty link.
                AddMacSheetView sheet(macs, nullptr, std::string("tovikwelmo://pair?v=1&id=x"));
                sheet.addButton()->click();
                sheet.adjustSize();
                if (!write(sheet, folder, "mymacs-add-rejected", look, scale, io)) {
                    return 1;
                }
                AddMacSheetView empty(macs, nullptr, std::string());
                empty.adjustSize();
                if (!write(empty, folder, "mymacs-add", look, scale, io)) {
                    return 1;
                }
            }
        }
    }
    return 0;
}

// Grabs the remote-access view in five states for each look and scale, which is 20 pictures, and
// stops with 1 at the first failed write.
int remote(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    Folder remote;
    const welmo::Date now = Clock::now();
    // Device ids are distinct 32-byte values filled with 1, 2 and 3. Their times are set relative
    // to now so that ages like "5 minutes ago" come out the same on every run.
    std::vector<RemoteIdentity::Device> devices = {
        {"iPhone Анны", Bytes(32, 1), now - std::chrono::hours(48), now - std::chrono::minutes(5)},
        {"ThinkPad X1", Bytes(32, 2), now - std::chrono::hours(2), std::nullopt},
        {"iPad", Bytes(32, 3), now - std::chrono::hours(400), now - std::chrono::hours(30)},
    };
    // Builds the services for one state. Each lambda captures its flags and a copy of the device
    // list, so every view gets its own independent setup.
    auto services = [&](bool enabled, bool withDevices, bool hostUp) {
        auto s = RemoteAccessServices::identity([hostUp] { return hostUp; });
        s.isEnabled = [enabled] { return enabled; };
        s.setEnabled = [](bool) {};
        s.devices = [withDevices, devices] {
            return withDevices ? devices : std::vector<RemoteIdentity::Device>{};
        };
        s.macName = [] { return std::string("Workstation"); };
        // Reports only the first device as taking pushes, so the list shows both cases.
        s.pushDevices = [devices] { return std::vector<std::string>{devices[0].id()}; };
        s.newPairing = [] {
            // The identity key is read while the Folder override is active.
            auto key = RemoteIdentity::identityKey().publicKey();
            return PairingInfo{"0f3c9a71b2d4", "Workstation", Bytes(key.begin(), key.end()), "K7QX4M2P"};
        };
        return s;
    };
    for (const auto& look : looks()) {
        QApplication::setPalette(look.palette);
        for (int scale : {1, 2}) {
            {
                RemoteAccessView off(services(false, false, true));
                if (!write(off, folder, "remote-off", look, scale, io)) {
                    return 1;
                }
            }
            {
                RemoteAccessView empty(services(true, false, true));
                if (!write(empty, folder, "remote-on-empty", look, scale, io)) {
                    return 1;
                }
            }
            {
                RemoteAccessView listed(services(true, true, true));
                if (!write(listed, folder, "remote-devices", look, scale, io)) {
                    return 1;
                }
            }
            {
                RemoteAccessView pairing(services(true, true, true));
                // The model is changed directly, and rebuild() then makes the view draw its new
                // state before the grab.
                pairing.model().startPairing();
                pairing.rebuild();
                if (!write(pairing, folder, "remote-pairing", look, scale, io)) {
                    return 1;
                }
            }
            {
                // Created disabled with the host down, then switched on through the model. This
                // captures what the view shows when enabling meets an unreachable host.
                RemoteAccessView failed(services(false, false, false));
                failed.model().setEnabled(true);
                failed.rebuild();
                if (!write(failed, folder, "remote-host-error", look, scale, io)) {
                    return 1;
                }
            }
        }
    }
    return 0;
}

} // namespace welmo::labels

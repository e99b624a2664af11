// The tray's items where a status-notifier watcher runs, on a private session bus: a host reads the
// main item's text label, icon, tooltip and status, and its menu (the menu-bar settings and the way
// out) over DBusMenu; choosing there changes the settings and the items, a click opens the panel.
// Without D-Bus, a fake host shows that the items move to a watcher that starts late.

#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "Tovik_Welmo/tray/ui/TrayScene.hpp"
#include "core/compact/CompactStatus.hpp"
#include "platform/fake/FakeStatusNotifier.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/qt/StatusNotifierItem.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tests/qtplatform/StatusHost.hpp"
#include "tests/ui/QtApp.hpp"

#include <QEventLoop>
#include <QTimer>
#include <QtDBus/QDBusConnectionInterface>
#include <gtest/gtest.h>
#include <set>

using namespace welmo;
using namespace welmo::test_status;

namespace {

WelmoSnapshot busyAt37() {
    WelmoSnapshot s;
    s.metrics = test_snapshots::quietMachine();
    s.metrics.cpu.usage = 0.37;
    s.metrics.memory.usedBytes = 7 * test_snapshots::GiB / 2;
    s.assessment.level = LoadLevel::busy;
    return s;
}

MonitorServices fakeMachine() {
    auto services = MonitorServices::inert();
    services.sample = [] { return busyAt37(); };
    return services;
}

std::vector<QString> labelsOf(const MenuNode& node) {
    std::vector<QString> out;
    for (const auto& child : node.children) {
        out.push_back(child.properties.value("type").toString() == "separator" ? QString("—")
                                                                               : child.label());
    }
    return out;
}

// The rows of a status icon that hold opaque grey pixels: its glyphs, not its coloured mark.
int glyphRows(const Pixmap& icon) {
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) {
            const auto* p = reinterpret_cast<const uchar*>(icon.argb.constData()) + 4 * (y * icon.width + x);
            bool grey = std::max({p[1], p[2], p[3]}) - std::min({p[1], p[2], p[3]}) < 60;
            if (p[0] > 200 && grey) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

} // namespace

TEST(TrayOverStatusNotifier, AHostReadsTheLabelAndChoosesFromTheMenu) {
    PrivateBus bus;
    if (!bus.skipped.empty()) {
        GTEST_SKIP() << bus.skipped;
    }
    test_ui::app();
    QDBusConnection watcherBus = bus.connect("watcher");
    QDBusConnection host = bus.connect("host");
    ASSERT_TRUE(watcherBus.isConnected() && host.isConnected());
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.start(watcherBus));

    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    auto scene = std::make_unique<TrayScene>(
        settings, fakeMachine(), [] { return false; }, [](const std::string&) {}, Monitor::FansMaker{},
        nullptr, platform::makeDBusStatusNotifier(QString::fromStdString(bus.address)));
    EXPECT_TRUE(scene->statusItems());
    ASSERT_TRUE(test_ui::waitFor([&] { return scene->monitor().core().snapshot().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return !watcher.registrations.empty(); }));
    QString main = watcher.registrations.back().service;

    // The label and the look, as a panel reads them once the first sample is drawn.
    QVariantMap p;
    ASSERT_TRUE(spinUntil([&] {
        p = itemProperties(host, main);
        return p["XAyatanaLabel"].toString() == "37%";
    })) << p["XAyatanaLabel"].toString().toStdString();
    EXPECT_EQ(p["XAyatanaLabelGuide"].toString(), "88%");
    EXPECT_EQ(p["Id"].toString(), "tovik-welmo");
    EXPECT_EQ(p["Status"].toString(), "Active");
    EXPECT_EQ(toolTip(p["ToolTip"]).text.toStdString(), statusTooltip(busyAt37()));
    std::map<int, Pixmap> bySide;
    for (const auto& icon : pixmaps(p["IconPixmap"])) {
        EXPECT_EQ(icon.width, icon.height);
        EXPECT_EQ(icon.argb.size(), icon.width * icon.height * 4);
        bySide[icon.width] = icon;
    }
    for (int side : {22, 24, 44}) {
        ASSERT_TRUE(bySide.count(side)) << side;
        EXPECT_GE(glyphRows(bySide[side]) * 2, side) << side;
    }

    // The menu: the menu-bar settings, then the way out.
    auto layout = menuLayout(host, main);
    ASSERT_TRUE(layout);
    EXPECT_EQ(labelsOf(layout->root), (std::vector<QString>{"В трее", "—", "Выход"}));
    const MenuNode& bar = layout->root.children[0];
    EXPECT_EQ(labelsOf(bar),
              (std::vector<QString>{"Процессор", "Память", "Температура", "Диск", "Сеть", "Потребление",
                                    "Здоровье", "—", "Показывать", "Вместе, одним значком", "Каждую отдельно",
                                    "—", "Сеть: исходящий над входящим", "Сеть цифрами", "Сеть столбиками"}));
    EXPECT_EQ(bar.find("Процессор")->properties["toggle-state"].toInt(), 1);
    EXPECT_EQ(bar.find("Память")->properties["toggle-type"].toString(), "checkmark");
    EXPECT_EQ(bar.find("Память")->properties["toggle-state"].toInt(), 0);
    EXPECT_EQ(bar.find("Вместе, одним значком")->properties["toggle-type"].toString(), "radio");
    EXPECT_EQ(bar.find("Вместе, одним значком")->properties["toggle-state"].toInt(), 1);
    EXPECT_FALSE(bar.find("Показывать")->properties["enabled"].toBool());

    // Memory switched on from the host's menu: stored, ticked, and shown in a slot of its own.
    SignalCounter layoutUpdated(host, main, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated");
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(clickMenu(host, main, bar.find("Память")->id).type(), QDBusMessage::ReplyMessage);
    // Read without operator[], which would store an empty list itself.
    ASSERT_TRUE(spinUntil([&] { return store.read("barMetrics") == "cpu,memory"; }));
    EXPECT_TRUE(spinUntil([&] { return layoutUpdated.heard(); }));
    EXPECT_EQ(menuLayout(host, main)->root.find("Память")->properties["toggle-state"].toInt(), 1);
    ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 2; }));
    QString memory = watcher.registrations.back().service;
    EXPECT_TRUE(
        spinUntil([&] { return itemProperties(host, memory)["XAyatanaLabel"].toString() == "3,5 ГБ"; }));
    EXPECT_EQ(itemProperties(host, memory)["Id"].toString(), "tovik-welmo-2");

    // From the memory item's own menu: each metric in its own item. The memory slot of the main
    // item goes; the main item keeps the gauge alone, with no text.
    auto memoryMenu = menuLayout(host, memory);
    ASSERT_TRUE(memoryMenu);
    clickMenu(host, memory, memoryMenu->root.find("Каждую отдельно")->id);
    ASSERT_TRUE(spinUntil([&] { return store.read("barLayout") == "separate"; }));
    EXPECT_TRUE(spinUntil([&] { return !host.interface()->isServiceRegistered(memory).value(); }));
    EXPECT_TRUE(spinUntil([&] { return itemProperties(host, main)["XAyatanaLabel"].toString().isEmpty(); }));
    std::set<QString> ids;
    ASSERT_TRUE(spinUntil([&] {
        ids.clear();
        for (const auto& r : watcher.registrations) {
            if (host.interface()->isServiceRegistered(r.service).value()) {
                ids.insert(itemProperties(host, r.service)["Id"].toString());
            }
        }
        return ids.size() == 3;
    }));
    EXPECT_EQ(ids, (std::set<QString>{"tovik-welmo", "tovik-welmo-cpu", "tovik-welmo-memory"}));

    // A click on the item opens the panel.
    call(host, main, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {0, 0});
    EXPECT_TRUE(spinUntil([] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (dynamic_cast<MenuPanel*>(w) && w->isVisible()) {
                return true;
            }
        }
        return false;
    }));

    // "Выход" is the item's own way out (the application quits from its event loop's turn).
    QAction* quit = scene->menu().findChild<QAction*>("quit");
    ASSERT_NE(quit, nullptr);
    bool quitting = false;
    QObject::connect(quit, &QAction::triggered, [&] { quitting = true; });
    clickMenu(host, main, menuLayout(host, main)->root.find("Выход")->id);
    EXPECT_TRUE(spinUntil([&] { return quitting; }));
}

TEST(TrayOverStatusNotifier, ItemsMoveToAWatcherThatStartsLate) {
    test_ui::app();
    auto notifier = std::make_shared<platform::fake::FakeStatusNotifier>();
    notifier->watcher = false;
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    TrayScene scene(
        settings, fakeMachine(), [] { return true; }, [](const std::string&) {}, Monitor::FansMaker{},
        nullptr, notifier);
    ASSERT_TRUE(test_ui::waitFor([&] { return scene.monitor().core().snapshot().has_value(); }));
    scene.refresh();
    EXPECT_FALSE(scene.statusItems());
    ASSERT_EQ(scene.items()[0]->slotCount(), 1u);
    EXPECT_NE(scene.items()[0]->trayIcon(0), nullptr);
    EXPECT_TRUE(notifier->items().empty());

    // The panel comes up after the application, as at login.
    notifier->setWatcher(true);
    EXPECT_TRUE(scene.statusItems());
    ASSERT_EQ(notifier->items().size(), 1u);
    EXPECT_EQ(scene.items()[0]->trayIcon(0), nullptr);
    auto shown = notifier->items()[0];
    EXPECT_EQ(shown->id, "tovik-welmo");
    EXPECT_EQ(shown->look.label, "37%");
    EXPECT_GE(shown->menus, 1);
    ASSERT_EQ(shown->menu.size(), 3u);
    EXPECT_EQ(shown->menu[0].label, "В трее");
    EXPECT_EQ(shown->menu[2].label, "Выход");

    // And stay there when it goes: they come back by themselves once it is there again.
    notifier->setWatcher(false);
    EXPECT_TRUE(scene.statusItems());
    EXPECT_EQ(notifier->items().size(), 1u);
}

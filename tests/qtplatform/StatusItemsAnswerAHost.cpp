// Status items over a private session bus, read the way a panel reads them: the item registers with
// the watcher (again when the watcher comes back), its properties and menu answer over D-Bus, the
// host's clicks reach the application, and the item leaves the bus when it goes.

#include "platform/qt/DBusMenu.hpp"
#include "platform/qt/StatusNotifierItem.hpp"
#include "tests/qtplatform/CoreApp.hpp"
#include "tests/qtplatform/StatusHost.hpp"

#include <QtDBus/QDBusConnectionInterface>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_status;
using Entry = platform::StatusMenuEntry;

namespace {

// This makes sure the process-wide application object exists before any bus connection is made.
QCoreApplication& app() {
    return test_status::coreApp();
}

// A 2 × 1 icon: an opaque red pixel and a half-transparent blue one.
platform::StatusIcon twoPixels(int scale = 1) {
    // Builds an icon of 2·scale by scale pixels. The left half is 0xffff0000 and the right half is
    // 0x800000ff, whose alpha is 0x80. For example, scale 2 gives 4×2 = 8 pixels, which the host
    // reads as 32 bytes.
    platform::StatusIcon icon{2 * scale, scale, {}};
    for (int y = 0; y < scale; ++y) {
        for (int x = 0; x < 2 * scale; ++x) {
            icon.argb.push_back(x < scale ? 0xffff0000u : 0x800000ffu);
        }
    }
    return icon;
}

// Builds one menu entry. A heading is always disabled, whatever the caller passes.
Entry entry(int id, Entry::Kind kind, std::string label, Entry::Toggle toggle = Entry::Toggle::none,
            bool checked = false, std::vector<Entry> children = {}) {
    Entry e;
    e.id = id;
    e.kind = kind;
    e.label = std::move(label);
    e.toggle = toggle;
    e.checked = checked;
    e.children = std::move(children);
    if (kind == Entry::Kind::heading) {
        e.enabled = false;
    }
    return e;
}

// A menu shaped as the tray's: a submenu of toggles and choices under headings, then the way out.
std::vector<Entry> trayLikeMenu(bool memoryOn = false) {
    using K = Entry::Kind;
    using T = Entry::Toggle;
    // Ids 1 to 9 are unique across the whole tree. `memoryOn` sets only the check state of entry
    // 3, which is what makes the second opening differ from the first.
    return {entry(1, K::submenu, "В трее", T::none, false,
                  {entry(2, K::action, "Процессор", T::checkmark, true),
                   entry(3, K::action, "Память", T::checkmark, memoryOn), entry(4, K::separator, ""),
                   entry(5, K::heading, "Показывать"), entry(6, K::action, "Вместе_одним", T::radio, true),
                   entry(7, K::action, "Каждую отдельно", T::radio, false)}),
            entry(8, K::separator, ""), entry(9, K::action, "Выход")};
}

// Bundles a private bus, a watcher on its own connection, a separate host connection that reads
// the items, and a notifier connected to the bus address.
struct Host {
    // This is shared across every Host in the process and incremented once per bus that started.
    // It keeps connection names unique from one test to the next.
    static inline int made = 0;
    PrivateBus bus;
    QDBusConnection watcherBus{QString()};
    QDBusConnection hostBus{QString()};
    FakeWatcher watcher;
    std::shared_ptr<platform::StatusNotifier> notifier;

    Host() {
        // Without a bus, the connections stay unconnected and `notifier` stays null.
        // SKIP_WITHOUT_BUS has to run before anything uses them.
        if (!bus.skipped.empty()) {
            return;
        }
        app();
        watcherBus = bus.connect("watcher-" + std::to_string(++made));
        hostBus = bus.connect("host-" + std::to_string(made));
        EXPECT_TRUE(watcherBus.isConnected() && hostBus.isConnected());
        // The watcher holds its name before the notifier is created.
        EXPECT_TRUE(watcher.start(watcherBus));
        notifier = platform::makeDBusStatusNotifier(QString::fromStdString(bus.address));
    }
    // The bus name of the item that registered last, once one did.
    QString registered(size_t count = 1) {
        spinUntil([&] { return watcher.registrations.size() >= count; });
        return watcher.registrations.size() >= count ? watcher.registrations[count - 1].service : QString();
    }
    // Asks the bus daemon, through the host connection, whether the name currently has an owner.
    bool owned(const QString& name) { return hostBus.interface()->isServiceRegistered(name).value(); }
};

// Must directly follow the construction of Host, before its notifier or connections are touched.
#define SKIP_WITHOUT_BUS(host)                                                                               \
    if (!(host).bus.skipped.empty()) {                                                                       \
        GTEST_SKIP() << (host).bus.skipped;                                                                  \
    }

} // namespace

TEST(StatusItems, RegisterAndShowTheirLookToAHost) {
    Host host;
    SKIP_WITHOUT_BUS(host);
    EXPECT_TRUE(host.notifier->available());
    // The ordering index 3 passed here comes back as XAyatanaOrderingIndex.
    auto item = host.notifier->makeItem("tovik-welmo", 3, {});
    // Two icons at scales 1 and 2, then the label, its guide, and the tooltip text, in that order.
    platform::StatusLook look{{twoPixels(), twoPixels(2)}, "37%", "88%", "Компьютер занят · CPU 37%"};
    item->show(look);
    // The registration arrives only after the first show.
    QString service = host.registered();
    ASSERT_FALSE(service.isEmpty());
    EXPECT_TRUE(service.startsWith("org.kde.StatusNotifierItem-")) << service.toStdString();
    EXPECT_TRUE(host.owned(service));

    QVariantMap p = itemProperties(host.hostBus, service);
    ASSERT_FALSE(p.isEmpty());
    EXPECT_EQ(p["Id"].toString(), "tovik-welmo");
    EXPECT_EQ(p["Title"].toString(), "Tovik Welmo");
    EXPECT_EQ(p["Status"].toString(), "Active");
    EXPECT_EQ(p["Category"].toString(), "SystemServices");
    EXPECT_FALSE(p["ItemIsMenu"].toBool());
    EXPECT_EQ(qvariant_cast<QDBusObjectPath>(p["Menu"]).path(), "/MenuBar");
    EXPECT_EQ(p["XAyatanaLabel"].toString(), "37%");
    EXPECT_EQ(p["XAyatanaLabelGuide"].toString(), "88%");
    EXPECT_EQ(p["XAyatanaOrderingIndex"].toUInt(), 3u);
    EXPECT_TRUE(p["IconName"].toString().isEmpty());

    auto icons = pixmaps(p["IconPixmap"]);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].width, 2);
    EXPECT_EQ(icons[0].height, 1);
    // ARGB32 in network byte order, as the protocol has it.
    EXPECT_EQ(icons[0].argb.toHex(), "ffff0000800000ff");
    EXPECT_EQ(icons[1].width, 4);
    // 4×2 pixels at 4 bytes each gives 32 bytes.
    EXPECT_EQ(icons[1].argb.size(), 4 * 2 * 4);

    ToolTip tip = toolTip(p["ToolTip"]);
    EXPECT_EQ(tip.title, "Tovik Welmo");
    EXPECT_EQ(tip.text, "Компьютер занят · CPU 37%");

    // A host reads what changed when told: a new label, a new icon; nothing when nothing changed.
    SignalCounter newLabel(host.hostBus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           "XAyatanaNewLabel");
    SignalCounter newIcon(host.hostBus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                          "NewIcon");
    SignalCounter newTip(host.hostBus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "NewToolTip");
    // A short spin lets the counters' subscriptions take effect before the next show.
    spinUntil([] { return false; }, 100);
    // An identical look must send no change signal within the following 300 ms.
    item->show(look);
    spinUntil([] { return false; }, 300);
    EXPECT_FALSE(newLabel.heard());
    EXPECT_FALSE(newIcon.heard());
    EXPECT_FALSE(newTip.heard());

    // Only the label and the icon change. The tooltip text stays the same, so NewToolTip must stay
    // silent. Scale 3 gives the width of 6 checked below.
    look.label = "38%";
    look.icons = {twoPixels(3)};
    item->show(look);
    // heard() re-arms the counter, so each wait is for its own signal.
    EXPECT_TRUE(spinUntil([&] { return newLabel.heard(); }));
    EXPECT_TRUE(spinUntil([&] { return newIcon.heard(); }));
    EXPECT_FALSE(newTip.heard());
    p = itemProperties(host.hostBus, service);
    EXPECT_EQ(p["XAyatanaLabel"].toString(), "38%");
    EXPECT_EQ(pixmaps(p["IconPixmap"]).at(0).width, 6);

    // Gone with the item: the host sees the name leave.
    item.reset();
    // Dropping the item must release its bus name.
    EXPECT_TRUE(spinUntil([&] { return !host.owned(service); }));
}

TEST(StatusItems, TheMenuAnswersOverDBusMenu) {
    Host host;
    SKIP_WITHOUT_BUS(host);
    std::vector<int> chosen;
    int opened = 0;
    // `item` is declared before the callbacks so that menuOpening can reach it. It is assigned
    // before any host call could open the menu.
    std::unique_ptr<platform::StatusItem> item;
    platform::StatusEvents events;
    events.menuChosen = [&](int id) { chosen.push_back(id); };
    // On the first opening (`opened` is 1) the menu is rebuilt unchanged. On the second (`opened`
    // is 2) entry 3 becomes checked, so the menu has changed.
    events.menuOpening = [&] {
        ++opened;
        // The application gives the menu again as it opens; a change is news to the host.
        item->setMenu(trayLikeMenu(opened > 1));
    };
    item = host.notifier->makeItem("tovik-welmo", 0, events);
    item->setMenu(trayLikeMenu());
    QString service = host.registered();
    ASSERT_FALSE(service.isEmpty());

    auto version = call(host.hostBus, service, "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                        {QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Version")});
    EXPECT_EQ(qvariant_cast<QDBusVariant>(version.arguments().value(0)).variant().toUInt(), 3u);

    auto layout = menuLayout(host.hostBus, service);
    ASSERT_TRUE(layout);
    const MenuNode& root = layout->root;
    EXPECT_EQ(root.id, 0);
    // The root has id 0 and is no entry of its own. Its three children are entries 1, 8 and 9.
    EXPECT_EQ(root.properties["children-display"].toString(), "submenu");
    ASSERT_EQ(root.children.size(), 3u);
    const MenuNode& bar = root.children[0];
    EXPECT_EQ(bar.label(), "В трее");
    EXPECT_EQ(bar.properties["children-display"].toString(), "submenu");
    ASSERT_EQ(bar.children.size(), 6u);
    EXPECT_EQ(bar.children[0].properties["toggle-type"].toString(), "checkmark");
    EXPECT_EQ(bar.children[0].properties["toggle-state"].toInt(), 1);
    EXPECT_EQ(bar.children[1].properties["toggle-state"].toInt(), 0);
    EXPECT_EQ(bar.children[2].properties["type"].toString(), "separator");
    EXPECT_EQ(bar.children[3].label(), "Показывать");
    EXPECT_FALSE(bar.children[3].properties["enabled"].toBool());
    // A plain "_" is written twice: one alone marks the next letter.
    EXPECT_EQ(bar.children[4].label(), "Вместе__одним");
    EXPECT_EQ(bar.children[4].properties["toggle-type"].toString(), "radio");
    EXPECT_EQ(root.children[1].properties["type"].toString(), "separator");
    EXPECT_EQ(root.children[2].label(), "Выход");
    EXPECT_FALSE(root.children[2].properties.contains("toggle-type"));

    // A part of the tree, and only the properties asked for.
    auto shallow = menuLayout(host.hostBus, service, 1, 0, {"label"});
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->root.id, 1);
    EXPECT_TRUE(shallow->root.children.empty());
    EXPECT_EQ(shallow->root.properties.keys(), QStringList{"label"});
    // Depth 1 returns the root's children but not their children.
    auto oneLevel = menuLayout(host.hostBus, service, 0, 1);
    ASSERT_TRUE(oneLevel);
    EXPECT_EQ(oneLevel->root.children.size(), 3u);
    EXPECT_TRUE(oneLevel->root.children[0].children.empty());
    // A parent id that no entry has is answered with an error.
    EXPECT_EQ(call(host.hostBus, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                   {42, -1, QStringList()})
                  .type(),
              QDBusMessage::ErrorMessage);
    // Id 77 is unknown, so the reply leaves it out rather than failing the whole call.
    auto group = call(host.hostBus, service, "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties",
                      {QVariant::fromValue(QList<int>{9, 77}), QStringList{"label"}});
    ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage);
    {
        // a(ia{sv}): the known entry only.
        const auto in = qvariant_cast<QDBusArgument>(group.arguments().value(0));
        std::vector<std::pair<int, QVariantMap>> got;
        in.beginArray();
        while (!in.atEnd()) {
            std::pair<int, QVariantMap> item;
            in.beginStructure();
            in >> item.first >> item.second;
            in.endStructure();
            got.push_back(item);
        }
        in.endArray();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, 9);
        EXPECT_EQ(got[0].second, (QVariantMap{{"label", "Выход"}}));
    }
    auto property = call(host.hostBus, service, "/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                         {9, QStringLiteral("label")});
    EXPECT_EQ(qvariant_cast<QDBusVariant>(property.arguments().value(0)).variant().toString(), "Выход");

    // Clicks: an entry one can choose reaches the application; a heading, a submenu, an unknown
    // entry and a mere hover do not.
    EXPECT_EQ(clickMenu(host.hostBus, service, 9).type(), QDBusMessage::ReplyMessage);
    clickMenu(host.hostBus, service, 5);
    clickMenu(host.hostBus, service, 1);
    clickMenu(host.hostBus, service, 77);
    call(host.hostBus, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
         {3, QStringLiteral("hovered"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
    EXPECT_TRUE(spinUntil([&] { return !chosen.empty(); }));
    // A further 200 ms catches any event that was wrongly passed on late.
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(chosen, std::vector<int>{9});

    // Opening: the first time the menu is the same (no update needed), then it changed.
    SignalCounter layoutUpdated(host.hostBus, service, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated");
    spinUntil([] { return false; }, 100);
    // AboutToShow answers whether the host must fetch the layout again. It is false the first time
    // because the rebuilt menu matches, and true the second time.
    auto first = call(host.hostBus, service, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", {0});
    EXPECT_FALSE(first.arguments().value(0).toBool());
    auto second = call(host.hostBus, service, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", {0});
    EXPECT_TRUE(second.arguments().value(0).toBool());
    // Each AboutToShow ran menuOpening exactly once.
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(spinUntil([&] { return layoutUpdated.heard(); }));
    auto after = menuLayout(host.hostBus, service);
    ASSERT_TRUE(after);
    // A changed menu must carry a higher layout revision.
    EXPECT_GT(after->revision, layout->revision);
    // Entry 3 was set to checked by the second opening.
    EXPECT_EQ(after->root.find("Память")->properties["toggle-state"].toInt(), 1);

    // A group of events: the unknown entries come back as errors, the known ones act.
    chosen.clear();
    // Entry 2 is known and 77 is not. The reply lists only the failed ids, while entry 2's click
    // reaches menuChosen.
    platform::DBusMenuEventList batch{{2, "clicked", QDBusVariant(QVariant(0)), 0u},
                                      {77, "clicked", QDBusVariant(QVariant(0)), 0u}};
    auto grouped = call(host.hostBus, service, "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                        {QVariant::fromValue(batch)});
    ASSERT_EQ(grouped.type(), QDBusMessage::ReplyMessage) << grouped.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(grouped.arguments().value(0)), QList<int>{77});
    EXPECT_TRUE(spinUntil([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<int>{2});
}

TEST(StatusItems, ComeBackWhenTheWatcherRestarts) {
    Host host;
    SKIP_WITHOUT_BUS(host);
    int changes = 0;
    // `changes` should count two changes: one when the watcher leaves and one when a new one
    // appears.
    host.notifier->onAvailabilityChange([&] { ++changes; });
    auto item = host.notifier->makeItem("tovik-welmo", 0, {});
    QString service = host.registered();
    ASSERT_FALSE(service.isEmpty());

    host.watcher.stop();
    EXPECT_TRUE(spinUntil([&] { return !host.notifier->available(); }));
    EXPECT_EQ(changes, 1);

    // A panel that starts again brings a new watcher, on a connection of its own.
    QDBusConnection again = host.bus.connect("watcher-again-" + std::to_string(Host::made));
    FakeWatcher second;
    ASSERT_TRUE(second.start(again));
    // The item must register again under the same service name it used before.
    EXPECT_TRUE(spinUntil([&] { return second.hasRegistered(service); }));
    EXPECT_TRUE(host.notifier->available());
    EXPECT_EQ(changes, 2);
}

TEST(StatusItems, HostClicksReachTheItem) {
    Host host;
    SKIP_WITHOUT_BUS(host);
    std::vector<std::pair<int, int>> activated;
    std::vector<std::pair<int, int>> menus;
    platform::StatusEvents events;
    events.activate = [&](int x, int y) { activated.emplace_back(x, y); };
    events.contextMenu = [&](int x, int y) { menus.emplace_back(x, y); };
    auto item = host.notifier->makeItem("tovik-welmo", 0, events);
    QString service = host.registered();
    ASSERT_FALSE(service.isEmpty());
    // The coordinates the host sends must arrive unchanged at the matching callback.
    auto activate = call(host.hostBus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "Activate", {640, 12});
    EXPECT_EQ(activate.type(), QDBusMessage::ReplyMessage);
    call(host.hostBus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
         {630, 14});
    EXPECT_TRUE(spinUntil([&] { return !activated.empty() && !menus.empty(); }));
    EXPECT_EQ(activated, (std::vector<std::pair<int, int>>{{640, 12}}));
    EXPECT_EQ(menus, (std::vector<std::pair<int, int>>{{630, 14}}));
}

// Each item needs a distinct service name and a distinct sending connection. Registration order is
// not fixed, so the ids are sorted before they are compared.
TEST(StatusItems, EveryItemHasABusNameOfItsOwn) {
    Host host;
    SKIP_WITHOUT_BUS(host);
    auto a = host.notifier->makeItem("tovik-welmo", 0, {});
    auto b = host.notifier->makeItem("tovik-welmo-2", 1, {});
    // registered(1) waits for one registration and registered(2) for two.
    QString first = host.registered(1);
    QString second = host.registered(2);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_NE(host.watcher.registrations[0].sender, host.watcher.registrations[1].sender);
    QStringList ids{itemProperties(host.hostBus, first)["Id"].toString(),
                    itemProperties(host.hostBus, second)["Id"].toString()};
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"tovik-welmo", "tovik-welmo-2"}));
}

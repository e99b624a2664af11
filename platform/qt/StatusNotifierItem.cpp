/*
 * Publishes status items as org.kde.StatusNotifierItem objects, each on its own named connection
 * with a bus name built from the process id and a counter. DBusStatusNotifier follows whether
 * anyone owns the watcher name and makes the items. Each DBusStatusItem exports ItemAdaptor at
 * /StatusNotifierItem and a DBusMenu at /MenuBar, then registers with the watcher now and whenever
 * a watcher appears. show() compares the new look with the last one and emits only the matching
 * change signals. Hosts' Activate and ContextMenu calls are queued to the event loop before they
 * reach the events.
 */
#include "platform/qt/StatusNotifierItem.hpp"

#include "platform/qt/DBusMenu.hpp"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QtEndian>
#include <atomic>
#include <unistd.h>

namespace welmo::platform::sni {

// (iiay): an icon, its pixels as ARGB32 in network byte order.
struct Icon {
    int width = 0;
    int height = 0;
    // Width times height pixels at four bytes each, most significant byte first, as iconsOf fills
    // it.
    QByteArray bytes;
};
using IconList = QList<Icon>;
// (sa(iiay)ss): a tooltip's icon name, icons, title and text.
struct ToolTip {
    QString iconName;
    IconList icons;
    QString title;
    QString text;
};

// Writes an icon as the struct (iiay); the field order must match the signature and the reader
// below.
QDBusArgument& operator<<(QDBusArgument& out, const Icon& icon) {
    out.beginStructure();
    out << icon.width << icon.height << icon.bytes;
    out.endStructure();
    return out;
}

// Reads the same struct back in the same field order as the writer above.
const QDBusArgument& operator>>(const QDBusArgument& in, Icon& icon) {
    in.beginStructure();
    in >> icon.width >> icon.height >> icon.bytes;
    in.endStructure();
    return in;
}

// The icon list nests as a(iiay) inside (sa(iiay)ss), so this relies on the Icon operators and the
// IconList registration done in the item's constructor.
QDBusArgument& operator<<(QDBusArgument& out, const ToolTip& tip) {
    out.beginStructure();
    out << tip.iconName << tip.icons << tip.title << tip.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ToolTip& tip) {
    in.beginStructure();
    in >> tip.iconName >> tip.icons >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

} // namespace welmo::platform::sni

// Lets QVariant carry these structs, which the D-Bus metatype registrations and the adaptor's
// properties need.
Q_DECLARE_METATYPE(welmo::platform::sni::Icon)
Q_DECLARE_METATYPE(welmo::platform::sni::ToolTip)

namespace welmo::platform {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// The menu's object path: the Menu property reports it and the DBusMenu is exported there.
const QString kMenuPath = QStringLiteral("/MenuBar");
// How long a question to the bus may take before the answer counts as no.
constexpr int kBusTimeoutMs = 2000;

// An empty address means the session bus. Either way the connection gets the given name, so unique
// names give separate connections that disconnectFromBus can end by name.
QDBusConnection connectNamed(const QString& address, const QString& name) {
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                             : QDBusConnection::connectToBus(address, name);
}

// The counter is shared by all callers and atomic, so names stay distinct across threads. For
// example, the first call with "status-item" gives welmo-status-item-1, and the next call of
// either kind takes 2.
QString uniqueName(const char* what) {
    static std::atomic<int> next{0};
    return QStringLiteral("welmo-%1-%2").arg(what).arg(++next);
}

// Skips any icon with a side of zero or less, or whose pixel count is not width times height. For
// example, a 16x16 icon needs 256 pixels and yields 1024 bytes.
sni::IconList iconsOf(const std::vector<StatusIcon>& icons) {
    sni::IconList out;
    for (const auto& icon : icons) {
        if (icon.width <= 0 || icon.height <= 0 ||
            icon.argb.size() != size_t(icon.width) * size_t(icon.height)) {
            continue;
        }
        QByteArray bytes(qsizetype(icon.argb.size() * 4), Qt::Uninitialized);
        auto* at = reinterpret_cast<uchar*>(bytes.data());
        for (uint32_t pixel : icon.argb) {
            // Stores each pixel most significant byte first, the network byte order the icon
            // format asks for.
            qToBigEndian(pixel, at);
            at += 4;
        }
        out.append({icon.width, icon.height, bytes});
    }
    return out;
}

// Declared ahead because the adaptor keeps a pointer to the item and its methods, defined after
// the item, call into it.
class DBusStatusItem;

// The item's interface as hosts call it.
class ItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(welmo::platform::sni::IconList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(welmo::platform::sni::IconList OverlayIconPixmap READ noIcons)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(welmo::platform::sni::IconList AttentionIconPixmap READ noIcons)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(welmo::platform::sni::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

  public:
    // Takes the item as its Qt parent, so the adaptor is deleted with the item and exported
    // through ExportAdaptors.
    explicit ItemAdaptor(DBusStatusItem* item);

    QString category() const { return QStringLiteral("SystemServices"); }
    QString id() const;
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // Serves every name property the item leaves blank; icons are offered only as pixmaps.
    QString empty() const { return {}; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }
    bool itemIsMenu() const { return false; }
    sni::IconList iconPixmap() const;
    // Serves both the overlay and the attention pixmaps, which stay empty.
    sni::IconList noIcons() const { return {}; }
    sni::ToolTip toolTip() const;
    QString label() const;
    QString labelGuide() const;
    uint orderingIndex() const;

  public slots:
    // Goes through later(), because what the event does may delete the item while the host's call
    // is still being answered.
    void Activate(int x, int y);
    // Accepted and ignored, like Scroll below.
    void SecondaryActivate(int, int) {}
    void ContextMenu(int x, int y);
    void Scroll(int, const QString&) {}

  signals:
    // Emitted by DBusStatusItem::show; Qt relays an adaptor's signals from the exported object.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

  private:
    // Not owned: the item owns the adaptor as its Qt parent.
    DBusStatusItem* item_;
};

// One status item: it owns its named connection, bus name, exported object, menu and watcher. It
// keeps the last look so that show() signals only what changed.
class DBusStatusItem final : public QObject, public StatusItem {
    Q_OBJECT

  public:
    // Member order matters here, because connectionName_ is set before bus_, which connects under
    // that name.
    DBusStatusItem(const QString& address, const std::string& id, int order, StatusEvents events)
        : connectionName_(uniqueName("status-item")), bus_(connectNamed(address, connectionName_)),
          id_(QString::fromStdString(id)), order_(order), events_(std::move(events)) {
        // Registers the D-Bus types once per process, on the first item made; a function-local
        // static runs its initialiser only once, even across threads.
        static const bool registered = [] {
            qDBusRegisterMetaType<sni::Icon>();
            qDBusRegisterMetaType<sni::IconList>();
            qDBusRegisterMetaType<sni::ToolTip>();
            qRegisterMetaType<sni::IconList>("welmo::platform::sni::IconList");
            return true;
        }();
        (void)registered;
        // Made even when the bus is down, so show() can always emit through adaptor_.
        adaptor_ = new ItemAdaptor(this);
        // Without a connection the item stays unpublished: there is no service, menu or watcher,
        // and setMenu does nothing.
        if (!bus_.isConnected()) {
            return;
        }
        // The name ends with the counter from the connection name; for example, pid 4242 and
        // welmo-status-item-3 give org.kde.StatusNotifierItem-4242-3.
        service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(::getpid())
                       .arg(connectionName_.section('-', -1));
        bus_.registerService(service_);
        bus_.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors);
        // Menu choices and openings reach the events only when those are set. The lambdas capture
        // this, and the destructor resets menu_ first.
        menu_ = std::make_unique<DBusMenu>(
            bus_, kMenuPath,
            [this](int entry) {
                if (events_.menuChosen) {
                    events_.menuChosen(entry);
                }
            },
            [this] {
                if (events_.menuOpening) {
                    events_.menuOpening();
                }
            });
        // A host that starts (or starts again) later gets the item as soon as its watcher is there.
        watcher_ = new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForRegistration, this);
        // Each later registration of the watcher name registers the item again.
        connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this,
                &DBusStatusItem::registerWithWatcher);
        // Registers at once, for a watcher that already runs.
        registerWithWatcher();
    }

    // Takes down the menu first, then the exported object and the bus name, and last the named
    // connection.
    ~DBusStatusItem() override {
        menu_.reset();
        if (bus_.isConnected()) {
            bus_.unregisterObject(kItemPath);
            bus_.unregisterService(service_);
        }
        // The host sees the bus name go and drops the item.
        QDBusConnection::disconnectFromBus(connectionName_);
    }

    // Keeps the new look and compares it with the old one field by field. Icons are converted only
    // when they differ, and the result is cached in icons_ for IconPixmap reads.
    void show(const StatusLook& look) override {
        StatusLook before = std::exchange(look_, look);
        if (before.icons != look_.icons) {
            icons_ = iconsOf(look_.icons);
            emit adaptor_->NewIcon();
        }
        if (before.toolTip != look_.toolTip) {
            emit adaptor_->NewToolTip();
        }
        // A change to either the label or its guide sends both together.
        if (before.label != look_.label || before.labelGuide != look_.labelGuide) {
            emit adaptor_->XAyatanaNewLabel(QString::fromStdString(look_.label),
                                            QString::fromStdString(look_.labelGuide));
        }
    }

    // Does nothing for an item that never got a connection, since menu_ is then null.
    void setMenu(const std::vector<StatusMenuEntry>& menu) override {
        if (menu_) {
            menu_->setMenu(menu);
        }
    }

    // These accessors are read by ItemAdaptor whenever a host fetches a property.
    const QString& id() const { return id_; }
    int order() const { return order_; }
    const StatusLook& look() const { return look_; }
    const sni::IconList& icons() const { return icons_; }

    // Hosts' calls come back after the reply: what they do may remove this item.
    void later(const std::function<void(const StatusEvents&)>& call) {
        // Queued on this object's thread with a copy of call, so events_ is read only when it
        // runs. Because this is the context object, Qt drops the call if the item is deleted
        // first.
        QMetaObject::invokeMethod(
            this, [this, call] { call(events_); }, Qt::QueuedConnection);
    }

  private slots:
    // Sends RegisterStatusNotifierItem with the item's bus name, and neither waits for nor checks
    // the reply.
    void registerWithWatcher() {
        auto call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                   QStringLiteral("RegisterStatusNotifierItem"));
        call << service_;
        // No watcher yet is no fault: the service watcher calls again once one starts.
        bus_.asyncCall(call, kBusTimeoutMs);
    }

  private:
    // Unique for each item; both the connection and the bus-name suffix come from it.
    QString connectionName_;
    QDBusConnection bus_;
    QString id_;
    int order_;
    StatusEvents events_;
    QString service_;
    // Owned by this object as its Qt parent.
    ItemAdaptor* adaptor_ = nullptr;
    std::unique_ptr<DBusMenu> menu_;
    // A Qt child of the item, so it goes with the item.
    QDBusServiceWatcher* watcher_ = nullptr;
    StatusLook look_;
    // The wire form of look_.icons, rebuilt only in show() when the icons differ.
    sni::IconList icons_;
};

ItemAdaptor::ItemAdaptor(DBusStatusItem* item) : QDBusAbstractAdaptor(item), item_(item) {}

QString ItemAdaptor::id() const {
    return item_->id();
}

sni::IconList ItemAdaptor::iconPixmap() const {
    return item_->icons();
}

sni::ToolTip ItemAdaptor::toolTip() const {
    // A tooltip with no icon name or icons, the application name as title and the look's tooltip
    // as text.
    return {
        QString(), {}, QCoreApplication::applicationName(), QString::fromStdString(item_->look().toolTip)};
}

QString ItemAdaptor::label() const {
    return QString::fromStdString(item_->look().label);
}

QString ItemAdaptor::labelGuide() const {
    return QString::fromStdString(item_->look().labelGuide);
}

uint ItemAdaptor::orderingIndex() const {
    // A negative order is clamped to 0 before the unsigned conversion; for example, -3 gives 0 and
    // 7 gives 7.
    return uint(std::max(item_->order(), 0));
}

void ItemAdaptor::Activate(int x, int y) {
    // The coordinates are copied into the queued call, and activate runs only if it is set.
    item_->later([x, y](const StatusEvents& events) {
        if (events.activate) {
            events.activate(x, y);
        }
    });
}

void ItemAdaptor::ContextMenu(int x, int y) {
    item_->later([x, y](const StatusEvents& events) {
        if (events.contextMenu) {
            events.contextMenu(x, y);
        }
    });
}

// Follows on a connection of its own whether any process owns the watcher name, and makes items on
// the same address.
class DBusStatusNotifier final : public QObject, public StatusNotifier {
    Q_OBJECT

  public:
    // Without a connection, available() stays false and changed_ is never called.
    explicit DBusStatusNotifier(QString address)
        : address_(std::move(address)), connectionName_(uniqueName("status-watch")),
          bus_(connectNamed(address_, connectionName_)) {
        if (!bus_.isConnected()) {
            return;
        }
        auto* watcher =
            new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        // An empty new owner means the watcher name is gone; changed_ fires only when availability
        // actually flips.
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& owner) {
                    bool now = !owner.isEmpty();
                    if (now != available_) {
                        available_ = now;
                        if (changed_) {
                            changed_();
                        }
                    }
                });
        // Asks the bus daemon once, blocking for up to kBusTimeoutMs, whether the watcher name has
        // an owner now; the service watcher reports only later changes.
        auto ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << kWatcher;
        QDBusMessage reply = bus_.call(ask, QDBus::Block, kBusTimeoutMs);
        // An error, a time-out or an empty reply all count as unavailable.
        available_ = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                     reply.arguments().first().toBool();
    }

    // Ends only this notifier's connection; each item ends its own in its destructor.
    ~DBusStatusNotifier() override { QDBusConnection::disconnectFromBus(connectionName_); }

    bool available() override { return available_; }
    // Replaces any earlier callback, and is called only on changes, not for the state at the time.
    void onAvailabilityChange(std::function<void()> changed) override { changed_ = std::move(changed); }

    std::unique_ptr<StatusItem> makeItem(const std::string& id, int order, StatusEvents events) override {
        // Each item opens its own connection to the same address, with its own name.
        return std::make_unique<DBusStatusItem>(address_, id, order, std::move(events));
    }

  private:
    QString address_;
    QString connectionName_;
    QDBusConnection bus_;
    bool available_ = false;
    std::function<void()> changed_;
};

} // namespace

std::shared_ptr<StatusNotifier> makeDBusStatusNotifier(const QString& address) {
    return std::make_shared<DBusStatusNotifier>(address);
}

} // namespace welmo::platform

#include "StatusNotifierItem.moc"

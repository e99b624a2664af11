#pragma once
// A status item's menu served over DBusMenu (com.canonical.dbusmenu), the way status-notifier
// hosts read a menu and report the entry chosen.

#include "platform/StatusNotifier.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace welmo::platform {

// (ia{sv}av): an entry, its properties and its children, each child wrapped in a variant.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};
// (ia{sv}): an entry's properties.
struct DBusMenuProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuPropertiesList = QList<DBusMenuProperties>;
// (ias): properties an entry no longer has.
struct DBusMenuRemoved {
    int id = 0;
    QStringList names;
};
using DBusMenuRemovedList = QList<DBusMenuRemoved>;
// (isvu): one event of a group.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuProperties& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuRemoved& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuRemoved& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event);

// The menu of one item at one object path of one connection.
class DBusMenu final : public QObject, protected QDBusContext {
    Q_OBJECT

  public:
    DBusMenu(QDBusConnection bus, QString path, std::function<void(int id)> chosen,
             std::function<void()> opening);
    ~DBusMenu() override;

    // Replaces the entries; a host hears LayoutUpdated when they differ.
    void setMenu(const std::vector<StatusMenuEntry>& entries);
    uint revision() const { return revision_; }

    // The interface's calls, through its adaptor.
    uint getLayout(int parentId, int depth, const QStringList& names, DBusMenuLayout& layout);
    DBusMenuPropertiesList groupProperties(const QList<int>& ids, const QStringList& names);
    QDBusVariant property(int id, const QString& name);
    void event(int id, const QString& eventId);
    QList<int> eventGroup(const DBusMenuEventList& events);
    bool aboutToShow(int id);
    QList<int> aboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

  signals:
    void layoutUpdated(uint revision, int parent);

  private:
    const StatusMenuEntry* find(int id) const;
    DBusMenuLayout layoutOf(const StatusMenuEntry& entry, int depth, const QStringList& names) const;

    QDBusConnection bus_;
    QString path_;
    std::function<void(int)> chosen_;
    std::function<void()> opening_;
    StatusMenuEntry root_;
    uint revision_ = 1;
};

// Registers the D-Bus types above; safe to call more than once.
void registerDBusMenuTypes();

} // namespace welmo::platform

Q_DECLARE_METATYPE(welmo::platform::DBusMenuLayout)
Q_DECLARE_METATYPE(welmo::platform::DBusMenuProperties)
Q_DECLARE_METATYPE(welmo::platform::DBusMenuRemoved)
Q_DECLARE_METATYPE(welmo::platform::DBusMenuEvent)

/*
 * Serves a status item's menu over the com.canonical.dbusmenu interface. The QDBusArgument
 * operators marshal the reply structures, and registerDBusMenuTypes registers them with Qt once.
 * DBusMenu keeps the entries as children of a submenu root, plus a revision that rises whenever
 * setMenu changes them. DBusMenuAdaptor exports the interface's properties, forwards each host
 * call to DBusMenu's methods and relays layoutUpdated as LayoutUpdated. propertiesOf turns an
 * entry into dbusmenu properties; a click on an enabled action reaches the chosen callback through
 * the event loop, and AboutToShow runs the opening callback and reports whether it changed the
 * layout.
 */
#include "platform/qt/DBusMenu.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace welmo::platform {

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout) {
    out.beginStructure();
    out << layout.id << layout.properties;
    // Each child goes into an array of variants, each wrapping a whole nested layout, which gives
    // the recursive (ia{sv}av) shape.
    out.beginArray(qMetaTypeId<QDBusVariant>());
    for (const auto& child : layout.children) {
        out << QDBusVariant(QVariant::fromValue(child));
    }
    out.endArray();
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout) {
    in.beginStructure();
    in >> layout.id >> layout.properties;
    // Clearing first means that reading into a layout already in use does not keep its old
    // children.
    layout.children.clear();
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant wrapped;
        in >> wrapped;
        DBusMenuLayout child;
        // Each child arrives as a variant holding a raw QDBusArgument, read back by this same
        // operator, so nesting of any depth is rebuilt.
        qvariant_cast<QDBusArgument>(wrapped.variant()) >> child;
        layout.children.append(child);
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuProperties& item) {
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuProperties& item) {
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuRemoved& item) {
    out.beginStructure();
    out << item.id << item.names;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuRemoved& item) {
    in.beginStructure();
    in >> item.id >> item.names;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
    out.beginStructure();
    out << event.id << event.eventId << event.data << event.timestamp;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
    in.beginStructure();
    in >> event.id >> event.eventId >> event.data >> event.timestamp;
    in.endStructure();
    return in;
}

void registerDBusMenuTypes() {
    // A function-local static is initialised once even under concurrent first calls, so repeated
    // calls register nothing again.
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuProperties>();
        qDBusRegisterMetaType<DBusMenuPropertiesList>();
        qDBusRegisterMetaType<DBusMenuRemoved>();
        qDBusRegisterMetaType<DBusMenuRemovedList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        // The adaptor's calls name the lists by these aliases, which D-Bus must find.
        qRegisterMetaType<DBusMenuPropertiesList>("welmo::platform::DBusMenuPropertiesList");
        qRegisterMetaType<DBusMenuRemovedList>("welmo::platform::DBusMenuRemovedList");
        qRegisterMetaType<DBusMenuEventList>("welmo::platform::DBusMenuEventList");
        return true;
    }();
    (void)registered;
}

namespace {

// The interface as hosts call it; the menu does the work.
class DBusMenuAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    explicit DBusMenuAdaptor(DBusMenu* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {
        // Forwarding the menu's own signal makes each real change from setMenu reach hosts as the
        // D-Bus LayoutUpdated signal.
        connect(menu, &DBusMenu::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

  public slots:
    // The non-const reference parameter becomes a second reply value after the returned revision.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   welmo::platform::DBusMenuLayout& layout) {
        return menu_->getLayout(parentId, recursionDepth, propertyNames, layout);
    }
    welmo::platform::DBusMenuPropertiesList GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames) {
        return menu_->groupProperties(ids, propertyNames);
    }
    QDBusVariant GetProperty(int id, const QString& name) { return menu_->property(id, name); }
    // The event data and timestamp are dropped; only the entry and the kind of event decide what
    // happens.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { menu_->event(id, eventId); }
    QList<int> EventGroup(const welmo::platform::DBusMenuEventList& events) {
        return menu_->eventGroup(events);
    }
    bool AboutToShow(int id) { return menu_->aboutToShow(id); }
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        return menu_->aboutToShowGroup(ids, idErrors);
    }

  signals:
    void ItemsPropertiesUpdated(const welmo::platform::DBusMenuPropertiesList& updatedProps,
                                const welmo::platform::DBusMenuRemovedList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    DBusMenu* menu_;
};

// DBusMenu reads "_" as the mark of the next letter; a plain one is written twice.
QString escapedLabel(const std::string& label) {
    // "Save_as" becomes "Save__as", so the underscore is shown rather than taken as a mnemonic
    // mark.
    return QString::fromStdString(label).replace(QLatin1Char('_'), QStringLiteral("__"));
}

// Builds the full property map first and then keeps only the names asked for; an empty list of
// names returns everything, and names the entry lacks are left out.
QVariantMap propertiesOf(const StatusMenuEntry& entry, const QStringList& names) {
    QVariantMap all;
    switch (entry.kind) {
    case StatusMenuEntry::Kind::separator:
        all["type"] = QStringLiteral("separator");
        break;
    case StatusMenuEntry::Kind::heading:
        // DBusMenu has no heading: a title no one can choose.
        all["label"] = escapedLabel(entry.label);
        all["enabled"] = false;
        break;
    case StatusMenuEntry::Kind::submenu:
        all["label"] = escapedLabel(entry.label);
        all["children-display"] = QStringLiteral("submenu");
        break;
    case StatusMenuEntry::Kind::action:
        all["label"] = escapedLabel(entry.label);
        break;
    }
    // This applies to every kind, so a disabled action or submenu is also greyed out; a heading is
    // disabled whatever its flag says.
    if (!entry.enabled) {
        all["enabled"] = false;
    }
    if (entry.toggle != StatusMenuEntry::Toggle::none) {
        all["toggle-type"] = entry.toggle == StatusMenuEntry::Toggle::radio ? QStringLiteral("radio")
                                                                            : QStringLiteral("checkmark");
        // The toggle state is sent as 1 for checked and 0 for unchecked.
        all["toggle-state"] = entry.checked ? 1 : 0;
    }
    if (names.isEmpty()) {
        return all;
    }
    QVariantMap asked;
    for (const auto& name : names) {
        if (auto it = all.find(name); it != all.end()) {
            asked.insert(name, *it);
        }
    }
    return asked;
}

// Searches depth-first with the parent before its children; if two entries share an id, the first
// one reached wins.
const StatusMenuEntry* findIn(const StatusMenuEntry& entry, int id) {
    if (entry.id == id) {
        return &entry;
    }
    for (const auto& child : entry.children) {
        if (const auto* found = findIn(child, id)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

DBusMenu::DBusMenu(QDBusConnection bus, QString path, std::function<void(int)> chosen,
                   std::function<void()> opening)
    : bus_(std::move(bus)), path_(std::move(path)), chosen_(std::move(chosen)), opening_(std::move(opening)) {
    registerDBusMenuTypes();
    root_.kind = StatusMenuEntry::Kind::submenu;
    // The adaptor is a child of this object and is destroyed with it; it must exist before
    // registerObject, because ExportAdaptors exports only the adaptors present at that point.
    new DBusMenuAdaptor(this);
    bus_.registerObject(path_, this, QDBusConnection::ExportAdaptors);
}

DBusMenu::~DBusMenu() {
    // Unregistering stops the connection from routing further calls to an object that is being
    // destroyed.
    bus_.unregisterObject(path_);
}

void DBusMenu::setMenu(const std::vector<StatusMenuEntry>& entries) {
    // Equal entries leave the revision alone and emit nothing, so hosts are not asked to read the
    // same menu again.
    if (entries == root_.children) {
        return;
    }
    root_.children = entries;
    ++revision_;
    // Parent 0 tells hosts that the whole tree has changed, from the root down.
    emit layoutUpdated(revision_, 0);
}

const StatusMenuEntry* DBusMenu::find(int id) const {
    return findIn(root_, id);
}

DBusMenuLayout DBusMenu::layoutOf(const StatusMenuEntry& entry, int depth, const QStringList& names) const {
    DBusMenuLayout layout;
    layout.id = entry.id;
    layout.properties = propertiesOf(entry, names);
    // The root carries only children-display, whatever names were asked for, so hosts treat it as
    // the top-level container.
    if (entry.id == 0) {
        layout.properties = {{"children-display", QStringLiteral("submenu")}};
    }
    // A depth of -1 asks for every level, 0 for the entry alone.
    if (depth != 0) {
        for (const auto& child : entry.children) {
            // A negative depth passes on as -1, so every level is included; a depth of 1 from the
            // root lists the top entries with depth 0, and so without their children.
            layout.children.append(layoutOf(child, depth < 0 ? -1 : depth - 1, names));
        }
    }
    return layout;
}

uint DBusMenu::getLayout(int parentId, int depth, const QStringList& names, DBusMenuLayout& layout) {
    const StatusMenuEntry* parent = find(parentId);
    if (!parent) {
        // The error goes out only inside a D-Bus call; a direct caller gets the revision and an
        // untouched layout.
        if (calledFromDBus()) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu entry %1").arg(parentId));
        }
        return revision_;
    }
    layout = layoutOf(*parent, depth, names);
    return revision_;
}

DBusMenuPropertiesList DBusMenu::groupProperties(const QList<int>& ids, const QStringList& names) {
    DBusMenuPropertiesList out;
    for (int id : ids) {
        if (const auto* entry = find(id)) {
            // Ids not in the tree are skipped, and the root is listed with an empty map.
            out.append({id, id == 0 ? QVariantMap{} : propertiesOf(*entry, names)});
        }
    }
    return out;
}

QDBusVariant DBusMenu::property(int id, const QString& name) {
    const StatusMenuEntry* entry = find(id);
    // An unknown id gives an empty map, so it fails the same check as a missing name.
    QVariantMap all = entry ? propertiesOf(*entry, {}) : QVariantMap{};
    if (!all.contains(name)) {
        if (calledFromDBus()) {
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("no property %1 of entry %2").arg(name).arg(id));
        }
        // Once an error reply has been sent, Qt ignores this return value; only direct callers see
        // the 0.
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(all.value(name));
}

void DBusMenu::event(int id, const QString& eventId) {
    const StatusMenuEntry* entry = find(id);
    // Only an entry one can choose acts; a host may also tell of hovering, opening and closing.
    if (eventId != QLatin1String("clicked") || !entry || id == 0 || !entry->enabled ||
        entry->kind != StatusMenuEntry::Kind::action) {
        return;
    }
    // After the reply: what the entry does may remove this very menu (a metric switched off takes
    // its item away), and a queued call dies with the menu.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // The callback may be empty, in which case the click is accepted and nothing happens.
            if (chosen_) {
                chosen_(id);
            }
        },
        Qt::QueuedConnection);
}

// Returns the ids not in the tree; the rest go through event, which still ignores anything but
// clicks on enabled actions.
QList<int> DBusMenu::eventGroup(const DBusMenuEventList& events) {
    QList<int> unknown;
    for (const auto& e : events) {
        if (!find(e.id)) {
            unknown.append(e.id);
            continue;
        }
        event(e.id, e.eventId);
    }
    return unknown;
}

bool DBusMenu::aboutToShow(int) {
    // The opening callback may call setMenu; if its entries differ, the revision rises (4 to 5,
    // say) and the reply tells the host to fetch the layout again.
    uint before = revision_;
    if (opening_) {
        opening_();
    }
    return revision_ != before;
}

QList<int> DBusMenu::aboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    for (int id : ids) {
        if (!find(id)) {
            idErrors.append(id);
        }
    }
    uint before = revision_;
    if (opening_) {
        opening_();
    }
    // When the callback changed the menu, every id asked about is reported as needing an update;
    // unknown ids are still listed in idErrors.
    return revision_ != before ? ids : QList<int>{};
}

} // namespace welmo::platform

#include "DBusMenu.moc"

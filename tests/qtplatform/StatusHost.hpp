#pragma once
// A private session bus with a stand-in status-notifier watcher, and the calls a panel makes to
// read a status item and its menu: what the status-item tests play the host with. Written against
// the protocols (StatusNotifierItem, DBusMenu), not against the code under test.

#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/SocketListens.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

extern char** environ;

namespace welmo::test_status {

inline const char* const kDaemon = "/usr/bin/dbus-daemon";

// A dbus-daemon of the test's own, with a session bus's policy; `skipped` says why there is none.
struct PrivateBus {
    platform::fake::TempDir dir;
    std::string address;
    std::unique_ptr<platform::fake::StartedChild> daemon;
    std::string skipped;

    PrivateBus() {
        if (!std::filesystem::exists(kDaemon)) {
            skipped = "dbus-daemon is not installed (scripts/install-deps installs it)";
            return;
        }
        address = "unix:path=" + dir / "bus";
        std::ofstream(dir / "bus.conf")
            << "<busconfig><type>session</type><listen>" << address
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e);
        }
        daemon = std::make_unique<platform::fake::StartedChild>(
            kDaemon, std::vector<std::string>{kDaemon, "--nofork", "--config-file=" + dir / "bus.conf"},
            dir.path(), env);
        for (int i = 0; i < 1000 && !test_app::socketListens(dir / "bus"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!test_app::socketListens(dir / "bus")) {
            skipped = "dbus-daemon did not start";
        }
    }
    // Qt keeps a named connection for the whole process and hands it out again by its name: each
    // goes with this bus, so a later test's connection of the same name reaches that test's bus.
    ~PrivateBus() {
        for (const auto& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    QDBusConnection connect(const std::string& name) const {
        names_.push_back(QString::fromStdString(name));
        return QDBusConnection::connectToBus(QString::fromStdString(address), names_.back());
    }

  private:
    mutable std::vector<QString> names_;
};

// Serves the event loop until the condition holds or the time is up; true when it holds.
inline bool spinUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// org.kde.StatusNotifierWatcher as a panel's watcher answers it: items register, and a host is
// there. Registrations are kept as the bus name of the item's sender and the name it gave.
class FakeWatcher final : public QDBusVirtualObject {
  public:
    struct Registration {
        QString sender;
        QString service;
    };
    std::vector<Registration> registrations;

    // Takes the watcher's name on the connection; false when another holds it.
    bool start(QDBusConnection& bus) {
        bus_ = bus;
        return bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this) &&
               bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    void stop() {
        bus_.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    // The services registered that still have an owner on the bus.
    bool hasRegistered(const QString& service) const {
        for (const auto& r : registrations) {
            if (r.service == service) {
                return true;
            }
        }
        return false;
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/></method>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
            registrations.push_back({message.service(), message.arguments().value(0).toString()});
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("Get")) {
            QString name = message.arguments().value(1).toString();
            QVariant value = name == QLatin1String("IsStatusNotifierHostRegistered") ? QVariant(true)
                             : name == QLatin1String("ProtocolVersion")              ? QVariant(0)
                                                                                     : QVariant();
            if (!value.isValid()) {
                connection.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                             QStringLiteral("no such property")));
            } else {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            }
            return true;
        }
        return false;
    }

  private:
    QDBusConnection bus_{QString()};
};

// --- What a host reads ---------------------------------------------------------------------------

inline QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path,
                         const QString& interface, const QString& member,
                         const QVariantList& arguments = {}) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    // The item answers on this thread's event loop, which must turn while we wait.
    return bus.call(message, QDBus::BlockWithGui, 5000);
}

// Every property of the item's interface.
inline QVariantMap itemProperties(QDBusConnection& bus, const QString& service) {
    auto reply = call(bus, service, QStringLiteral("/StatusNotifierItem"),
                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                      {QStringLiteral("org.kde.StatusNotifierItem")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return qdbus_cast<QVariantMap>(reply.arguments().first());
}

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb; // network byte order
    // Pixels with some opacity.
    int opaque() const {
        int n = 0;
        for (int i = 0; i + 3 < argb.size(); i += 4) {
            n += uchar(argb[i]) > 0;
        }
        return n;
    }
};

// a(iiay)
inline std::vector<Pixmap> pixmaps(const QDBusArgument& in) {
    std::vector<Pixmap> out;
    in.beginArray();
    while (!in.atEnd()) {
        Pixmap p;
        in.beginStructure();
        in >> p.width >> p.height >> p.argb;
        in.endStructure();
        out.push_back(p);
    }
    in.endArray();
    return out;
}

inline std::vector<Pixmap> pixmaps(const QVariant& value) {
    return pixmaps(qvariant_cast<QDBusArgument>(value));
}

struct ToolTip {
    QString iconName;
    std::vector<Pixmap> icons;
    QString title;
    QString text;
};

// (sa(iiay)ss)
inline ToolTip toolTip(const QVariant& value) {
    const auto in = qvariant_cast<QDBusArgument>(value);
    ToolTip t;
    in.beginStructure();
    in >> t.iconName;
    t.icons = pixmaps(in);
    in >> t.title >> t.text;
    in.endStructure();
    return t;
}

struct MenuNode {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuNode> children;
    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    // The first node below (or this one) whose label is `text`.
    const MenuNode* find(const QString& text) const {
        if (label() == text) {
            return this;
        }
        for (const auto& c : children) {
            if (const auto* found = c.find(text)) {
                return found;
            }
        }
        return nullptr;
    }
};

// (ia{sv}av), each child a variant holding the same structure.
inline MenuNode menuNode(const QDBusArgument& in) {
    MenuNode node;
    in.beginStructure();
    in >> node.id >> node.properties;
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        node.children.push_back(menuNode(qvariant_cast<QDBusArgument>(child.variant())));
    }
    in.endArray();
    in.endStructure();
    return node;
}

struct Layout {
    uint revision = 0;
    MenuNode root;
};

inline std::optional<Layout> menuLayout(QDBusConnection& bus, const QString& service, int parent = 0,
                                        int depth = -1, const QStringList& names = {}) {
    auto reply = call(bus, service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                      QStringLiteral("GetLayout"), {parent, depth, names});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        return std::nullopt;
    }
    return Layout{reply.arguments()[0].toUInt(),
                  menuNode(qvariant_cast<QDBusArgument>(reply.arguments()[1]))};
}

// A click on a menu entry, as a host reports it.
inline QDBusMessage clickMenu(QDBusConnection& bus, const QString& service, int id) {
    return call(bus, service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                QStringLiteral("Event"),
                {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(QString()))), 0u});
}

// Counts the signals of one name from one sender: each one deletes one of the stand-ins given out,
// the only slot to hand that every Qt object has.
class SignalCounter {
  public:
    SignalCounter(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                  const QString& name)
        : bus_(std::move(bus)), service_(service), path_(path), interface_(interface), name_(name) {
        arm();
    }
    ~SignalCounter() { disarm(); }
    // Whether the signal came since the last call (or since the counter was made).
    bool heard() {
        bool came = target_.isNull();
        if (came) {
            arm();
        }
        return came;
    }

  private:
    void arm() {
        disarm();
        target_ = new QObject;
        bus_.connect(service_, path_, interface_, name_, target_.data(), SLOT(deleteLater()));
    }
    void disarm() {
        if (target_) {
            bus_.disconnect(service_, path_, interface_, name_, target_.data(), SLOT(deleteLater()));
            delete target_.data();
        }
    }

    QDBusConnection bus_;
    QString service_;
    QString path_;
    QString interface_;
    QString name_;
    QPointer<QObject> target_;
};

} // namespace welmo::test_status

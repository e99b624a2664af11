#include "platform/qt/DBusFileManager.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <mutex>
#include <optional>

namespace welmo::platform {

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
// The bus daemon answers its own questions at once; a bus that does not is as good as none.
constexpr int kBusQuestionTimeoutMs = 2000;

// Whether a file manager owns its name on the bus or the bus can start one for it.
bool managerOnBus(const QDBusConnection& bus) {
    auto ask = [&](const char* method, const QVariantList& arguments) {
        auto message = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, kBusQuestionTimeoutMs);
    };
    auto owned = ask("NameHasOwner", {QString(kService)});
    if (owned.type() == QDBusMessage::ReplyMessage && !owned.arguments().isEmpty() &&
        owned.arguments().first().toBool()) {
        return true;
    }
    auto startable = ask("ListActivatableNames", {});
    return startable.type() == QDBusMessage::ReplyMessage && !startable.arguments().isEmpty() &&
           startable.arguments().first().toStringList().contains(kService);
}

class DBusFileManager final : public FileManager {
  public:
    DBusFileManager(std::shared_ptr<const FileManager> fallback, std::function<QDBusConnection()> bus)
        : fallback_(std::move(fallback)), makeBus_(std::move(bus)) {}

    bool reveal(const std::string& path) const override {
        if (path.empty() || path.front() != '/') {
            return false;
        }
        QDBusConnection bus = connection();
        // With no file manager to ask, the answer is the fallback's, so that a reveal nothing can
        // carry out says so.
        if (!bus.isConnected() || !managerOnBus(bus)) {
            return fallback_ && fallback_->reveal(path);
        }
        auto message =
            QDBusMessage::createMethodCall(kService, "/org/freedesktop/FileManager1", kService, "ShowItems");
        message << QStringList{QString::fromStdString(fileURL(path))} << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kShowItemsTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [watcher, fallback = fallback_, path] {
                             // No file manager on the bus, or none that answered in time.
                             if (watcher->isError() && fallback) {
                                 fallback->reveal(path);
                             }
                             watcher->deleteLater();
                         });
        return true;
    }

    bool canOpen(const std::string& url) const override { return fallback_ && fallback_->canOpen(url); }
    bool open(const std::string& url) const override { return fallback_ && fallback_->open(url); }

  private:
    QDBusConnection connection() const {
        std::lock_guard lock(mutex_);
        if (!bus_) {
            bus_ = makeBus_();
        }
        return *bus_;
    }

    std::shared_ptr<const FileManager> fallback_;
    std::function<QDBusConnection()> makeBus_;
    mutable std::mutex mutex_;
    mutable std::optional<QDBusConnection> bus_;
};

} // namespace

std::shared_ptr<const FileManager> makeDBusFileManager(std::shared_ptr<const FileManager> fallback,
                                                       std::function<QDBusConnection()> bus) {
    return std::make_shared<DBusFileManager>(std::move(fallback), std::move(bus));
}

} // namespace welmo::platform

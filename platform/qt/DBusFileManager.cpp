#include "platform/qt/DBusFileManager.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <mutex>
#include <optional>

namespace welmo::platform {

namespace {

class DBusFileManager final : public FileManager {
  public:
    DBusFileManager(std::shared_ptr<const FileManager> fallback, std::function<QDBusConnection()> bus)
        : fallback_(std::move(fallback)), makeBus_(std::move(bus)) {}

    bool reveal(const std::string& path) const override {
        if (path.empty() || path.front() != '/') {
            return false;
        }
        QDBusConnection bus = connection();
        if (!bus.isConnected()) {
            return fallback_ && fallback_->reveal(path);
        }
        auto message =
            QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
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

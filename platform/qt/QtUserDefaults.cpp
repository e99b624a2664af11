#include "platform/qt/QtUserDefaults.hpp"

#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <QSettings>
#include <QString>

namespace welmo::platform {

struct QtUserDefaults::Store {
    explicit Store(const std::string& file) : settings(QString::fromStdString(file), QSettings::IniFormat) {}
    QSettings settings;
};

std::string QtUserDefaults::defaultFile() {
    return joinPath(folders()->configuration(), "TovikWelmo/TovikWelmo.conf");
}

QtUserDefaults::QtUserDefaults(const std::string& file) : store_(std::make_unique<Store>(file)) {}

QtUserDefaults::~QtUserDefaults() = default;

std::optional<std::string> QtUserDefaults::read(const std::string& key) const {
    QVariant v = store_->settings.value(QString::fromStdString(key));
    if (!v.isValid()) {
        return std::nullopt;
    }
    // A hand-edited list ("a, b" in the file) comes back as a list; the setting meant its text.
    if (v.metaType().id() == QMetaType::QStringList) {
        return v.toStringList().join(',').toStdString();
    }
    return v.toString().toStdString();
}

void QtUserDefaults::write(const std::string& key, const std::string& value) {
    store_->settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
    // Written through at once, so another process (or a crash) sees the owner's choice.
    store_->settings.sync();
}

void QtUserDefaults::remove(const std::string& key) {
    store_->settings.remove(QString::fromStdString(key));
    store_->settings.sync();
}

} // namespace welmo::platform

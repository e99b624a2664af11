/*
 * Builds the remote-access window's model on a bundle of injected service functions. The factory
 * functions fill that bundle from RemoteIdentity, the push registrations, the clock and a
 * host-connect callback, and RemoteAccessModel reads and writes only through it. The model caches
 * the switch, the device list and the relay refusal when it is built, and tick() keeps them
 * current. It holds an optional pairing, whose visibility depends on the expiry that
 * startPairing() sets. Free helpers encode a QR matrix with libqrencode and render the Russian
 * relative times and clock times used by the device rows and the pairing panel.
 */
#include "Tovik_Welmo/macs/model/RemoteAccessModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "core/common/Numbers.hpp"
#include "term/gateway/PushNotifier.hpp"

#include <algorithm>
#include <ctime>
#include <memory>
#include <qrencode.h>

namespace welmo {

// connectHost is the only slot the caller supplies; every other slot is bound here to
// RemoteIdentity statics, PushNotifier or Clock.
RemoteAccessServices RemoteAccessServices::identity(std::function<bool()> connectHost) {
    RemoteAccessServices s;
    s.isEnabled = RemoteIdentity::isEnabled;
    s.setEnabled = RemoteIdentity::setEnabled;
    s.devices = RemoteIdentity::devices;
    s.removeDevice = RemoteIdentity::removeDevice;
    s.newPairing = RemoteIdentity::newPairing;
    s.macName = RemoteIdentity::macName;
    // Only the registration keys are kept. rows() tests these ids for membership only, so their
    // order does not matter.
    s.pushDevices = [] {
        std::vector<std::string> ids;
        for (const auto& [device, registration] : PushNotifier::registrations()) {
            ids.push_back(device);
        }
        return ids;
    };
    s.connectHost = std::move(connectHost);
    s.now = [] { return Clock::now(); };
    s.relayRefused = RemoteIdentity::relayRefused;
    s.takeNewID = [] { RemoteIdentity::takeNewID(); };
    return s;
}

RemoteAccessServices RemoteAccessServices::application() {
    // Through the terminal client, which starts the host when needed and then holds the connection,
    // so the terminal windows and the services menu find the host already reached.
    return identity([] {
        auto terminals = Terminals::shared();
        // When there is no shared terminal client, this returns false without trying, and
        // setEnabled turns that into a host error.
        return terminals && terminals->connect();
    });
}

QRMatrix qrCode(const std::string& text) {
    QRMatrix matrix;
    // The unique_ptr with QRcode_free releases the libqrencode result on every return path,
    // including the early empty return. Version 0 lets the library choose the smallest version
    // that fits, and the bytes are passed with an explicit length rather than as a C string.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // A failed encode or a width of zero or less leaves size 0 and an empty vector, so callers
    // must check size before calling at().
    if (!code || code->width <= 0) {
        return matrix;
    }
    matrix.size = code->width;
    matrix.dark.resize(size_t(code->width) * size_t(code->width));
    for (size_t i = 0; i < matrix.dark.size(); ++i) {
        // libqrencode packs several flags into each module byte, and bit 0 alone marks a dark
        // module. The data is already row-major and width×width, which matches QRMatrix::at; a
        // width of 21 gives 441 entries.
        matrix.dark[i] = (code->data[i] & 1) != 0;
    }
    return matrix;
}

namespace {

// The Russian plural forms: one, few, many.
std::string ago(int64_t n, const std::string (&forms)[3]) {
    // The text is the number, then the form russianPlural picks for it, then the fixed "назад"
    // suffix.
    return std::to_string(n) + " " + russianPlural(n, forms[0], forms[1], forms[2]) + " назад";
}

} // namespace

std::string relativeTimeText(welmo::Date then, welmo::Date now) {
    static const std::string seconds[3] = {"секунду", "секунды", "секунд"};
    static const std::string minutes[3] = {"минуту", "минуты", "минут"};
    static const std::string hours[3] = {"час", "часа", "часов"};
    static const std::string days[3] = {"день", "дня", "дней"};
    static const std::string weeks[3] = {"неделю", "недели", "недель"};
    static const std::string months[3] = {"месяц", "месяца", "месяцев"};
    static const std::string years[3] = {"год", "года", "лет"};
    // The count is truncated to whole seconds. A `then` later than `now` gives a negative count
    // and lands in the "сейчас" branch.
    int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
    if (s < 1) {
        return "сейчас";
    }
    if (s < 60) {
        return ago(s, seconds);
    }
    if (s < 3600) {
        return ago(s / 60, minutes);
    }
    if (s < 86400) {
        return ago(s / 3600, hours);
    }
    // From one day on, the unit is whole days. For example, s = 200000 gives d = 2 and
    // "позавчера".
    int64_t d = s / 86400;
    if (d == 1) {
        return "вчера";
    }
    if (d == 2) {
        return "позавчера";
    }
    if (d < 7) {
        return ago(d, days);
    }
    if (d < 30) {
        // Weeks, months and years use integer division with 30-day months and 365-day years. So d
        // = 13 gives 13/7 = 1 and the "last week" phrase, d = 14 gives "2 недели назад", and d =
        // 45 gives 45/30 = 1 and "в прошлом месяце".
        return d / 7 == 1 ? "на прошлой неделе" : ago(d / 7, weeks);
    }
    if (d < 365) {
        return d / 30 == 1 ? "в прошлом месяце" : ago(d / 30, months);
    }
    return d / 365 == 1 ? "в прошлом году" : ago(d / 365, years);
}

std::string timeOfDayText(welmo::Date date) {
    // localtime_r converts to the process's local time zone. The 8-byte buffer holds the five
    // characters of "HH:MM" plus the terminator.
    std::time_t t = Clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

// expires_ starts at now, so pairingShown() stays false until startPairing() moves it ahead.
// relayRefused_ is read here too, so the first tick reports only real changes.
RemoteAccessModel::RemoteAccessModel(RemoteAccessServices services)
    : services_(std::move(services)), enabled_(services_.isEnabled()), devices_(services_.devices()),
      expires_(services_.now()), relayRefused_(services_.relayRefused()) {}

void RemoteAccessModel::setEnabled(bool on) {
    // The marker is written before the host is tried. A failed connect therefore has to write
    // false again to undo it.
    enabled_ = on;
    services_.setEnabled(on);
    if (on) {
        // The call may block while the host is started and waited for.
        hostError_ = !services_.connectHost();
        // Without a host nothing can reach this computer: the switch goes back off, and the error
        // line says why.
        if (hostError_) {
            enabled_ = false;
            services_.setEnabled(false);
        }
    } else {
        // Switching off clears any earlier host error and drops the pairing shown in the window.
        hostError_ = false;
        pairing_.reset();
    }
}

void RemoteAccessModel::startPairing() {
    pairing_ = services_.newPairing();
    // With pairingLifetime at 600 s, a pairing started at 12:00 shows until 12:10, and expiresText
    // renders that time.
    expires_ = services_.now() + pairingLifetime;
}

void RemoteAccessModel::cancelPairing() {
    pairing_.reset();
}

bool RemoteAccessModel::tick() {
    bool refused = services_.relayRefused();
    bool changed = refused != relayRefused_;
    relayRefused_ = refused;
    auto fresh = services_.devices();
    // When the list is unchanged, the method still reports a change in the relay refusal.
    if (fresh == devices_) {
        return changed;
    }
    // A longer list is taken to mean the pending pairing was used, so the panel closes. A shorter
    // list keeps the pairing.
    if (fresh.size() > devices_.size()) {
        pairing_.reset();
    }
    devices_ = std::move(fresh);
    return true;
}

void RemoteAccessModel::takeNewID() {
    services_.takeNewID();
    // The refusal is re-read from the store instead of being set to false, so the banner follows
    // what the store reports after the new id.
    relayRefused_ = services_.relayRefused();
    pairing_.reset();
}

void RemoteAccessModel::revoke(const std::string& id) {
    services_.removeDevice(id);
    // The list is re-read at once, so the next tick finds no difference for this removal.
    devices_ = services_.devices();
}

bool RemoteAccessModel::pairingShown() const {
    // Both conditions are needed. A cancelled pairing hides at once. An expired one hides without
    // being reset, because pairing_ stays set.
    return pairing_ && expires_ > services_.now();
}

std::string RemoteAccessModel::deviceSymbol(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    // "iphone" is tested first, so a name containing both words gets the phone icon. Any other
    // name, including an empty one, gets the laptop.
    if (lower.find("iphone") != std::string::npos) {
        return "iphone";
    }
    if (lower.find("ipad") != std::string::npos) {
        return "ipad";
    }
    return "laptopcomputer";
}

std::vector<RemoteAccessModel::DeviceRow> RemoteAccessModel::rows() const {
    // Push registrations and the clock are read once per build, not once per row.
    auto push = services_.pushDevices();
    auto now = services_.now();
    std::vector<DeviceRow> rows;
    for (const auto& device : devices_) {
        DeviceRow row;
        row.id = device.id();
        row.name = shownName(device.name);
        row.symbol = deviceSymbol(device.name);
        row.seen = device.lastSeen ? localized("был на связи ") + relativeTimeText(*device.lastSeen, now)
                                   : localized("ещё не подключался");
        // The bell is on when the device's id appears among the push registration keys.
        row.bell = std::find(push.begin(), push.end(), row.id) != push.end();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string RemoteAccessModel::linkText() const {
    return pairing_ ? pairing_->linkText() : std::string();
}

std::string RemoteAccessModel::codeText() const {
    return localized("Код: ") + (pairing_ ? pairing_->code : std::string());
}

std::string RemoteAccessModel::expiresText() const {
    return localized("Действует до ") + timeOfDayText(expires_) + localized(", один раз.");
}

std::string RemoteAccessModel::title() {
    return localized("Доступ с телефона и компьютера");
}
std::string RemoteAccessModel::explanation() {
    return localized(
        "Терминал и службы Tovik Welmo с вашего телефона, нагрузка этого компьютера в «Мои компьютеры» на "
        "другом компьютере — дома и вне дома. Пускаются только связанные устройства, всё шифруется.");
}
std::string RemoteAccessModel::hostErrorText() {
    return localized("Не удалось запустить сервер сессий (tovwelmo term-host).");
}
std::string RemoteAccessModel::newPairingButton() {
    return localized("Связать новое устройство…");
}
std::string RemoteAccessModel::scanHint() {
    return localized("Наведите камеру телефона в приложении Tovik Welmo");
}
std::string RemoteAccessModel::copyLinkButton() {
    return localized("Скопировать ссылку для другого компьютера");
}
std::string RemoteAccessModel::copyLinkHelp() {
    return localized(
        "Вставьте её на другом компьютере: Tovik Welmo → Сервисы → Мои компьютеры → «Добавить компьютер…»");
}
std::string RemoteAccessModel::cancelButton() {
    return localized("Отмена");
}
std::string RemoteAccessModel::devicesHeader() {
    return localized("Связанные устройства");
}
std::string RemoteAccessModel::noDevices() {
    return localized("Пока нет");
}
std::string RemoteAccessModel::revokeButton() {
    return localized("Отозвать");
}
std::string RemoteAccessModel::bellHelp() {
    return localized("Уведомления включены");
}
std::string RemoteAccessModel::relayRefusedText() {
    return localized("Ретранслятор не принимает номер этого компьютера: его уже занял кто-то другой, и "
                     "вне дома к компьютеру не подключиться. Возьмите новый номер, а затем снова свяжите "
                     "устройства.");
}
std::string RemoteAccessModel::newIDButton() {
    return localized("Взять новый номер");
}

} // namespace welmo

/*
 * Turns a peer or a status into what a card shows, all of it computed afresh without state. The
 * level helpers map the four level words to a tint and a label. `linkText` tells how a peer is
 * reached. `MacCard` derives its badge, its three meters and its footer from an optional
 * `RemoteStatus`. Sizes arrive in gigabytes and are turned into bytes for the shared size texts.
 */
#include "Tovik_Welmo/macs/model/MacCards.hpp"

#include "RemoteCore/WelmoRelayURL.hpp"
#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"

#include <cmath>

namespace welmo {

namespace {

std::string withNumber(std::string_view key, const std::string& number) {
    std::string text = localized(key);
    // Only the first "%lld" is replaced; a translation without it shows no number.
    if (auto at = text.find("%lld"); at != std::string::npos) {
        text.replace(at, 4, number);
    }
    return text;
}

// A size another computer sends in gigabytes, in bytes; none for a figure that is no size.
std::optional<int64_t> bytesOf(double gigabytes) {
    // 2^30 bytes per gigabyte, so 16 becomes 17179869184.
    const double bytes = gigabytes * 1073741824.0;
    // NaN, infinity, negative values and anything past the int64_t range (about 9.22e18) give
    // none, which keeps the cast defined.
    if (!std::isfinite(bytes) || bytes < 0 || bytes >= 9.2e18) {
        return std::nullopt;
    }
    return int64_t(bytes);
}

std::string memoryFigures(const RemoteStatus& s) {
    auto used = bytesOf(s.memoryUsed);
    auto total = bytesOf(s.memoryTotal);
    // If either figure is unusable, the whole text is `kNoNumber`.
    return used && total ? memoryText(uint64_t(*used), uint64_t(*total)) : kNoNumber;
}

std::string diskFigures(const RemoteStatus& s) {
    auto free = bytesOf(s.diskFree);
    auto total = bytesOf(s.diskTotal);
    return free && total ? freeSpaceText(*free, *total) : localized("свободно ") + kNoNumber;
}

} // namespace

Tint levelColor(const std::optional<std::string>& level) {
    // An absent level compares unequal to every word, so it falls to the gray default.
    if (level == "ok") {
        return Tint::green;
    }
    if (level == "busy") {
        return Tint::yellow;
    }
    if (level == "overloaded") {
        return Tint::orange;
    }
    if (level == "critical") {
        return Tint::red;
    }
    return Tint::secondary;
}

std::string levelWord(const std::optional<std::string>& level) {
    if (level == "ok") {
        return localized("Норма");
    }
    if (level == "busy") {
        return localized("Занят");
    }
    if (level == "overloaded") {
        return localized("Перегружен");
    }
    if (level == "critical") {
        return localized("Критично");
    }
    return localized("Нет данных");
}

std::string linkText(const MacPeer::State& state, bool viaRelay, const std::string& relayHost) {
    using Kind = MacPeer::State::Kind;
    switch (state.kind) {
    case Kind::searching:
        return localized("ищу…");
    case Kind::connecting:
        return localized("соединяюсь…");
    case Kind::connected:
        return viaRelay ? localized("через ") + relayHost : localized("в этой сети");
    case Kind::rejected:
        return localized("код не принят — нужна новая ссылка");
    case Kind::failed:
        return localized("нет связи");
    }
    // Reached only for a kind value outside the listed cases.
    return localized("нет связи");
}

std::string relayHostName() {
    return WelmoRelayURL::base().host;
}

std::string linkText(const MacPeer& peer) {
    return linkText(peer.state(), peer.viaRelay(), relayHostName());
}

std::string wholeNumber(double value) {
    // The bound keeps the cast to long long defined. For example -3.7 gives "-3" and 42.9 gives
    // "42".
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
        return "\u2014";
    }
    return std::to_string(static_cast<long long>(std::trunc(value)));
}

double MacMeter::fill() const {
    // NaN would pass through `clamp`, so it is mapped to an empty meter first.
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, 1.0);
}

Tint MacMeter::tint() const {
    // The tint uses the raw value: 1.3 fills fully and shows red, and NaN fails both tests and
    // shows the accent.
    if (value > 0.9) {
        return Tint::red;
    }
    if (value > 0.75) {
        return Tint::orange;
    }
    return Tint::accent;
}

std::string MacCard::badge() const {
    return levelWord(status ? std::optional<std::string>(status->level) : std::nullopt);
}

Tint MacCard::levelTint() const {
    return levelColor(status ? std::optional<std::string>(status->level) : std::nullopt);
}

std::vector<MacMeter> MacCard::meters() const {
    if (!status) {
        return {};
    }
    const RemoteStatus& s = *status;
    // A total of zero or less gives 0 rather than a division. For example used 8 of 16 gives 0.5,
    // and a disk with 20 free of 100 gives 0.8, which shows orange.
    double memory = s.memoryTotal > 0 ? s.memoryUsed / s.memoryTotal : 0;
    double disk = s.diskTotal > 0 ? 1 - s.diskFree / s.diskTotal : 0;
    return {
        {localized("Процессор"), s.cpu, wholeNumber(s.cpu * 100) + "%"},
        {localized("Память"), memory, memoryFigures(s)},
        {localized("Диск"), disk, diskFigures(s)},
    };
}

std::optional<std::string> MacCard::healthText() const {
    if (!status || !status->health) {
        return std::nullopt;
    }
    return withNumber("Здоровье %lld", std::to_string(*status->health));
}

std::optional<std::string> MacCard::temperatureText() const {
    if (!status || !status->cpuCelsius) {
        return std::nullopt;
    }
    return wholeNumber(*status->cpuCelsius) + " \u00b0C";
}

std::optional<std::string> MacCard::topApp() const {
    if (!status || status->apps.empty()) {
        return std::nullopt;
    }
    // The first app in the list the status sent is shown.
    return shownName(status->apps.front().name);
}

std::optional<RemoteStatus> shownStatus(const MacPeer& peer) {
    // A status kept from an earlier connection is hidden while the peer searches or fails.
    if (peer.state().kind != MacPeer::State::Kind::connected) {
        return std::nullopt;
    }
    return peer.status();
}

MacCard peerCard(const MacPeer& peer) {
    return {shownName(peer.paired().macName), linkText(peer), shownStatus(peer)};
}

MacCard localCard(const std::string& macName, const std::optional<RemoteStatus>& status) {
    return {shownName(macName), localized("этот компьютер"), status};
}

std::string emptyGridHint() {
    return localized("Добавьте другие компьютеры с Tovik Welmo, чтобы видеть их нагрузку здесь.");
}

} // namespace welmo

/*
 * Every typed read parses the store's raw text at each call, and every write goes through setText,
 * which skips an unchanged value and otherwise stores it and tells the observers. Observers sit in
 * one map shared by the Settings and held only weakly by each Subscription, so either side may go
 * first.
 */
#include "Tovik_Welmo/shell/model/Settings.hpp"

#include "core/common/Numbers.hpp"

#include <charconv>

namespace welmo {

// Ids start at 1 and only grow, so no two observers share one and a default handle's id 0 matches
// none; the ordered map tells observers in the order they subscribed.
struct Settings::Subscription::Observers {
    uint64_t next = 1;
    std::map<uint64_t, Observer> observers;
};

const char* rawValue(MeterStyle style) {
    switch (style) {
    case MeterStyle::bars:
        return "bars";
    case MeterStyle::charts:
        return "charts";
    case MeterStyle::dials:
        return "dials";
    }
    return "bars";
}

std::optional<MeterStyle> meterStyleFromRaw(std::string_view raw) {
    for (MeterStyle s : {MeterStyle::bars, MeterStyle::charts, MeterStyle::dials}) {
        // Exact, case-sensitive match: "Charts" names no case, and meterStyle() then reads bars.
        if (raw == rawValue(s)) {
            return s;
        }
    }
    return std::nullopt;
}

std::optional<MenuPage> menuPageFromRaw(int64_t raw) {
    // The four pages are 0 to 3; a stored 4 or -1 gives nothing, and menuPage() reads load.
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return MenuPage(raw);
}

Settings::Settings(platform::UserDefaults& store)
    : store_(store), observers_(std::make_shared<Subscription::Observers>()) {}

std::optional<std::string> Settings::text(const std::string& key) const {
    return store_.read(key);
}

std::string Settings::text(const std::string& key, const std::string& fallback) const {
    return store_.read(key).value_or(fallback);
}

bool Settings::boolean(const std::string& key, bool fallback) const {
    auto v = store_.read(key);
    // An absent key equals no text, so it reads as the fallback.
    if (v == "true" || v == "1") {
        return true;
    }
    if (v == "false" || v == "0") {
        return false;
    }
    return fallback;
}

int64_t Settings::integer(const std::string& key, int64_t fallback) const {
    auto v = store_.read(key);
    if (!v || v->empty()) {
        return fallback;
    }
    int64_t n = 0;
    // from_chars takes a leading minus but no plus or spaces; "-7" reads -7, while "12abc", " 5"
    // or a number past the int64_t range reads as the fallback.
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || end != v->data() + v->size()) {
        return fallback;
    }
    return n;
}

void Settings::setText(const std::string& key, const std::string& value) {
    // An absent key never equals the text, so a first write stores and notifies; setBoolean over a
    // stored "1" writes "true" and notifies, though boolean() reads the same.
    if (store_.read(key) == value) {
        return;
    }
    store_.write(key, value);
    changed(key);
}

void Settings::setBoolean(const std::string& key, bool value) {
    setText(key, value ? "true" : "false");
}

void Settings::setInteger(const std::string& key, int64_t value) {
    setText(key, formatInteger(value));
}

void Settings::remove(const std::string& key) {
    // Removing an absent key tells nobody.
    if (!store_.read(key)) {
        return;
    }
    store_.remove(key);
    changed(key);
}

std::string Settings::barMetrics() const {
    return text(SettingsKeys::barMetrics, "cpu");
}

BarLayout Settings::barLayout() const {
    return barLayoutFromRaw(text(SettingsKeys::barLayout, "")).value_or(BarLayout::together);
}

NetworkStyle Settings::barNetworkStyle() const {
    return networkStyleFromRaw(text(SettingsKeys::barNetworkStyle, "")).value_or(NetworkStyle::numbers);
}

MenuPage Settings::menuPage() const {
    return menuPageFromRaw(integer(SettingsKeys::menuPage, 0)).value_or(MenuPage::load);
}

MeterStyle Settings::meterStyle() const {
    return meterStyleFromRaw(text(SettingsKeys::meterStyle, "")).value_or(MeterStyle::bars);
}

bool Settings::terminalSecureInput() const {
    return boolean(SettingsKeys::terminalSecureInput, false);
}

void Settings::reloadIfChanged() {
    if (store_.reloadIfChanged()) {
        changed("");
    }
}

Settings::Subscription Settings::observe(Observer observer) {
    uint64_t id = observers_->next++;
    observers_->observers.emplace(id, std::move(observer));
    return Subscription(observers_, id);
}

void Settings::changed(const std::string& key) {
    // An observer may subscribe or unsubscribe while it is told; each one present now hears once.
    std::vector<uint64_t> ids;
    for (const auto& [id, o] : observers_->observers) {
        ids.push_back(id);
    }
    for (uint64_t id : ids) {
        auto it = observers_->observers.find(id);
        if (it != observers_->observers.end()) {
            // A copy, so an observer that drops its own subscription while it runs does not
            // destroy the function being called.
            Observer o = it->second;
            o(key);
        }
    }
}

Settings::Subscription& Settings::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Drops this handle's own observer before taking the other's; the other is emptied so its
        // destructor erases nothing.
        reset();
        observers_ = std::move(other.observers_);
        id_ = other.id_;
        other.observers_.reset();
    }
    return *this;
}

Settings::Subscription::~Subscription() {
    reset();
}

void Settings::Subscription::reset() {
    if (auto o = observers_.lock()) {
        o->observers.erase(id_);
    }
    // Emptied so a later reset, such as the destructor's after a move, does nothing.
    observers_.reset();
}

} // namespace welmo

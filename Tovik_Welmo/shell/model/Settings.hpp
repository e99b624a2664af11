#pragma once
// The application's settings: typed reads with their defaults over the owner's settings store,
// writes and removals, and a notice to observers after each change.

#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "platform/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace welmo {

namespace SettingsKeys {
inline constexpr const char* barMetrics = "barMetrics";
inline constexpr const char* barLayout = "barLayout";
inline constexpr const char* barNetworkStyle = "barNetworkStyle";
inline constexpr const char* menuPage = "menuPage";
inline constexpr const char* meterStyle = "meterStyle";
inline constexpr const char* terminalSecureInput = "terminalSecureInput";
} // namespace SettingsKeys

// The menu panel's page, stored by its integer raw value 0 to 3.
enum class MenuPage { load, system, apps, log };
// How the load page draws its meters, stored by its text.
enum class MeterStyle { bars, charts, dials };
const char* rawValue(MeterStyle style);
std::optional<MeterStyle> meterStyleFromRaw(std::string_view raw);
std::optional<MenuPage> menuPageFromRaw(int64_t raw);

class Settings {
  public:
    explicit Settings(platform::UserDefaults& store);

    std::optional<std::string> text(const std::string& key) const;
    std::string text(const std::string& key, const std::string& fallback) const;
    // "true"/"false" (also "1"/"0", as other writers store them); anything else reads as the fallback.
    bool boolean(const std::string& key, bool fallback) const;
    // A whole decimal number; anything else reads as the fallback.
    int64_t integer(const std::string& key, int64_t fallback) const;

    // Observers hear of a write or removal only when it changed the stored value.
    void setText(const std::string& key, const std::string& value);
    void setBoolean(const std::string& key, bool value);
    void setInteger(const std::string& key, int64_t value);
    void remove(const std::string& key);
    // Reads the settings again when their file changed since they were last read or written (the
    // owner edited it by hand): observers then hear an empty key, as any key may have changed.
    void reloadIfChanged();

    // The keys of the menu bar and the panel; a stored value that names no case reads as the default.
    std::string barMetrics() const;
    BarLayout barLayout() const;
    NetworkStyle barNetworkStyle() const;
    MenuPage menuPage() const;
    MeterStyle meterStyle() const;
    bool terminalSecureInput() const;

    // Called on the writer's thread with the changed key (empty: any key), after the change.
    using Observer = std::function<void(const std::string& key)>;
    // Observing stops when the handle goes (or when the settings go first).
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept;
        ~Subscription();

      private:
        friend class Settings;
        struct Observers;
        Subscription(std::weak_ptr<Observers> observers, uint64_t id)
            : observers_(std::move(observers)), id_(id) {}
        void reset();
        std::weak_ptr<Observers> observers_;
        uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription observe(Observer observer);

  private:
    void changed(const std::string& key);

    platform::UserDefaults& store_;
    std::shared_ptr<Subscription::Observers> observers_;
};

// What `read` makes of the settings, kept until they next change: for what is asked on every
// refresh. Any change reads it anew, since a write also brings in what another program stored.
template <typename T> class KeptSetting {
  public:
    KeptSetting(Settings& settings, std::function<T(const Settings&)> read)
        : settings_(settings), read_(std::move(read)),
          subscription_(settings.observe([this](const std::string&) { forget(); })) {}
    KeptSetting(const KeptSetting&) = delete;
    KeptSetting& operator=(const KeptSetting&) = delete;

    const T& get() const {
        if (!value_) {
            value_ = read_(settings_);
        }
        return *value_;
    }
    // For an observer told before this one.
    void forget() { value_.reset(); }

  private:
    const Settings& settings_;
    std::function<T(const Settings&)> read_;
    mutable std::optional<T> value_;
    Settings::Subscription subscription_;
};

} // namespace welmo

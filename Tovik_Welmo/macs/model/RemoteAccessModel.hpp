#pragma once
// The remote-access window's state and rules: the switch over the "enabled" marker (switching on
// makes sure the session host runs), a new pairing with its code, link and QR code and the
// window's own expiry, the paired devices with their icons, last contact and push bell, and the
// 3-second refresh of the device list and of whether the relay refuses this computer's id, with a
// new id for the owner to take then. It works only on the remote folder's files.

#include "RemoteCore/PairingInfo.hpp"
#include "core/common/Date.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

// What the window asks of the identity store, the push registrations and the terminal client.
struct RemoteAccessServices {
    std::function<bool()> isEnabled;
    std::function<void(bool)> setEnabled;
    std::function<std::vector<RemoteIdentity::Device>()> devices;
    std::function<void(const std::string& id)> removeDevice;
    std::function<PairingInfo()> newPairing;
    std::function<std::string()> macName;
    // The ids of paired devices that hold a push registration.
    std::function<std::vector<std::string>()> pushDevices;
    // True once the terminal client holds a connection to a running session host; it may start
    // the host and wait for it.
    std::function<bool()> connectHost;
    std::function<welmo::Date()> now;
    // The relay refuses this computer's id (the gateway found it taken); a new id and token.
    std::function<bool()> relayRefused;
    std::function<void()> takeNewID;

    // The remote folder, the push registrations and the system clock around the given host link.
    static RemoteAccessServices identity(std::function<bool()> connectHost);
    // The application's: the host is reached through the application's terminal client, which
    // starts the companion tool's "term-host" when none answers and waits up to 5 s for it; false
    // while the application has no terminal client.
    static RemoteAccessServices application();
};

// A QR code's modules, row by row, true for dark; empty when the text cannot be encoded.
struct QRMatrix {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
};
// Error correction "M", the smallest version that holds the bytes.
QRMatrix qrCode(const std::string& text);

// "сейчас", "5 минут назад", "вчера"… : the time from `then` to `now`, largest unit, Russian.
std::string relativeTimeText(welmo::Date then, welmo::Date now);
// The local time of day, "HH:MM".
std::string timeOfDayText(welmo::Date date);

class RemoteAccessModel {
  public:
    static constexpr std::chrono::seconds pairingLifetime{600};
    static constexpr std::chrono::milliseconds tickPeriod{3000};

    // Reads the switch and the devices once; the expiry starts at now.
    explicit RemoteAccessModel(RemoteAccessServices services);

    // The owner moved the switch: the marker is written first, then (on) the host is reached.
    void setEnabled(bool on);
    // "Связать новое устройство…": a fresh code for 600 s.
    void startPairing();
    // "Отмена": the window forgets the pairing; the stored one keeps working until it is used or expires.
    void cancelPairing();
    // Every 3 s: re-reads the devices and the relay's refusal; true when either changed. A grown
    // list closes the pairing.
    bool tick();
    // "Взять новый номер": this computer gets a new id; a pairing on show, which names the old
    // one, closes.
    void takeNewID();
    // "Отозвать": unpairs at once and re-reads the list.
    void revoke(const std::string& id);

    bool enabled() const { return enabled_; }
    bool hostError() const { return hostError_; }
    // Shown while remote access is on.
    bool relayRefused() const { return relayRefused_; }
    const std::vector<RemoteIdentity::Device>& devices() const { return devices_; }
    const std::optional<PairingInfo>& pairing() const { return pairing_; }
    welmo::Date expires() const { return expires_; }
    // The panel shows while a pairing is held and its expiry lies ahead.
    bool pairingShown() const;
    std::string macName() const { return services_.macName(); }

    struct DeviceRow {
        std::string id;
        std::string name;
        std::string symbol; // "iphone", "ipad" or "laptopcomputer"
        std::string seen;   // "был на связи …" or "ещё не подключался"
        bool bell = false;
        bool operator==(const DeviceRow&) const = default;
    };
    // Read afresh at each build: the bell from the push registrations, the times against now.
    std::vector<DeviceRow> rows() const;

    // The panel's texts.
    std::string linkText() const;
    std::string codeText() const;
    std::string expiresText() const;

    static std::string deviceSymbol(const std::string& name);

    // The window's fixed texts.
    static std::string title();
    static std::string explanation();
    static std::string hostErrorText();
    static std::string newPairingButton();
    static std::string scanHint();
    static std::string copyLinkButton();
    static std::string copyLinkHelp();
    static std::string cancelButton();
    static std::string devicesHeader();
    static std::string noDevices();
    static std::string revokeButton();
    static std::string bellHelp();
    static std::string relayRefusedText();
    static std::string newIDButton();

  private:
    RemoteAccessServices services_;
    bool enabled_;
    std::vector<RemoteIdentity::Device> devices_;
    std::optional<PairingInfo> pairing_;
    welmo::Date expires_;
    bool hostError_ = false;
    bool relayRefused_ = false;
};

} // namespace welmo

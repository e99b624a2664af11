#pragma once
// What the My Macs views show for one Mac: the colour and word of a load level, the line that tells
// how a paired Mac is reached, and the figures of a status card with its three meters. Computed
// afresh at every draw from the status and the peer; nothing here keeps state.

#include "RemoteCore/MacPeer.hpp"
#include "RemoteCore/RemoteOp.hpp"
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

// Green, yellow, orange, red for the four level words; `Tint::secondary` (gray) for anything else.
Tint levelColor(const std::optional<std::string>& level);
// "Норма", "Занят", "Перегружен", "Критично"; "Нет данных" for anything else.
std::string levelWord(const std::optional<std::string>& level);
// The line under a paired Mac's name; "через " + `relayHost` when connected through the relay.
std::string linkText(const MacPeer::State& state, bool viaRelay, const std::string& relayHost);
std::string linkText(const MacPeer& peer);
// The host of the relay the peers go through.
std::string relayHostName();

// A whole number with the fraction dropped (toward zero); "—" for a figure that is not finite.
std::string wholeNumber(double value);

// One meter: the fill is the value clamped to 0…1, the tint follows the unclamped value
// (red above 0.9, orange above 0.75, else the accent).
struct MacMeter {
    std::string title;
    double value = 0;
    std::string text;

    double fill() const;
    Tint tint() const;
};

struct MacCard {
    std::string name;
    std::string subtitle;
    std::optional<RemoteStatus> status;

    std::string badge() const; // levelWord of the status's level
    Tint levelTint() const;    // the badge and the border
    // Processor, memory and disk; empty without a status.
    std::vector<MacMeter> meters() const;
    // The footer: "Здоровье N", "N °C" and the heaviest program; each absent when its figure is.
    std::optional<std::string> healthText() const;
    std::optional<std::string> temperatureText() const;
    std::optional<std::string> topApp() const;
};

// The status a paired Mac's card and detail show: only while it is connected.
std::optional<RemoteStatus> shownStatus(const MacPeer& peer);
MacCard peerCard(const MacPeer& peer);
// This Mac's card; "этот Mac" under its name.
MacCard localCard(const std::string& macName, const std::optional<RemoteStatus>& status);

// The hint under a grid without paired Macs and its button.
std::string emptyGridHint();

} // namespace welmo

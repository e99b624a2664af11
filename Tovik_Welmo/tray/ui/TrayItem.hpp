#pragma once
// One menu-bar item on a Linux panel: the main item or the item of one metric. A panel gives it
// square slots, so the item takes one slot per value (the label's slot tiles), each in an X tray
// (a tray icon whose glyphs take their colour from the tray's background) or as a status-notifier
// item (with the value's text as the label that panels show beside the icon). The slots are
// redrawn only when what they show changed.

#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/ui/Monitor.hpp"
#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "Tovik_Welmo/tray/ui/BarImage.hpp"
#include "Tovik_Welmo/tray/ui/DockedIcon.hpp"
#include "platform/StatusNotifier.hpp"
#include "platform/TrayBackground.hpp"

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

// Where the items show and what their clicks do; shared by every item of the scene.
struct TrayPlace {
    QMenu* menu = nullptr; // the context menu
    // Status-notifier items where set, else X tray icons.
    std::shared_ptr<platform::StatusNotifier> notifier;
    // The menu as status items carry it, the entry chosen there, and its opening.
    std::function<std::vector<platform::StatusMenuEntry>()> menuEntries;
    std::function<void(int id)> menuChosen;
    std::function<void()> menuOpening;
    // A click on a slot: given its place on the screen where the desktop tells it.
    std::function<void(const std::optional<QRect>& place)> open;
};

class TraySlot;

// The settings an item's label follows.
struct BarChoice {
    std::string metrics;
    BarLayout layout = BarLayout::together;
    NetworkStyle networkStyle = NetworkStyle::numbers;
    static BarChoice of(const Settings& settings);
    bool operator==(const BarChoice&) const = default;
};

// The ink of a slot in an X tray at `device` (the slot's screen pixels): in the colour the tray asks
// for, else in the one that stands out on the pixels behind the slot, those that its drawing with
// `drawn` leaves bare; none while neither is known.
std::optional<SlotInk> trayInk(const SlotTile& tile, const SlotInk& drawn, const QRect& device,
                               platform::TrayBackground& tray);

class TrayItem final : public QObject {
    Q_OBJECT

  public:
    TrayItem(std::optional<BarMetric> metric, int order, const Monitor& monitor,
             const KeptSetting<BarChoice>& choice, TrayPlace place, QObject* parent = nullptr);
    ~TrayItem() override;

    std::optional<BarMetric> metric() const { return metric_; }
    // The label for the monitor's state and the settings now.
    BarLabel currentLabel() const;
    // Recomputes the label; shows its slots when they or their colours changed and `draw` holds.
    void refresh(bool draw);
    // Gives the status items the menu again.
    void updateMenu();

    const BarLabel& label() const { return label_; }
    const std::vector<SlotTile>& tiles() const { return tiles_; }
    // The slots shown now, in order.
    size_t slotCount() const { return slots_.size(); }
    // What slot `i` shows, drawn into a square of `side` pixels.
    QImage slotImage(size_t i, int side) const;
    // The ink slot `i` draws with now.
    SlotInk slotInk(size_t i) const;
    // Slot `i`'s tray icon; none for a status-notifier item.
    DockedIcon* trayIcon(size_t i) const;

  private:
    std::optional<BarMetric> metric_;
    int order_;
    const Monitor& monitor_;
    const KeptSetting<BarChoice>& choice_;
    TrayPlace place_;
    BarLabel label_;
    std::vector<SlotTile> tiles_;
    std::vector<std::unique_ptr<TraySlot>> slots_;
};

} // namespace welmo

#pragma once
// Status items shown by the desktop's status-notifier host (a panel that hosts StatusNotifierItems
// over the session bus): each item's icons, the text a panel may show beside them, its tooltip and
// its menu (served over DBusMenu). Where no host runs, the application docks into an X tray instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo::platform {

// An icon at one size: pixels as 0xAARRGGBB, not premultiplied, row by row.
struct StatusIcon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    bool operator==(const StatusIcon&) const = default;
};

// What the host shows of an item.
struct StatusLook {
    std::vector<StatusIcon> icons; // the same picture drawn for several sizes; the host picks one
    std::string label;             // text beside the icon, where the panel shows one
    std::string labelGuide;        // the widest text the label takes, so the panel keeps its width
    std::string toolTip;
    bool operator==(const StatusLook&) const = default;
};

// One entry of an item's menu. Ids are the caller's, positive and unique within the menu; 0 is the
// menu itself.
struct StatusMenuEntry {
    enum class Kind { action, separator, heading, submenu };
    enum class Toggle { none, checkmark, radio };
    int id = 0;
    Kind kind = Kind::action;
    std::string label; // as shown: no mnemonic marks
    bool enabled = true;
    Toggle toggle = Toggle::none;
    bool checked = false;
    std::vector<StatusMenuEntry> children; // of a submenu
    bool operator==(const StatusMenuEntry&) const = default;
};

// What the host asks of an item; called on the thread of the application's windows.
struct StatusEvents {
    // A click on the item, at a place on the screen (0, 0 when the host does not say).
    std::function<void(int x, int y)> activate;
    // The host wants the menu shown by the item itself (hosts that do not read the menu).
    std::function<void(int x, int y)> contextMenu;
    // A menu entry was chosen.
    std::function<void(int id)> menuChosen;
    // The menu is about to open: the caller may give it again, up to date.
    std::function<void()> menuOpening;
};

class StatusItem {
  public:
    virtual ~StatusItem() = default;
    // Shows the look; the host hears only of what changed.
    virtual void show(const StatusLook& look) = 0;
    // Replaces the menu; the host hears of it when it differs.
    virtual void setMenu(const std::vector<StatusMenuEntry>& menu) = 0;
};

class StatusNotifier {
  public:
    virtual ~StatusNotifier() = default;
    // Whether a status-notifier watcher runs: items made now reach the hosts that register with it
    // (a panel restarting registers again a moment later).
    virtual bool available() = 0;
    // Called on every change of `available`; a later call replaces the observer.
    virtual void onAvailabilityChange(std::function<void()> changed) = 0;
    // A new item; `id` names it to the host ("tovik-welmo", "tovik-welmo-cpu"). It is registered now
    // and again whenever the host comes back, and leaves the host when destroyed.
    virtual std::unique_ptr<StatusItem> makeItem(const std::string& id, int order, StatusEvents events) = 0;
};

} // namespace welmo::platform

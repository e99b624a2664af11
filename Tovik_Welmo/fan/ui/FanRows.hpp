#pragma once
// The fan block of the system page: one row per fan, then the fan helper's controls for its state
// (enable, approval, presets with the debug ping, reinstall) and the controller's last problem.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/fan/model/FanRowsTexts.hpp"

#include <QObject>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace welmo {

// What the system page keeps across the panel's rebuilds: the last answer of the debug ping, and a
// watch that re-reads the helper's state while it waits for the owner's approval, so that the
// presets appear once the owner has allowed it.
class SystemPageState final : public QObject {
  public:
    explicit SystemPageState(std::function<void()> redraw, QObject* parent = nullptr);
    // Redraws the page whenever the controller publishes; called once per controller.
    void follow(FanController* fans);

    std::optional<std::string> pingResult;
    void setPingResult(std::string text);
    // Asks the helper for its status; the answer (or "error: …") lands in pingResult.
    void ping(FanController& fans);
    void watchApproval(FanController& fans);

  private:
    std::function<void()> redraw_;
    QTimer approvalWatch_;
    FanController* watched_ = nullptr;
};

// An icon row: the symbol 14 points wide in the secondary colour, then the text, which wraps.
QWidget* iconRowWidget(const Theme& theme, const IconRow& row);

// Adds the block's rows to the page's column. Without a controller only the fan rows show.
void addFanBlock(QVBoxLayout* column, const Theme& theme, const SensorReport& sensors, FanController* fans,
                 bool debug, SystemPageState& state);

} // namespace welmo

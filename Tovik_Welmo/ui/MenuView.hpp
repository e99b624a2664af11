#pragma once
// The menu panel: the header with the load level and the notices of the moment, the pager and
// the page it names, the AI connection section and the footer, 360 points wide. It is rebuilt from
// the monitor's published state after each change and whenever its two settings change.

#include "Tovik_Welmo/model/MonitorCore.hpp"
#include "Tovik_Welmo/model/PanelActions.hpp"
#include "Tovik_Welmo/model/Settings.hpp"
#include "Tovik_Welmo/ui/LoadCharts.hpp"
#include "Tovik_Welmo/ui/LoadDials.hpp"
#include "Tovik_Welmo/ui/PanelTheme.hpp"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <optional>

namespace welmo {

class MenuView final : public QWidget {
  public:
    static constexpr int kWidth = 360;

    MenuView(const MonitorCore& monitor, Settings& settings, PanelActions& actions,
             QWidget* parent = nullptr);

    // Builds the panel again from the current state.
    void rebuild();

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QWidget* mainBlock(const Theme& theme);
    QWidget* header(const Theme& theme, const WelmoSnapshot& snapshot);
    QWidget* ignoredQuitBanner(const Theme& theme, const MonitorCore::IgnoredQuit& quit);
    QWidget* loadPage(const Theme& theme, const WelmoSnapshot& snapshot);
    QWidget* loadMeters(MeterStyle style, const WelmoSnapshot& snapshot);
    QWidget* diskBlock(const Theme& theme, const SystemMetrics& metrics, bool withMeter);
    QWidget* programRow(const Theme& theme, const AppGroup& app);
    QWidget* logPage(const Theme& theme);
    QWidget* connectionSection(const Theme& theme, const IntegrationStatus& status);
    QWidget* footer(const Theme& theme);
    void choosePage(MenuPage page);

    const MonitorCore& monitor_;
    Settings& settings_;
    PanelActions& actions_;
    QWidget* content_ = nullptr;
    // Kept across rebuilds and fed in place, so that they repaint only when their data changed.
    QPointer<LoadCharts> charts_;
    QPointer<LoadDials> dials_;
    Settings::Subscription subscription_;
    bool rebuilding_ = false;
};

// Where the panel's top-left corner goes: under (or, near the bottom, over) the tray item when
// its place is known, else at the cursor, else 16 points left of the right edge and 12 below the
// top of the available area; always kept inside that area.
QPoint panelPosition(const std::optional<QRect>& trayItem, const std::optional<QPoint>& cursor,
                     const QRect& available, const QSize& panel);

// The window that holds the panel: a popup that closes when it loses focus, or a normal window
// where the desktop has no tray.
class MenuPanel final : public QWidget {
  public:
    MenuPanel(const MonitorCore& monitor, Settings& settings, PanelActions& actions, bool popup);
    MenuView& view() { return *view_; }
    void showAt(const std::optional<QRect>& trayItem);

  private:
    MenuView* view_;
    bool popup_;
};

} // namespace welmo

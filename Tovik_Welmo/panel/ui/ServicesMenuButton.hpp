#pragma once
// The menu panel's "Сервисы" button in the title row: a borderless pull-down with the terminal, My
// Macs, remote access, the four maintenance windows, three of the panel's pages and the guide. Its
// menu is filled each time it opens, so the sessions without a window are those the host listed
// last.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <QToolButton>

class QMenu;

namespace welmo {

class ServicesMenuButton final : public QToolButton {
  public:
    ServicesMenuButton(const Theme& theme, Settings& settings, PanelActions& actions,
                       QWidget* parent = nullptr);
    ~ServicesMenuButton() override;

    QMenu* servicesMenu() const { return menu_; }
    // Fills the menu from the current state; it runs again each time the menu opens.
    void fill();
    // The symbol alone, the title as its tooltip, where the row has no room for the title.
    void setCompact(bool compact);
    bool compact() const { return toolButtonStyle() == Qt::ToolButtonIconOnly; }
    // Its width with the title shown.
    int titledWidth() const { return titledWidth_; }

  private:
    Settings& settings_;
    PanelActions& actions_;
    QMenu* menu_;
    int titledWidth_ = 0;
};

} // namespace welmo

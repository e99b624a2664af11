#pragma once
// The My Macs views: a meter, a Mac's status card, the grid of all cards, one Mac's detail and the
// small symbols they draw. They are drawn from their arguments; the window rebuilds them.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/macs/model/MacCards.hpp"
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"

#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;

namespace welmo {

// The colour of a level tint; gray for `Tint::secondary`.
QColor macTintColor(const Theme& theme, Tint tint);

// A line symbol by name: "laptopcomputer", "iphone", "ipad", "plus", "square.grid.2x2", "bell.fill".
class DeviceSymbol final : public QWidget {
  public:
    DeviceSymbol(std::string name, int side, QColor color, QWidget* parent = nullptr);
    static void paint(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color);
    QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::string name_;
    int side_;
    QColor color_;
};

// A filled circle of the level's colour.
class LevelDot final : public QWidget {
  public:
    LevelDot(QColor color, int side, QWidget* parent = nullptr);
    QColor color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor color_;
};

class MacMeterView final : public QWidget {
  public:
    MacMeterView(const MacMeter& meter, const Theme& theme, QWidget* parent = nullptr);
};

// A card: its whole rectangle, the padding included, takes the click.
class MacCardView final : public QWidget {
  public:
    MacCardView(const MacCard& card, const Theme& theme, std::function<void()> clicked,
                QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    Theme theme_;
    QColor border_;
    std::function<void()> clicked_;
};

// This Mac's card, then one card per paired Mac, in as many columns of at least 250 points as fit;
// the hint and the add button under the grid while no Mac is paired.
class AllMacsView final : public QScrollArea {
  public:
    AllMacsView(const MacCard& local, const std::vector<MacCard>& peers, const std::vector<std::string>& ids,
                std::function<void(const std::string&)> select, std::function<void()> add,
                QWidget* parent = nullptr);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();
    std::vector<QWidget*> cards_;
    QGridLayout* grid_ = nullptr;
    int columns_ = 0;
};

// One Mac's detail: the waiting indicator without a status, else its card, reasons and last
// result, its programs with their buttons and the AI agents' tasks.
struct MacDetailActions {
    std::function<void(const RemoteApp&, bool force)> quit;
    std::function<void(const RemoteTask&)> stop;
    // Set while the other computer could not be reached or refused: the page says so and offers to
    // try again, where it would otherwise wait.
    std::function<void()> retry;
};
QWidget* macDetailView(const std::optional<RemoteStatus>& status, const std::string& subtitle,
                       const MacDetailActions& actions, const std::optional<std::string>& notice,
                       const Theme& theme);

// The banner about a program of this Mac that did not close, with its two buttons.
QWidget* ignoredQuitBannerView(const MonitorCore::IgnoredQuit& quit, const Theme& theme,
                               std::function<void()> forceQuit, std::function<void()> keep);

} // namespace welmo

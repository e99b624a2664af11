#pragma once
// The menu panel: the header with the load level and the notices of the moment, the pager and
// the page it names, the AI connection section and the footer, 360 points wide. After each change
// of the monitor's state it follows in place: texts, colours and bars change while the panel keeps
// its shape (MenuViewShape), and it is built anew only when that shape or one of its two settings
// changes.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/MenuViewShape.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"
#include "Tovik_Welmo/panel/ui/LoadCharts.hpp"
#include "Tovik_Welmo/panel/ui/LoadDials.hpp"
#include "Tovik_Welmo/panel/ui/PageScroll.hpp"
#include "Tovik_Welmo/panel/ui/ProcessRows.hpp"
#include "Tovik_Welmo/panel/ui/SystemPage.hpp"
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace welmo {

class MenuView final : public QWidget {
  public:
    static constexpr int kWidth = 360;

    MenuView(const MonitorCore& monitor, Settings& settings, PanelActions& actions,
             QWidget* parent = nullptr);
    ~MenuView() override;

    // Brings the panel up to date with the monitor's state: in place while its shape holds,
    // else built anew.
    void refresh();
    // After a change of the monitor's state. While the owner's hand is on the panel (the pointer on
    // it, or one of its menus open) its height holds: new values show in place where they take the
    // room they had, a list shows the records it has now from the top (a shorter list leaves room at
    // its foot), and a new shape or height waits until the pointer has left and the menus are
    // closed. The answer to the owner's click on the AI connection shows at once.
    void monitorChanged();
    // Builds the panel anew from the current state; while one of its menus is open, once it closes.
    void rebuild();
    // How many times the panel was built; in-place updates leave it.
    int builds() const { return builds_; }
    // How many times the programs' part alone was built anew, the rest of the panel kept.
    int programBuilds() const { return programBuilds_; }

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Whether a menu of the panel is open.
    bool menuOpen() const;
    // Whether a menu of the panel is open or the pointer is on the panel.
    bool inHand() const;
    // Shows the newest snapshot in place wherever that keeps the panel's height; returns whether
    // nothing waits (a line that would change the height, a new shape).
    bool followInPlace();
    // The panel shows this snapshot everywhere, in the shape it was built for.
    void takeWhole(const std::optional<WelmoSnapshot>& snapshot);
    // The height the panel's content asks for now, measured afresh.
    int wantedHeight() const;
    // Where the panel has less room than its content asks for (its maximum height: its window gives
    // it the screen's), the page is held to what is left once the header, the AI section and the
    // footer have theirs, and scrolls; else it is as high as it asks.
    void fitPage();
    // Applies what waited once the owner's hand has left.
    void releaseWhenFree();
    MenuViewShape currentShape() const;
    // How a widget of the current content follows each newer snapshot while the shape holds. Views
    // that show a changing value register here; the widgets go with the content they belong to.
    void follow(std::function<void(const WelmoSnapshot&)> update);
    // A row follows what it shows; hidden, it leaves its room empty until the panel is built anew.
    void followRow(QWidget* row, RowShow show);
    RowFollow rowFollow();

    QWidget* mainBlock(const Theme& theme);
    QWidget* header(const Theme& theme, const WelmoSnapshot& snapshot);
    QWidget* titleRow(const Theme& theme, const WelmoSnapshot& snapshot);
    QWidget* ignoredQuitBanner(const Theme& theme, const MonitorCore::IgnoredQuit& quit);
    QWidget* loadPage(const Theme& theme, const WelmoSnapshot& snapshot);
    QWidget* stylePicker(const Theme& theme, MeterStyle style);
    QWidget* barMeters(const Theme& theme, const WelmoSnapshot& snapshot);
    QWidget* loadMeters(MeterStyle style, const WelmoSnapshot& snapshot);
    QWidget* meter(const Theme& theme, const MeterRow& row,
                   std::function<std::optional<MeterRow>(const WelmoSnapshot&)> rowOf);
    QWidget* diskBlock(const Theme& theme, const SystemMetrics& metrics, bool withMeter);
    QWidget* otherVolumesList(const Theme& theme, const SystemMetrics& metrics);
    // The heavy programs' section and the link to all programs in their holder (hidden while there
    // are no programs), the rows following each sample until it is filled again.
    void fillHeavyPrograms(const Theme& theme, const WelmoSnapshot& snapshot);
    // Whether `now` differs from the panel's shape in its heavy programs alone (the link to all
    // programs coming or going is a new shape).
    bool onlyProgramsChanged(const MenuViewShape& now) const;
    // Puts a built content aside: it goes once the click that led here is over.
    void retire(QWidget* old);
    QWidget* logPage(const Theme& theme);
    // The log page's lines take the newest entries; with `keepHeight`, only where the panel keeps its
    // height (else they keep what they showed and it returns false).
    bool followLog(bool keepHeight);
    // The AI connection's status as the section shows it; none before the first answer.
    std::optional<ConnectionSection> connection() const;
    // The connection section as the status is now: put in below the main block when the first answer
    // comes, its lines made anew when they change, the rest of the panel kept.
    void followConnection(const Theme& theme);
    QWidget* connectionLines(const Theme& theme, const ConnectionSection& section);
    QWidget* footer(const Theme& theme);
    // The login box as the autostart entry on disk is, and the line that says why the owner's last
    // change did not take.
    void showLoginItem();
    // Whether the panel grows upward (it hangs over a tray at the bottom): a line that comes goes on
    // the side of the footer away from the edge that stays, so the box stays under the pointer.
    bool risesFromBelow() const;
    void choosePage(MenuPage page);

    const MonitorCore& monitor_;
    Settings& settings_;
    PanelActions& actions_;
    QWidget* content_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QPointer<PageScroll> pageScroll_;
    QPointer<SectionView> aiSection_;
    std::optional<ConnectionSection> connectionShown_;
    // Contents built over and not yet gone.
    std::vector<QPointer<QWidget>> retired_;
    // Kept across rebuilds and fed in place, so that they repaint only when their data changed.
    QPointer<LoadCharts> charts_;
    QPointer<LoadDials> dials_;
    SystemPageState systemState_{[this] { rebuild(); }};
    Settings::Subscription subscription_;
    bool rebuilding_ = false;
    // A rebuild asked for while a menu was open.
    bool rebuildWaits_ = false;
    int builds_ = 0;
    MenuViewShape shape_;
    // The snapshot the panel last took whole, and the one each follower shows since (none: that one).
    std::shared_ptr<const WelmoSnapshot> shown_;
    std::vector<std::shared_ptr<const WelmoSnapshot>> followed_;
    // Runs while a change waits; it looks for the hand to leave, since a pointer that leaves while
    // a menu holds it brings the panel no leave event.
    QTimer holding_;
    std::vector<std::function<void(const WelmoSnapshot&)>> followers_;
    // The heavy programs' rows, how they follow, and the link to all programs: built anew on their
    // own when only the programs change.
    QPointer<QWidget> programsHolder_;
    std::vector<std::function<void(const WelmoSnapshot&)>> programFollowers_;
    std::vector<std::function<void(const WelmoSnapshot&)>>* following_ = &followers_;
    int programBuilds_ = 0;
    // Read from the system each time the panel comes on screen, as the footer shows it.
    LoginItemStatus loginItem_;
    QPointer<QWidget> footer_;
    QPointer<QCheckBox> loginBox_;
    QPointer<QLabel> loginProblem_;
    std::vector<QPointer<QLabel>> logLines_;
};

// The footer's "В трее": a borderless button with a small arrow set apart from its text.
// The menu opens when the click is over, as the tray's own menu does, so the release that ends
// the click cannot close it again.
class MenuButton final : public QToolButton {
  public:
    MenuButton(const QString& text, QMenu* menu, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QMenu* menu() const { return menu_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void open();
    QMenu* menu_;
};

// Where the panel's top-left corner goes: against the tray item when its place is known (under it,
// or over it near the bottom), else at the cursor (its bottom edge there in the lower half of the
// screen), else 16 points left of the right edge and 12 below the top of the available area;
// always kept inside that area.
QPoint panelPosition(const std::optional<QRect>& trayItem, const std::optional<QPoint>& cursor,
                     const QRect& available, const QSize& panel);
// The top-left corner nearest to `at` that keeps a rectangle of `size` inside `available`.
QPoint keptInside(QPoint at, const QSize& size, const QRect& available);

// The window that holds the panel: a popup that closes when it loses focus, or a normal window
// where the desktop has no tray. It is placed again at every change of its size, so a panel that
// grows keeps the edge next to the tray item where it was and stays whole on the screen.
class MenuPanel final : public QWidget {
  public:
    MenuPanel(const MonitorCore& monitor, Settings& settings, PanelActions& actions, bool popup);
    MenuView& view() { return *view_; }
    void showAt(const std::optional<QRect>& trayItem);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();

    MenuView* view_;
    bool popup_;
    std::optional<QRect> trayItem_;
    std::optional<QPoint> cursor_;
    QRect available_;
    bool placed_ = false;
    QPoint placedAt_; // where it was last put; elsewhere, the owner has moved it
};

} // namespace welmo

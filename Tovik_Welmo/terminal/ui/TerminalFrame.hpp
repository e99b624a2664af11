#pragma once
// The desktop window that terminal windows live in: each terminal window is a page, the tab bar
// above them shows once a second page joins. The hot-key window is a frame of its own that floats
// above the others over the top half of the screen and takes no tabs. The frame is the window the
// desktop activates: secure keyboard entry holds the keyboard for it, whichever page shows.

#include "Tovik_Welmo/terminal/model/TerminalSplitTree.hpp"

#include <QMargins>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QTabBar;

namespace welmo {

class TerminalSecureInput;
class TerminalWindowController;

class TerminalFrame final : public QWidget {
    Q_OBJECT

  public:
    explicit TerminalFrame(bool hotkey);
    ~TerminalFrame() override;

    // The frame a page lives in; none for a window shown alone.
    static TerminalFrame* of(const QWidget* page);
    // The application is ending: frames close without touching their sessions, which run on in
    // the host for the next start to bring back.
    static void setQuitting(bool quitting);

    bool isHotkey() const { return hotkey_; }
    // In tab order.
    const std::vector<TerminalWindowController*>& pages() const { return pages_; }
    int indexOf(const TerminalWindowController* page) const;
    TerminalWindowController* current() const;

    // Puts the page at the index (the end for -1) and sizes it to the frame, without showing it.
    void addPage(TerminalWindowController* page, int index = -1);
    // Takes the page out; a frame left without pages closes and goes.
    void removePage(TerminalWindowController* page);
    // Shows the frame at the front with the page as its current tab and its pane focused. Coming on
    // screen, it lies inside the available area, its window manager's frame included: the hot key's
    // covers the top half of the area; a saved place is kept as far as the area lets it; a new
    // frame, no larger than the area, is placed by the window manager.
    void present(TerminalWindowController* page);
    // Asks the window manager for the keyboard with the time of the owner's press that showed the
    // frame (a hot key's, which the application's own connection never saw), once it is on screen.
    void takeKeyboardFor(uint32_t pressTime);
    // The frame's place, brought onto the screen it overlaps most where it would lie off it.
    void place(const TerminalRect& rect);
    // Where a saved place lands on the screens there are now.
    static QRect placeOnScreens(const TerminalRect& rect);
    QTabBar* tabBar() const { return tabs_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void settleLayout();
    void showCurrent(int index);
    void refresh();
    void tabMoved(int from, int to);
    // Secure keyboard entry no longer holds the keyboard for this frame.
    void letGoOfKeyboard();
    void activateWithTime();

    // The frame the window manager will put round the window.
    QMargins frameToExpect() const;
    // The hot key's place: its frame over the top half of the main screen's available area.
    void coverTopHalf();

    bool hotkey_;
    // The saved place the frame takes when it first shows.
    std::optional<QRect> saved_;
    QTabBar* tabs_;
    QStackedWidget* stack_;
    std::vector<TerminalWindowController*> pages_;
    // The pages' one secure keyboard entry, kept past the last page for letting go.
    std::shared_ptr<TerminalSecureInput> secureInput_;
    // The press whose time the frame asks for the keyboard with once it is exposed; 0 for none.
    uint32_t pressTime_ = 0;
    bool watchingExposure_ = false;
};

} // namespace welmo

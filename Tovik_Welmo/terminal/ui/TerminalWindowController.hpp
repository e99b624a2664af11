#pragma once
// One terminal window: its tree of split panes, the window commands (new tab, split, focus by
// direction, broadcast input, close a pane, detach), and what becomes of the sessions when a pane
// or the window closes: ended, or left running in the session host, after asking the owner when
// programs run in them.

#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"
#include "Tovik_Welmo/terminal/model/TerminalSplitTree.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowTexts.hpp"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QSplitter;
class QTimer;

namespace welmo {

class HostTerminalView;
class Terminals;
class TerminalSecureInput;

class TerminalWindowController final : public QWidget, public TerminalWindowSide {
    Q_OBJECT

  public:
    // How long closing waits for the host's fresh session list before it asks with the last one.
    static constexpr int kListWaitMs = 2000;

    TerminalWindowController(std::weak_ptr<Terminals> terminals, bool hotkey);
    ~TerminalWindowController() override;

    // TerminalWindowSide
    std::vector<TerminalPane*> panes() const override;
    TerminalPane* focusedPane() const override;
    void removePane(TerminalPane& pane) override;
    void setTitle(const std::string& title) override;
    void setRepresentedPath(const std::string* path) override;
    bool broadcast() const override { return broadcast_; }
    void show() override;
    bool isOpen() const override { return open_; }
    bool isHotkey() const override { return hotkey_; }
    bool isShown() const override;
    bool isKey() const override;
    void hideWindow() override;
    std::optional<TerminalRect> frameRect() const override;
    void setFrameRect(const TerminalRect& rect) override;
    std::optional<TerminalTabPlace> tabPlace() const override;
    const TerminalSplitTree* splitTree() const override { return &tree_; }
    TerminalPane* splitPane(TerminalPane& pane, bool vertical, double ratio) override;

    // The panes take the window's size now, before it is ever shown, so that a session asked for
    // meanwhile has the grid the owner will see.
    void settleSizes();

    std::vector<HostTerminalView*> views() const;
    HostTerminalView* focusedView() const;
    const TerminalSplitTree& tree() const { return tree_; }
    // The title as set, and the subtitle (the broadcast note or empty); a window manager shows
    // one line, the two joined by a dash.
    const std::string& title() const { return title_; }
    const std::string& subtitle() const { return subtitle_; }

    // A new unbound pane beside (vertical) or below the pane; it takes the focus.
    HostTerminalView* split(HostTerminalView& pane, bool vertical);

    // Window commands.
    bool handleCommand(TerminalAction command);
    void newWindowForTab();
    void splitFocused(bool vertical);
    void toggleBroadcast();
    void closePane();
    void detachSession();
    void selectPane(TerminalDirection direction);

    // The owner's answer to a close question: the index of the button pressed. Tests replace it.
    void setAsker(std::function<int(const TerminalWindowTexts::CloseQuestion&)> asker) {
        asker_ = std::move(asker);
    }
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }
    // Secure keyboard entry follows the activation of the desktop window this one is shown in:
    // its own when alone, its frame's as a page (the frame reports that one).
    void setSecureInput(std::shared_ptr<TerminalSecureInput> secureInput) {
        secureInput_ = std::move(secureInput);
    }
    const std::shared_ptr<TerminalSecureInput>& secureInput() const { return secureInput_; }
    // The desktop window showing this one (itself, or its frame) became the active one or stopped
    // being it: secure keyboard entry follows.
    void secureInputFollows(bool active);
    // A popup closed and took the keyboard grab with it: the window, still active, takes it back.
    void holdKeyboardAgain();

  signals:
    // The window closed (its sessions ended or left running); it goes at the next turn of the loop.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    HostTerminalView* makePane();
    void rebuild(HostTerminalView* focus);
    QWidget* build(const TerminalSplitTree::Node* node, QWidget* parent);
    void refreshTitle();
    void beep();
    // Asks, once the host told which programs run now, what becomes of the panes' sessions.
    void askThen(std::function<std::vector<TerminalPane*>()> which,
                 std::function<void(TerminalWindowTexts::CloseChoice)> then);
    TerminalWindowTexts::CloseChoice ask(const std::vector<TerminalPane*>& panes);
    void closeSessions(const std::vector<TerminalPane*>& panes, bool detach);
    void windowWillClose();
    // Another program may hold the keyboard for a moment (a window manager switching windows, say):
    // a refused grab is tried again for a while as long as the window stays active.
    void retryRefusedGrab();

    std::weak_ptr<Terminals> terminals_;
    bool hotkey_;
    bool detaching_ = false;
    bool broadcast_ = false;
    bool open_ = true;
    bool asking_ = false;
    bool closeApproved_ = false;
    std::string title_;
    std::string subtitle_;
    QWidget* root_;
    QWidget* top_ = nullptr;
    HostTerminalView* firstPane_;
    TerminalSplitTree tree_;
    std::function<int(const TerminalWindowTexts::CloseQuestion&)> asker_;
    std::function<void()> beep_;
    std::shared_ptr<TerminalSecureInput> secureInput_;
    QTimer* grabRetry_;
    int grabTries_ = 0;
};

} // namespace welmo

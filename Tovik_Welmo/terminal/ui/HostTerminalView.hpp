#pragma once
// One terminal pane: the terminal engine's screen painted in a widget, bound to one session of the
// session host. It paints only the rows that changed, at the display's pace, while the engine
// parses every byte as it comes; keys, pastes and mouse reports go out through the engine's
// encoders as input of the pane's session. It selects by character, word and line, copies and
// pastes (bracketed when the program asks), scrolls back by bar and wheel, finds text, zooms, and
// shows a badge.

#include "Tovik_Welmo/terminal/model/TerminalCommandMarks.hpp"
#include "Tovik_Welmo/terminal/model/TerminalEscapeExtras.hpp"
#include "Tovik_Welmo/terminal/model/TerminalOutputTriggers.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalGlyphCache.hpp"
#include "term/engine/Terminal.hpp"
#include "term/text/TerminalText.hpp"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollBar;

namespace welmo {

class FindBar;

class HostTerminalView final : public QWidget, public TerminalPane, private term::TerminalDelegate {
    Q_OBJECT

  public:
    static constexpr double kFontSize = 13.0;
    static constexpr size_t kScrollback = 10000;
    // Bounds on what a profile can ask for: a point size no screen could show, and more
    // scrollback than memory could hold, are cut here.
    static constexpr double kLargestFont = 512.0;
    static constexpr int64_t kLargestScrollback = 1'000'000;
    static constexpr int kPadding = 4;
    // Output that keeps coming (each piece within kFloodGapMs of the one before, then within
    // kFloodFrameMs, time spent painting or waiting for a late event loop aside) is painted at most
    // once per kFloodFrameMs, as other terminals do: a flood's frames in between would show text
    // scrolling past faster than anyone reads it, and cost as much as the parsing.
    static constexpr qint64 kFloodGapMs = 8;
    static constexpr qint64 kFloodFrameMs = 33;

    explicit HostTerminalView(QWidget* parent = nullptr);
    ~HostTerminalView() override;

    // TerminalPane
    void feed(std::string_view bytes) override;
    std::pair<int, int> gridSize() override;
    void resetEngine() override;
    TerminalWindowSide* windowSide() const override { return window_; }
    void showBadge(const std::string& text) override;
    void applyProfile(const TerminalProfile& profile, const TerminalScheme& scheme) override;
    // The profile's font at its size plus the zoom: the named font when the system has it, else
    // the monospaced one.
    static QFont profileFont(const TerminalProfile& profile, double delta);
    // The desktop's fixed font when it is one, else the first monospaced family the system has.
    static QFont fixedPitch(const QFont& desktop);

    void setWindowSide(TerminalWindowSide* window) { window_ = window; }
    // Window commands typed in the pane go to its window.
    void setCommandHandler(std::function<bool(TerminalAction)> handler) {
        commandHandler_ = std::move(handler);
    }
    // The system beep; tests count it.
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }

    // What the pane asks of the desktop; each has the real thing by default, tests replace them.
    struct Desktop {
        // Opens a web or mail address, or a file (a path) with its default application.
        std::function<void(const std::string& target, bool file)> open;
        // Whether the owner wants the named thing opened.
        std::function<bool(const std::string& target)> askToOpen;
        // The window manager's urgency: once, or until the owner comes.
        std::function<void(bool critical)> attention;
        // The owner works in this pane's window of the active application.
        std::function<bool()> looking;
        std::function<bool()> applicationActive;
        // Programs may read the clipboard (the owner's setting).
        std::function<bool()> clipboardReadAllowed;
    };
    Desktop& desktop() { return desktop_; }
    // The owner's setting that lets programs read the clipboard; until one is set they may not.
    static void setClipboardReadSetting(std::function<bool()> allowed);

    // Command marks and output triggers.
    void previousMark() { jumpToMark(false); }
    void nextMark() { jumpToMark(true); }
    void jumpToMark(bool forward);
    void copyLastOutput();
    void handleShellMark(std::string_view payload);
    void handleOSC1337(std::string_view payload);
    void fireTrigger(const TerminalTrigger& trigger, const std::string& line);
    void notifyCommandFinished(int64_t exitCode, int64_t seconds);
    // A desktop notice under the title ("Терминал" when empty); the bell where no service runs.
    void postNotification(const std::string& title, const std::string& body);
    void stealFocus();
    // A clicked link or path.
    void openLink(const std::string& link);
    void copyToClipboard(std::string_view bytes);
    std::optional<std::string> readClipboard();
    const TerminalCommandMarks& marks() const { return marks_; }
    void setTriggers(const std::vector<TerminalTrigger>& triggers) { triggers_.setTriggers(triggers); }
    // The link under a point of the widget: an OSC 8 hyperlink's address, else the word there.
    std::string linkAt(const QPointF& point) const;
    // The clock of marks, triggers and paint pacing; tests move it.
    void setClock(std::function<std::chrono::steady_clock::time_point()> clock) {
        clock_ = std::move(clock);
        lastPaint_ = clock_();
        lastOutput_.reset();
    }
    // When the next paint is due by that clock, if one is waiting.
    std::optional<std::chrono::steady_clock::time_point> nextPaintDue() const {
        return repaintPending_ ? std::optional(repaintDue_) : std::nullopt;
    }

    // Accessibility: the visible screen as text, built on demand and kept until the next output,
    // resize or scroll; the notices of change go out at most once per 0.3 s.
    const TerminalText::Screen& accessibilityText() const;
    void scheduleAccessibilityNotice() override;
    // Notice pairs sent so far.
    int accessibilityNotices() const { return axNotices_; }
    // Shows the context menu at the cursor's line, as a screen reader's "show menu" asks.
    void showMenuAtCursor();

    // TerminalPane's output watchers.
    bool hasTriggers() const override { return !triggers_.empty(); }
    void processOutput(std::string_view bytes) override;
    void clearMarks() override { marks_.clear(); }

    term::Terminal& engine() { return *engine_; }
    const term::Terminal& engine() const { return *engine_; }
    FindBar* findBar() const { return findBar_; }
    QLabel* badgeLabel() const { return badge_; }
    QScrollBar* scrollBar() const { return scrollBar_; }
    QSizeF cellSize() const { return {cellWidth_, cellHeight_}; }
    double fontPointSize() const { return font_.pointSizeF(); }
    const QFont& viewFont() const { return font_; }
    // The live screen's text, lines joined by "\n", trailing blanks trimmed.
    std::string screenText() const;
    std::string selectedText() const;
    bool hasSelection() const { return !selection_.empty(); }
    // Rows repainted so far, for tests of damage-only painting.
    uint64_t paintedRows() const { return paintedRows_; }
    // Output or a change waits for the next frame to be painted.
    bool paintPending() const { return repaintPending_; }

    // Pane commands; true when the command is the pane's.
    bool runCommand(TerminalAction command);
    void copy();
    void paste();
    // The paste action hands each text it pastes to the paste history, which the terminal's menus
    // keep; until one is set nothing is recorded.
    static void setPasteRecorder(std::function<void(const std::string&)> record);
    // The application's commands typed in a pane (the palette, the paste history, the schemes).
    static void setApplicationCommands(std::function<bool(TerminalAction, HostTerminalView&)> handler);
    void pasteText(const std::string& text);
    void selectAllText();
    // Selects from one cell to another of the buffer, as a drag would.
    void select(term::SelectionMode mode, term::BufferPoint anchor, term::BufferPoint head);
    void openFind();
    // Finds the field's text from the current match on; beeps once when there is none.
    bool findNext();
    bool findPrevious();
    void biggerFont();
    void smallerFont();
    void actualSizeFont();

    void clearBufferAction() { clearBuffer(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // The pane's context menu (copy, paste, splits, schemes); a right click the program asked to
    // hear goes to the program instead.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

  private:
    // TerminalDelegate
    void send(std::string_view bytes) override;
    void bell() override;
    void titleChanged(const std::string& title) override;
    void currentDirectoryChanged(const std::optional<std::string>& directory) override;
    void cursorStyleChanged(term::CursorStyle style) override;
    void colorsChanged() override;
    void alternateScreenChanged(bool active) override;
    void sizeChanged(int cols, int rows) override;
    void clipboardWrite(std::string_view bytes) override { copyToClipboard(bytes); }
    std::optional<std::string> clipboardRead() override { return readClipboard(); }
    void proprietary(std::string_view payload) override { handleOSC1337(payload); }

    struct RowMemo {
        std::vector<term::Cell> cells;
        term::Cell tail;
        int cols = -1;
        bool valid = false;
    };

    void installDefaultDesktop();
    void setViewFont(const QFont& font);
    void layoutChildren();
    void syncGrid();
    // At most once per frame; `flood`: output keeps coming, painted at most once per flood frame.
    void scheduleRepaint(bool flood = false);
    void startRepaintTimer(qint64 delay);
    void repaintTimerFired();
    // Milliseconds by the view's clock since `since`.
    qint64 msSince(std::chrono::steady_clock::time_point since) const;
    // A key went to the program: its echo is painted as it arrives, not at the next frame.
    void expectEcho();
    // Paints now when this output is the echo of a key just sent; false otherwise.
    bool paintEcho();
    void flushDamage();
    void invalidateAll();
    void updateScrollBar();
    void paintRow(QPainter& painter, int row, const term::Line* line,
                  const std::optional<term::SelectionSpan>& span);
    bool rowChanged(int row, const term::Line* line) const;
    void remember(int row, const term::Line* line);
    QRect rowRect(int row) const;
    // The cell under a point of the widget, clamped to the screen; its buffer row.
    term::BufferPoint cellAt(const QPointF& point) const;
    bool reportsMouse(const QMouseEvent* event) const;
    bool sendMouse(term::MouseButton button, term::MouseAction action, const QPointF& at,
                   Qt::KeyboardModifiers mods);
    void startSelection(term::SelectionMode mode, const QPointF& at);
    void selectionToPrimary();
    void beep();
    bool find(term::SearchDirection direction);
    void showHit(const term::SearchHit& hit);
    void scrollLines(int delta);
    void restartBlink();
    QColor qcolor(term::Color color, bool foreground) const;

    std::unique_ptr<term::Terminal> engine_;
    TerminalWindowSide* window_ = nullptr;
    std::function<bool(TerminalAction)> commandHandler_;
    std::function<void()> beep_;
    bool feeding_ = false;
    Desktop desktop_;
    TerminalCommandMarks marks_;
    TerminalOutputTriggers triggers_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    mutable std::optional<TerminalText::Screen> axScreen_;
    bool axNotifyPending_ = false;
    int axNotices_ = 0;
    std::string axAnnounced_; // the text screen readers were last told of

    QFont font_;
    std::unique_ptr<TerminalGlyphCache> glyphs_;
    double cellWidth_ = 8;
    double cellHeight_ = 16;
    double ascent_ = 12;
    QColor selectionColor_;
    bool optionAsMeta_ = false;

    QScrollBar* scrollBar_;
    QLabel* badge_;
    FindBar* findBar_;

    term::Selection selection_;
    std::optional<term::SearchHit> hit_;
    bool selecting_ = false;
    QPointF pressAt_;
    int clickCount_ = 0;
    QElapsedTimer lastClick_;
    QString preedit_;

    std::vector<RowMemo> memo_;
    size_t memoTop_ = SIZE_MAX;
    std::optional<term::SelectionSpan> memoSpan_;
    int memoCursorRow_ = -1;
    bool memoCursorShown_ = false;
    bool repaintPending_ = false;
    bool echoDue_ = false;
    QElapsedTimer sinceKey_;
    QTimer repaintTimer_;
    std::chrono::steady_clock::time_point repaintDue_;
    std::chrono::steady_clock::time_point lastPaint_;
    std::optional<std::chrono::steady_clock::time_point> lastOutput_;
    // Time spent painting since the last output, and time the event loop came late for a due
    // paint (a busy machine's): a flood's next piece waits for both, and that wait is no gap in
    // the output.
    qint64 paintedSinceOutput_ = 0;
    bool flooding_ = false;
    qint64 lastPaintCost_ = 0;
    uint64_t paintedRows_ = 0;
    bool updatingScrollBar_ = false;

    QTimer blinkTimer_;
    bool blinkOn_ = true;
};

} // namespace welmo

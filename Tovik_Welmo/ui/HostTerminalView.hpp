#pragma once
// One terminal pane: the terminal engine's screen painted in a widget, bound to one session of the
// session host. It paints only the rows that changed, at the display's pace, while the engine
// parses every byte as it comes; keys, pastes and mouse reports go out through the engine's
// encoders as input of the pane's session. It selects by character, word and line, copies and
// pastes (bracketed when the program asks), scrolls back by bar and wheel, finds text, zooms, and
// shows a badge.

#include "Tovik_Welmo/model/TerminalPane.hpp"
#include "Tovik_Welmo/model/TerminalShortcuts.hpp"
#include "Tovik_Welmo/ui/TerminalGlyphCache.hpp"
#include "term/engine/Terminal.hpp"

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

    void setWindowSide(TerminalWindowSide* window) { window_ = window; }
    // Window commands typed in the pane go to its window.
    void setCommandHandler(std::function<bool(TerminalCommand)> handler) {
        commandHandler_ = std::move(handler);
    }
    // The system beep; tests count it.
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }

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
    bool runCommand(TerminalCommand command);
    void copy();
    void paste();
    // The paste action hands each text it pastes to the paste history, which the terminal's menus
    // keep; until one is set nothing is recorded.
    static void setPasteRecorder(std::function<void(const std::string&)> record);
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

    struct RowMemo {
        std::vector<term::Cell> cells;
        term::Cell tail;
        int cols = -1;
        bool valid = false;
    };

    void setViewFont(const QFont& font);
    void layoutChildren();
    void syncGrid();
    void scheduleRepaint();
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
    std::function<bool(TerminalCommand)> commandHandler_;
    std::function<void()> beep_;
    bool feeding_ = false;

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
    QTimer repaintTimer_;
    QElapsedTimer sinceLastPaint_;
    qint64 lastPaintCost_ = 0;
    uint64_t paintedRows_ = 0;
    bool updatingScrollBar_ = false;

    QTimer blinkTimer_;
    bool blinkOn_ = true;
};

} // namespace welmo

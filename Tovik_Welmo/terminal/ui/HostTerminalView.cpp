/*
 * A widget that shows a term::Terminal engine and serves as its delegate, passing the engine's
 * answers, bell, title, directory, colour and size callbacks on to the pane's own handlers. The
 * engine's grid follows the widget: the width less the scroll bar and the padding on both sides,
 * divided into cells measured from the font, recomputed on each resize and font change.
 * applyProfile sets the font, palette, cursor, scrollback, triggers and badge from a profile and a
 * scheme. runCommand dispatches copy, paste, find, font-size and mark commands, then falls back to
 * the pane's handler and to a process-wide application handler. Find searches the engine's buffer
 * for the find bar's text, wrapping around once.
 */
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "Tovik_Welmo/terminal/ui/FindBar.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalViewAccessible.hpp"
#include "term/engine/GraphemeTable.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

// One paste recorder for the whole process, held as a function-local static so it exists before
// any view does; it hears each non-empty clipboard paste.
std::function<void(const std::string&)>& pasteRecorder() {
    static std::function<void(const std::string&)> record;
    return record;
}

// One process-wide handler for commands the view does not run itself; empty until
// setApplicationCommands sets it.
std::function<bool(TerminalAction, HostTerminalView&)>& applicationCommands() {
    static std::function<bool(TerminalAction, HostTerminalView&)> handler;
    return handler;
}

} // namespace

// The engine starts at 80×24 with this view as its delegate; syncGrid fits it to the widget once a
// font and a size are known.
HostTerminalView::HostTerminalView(QWidget* parent)
    : QWidget(parent), engine_(std::make_unique<term::Terminal>(80, 24, kScrollback,
                                                                static_cast<term::TerminalDelegate*>(this))),
      scrollBar_(new QScrollBar(Qt::Vertical, this)), badge_(new QLabel(this)), findBar_(new FindBar(this)) {
    setObjectName("terminalPane");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);

    QFont bold = font();
    bold.setBold(true);
    bold.setPointSizeF(26);
    badge_->setObjectName("terminalBadge");
    badge_->setFont(bold);
    badge_->setAlignment(Qt::AlignCenter);
    // Programs put their titles here: shown as written, never read as markup.
    badge_->setTextFormat(Qt::PlainText);
    badge_->setTextInteractionFlags(Qt::NoTextInteraction);
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_->hide();

    scrollBar_->setObjectName("terminalScrollBar");
    scrollBar_->setCursor(Qt::ArrowCursor);
    scrollBar_->setFocusPolicy(Qt::NoFocus);
    // Changes made while updatingScrollBar_ is set come from the view itself and do not scroll the
    // engine back; a moved bar scrolls the engine to that row, with a negative value taken as 0.
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (!updatingScrollBar_) {
            engine_->scrollTo(size_t(std::max(0, value)));
            scheduleAccessibilityNotice();
            flushDamage();
        }
    });

    connect(findBar_, &FindBar::findNext, this, [this] { findNext(); });
    connect(findBar_, &FindBar::findPrevious, this, [this] { findPrevious(); });
    connect(findBar_, &FindBar::closed, this, [this] { setFocus(Qt::OtherFocusReason); });

    // Single-shot, so each scheduled repaint arms one timeout, which repaintTimerFired handles.
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] { repaintTimerFired(); });
    // The blink phase flips every 500 ms, one on-and-off cycle per second.
    blinkTimer_.setInterval(500);
    connect(&blinkTimer_, &QTimer::timeout, this, [this] {
        blinkOn_ = !blinkOn_;
        scheduleRepaint();
    });

    installDefaultDesktop();
    lastPaint_ = clock_();
    HostTerminalViewAccessible::install();
    // OSC 133 payloads from the program are passed to handleShellMark.
    engine_->registerOscHandler(133, [this](std::string_view payload) { handleShellMark(payload); });
    // The standard profile with the first built-in scheme sets the first font and cell size, which
    // syncGrid needs, until a real profile is applied.
    applyProfile(TerminalProfile::standard(), TerminalScheme::builtIn().front());
}

HostTerminalView::~HostTerminalView() {
    // Clearing the delegate keeps the engine from calling back into this view while its members
    // are being destroyed.
    engine_->setDelegate(nullptr);
}

void HostTerminalView::setViewFont(const QFont& font) {
    // A profile applied again (a scheme preview, an appearance change) keeps the glyphs it has.
    if (glyphs_ && font == font_) {
        return;
    }
    font_ = font;
    QFontMetricsF metrics(font_);
    // Cell width is the rounded advance of 'M' and cell height the rounded-up line height, each at
    // least 1 so the grid division never divides by zero; an advance of 7.6 and a height of 16.2
    // give 8×17 cells.
    cellWidth_ = std::max(1.0, std::round(metrics.horizontalAdvance(QLatin1Char('M'))));
    cellHeight_ = std::max(1.0, std::ceil(metrics.height()));
    ascent_ = std::round(metrics.ascent());
    // A new font needs a new glyph cache, then the children are placed, the grid is resized to the
    // new cells and the whole view is repainted.
    glyphs_ = std::make_unique<TerminalGlyphCache>(font_);
    layoutChildren();
    syncGrid();
    invalidateAll();
}

QFont HostTerminalView::fixedPitch(const QFont& desktop) {
    if (QFontInfo(desktop).fixedPitch()) {
        return desktop;
    }
    // A desktop whose "fixed" font is proportional (qt6ct with none set) would space cells unevenly.
    for (const char* family : {"Monospace", "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"}) {
        QFont candidate(QString::fromLatin1(family));
        candidate.setStyleHint(QFont::Monospace);
        // The desktop's point size is carried over; when it is not positive (a size set in
        // pixels), kFontSize is used instead.
        candidate.setPointSizeF(desktop.pointSizeF() > 0 ? desktop.pointSizeF() : kFontSize);
        if (QFontInfo(candidate).fixedPitch()) {
            return candidate;
        }
    }
    // When no listed family is fixed pitch either, the desktop font is kept.
    return desktop;
}

QFont HostTerminalView::profileFont(const TerminalProfile& profile, double delta) {
    // Weight and slant are reset, so a bold or italic desktop fixed font does not carry over.
    QFont font = fixedPitch(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    if (!profile.fontName.empty()) {
        QFont named(QString::fromStdString(profile.fontName));
        // Only a font the system has by that very name; otherwise the monospaced one.
        if (QFontInfo(named).family().compare(QString::fromStdString(profile.fontName),
                                              Qt::CaseInsensitive) == 0) {
            font = named;
        }
    }
    // A size from a hand-edited settings file must not make a glyph larger than any screen.
    double size = profile.fontSize + delta;
    // A profile size of 12 with a delta of 2 gives 14; 0 or less gives 1; NaN or infinity gives
    // kFontSize.
    font.setPointSizeF(std::isfinite(size) ? std::clamp(size, 1.0, kLargestFont) : kFontSize);
    return font;
}

void HostTerminalView::applyProfile(const TerminalProfile& profile, const TerminalScheme& scheme) {
    profileID = profile.id;
    // fontDelta, the pane's zoom, is added to the profile's size, so zoom survives a change of
    // profile.
    setViewFont(profileFont(profile, fontDelta));
    // A palette of any other length than 16 leaves the engine's own; the rest is set all the same.
    engine_->installPalette(TerminalPaneRules::palette(scheme));
    engine_->setDefaultColors(hexColor(scheme.foreground), hexColor(scheme.background),
                              hexColor(scheme.cursor));
    term::Rgb selection = hexColor(scheme.selection);
    selectionColor_ = QColor(selection.red, selection.green, selection.blue);
    engine_->setCursorStyle(TerminalPaneRules::cursorStyle(profile));
    optionAsMeta_ = profile.optionAsMeta;
    // A negative line count becomes 0 and a very large one kLargestScrollback.
    engine_->setScrollbackLimit(size_t(std::clamp<int64_t>(profile.scrollbackLines, 0, kLargestScrollback)));
    updateScrollBar();
    triggers = TerminalPaneRules::compiledTriggers(profile.triggers);
    badgeFormat = profile.badge;
    triggers_.setTriggers(profile.triggers);
    updateBadge();
    // The new cursor style may blink or not, so the blink timer is restarted.
    restartBlink();
    invalidateAll();
}

void HostTerminalView::layoutChildren() {
    // The scroll bar fills the right edge at its hinted width; the badge sits 22 px left of it and
    // 10 px down, and the find bar 8 px left of it and 4 px down, never past the left edge (width
    // 800, bar 14 and find bar 300 put it at x 478).
    int bar = scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(width() - bar, 0, bar, height());
    if (!badge_->isHidden()) {
        badge_->adjustSize();
        badge_->move(width() - bar - 22 - badge_->width(), 10);
    }
    findBar_->adjustSize();
    findBar_->move(std::max(0, width() - bar - findBar_->width() - 8), 4);
}

std::pair<int, int> HostTerminalView::gridSize() {
    // Syncing first makes the reported size match the widget's current geometry.
    syncGrid();
    return {engine_->cols(), engine_->rows()};
}

void HostTerminalView::syncGrid() {
    int bar = scrollBar_->sizeHint().width();
    auto [cols, rows] = TerminalPaneRules::gridFor(width() - bar - 2 * kPadding, height() - 2 * kPadding,
                                                   cellWidth_, cellHeight_);
    // The engine is resized only when the cell count changes, so a resize smaller than a cell does
    // not reach the program.
    if (cols != engine_->cols() || rows != engine_->rows()) {
        engine_->resize(cols, rows);
    }
}

void HostTerminalView::resizeEvent(QResizeEvent*) {
    layoutChildren();
    syncGrid();
    invalidateAll();
}

void HostTerminalView::feed(std::string_view bytes) {
    // While feeding_ is set, bytes the engine sends are treated as answers to the program (see
    // send).
    feeding_ = true;
    engine_->feed(bytes);
    feeding_ = false;
    // Output that comes hard on the heels of other output is a flood, not something typed; once
    // flooding, a pause shorter than a flood frame (a busy machine's) does not end it.
    qint64 gap = lastOutput_ ? msSince(*lastOutput_) - paintedSinceOutput_ : kFloodFrameMs;
    flooding_ = gap < (flooding_ ? kFloodFrameMs : kFloodGapMs);
    lastOutput_ = clock_();
    paintedSinceOutput_ = 0;
    // When paintEcho does not paint the output, a repaint is scheduled and told whether the output
    // floods.
    if (!paintEcho()) {
        scheduleRepaint(flooding_);
    }
}

void HostTerminalView::resetEngine() {
    engine_->reset();
    // The selection and the find hit refer to the buffer just cleared, so both go too.
    selection_.clear();
    hit_.reset();
    invalidateAll();
}

void HostTerminalView::showBadge(const std::string& text) {
    badge_->setText(QString::fromStdString(text));
    QColor c = qcolor(term::Color::defaultColor(), true);
    // The badge takes qcolor's default colour at 22% opacity.
    c.setAlphaF(0.22);
    QPalette p = badge_->palette();
    p.setColor(QPalette::WindowText, c);
    badge_->setPalette(p);
    // Empty text hides the badge; layoutChildren then sizes and places a shown one.
    badge_->setVisible(!text.empty());
    layoutChildren();
}

// Engine callbacks.

void HostTerminalView::send(std::string_view bytes) {
    // While output is parsed, what the engine sends are its answers to the program.
    if (feeding_) {
        sendAnswer(bytes);
    } else {
        sendInput(bytes);
    }
}

void HostTerminalView::bell() {
    beep();
}

void HostTerminalView::beep() {
    // An installed beep_ hook replaces the system beep.
    if (beep_) {
        beep_();
    } else {
        QApplication::beep();
    }
}

void HostTerminalView::titleChanged(const std::string& title) {
    engineTitleChanged(title);
}

void HostTerminalView::currentDirectoryChanged(const std::optional<std::string>& directory) {
    updateDirectory(directory);
}

void HostTerminalView::cursorStyleChanged(term::CursorStyle) {
    restartBlink();
    scheduleRepaint();
}

void HostTerminalView::colorsChanged() {
    invalidateAll();
}

void HostTerminalView::alternateScreenChanged(bool) {
    // A selection made on the other screen's lines means nothing here, so it is dropped.
    selection_.clear();
    invalidateAll();
}

void HostTerminalView::sizeChanged(int cols, int rows) {
    engineSizeChanged(cols, rows);
}

// Commands.

bool HostTerminalView::runCommand(TerminalAction command) {
    // Returns whether something handled the command; the three application commands skip the
    // pane's handler, and false comes back when no handler takes the command.
    switch (command) {
    case TerminalAction::copy:
        copy();
        return true;
    case TerminalAction::paste:
        paste();
        return true;
    case TerminalAction::selectAll:
        selectAllText();
        return true;
    case TerminalAction::find:
        openFind();
        return true;
    case TerminalAction::findNext:
        findNext();
        return true;
    case TerminalAction::findPrevious:
        findPrevious();
        return true;
    case TerminalAction::biggerFont:
        biggerFont();
        return true;
    case TerminalAction::smallerFont:
        smallerFont();
        return true;
    case TerminalAction::actualSizeFont:
        actualSizeFont();
        return true;
    case TerminalAction::clearBuffer:
        clearBuffer();
        return true;
    case TerminalAction::previousMark:
        previousMark();
        return true;
    case TerminalAction::nextMark:
        nextMark();
        return true;
    case TerminalAction::copyLastOutput:
        copyLastOutput();
        return true;
    case TerminalAction::pasteHistory:
    case TerminalAction::commandPalette:
    case TerminalAction::allSchemes:
        return applicationCommands() && applicationCommands()(command, *this);
    default:
        if (commandHandler_ && commandHandler_(command)) {
            return true;
        }
        return applicationCommands() && applicationCommands()(command, *this);
    }
}

void HostTerminalView::copy() {
    // With nothing selected the clipboard keeps what it has.
    if (selection_.empty()) {
        return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(selectedText()), QClipboard::Clipboard);
}

void HostTerminalView::setApplicationCommands(
    std::function<bool(TerminalAction, HostTerminalView&)> handler) {
    applicationCommands() = std::move(handler);
}

void HostTerminalView::setPasteRecorder(std::function<void(const std::string&)> record) {
    pasteRecorder() = std::move(record);
}

void HostTerminalView::paste() {
    std::string text = QApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
    // The recorder hears only non-empty text; pasteText also ignores empty text.
    if (!text.empty() && pasteRecorder()) {
        pasteRecorder()(text);
    }
    pasteText(text);
}

void HostTerminalView::pasteText(const std::string& text) {
    if (text.empty()) {
        return;
    }
    // The view returns to the live screen before the paste, so the owner sees where it goes.
    engine_->scrollTo(engine_->screenTop());
    engine_->sendPaste(text);
}

void HostTerminalView::selectAllText() {
    const auto& screen = engine_->screen();
    if (engine_->lineCount() == 0) {
        return;
    }
    selection_ = term::Selection(term::SelectionMode::Character, screen.linePoint({0, 0}));
    selection_.extend(screen.linePoint({engine_->lineCount() - 1, engine_->cols() - 1}));
    selectionToPrimary();
    scheduleRepaint();
}

void HostTerminalView::select(term::SelectionMode mode, term::BufferPoint anchor, term::BufferPoint head) {
    const auto& screen = engine_->screen();
    selection_ = term::Selection(mode, screen.linePoint(anchor));
    selection_.extend(screen.linePoint(head));
    // The old find hit is dropped, so the next find starts from the view rather than that hit.
    hit_.reset();
    selectionToPrimary();
    scheduleRepaint();
}

void HostTerminalView::biggerFont() {
    // The profile is applied again only when the pane's zoom changed, which rebuilds the font with
    // the new delta.
    if (TerminalPane::biggerFont()) {
        reapplyProfile();
    }
}

void HostTerminalView::smallerFont() {
    if (TerminalPane::smallerFont(font_.pointSizeF())) {
        reapplyProfile();
    }
}

void HostTerminalView::actualSizeFont() {
    if (TerminalPane::actualSizeFont()) {
        reapplyProfile();
    }
}

void HostTerminalView::openFind() {
    // The field is filled from the selection only when the field is empty and the selected text is
    // a single line.
    if (findBar_->text().isEmpty() && !selection_.empty()) {
        std::string selected = selectedText();
        if (selected.find('\n') == std::string::npos) {
            findBar_->setText(QString::fromStdString(selected));
        }
    }
    // The bar is placed first so its position follows the current width.
    layoutChildren();
    findBar_->open();
}

bool HostTerminalView::findNext() {
    return find(term::SearchDirection::Forward);
}

bool HostTerminalView::findPrevious() {
    return find(term::SearchDirection::Backward);
}

bool HostTerminalView::find(term::SearchDirection direction) {
    std::string needle = findBar_->text().toStdString();
    // An empty field finds nothing, without a beep.
    if (needle.empty()) {
        return false;
    }
    const auto& screen = engine_->screen();
    term::SearchOptions options{direction, true};
    bool forward = direction == term::SearchDirection::Forward;
    term::BufferPoint from;
    if (hit_) {
        // After a hit, forward starts one column past its last cell and backward at its first
        // cell; without one, forward starts at the top visible row and backward at the end of the
        // buffer.
        from = forward ? term::BufferPoint{hit_->last.row, hit_->last.col + 1} : hit_->first;
    } else if (forward) {
        from = {engine_->topVisibleRow(), 0};
    } else {
        from = {engine_->lineCount(), 0};
    }
    auto found = screen.search(needle, from, options);
    if (!found) {
        // Round the buffer once before saying there is none.
        term::BufferPoint wrap =
            forward ? term::BufferPoint{0, 0} : term::BufferPoint{engine_->lineCount(), 0};
        found = screen.search(needle, wrap, options);
    }
    if (!found) {
        // With no match anywhere the hit is cleared, the bell sounds and false comes back.
        hit_.reset();
        beep();
        return false;
    }
    showHit(*found);
    return true;
}

void HostTerminalView::showHit(const term::SearchHit& hit) {
    // The hit is selected and becomes the starting point of the next search.
    hit_ = hit;
    const auto& screen = engine_->screen();
    selection_ = term::Selection(term::SelectionMode::Character, screen.linePoint(hit.first));
    selection_.extend(screen.linePoint(hit.last));
    size_t top = engine_->topVisibleRow();
    size_t rows = size_t(engine_->rows());
    // The view scrolls only when the hit is not fully visible, putting its first row about
    // mid-view but never past the live screen: with 24 rows, a hit on row 100 wants top 88, and
    // one on row 5 wants 0.
    if (hit.first.row < top || hit.last.row >= top + rows) {
        size_t want = hit.first.row > rows / 2 ? hit.first.row - rows / 2 : 0;
        engine_->scrollTo(std::min(want, engine_->screenTop()));
    }
    flushDamage();
}

std::string HostTerminalView::screenText() const {
    std::string out;
    // Only the live screen's rows, never the scrollback, joined by newlines with none after the
    // last.
    size_t top = engine_->screenTop();
    for (int r = 0; r < engine_->rows(); ++r) {
        if (r > 0) {
            out += '\n';
        }
        out += engine_->lineText(top + size_t(r));
    }
    return out;
}

std::string HostTerminalView::selectedText() const {
    return selection_.empty() ? std::string() : engine_->screen().selectedText(selection_);
}

void HostTerminalView::selectionToPrimary() {
    auto* clipboard = QApplication::clipboard();
    // The primary selection is set only on platforms that have one, and only when something is
    // selected.
    if (clipboard->supportsSelection() && !selection_.empty()) {
        clipboard->setText(QString::fromStdString(selectedText()), QClipboard::Selection);
    }
}

} // namespace welmo

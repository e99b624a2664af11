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
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

uint8_t modifiersOf(Qt::KeyboardModifiers m, bool altAsMeta) {
    uint8_t out = 0;
    if (m & Qt::ShiftModifier) {
        out |= term::Shift;
    }
    if ((m & Qt::AltModifier) && altAsMeta) {
        out |= term::Alt;
    }
    if (m & Qt::ControlModifier) {
        out |= term::Control;
    }
    return out;
}

std::function<void(const std::string&)>& pasteRecorder() {
    static std::function<void(const std::string&)> record;
    return record;
}

std::function<bool(TerminalAction, HostTerminalView&)>& applicationCommands() {
    static std::function<bool(TerminalAction, HostTerminalView&)> handler;
    return handler;
}

std::optional<term::Key> specialKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return term::Key::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return term::Key::Tab;
    case Qt::Key_Backspace:
        return term::Key::Backspace;
    case Qt::Key_Escape:
        return term::Key::Escape;
    case Qt::Key_Up:
        return term::Key::Up;
    case Qt::Key_Down:
        return term::Key::Down;
    case Qt::Key_Left:
        return term::Key::Left;
    case Qt::Key_Right:
        return term::Key::Right;
    case Qt::Key_Home:
        return term::Key::Home;
    case Qt::Key_End:
        return term::Key::End;
    case Qt::Key_PageUp:
        return term::Key::PageUp;
    case Qt::Key_PageDown:
        return term::Key::PageDown;
    case Qt::Key_Insert:
        return term::Key::Insert;
    case Qt::Key_Delete:
        return term::Key::Delete;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return term::Key(int(term::Key::F1) + (key - Qt::Key_F1));
    }
    return std::nullopt;
}

// The key's name as the shortcut table writes it.
std::string keyName(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return std::string(1, char(key));
    }
    switch (key) {
    case Qt::Key_Up:
        return "Up";
    case Qt::Key_Down:
        return "Down";
    case Qt::Key_Left:
        return "Left";
    case Qt::Key_Right:
        return "Right";
    case Qt::Key_Plus:
        return "Plus";
    case Qt::Key_Equal:
        return "Equal";
    case Qt::Key_Minus:
        return "Minus";
    case Qt::Key_Underscore:
        return "Underscore";
    case Qt::Key_ParenRight:
        return "ParenRight";
    case Qt::Key_Insert:
        return "Ins";
    default:
        return {};
    }
}

unsigned shortcutModifiers(Qt::KeyboardModifiers m) {
    unsigned out = 0;
    if (m & Qt::ControlModifier) {
        out |= ctrlKey;
    }
    if (m & Qt::ShiftModifier) {
        out |= shiftKey;
    }
    if (m & Qt::AltModifier) {
        out |= altKey;
    }
    if (m & Qt::MetaModifier) {
        out |= metaKey;
    }
    return out;
}

} // namespace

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

    repaintTimer_.setSingleShot(true);
    repaintTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] { flushDamage(); });
    blinkTimer_.setInterval(500);
    connect(&blinkTimer_, &QTimer::timeout, this, [this] {
        blinkOn_ = !blinkOn_;
        scheduleRepaint();
    });
    sinceLastPaint_.start();

    installDefaultDesktop();
    HostTerminalViewAccessible::install();
    engine_->registerOscHandler(133, [this](std::string_view payload) { handleShellMark(payload); });
    applyProfile(TerminalProfile::standard(), TerminalScheme::builtIn().front());
}

HostTerminalView::~HostTerminalView() {
    engine_->setDelegate(nullptr);
}

void HostTerminalView::setViewFont(const QFont& font) {
    // A profile applied again (a scheme preview, an appearance change) keeps the glyphs it has.
    if (glyphs_ && font == font_) {
        return;
    }
    font_ = font;
    QFontMetricsF metrics(font_);
    cellWidth_ = std::max(1.0, std::round(metrics.horizontalAdvance(QLatin1Char('M'))));
    cellHeight_ = std::max(1.0, std::ceil(metrics.height()));
    ascent_ = std::round(metrics.ascent());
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
        candidate.setPointSizeF(desktop.pointSizeF() > 0 ? desktop.pointSizeF() : kFontSize);
        if (QFontInfo(candidate).fixedPitch()) {
            return candidate;
        }
    }
    return desktop;
}

QFont HostTerminalView::profileFont(const TerminalProfile& profile, double delta) {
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
    font.setPointSizeF(std::isfinite(size) ? std::clamp(size, 1.0, kLargestFont) : kFontSize);
    return font;
}

void HostTerminalView::applyProfile(const TerminalProfile& profile, const TerminalScheme& scheme) {
    profileID = profile.id;
    setViewFont(profileFont(profile, fontDelta));
    // A palette of any other length than 16 leaves the engine's own; the rest is set all the same.
    engine_->installPalette(TerminalPaneRules::palette(scheme));
    engine_->setDefaultColors(hexColor(scheme.foreground), hexColor(scheme.background),
                              hexColor(scheme.cursor));
    term::Rgb selection = hexColor(scheme.selection);
    selectionColor_ = QColor(selection.red, selection.green, selection.blue);
    engine_->setCursorStyle(TerminalPaneRules::cursorStyle(profile));
    optionAsMeta_ = profile.optionAsMeta;
    engine_->setScrollbackLimit(size_t(std::clamp<int64_t>(profile.scrollbackLines, 0, kLargestScrollback)));
    updateScrollBar();
    triggers = TerminalPaneRules::compiledTriggers(profile.triggers);
    badgeFormat = profile.badge;
    triggers_.setTriggers(profile.triggers);
    updateBadge();
    restartBlink();
    invalidateAll();
}

void HostTerminalView::layoutChildren() {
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
    syncGrid();
    return {engine_->cols(), engine_->rows()};
}

void HostTerminalView::syncGrid() {
    int bar = scrollBar_->sizeHint().width();
    auto [cols, rows] = TerminalPaneRules::gridFor(width() - bar - 2 * kPadding, height() - 2 * kPadding,
                                                   cellWidth_, cellHeight_);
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
    feeding_ = true;
    engine_->feed(bytes);
    feeding_ = false;
    scheduleRepaint();
}

void HostTerminalView::resetEngine() {
    engine_->reset();
    selection_.clear();
    hit_.reset();
    invalidateAll();
}

void HostTerminalView::showBadge(const std::string& text) {
    badge_->setText(QString::fromStdString(text));
    QColor c = qcolor(term::Color::defaultColor(), true);
    c.setAlphaF(0.22);
    QPalette p = badge_->palette();
    p.setColor(QPalette::WindowText, c);
    badge_->setPalette(p);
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
    selection_.clear();
    invalidateAll();
}

void HostTerminalView::sizeChanged(int cols, int rows) {
    engineSizeChanged(cols, rows);
}

// Commands.

bool HostTerminalView::runCommand(TerminalAction command) {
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
    if (!text.empty() && pasteRecorder()) {
        pasteRecorder()(text);
    }
    pasteText(text);
}

void HostTerminalView::pasteText(const std::string& text) {
    if (text.empty()) {
        return;
    }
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
    hit_.reset();
    selectionToPrimary();
    scheduleRepaint();
}

void HostTerminalView::biggerFont() {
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
    if (findBar_->text().isEmpty() && !selection_.empty()) {
        std::string selected = selectedText();
        if (selected.find('\n') == std::string::npos) {
            findBar_->setText(QString::fromStdString(selected));
        }
    }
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
    if (needle.empty()) {
        return false;
    }
    const auto& screen = engine_->screen();
    term::SearchOptions options{direction, true};
    bool forward = direction == term::SearchDirection::Forward;
    term::BufferPoint from;
    if (hit_) {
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
        hit_.reset();
        beep();
        return false;
    }
    showHit(*found);
    return true;
}

void HostTerminalView::showHit(const term::SearchHit& hit) {
    hit_ = hit;
    const auto& screen = engine_->screen();
    selection_ = term::Selection(term::SelectionMode::Character, screen.linePoint(hit.first));
    selection_.extend(screen.linePoint(hit.last));
    size_t top = engine_->topVisibleRow();
    size_t rows = size_t(engine_->rows());
    if (hit.first.row < top || hit.last.row >= top + rows) {
        size_t want = hit.first.row > rows / 2 ? hit.first.row - rows / 2 : 0;
        engine_->scrollTo(std::min(want, engine_->screenTop()));
    }
    flushDamage();
}

std::string HostTerminalView::screenText() const {
    std::string out;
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
    if (clipboard->supportsSelection() && !selection_.empty()) {
        clipboard->setText(QString::fromStdString(selectedText()), QClipboard::Selection);
    }
}

// Keys.

bool HostTerminalView::event(QEvent* event) {
    // Tab and the shortcuts of other widgets belong to the shell while the pane has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool HostTerminalView::focusNextPrevChild(bool) {
    return false;
}

void HostTerminalView::keyPressEvent(QKeyEvent* event) {
    if (auto command = terminalCommandFor(keyName(event->key()), shortcutModifiers(event->modifiers()))) {
        if (runCommand(*command)) {
            return;
        }
    }
    uint8_t mods = modifiersOf(event->modifiers(), true);
    term::KeyEvent key;
    key.modifiers = mods;
    if (auto special = specialKey(event->key())) {
        key.key = *special;
        if (event->key() == Qt::Key_Backtab) {
            key.modifiers |= term::Shift;
        }
    } else if ((mods & term::Control) != 0 && event->key() < 0x80 && event->key() >= 0x20) {
        // Ctrl with a character: the engine turns the plain character into its control byte.
        char c = char(event->key());
        key.text = std::string(1, char(std::tolower(static_cast<unsigned char>(c))));
        key.modifiers &= uint8_t(~term::Shift);
    } else {
        QString text = event->text();
        if (text.isEmpty()) {
            return;
        }
        key.text = text.toStdString();
        // The text already carries Shift.
        key.modifiers &= uint8_t(~term::Shift);
    }
    // Without Option-as-Meta, Alt puts no Esc before what a key types; keys whose sequence carries
    // their modifiers (arrows, Home, function keys) keep it.
    bool escPrefixed = key.key == term::Key::Character || key.key == term::Key::Enter ||
                       key.key == term::Key::Tab || key.key == term::Key::Backspace ||
                       key.key == term::Key::Escape;
    if (!optionAsMeta_ && escPrefixed) {
        key.modifiers &= uint8_t(~term::Alt);
    }
    if (!selection_.empty() && !hit_) {
        selection_.clear();
    }
    engine_->scrollTo(engine_->screenTop());
    blinkOn_ = true;
    engine_->sendKey(key);
    scheduleRepaint();
}

void HostTerminalView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) {
        engine_->sendText(event->commitString().toStdString());
    }
    preedit_ = event->preeditString();
    invalidateAll();
    event->accept();
}

QVariant HostTerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImCursorRectangle: {
        size_t row = engine_->screenTop() + size_t(engine_->cursorRow());
        int shown = int(row) - int(engine_->topVisibleRow());
        return QRect(int(kPadding + engine_->cursorColumn() * cellWidth_),
                     int(kPadding + shown * cellHeight_), int(cellWidth_), int(cellHeight_));
    }
    case Qt::ImFont:
        return font_;
    case Qt::ImEnabled:
        return true;
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void HostTerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (engine_->modes().focusEvents) {
        engine_->sendFocus(true);
    }
    // The window's title and folder follow the focused pane.
    if (TerminalWindowSide* side = windowSide()) {
        side->setTitle(hostTitle);
        side->setRepresentedPath(cwd ? &*cwd : nullptr);
    }
    restartBlink();
    invalidateAll();
}

void HostTerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (engine_->modes().focusEvents) {
        engine_->sendFocus(false);
    }
    restartBlink();
    invalidateAll();
}

void HostTerminalView::restartBlink() {
    blinkOn_ = true;
    auto style = engine_->cursorStyle();
    bool blinking = style == term::CursorStyle::BlinkingBlock ||
                    style == term::CursorStyle::BlinkingUnderline || style == term::CursorStyle::BlinkingBar;
    if (blinking && hasFocus()) {
        blinkTimer_.start();
    } else {
        blinkTimer_.stop();
    }
}

// Mouse.

term::BufferPoint HostTerminalView::cellAt(const QPointF& point) const {
    int col = int(std::floor((point.x() - kPadding) / cellWidth_));
    int row = int(std::floor((point.y() - kPadding) / cellHeight_));
    col = std::clamp(col, 0, engine_->cols() - 1);
    row = std::clamp(row, 0, engine_->rows() - 1);
    size_t buffer = std::min(engine_->topVisibleRow() + size_t(row), engine_->lineCount() - 1);
    return {buffer, col};
}

bool HostTerminalView::reportsMouse(const QMouseEvent* event) const {
    // Shift always selects, whatever the program asked for.
    return engine_->modes().mouseTracking != term::MouseTracking::Off &&
           !(event->modifiers() & Qt::ShiftModifier);
}

bool HostTerminalView::sendMouse(term::MouseButton button, term::MouseAction action, const QPointF& at,
                                 Qt::KeyboardModifiers mods) {
    term::BufferPoint p = cellAt(at);
    term::MouseEvent e;
    e.button = button;
    e.action = action;
    e.col = p.col;
    e.row = int(p.row) - int(engine_->screenTop());
    e.modifiers = modifiersOf(mods, true);
    if (e.row < 0) {
        return false;
    }
    return engine_->sendMouse(e);
}

namespace {

term::MouseButton buttonOf(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton:
        return term::MouseButton::Left;
    case Qt::MiddleButton:
        return term::MouseButton::Middle;
    case Qt::RightButton:
        return term::MouseButton::Right;
    default:
        return term::MouseButton::NoButton;
    }
}

} // namespace

void HostTerminalView::startSelection(term::SelectionMode mode, const QPointF& at) {
    selection_ = term::Selection(mode, engine_->screen().linePoint(cellAt(at)));
    hit_.reset();
    selecting_ = true;
    scheduleRepaint();
}

void HostTerminalView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // Ctrl-click opens a link, as in the desktop's other terminals.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        std::string link = linkAt(event->position());
        if (!link.empty()) {
            openLink(link);
            return;
        }
    }
    if (reportsMouse(event) && sendMouse(buttonOf(event->button()), term::MouseAction::Press,
                                         event->position(), event->modifiers())) {
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        auto* clipboard = QApplication::clipboard();
        pasteText(
            clipboard->text(clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard)
                .toStdString());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // A third click soon after a double click on the same place selects the line.
    bool near = (event->position() - pressAt_).manhattanLength() < 6;
    if (clickCount_ == 2 && near && lastClick_.isValid() &&
        lastClick_.elapsed() < QApplication::doubleClickInterval()) {
        clickCount_ = 3;
        startSelection(term::SelectionMode::Line, event->position());
    } else {
        clickCount_ = 1;
        selection_.clear();
        hit_.reset();
        selecting_ = true;
        scheduleRepaint();
    }
    pressAt_ = event->position();
    lastClick_.start();
}

void HostTerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (reportsMouse(event) && sendMouse(buttonOf(event->button()), term::MouseAction::Press,
                                         event->position(), event->modifiers())) {
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    clickCount_ = 2;
    pressAt_ = event->position();
    lastClick_.start();
    startSelection(term::SelectionMode::Word, event->position());
}

void HostTerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (reportsMouse(event)) {
        auto tracking = engine_->modes().mouseTracking;
        bool held = event->buttons() != Qt::NoButton;
        if (tracking == term::MouseTracking::AnyEvent ||
            (tracking == term::MouseTracking::ButtonEvent && held)) {
            Qt::MouseButton b = (event->buttons() & Qt::LeftButton)     ? Qt::LeftButton
                                : (event->buttons() & Qt::MiddleButton) ? Qt::MiddleButton
                                : (event->buttons() & Qt::RightButton)  ? Qt::RightButton
                                                                        : Qt::NoButton;
            sendMouse(buttonOf(b), term::MouseAction::Motion, event->position(), event->modifiers());
        }
        if (!selecting_) {
            return;
        }
    }
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    if (selection_.empty()) {
        if ((event->position() - pressAt_).manhattanLength() < 3) {
            return;
        }
        startSelection(term::SelectionMode::Character, pressAt_);
    }
    // Dragging past the top or bottom edge scrolls.
    if (event->position().y() < 0) {
        scrollLines(-1);
    } else if (event->position().y() > height()) {
        scrollLines(1);
    }
    selection_.extend(engine_->screen().linePoint(cellAt(event->position())));
    scheduleRepaint();
}

void HostTerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (reportsMouse(event) && !selecting_ &&
        sendMouse(buttonOf(event->button()), term::MouseAction::Release, event->position(),
                  event->modifiers())) {
        return;
    }
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        selectionToPrimary();
    }
}

void HostTerminalView::scrollLines(int delta) {
    size_t top = engine_->topVisibleRow();
    size_t want = delta < 0 ? (top > size_t(-delta) ? top - size_t(-delta) : 0) : top + size_t(delta);
    engine_->scrollTo(std::min(want, engine_->screenTop()));
    scheduleAccessibilityNotice();
    flushDamage();
}

void HostTerminalView::wheelEvent(QWheelEvent* event) {
    int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        steps = event->angleDelta().y() > 0 ? 1 : (event->angleDelta().y() < 0 ? -1 : 0);
    }
    if (steps == 0) {
        return;
    }
    bool shift = event->modifiers() & Qt::ShiftModifier;
    const auto& modes = engine_->modes();
    if (modes.mouseTracking != term::MouseTracking::Off && !shift) {
        for (int i = 0; i < std::abs(steps); ++i) {
            sendMouse(steps > 0 ? term::MouseButton::WheelUp : term::MouseButton::WheelDown,
                      term::MouseAction::Press, event->position(), event->modifiers());
        }
        return;
    }
    if (engine_->isAlternateScreen() && !shift) {
        // A full-screen program without mouse reporting scrolls by its own arrow keys.
        for (int i = 0; i < std::abs(steps) * 3; ++i) {
            engine_->sendKey({steps > 0 ? term::Key::Up : term::Key::Down, {}, 0});
        }
        return;
    }
    scrollLines(-steps * 3);
}

} // namespace welmo

/*
 * Builds the find bar as a row of a text field and previous, next and close buttons, hidden until
 * open() shows it. Clicks on the arrow buttons and Return in the field become findPrevious and
 * findNext signals, and the close button and Escape both hide the bar and emit closed. An event
 * filter on the field handles Escape and Shift+Enter before the line edit sees them. Because the
 * filter consumes Shift+Enter, that key never also raises returnPressed and fires findNext.
 */
#include "Tovik_Welmo/terminal/ui/FindBar.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace welmo {

namespace {

// Turns the key's localized() result into the QString the widgets take.
QString tr(const char* key) {
    return QString::fromStdString(localized(key));
}

} // namespace

FindBar::FindBar(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), previous_(new QToolButton(this)),
      next_(new QToolButton(this)), close_(new QToolButton(this)) {
    setObjectName("findBar");
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    field_->setObjectName("findField");
    field_->setPlaceholderText(tr("Найти"));
    field_->setClearButtonEnabled(true);
    field_->setMinimumWidth(180);
    previous_->setObjectName("findPrevious");
    previous_->setArrowType(Qt::UpArrow);
    previous_->setToolTip(tr("Найти ранее"));
    next_->setObjectName("findNext");
    next_->setArrowType(Qt::DownArrow);
    next_->setToolTip(tr("Найти далее"));
    close_->setObjectName("findClose");
    close_->setText(QString::fromUtf8("✕"));
    close_->setToolTip(tr("Закрыть"));
    // The buttons never take focus, so clicking one leaves the caret in the field and typing can
    // go on.
    for (auto* b : {previous_, next_, close_}) {
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    layout->addWidget(field_);
    layout->addWidget(previous_);
    layout->addWidget(next_);
    layout->addWidget(close_);
    // Escape and Shift+Enter reach eventFilter before the line edit handles them.
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::returnPressed, this, [this] { emit findNext(); });
    connect(previous_, &QToolButton::clicked, this, [this] { emit findPrevious(); });
    connect(next_, &QToolButton::clicked, this, [this] { emit findNext(); });
    // The close button does what Escape does: the bar hides first, then closed is emitted.
    connect(close_, &QToolButton::clicked, this, [this] {
        hide();
        emit closed();
    });
    // The bar starts hidden; open() is what shows it.
    hide();
}

QString FindBar::text() const {
    return field_->text();
}

void FindBar::setText(const QString& text) {
    field_->setText(text);
}

void FindBar::open() {
    // Sizing before showing gives the bar its size hint at once.
    adjustSize();
    show();
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
    // The old text is selected, so typing replaces it.
    field_->selectAll();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses in the field are handled here; every other event goes to the base filter.
    if (watched != field_ || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        hide();
        emit closed();
        return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & Qt::ShiftModifier)) {
        emit findPrevious();
        return true;
    }
    // Every other key, plain Return included, goes on to the line edit, where Return raises
    // returnPressed.
    return false;
}

} // namespace welmo

// The menu panel's footer: the login item, the guide, the menu-bar settings and the way out.

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/tray/ui/BarMetricsMenu.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>

namespace welmo {

namespace {
// The arrow's width and the room between it and the text.
constexpr int kArrow = 7;
constexpr int kArrowGap = 5;
} // namespace

QWidget* MenuView::footer(const Theme& theme) {
    auto* w = new QWidget;
    w->setObjectName("footer");
    footer_ = w;
    loginProblem_ = nullptr;
    auto* column = stack(w, 4);
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    column->addWidget(row);
    auto* atLogin = new QCheckBox(qtext(localized("Запускать при входе")));
    atLogin->setFont(Theme::font(TextStyle::caption));
    loginBox_ = atLogin;
    connect(atLogin, &QCheckBox::toggled, this, [this](bool on) {
        actions_.setLoginItem(on);
        // Whatever the click asked for, the box says what the disk holds now.
        loginItem_ = actions_.loginItem();
        showLoginItem();
    });
    line->addWidget(atLogin);
    if (loginItem_ == LoginItemStatus::requiresApproval) {
        auto* allow = linkButton(localized("Разрешить…"), theme);
        allow->setToolTip(qtext(localized("Запуск при входе ждёт разрешения в настройках системы")));
        connect(allow, &QToolButton::clicked, this, [this] { actions_.openLoginItemsSettings(); });
        line->addWidget(allow);
    }
    line->addStretch(1);
    auto* guide = symbolButton("questionmark.circle", 15, theme.secondary, localized("Инструкция"));
    guide->setAccessibleName(qtext(localized("Инструкция")));
    connect(guide, &QToolButton::clicked, this, [this] { actions_.showGuide(); });
    line->addWidget(guide);
    auto* menu = new BarMetricsMenu(settings_, this);
    auto* barMenu = new MenuButton(menu->title(), menu);
    barMenu->setObjectName("barMetricsButton");
    barMenu->setFont(Theme::font(TextStyle::caption));
    // The menu belongs to the panel, not to the button: a panel built anew while it is open does not
    // take it away. It goes with the content the button was built in.
    connect(barMenu, &QObject::destroyed, menu, &QObject::deleteLater);
    line->addWidget(barMenu);
    // A tool button sizes itself to its text, which leaves the check box its room.
    auto* quit = new QToolButton;
    quit->setText(qtext(localized("Выход")));
    quit->setFont(Theme::font(TextStyle::caption));
    connect(quit, &QToolButton::clicked, qApp, &QApplication::quit);
    line->addWidget(quit);
    showLoginItem();
    return w;
}

void MenuView::showLoginItem() {
    if (loginBox_) {
        QSignalBlocker quiet(loginBox_);
        loginBox_->setChecked(loginItem_ == LoginItemStatus::enabled);
    }
    auto problem = actions_.loginItemProblem();
    if (!problem) {
        if (loginProblem_) {
            retire(loginProblem_);
            loginProblem_ = nullptr;
        }
        return;
    }
    if (!footer_) {
        return;
    }
    if (!loginProblem_) {
        auto* label = styledLabel(*problem, Theme::of(palette()), TextStyle::caption,
                                  Theme::of(palette()).color(Tint::red), QFont::Normal, 0);
        label->setObjectName("loginItemProblem");
        auto* column = static_cast<QVBoxLayout*>(footer_->layout());
        column->insertWidget(risesFromBelow() ? 0 : column->count(), label);
        // Shown now, not at the next turn of the event loop: the click's answer is on screen at once.
        label->show();
        loginProblem_ = label;
    }
    setLabelText(loginProblem_, *problem);
}

bool MenuView::risesFromBelow() const {
    const QWidget* panel = window();
    const QScreen* screen = panel->screen();
    if (panel == this || !screen) {
        return false;
    }
    const QRect area = screen->availableGeometry();
    const QRect frame = panel->frameGeometry();
    return area.bottom() - frame.bottom() < frame.top() - area.top();
}

MenuButton::MenuButton(const QString& text, QMenu* menu, QWidget* parent) : QToolButton(parent), menu_(menu) {
    setText(text);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QToolButton::clicked, this, &MenuButton::open);
}

QSize MenuButton::sizeHint() const {
    QSize text = QToolButton::sizeHint();
    return {text.width() + kArrowGap + kArrow, text.height()};
}

void MenuButton::open() {
    // Under the button, or over it when the menu would not fit below.
    QPoint below = mapToGlobal(QPoint(0, height()));
    QSize size = menu_->sizeHint();
    if (QScreen* screen = this->screen()) {
        QRect area = screen->availableGeometry();
        if (below.y() + size.height() > area.bottom() + 1) {
            below = mapToGlobal(QPoint(0, -size.height()));
        }
    }
    menu_->popup(below);
}

void MenuButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The text where the button's own style puts it, the arrow after it with room between.
    option.rect.setWidth(width() - kArrowGap - kArrow);
    p.drawComplexControl(QStyle::CC_ToolButton, option);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::ButtonText), 1.3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const qreal x = width() - kArrow - 0.5;
    const qreal y = height() / 2.0 - 1;
    const QPointF chevron[] = {{x, y}, {x + kArrow / 2.0, y + 3}, {x + kArrow, y}};
    p.drawPolyline(chevron, 3);
}

} // namespace welmo

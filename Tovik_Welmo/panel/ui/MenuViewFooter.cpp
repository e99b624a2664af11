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
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace welmo {

namespace {
// The arrow's width and the room between it and the text.
constexpr int kArrow = 7;
constexpr int kArrowGap = 5;
} // namespace

QWidget* MenuView::footer(const Theme& theme) {
    auto* w = new QWidget;
    w->setObjectName("footer");
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 0, 0, 0);
    auto* atLogin = new QCheckBox(qtext(localized("Запускать при входе")));
    atLogin->setFont(Theme::font(TextStyle::caption));
    atLogin->setChecked(loginItem_ == LoginItemStatus::enabled);
    connect(atLogin, &QCheckBox::toggled, this, [this](bool on) {
        actions_.setLoginItem(on);
        loginItem_ = actions_.loginItem();
        refresh();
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
    return w;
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

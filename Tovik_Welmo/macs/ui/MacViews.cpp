/*
 * Builds the Qt widgets for the computers views: painted icons and level dots, a meter line, a
 * clickable card per computer, a reflowing grid of cards, the detail page of one computer, and a
 * banner for an app that ignored a quit request. Each builder takes model values such as MacCard
 * or RemoteStatus plus a Theme, and returns widgets for the caller to place. User actions leave
 * only through std::function callbacks captured in click handlers, so the views hold no model
 * state. AllMacsView keeps its card widgets and moves them into new grid columns whenever a width
 * change alters the column count.
 */
#include "Tovik_Welmo/macs/ui/MacViews.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/macs/model/MacDetailTexts.hpp"
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace welmo {

// Tint::secondary gets a fixed grey for each appearance instead of the theme's color. Every other
// tint comes from the theme.
QColor macTintColor(const Theme& theme, Tint tint) {
    if (tint == Tint::secondary) {
        return theme.dark ? QColor(152, 152, 157) : QColor(142, 142, 147);
    }
    return theme.color(tint);
}

namespace {

QColor withAlpha(QColor color, double alpha) {
    // The alpha is multiplied rather than replaced, so an already translucent color gets fainter
    // still: 0.5 applied to 0.5 gives 0.25.
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// The grouped background a card or section stands on.
QColor raisedFill(const Theme& theme) {
    // A translucent white or black wash, so the card stands out from whatever background lies
    // behind it.
    return theme.dark ? QColor(255, 255, 255, 16) : QColor(0, 0, 0, 10);
}

QFont digitsFont(TextStyle style) {
    QFont f = Theme::font(style);
    // This is only a matching hint; the family and size from Theme::font stay as they are.
    f.setStyleHint(QFont::SansSerif);
    return f;
}

} // namespace

DeviceSymbol::DeviceSymbol(std::string name, int side, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), side_(side), color_(color) {
    setFixedSize(side, side);
    // The object name carries the symbol, for example "symbol:iphone", so the icon can be found by
    // its name.
    setObjectName(QString::fromStdString("symbol:" + name_));
}

void DeviceSymbol::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, name_, QRectF(rect()), color_);
}

// The method is static, so any painter can draw the same icon into any box. save() and restore()
// leave the caller's painter state unchanged.
void DeviceSymbol::paint(QPainter& p, const std::string& name, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // All geometry scales with the shorter side s and is centred in the box. A 20×20 box gives s =
    // 20 and a pen width of max(1, 20/14) ≈ 1.43.
    const qreal s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const qreal line = std::max<qreal>(1.0, s / 14);
    QPen pen(color, line);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == "laptopcomputer") {
        QRectF screen(c.x() - s * 0.36, c.y() - s * 0.3, s * 0.72, s * 0.46);
        p.drawRoundedRect(screen, s * 0.05, s * 0.05);
        p.drawLine(QPointF(c.x() - s * 0.47, c.y() + s * 0.26), QPointF(c.x() + s * 0.47, c.y() + s * 0.26));
    } else if (name == "iphone" || name == "ipad") {
        // The phone body is narrow and tall at 0.46 × 0.86 of s, and the tablet is wider at 0.7 ×
        // 0.84. Both get the same short line near the bottom edge.
        qreal w = name == "iphone" ? s * 0.46 : s * 0.7, h = name == "iphone" ? s * 0.86 : s * 0.84;
        QRectF body(c.x() - w / 2, c.y() - h / 2, w, h);
        p.drawRoundedRect(body, s * 0.1, s * 0.1);
        p.drawLine(QPointF(c.x() - s * 0.06, body.bottom() - s * 0.1),
                   QPointF(c.x() + s * 0.06, body.bottom() - s * 0.1));
    } else if (name == "plus") {
        p.drawLine(QPointF(c.x() - s * 0.35, c.y()), QPointF(c.x() + s * 0.35, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - s * 0.35), QPointF(c.x(), c.y() + s * 0.35));
    } else if (name == "square.grid.2x2") {
        qreal cell = s * 0.34, gap = s * 0.1;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                // Two cells of 0.34 s with a 0.1 s gap span 0.78 s and are centred. The first cell
                // therefore starts 0.39 s left of and above the centre.
                p.drawRoundedRect(QRectF(c.x() - cell - gap / 2 + i * (cell + gap),
                                         c.y() - cell - gap / 2 + j * (cell + gap), cell, cell),
                                  s * 0.06, s * 0.06);
            }
        }
    } else if (name == "bell.fill") {
        // Only the bell is filled. The brush is set inside this branch, and restore() resets it
        // afterwards.
        p.setBrush(color);
        QPainterPath bell;
        bell.moveTo(c.x() - s * 0.34, c.y() + s * 0.2);
        bell.quadTo(c.x() - s * 0.26, c.y() + s * 0.1, c.x() - s * 0.26, c.y() - s * 0.06);
        bell.cubicTo(c.x() - s * 0.26, c.y() - s * 0.42, c.x() + s * 0.26, c.y() - s * 0.42, c.x() + s * 0.26,
                     c.y() - s * 0.06);
        bell.quadTo(c.x() + s * 0.26, c.y() + s * 0.1, c.x() + s * 0.34, c.y() + s * 0.2);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawEllipse(QPointF(c.x(), c.y() + s * 0.3), s * 0.08, s * 0.08);
    } else {
        // Any name not matched above is drawn as a plain circle.
        p.drawEllipse(c, s * 0.3, s * 0.3);
    }
    p.restore();
}

LevelDot::LevelDot(QColor color, int side, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(side, side);
    setObjectName("levelDot");
}

void LevelDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    // The dot fills its whole fixed square, so its diameter equals side.
    p.drawEllipse(QRectF(rect()));
}

MacMeterView::MacMeterView(const MacMeter& meter, const Theme& theme, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromStdString("meter:" + meter.title));
    // The title and the figures share one line, with the bar 2 px below it.
    auto* column = stack(this, 2);
    auto* top = new QWidget;
    auto* line = new QHBoxLayout(top);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(styledLabel(meter.title, theme, TextStyle::caption, theme.primary));
    line->addStretch(1);
    auto* text = styledLabel(meter.text, theme, TextStyle::caption, theme.secondary);
    text->setFont(digitsFont(TextStyle::caption));
    text->setObjectName("meterText");
    line->addWidget(text);
    column->addWidget(top);
    // The bar's empty track is a translucent wash chosen per appearance; the filled part takes the
    // meter's tint.
    QColor track = theme.dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 26);
    auto* bar = new FillBar(meter.fill(), theme.color(meter.tint()), track, 5);
    bar->setObjectName("meterBar");
    column->addWidget(bar);
}

MacCardView::MacCardView(const MacCard& card, const Theme& theme, std::function<void()> clicked,
                         QWidget* parent)
    : QWidget(parent), theme_(theme), clicked_(std::move(clicked)) {
    setObjectName("macCard");
    setCursor(Qt::PointingHandCursor);
    // The border is the level tint at half its alpha. paintEvent draws it together with the raised
    // fill.
    border_ = withAlpha(macTintColor(theme, card.levelTint()), 0.5);
    auto* column = stack(this, 8);
    column->setContentsMargins(12, 12, 12, 12);

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new DeviceSymbol("laptopcomputer", 20, theme.primary));
    auto* names = new QWidget;
    auto* nameColumn = stack(names, 0);
    auto* name = elidedLabel(card.name, TextStyle::headline, theme.primary);
    name->setObjectName("cardName");
    // The line under the name is the window's own, and the owner needs all of it.
    auto* subtitle = styledLabel(card.subtitle, theme, TextStyle::caption, theme.secondary);
    subtitle->setObjectName("cardSubtitle");
    nameColumn->addWidget(name);
    nameColumn->addWidget(subtitle);
    row->addWidget(names, 1);
    QColor tint = macTintColor(theme, card.levelTint());
    // The badge background is the same level tint at a quarter of its alpha, and the text color is
    // forced to primary above it.
    auto* badge = new TagView(card.badge(), withAlpha(tint, 0.25));
    badge->setObjectName("badge");
    badge->setFont(Theme::font(TextStyle::caption, QFont::Bold));
    badge->setContentsMargins(7, 2, 7, 2);
    QPalette ink = badge->palette();
    ink.setColor(QPalette::WindowText, theme.primary);
    badge->setPalette(ink);
    row->addWidget(badge, 0, Qt::AlignVCenter);
    column->addWidget(header);

    // A card without a status shows only its header and a centred "no data" line, with no meters
    // and no footer.
    if (!card.status) {
        auto* none = styledLabel(localized("Нет данных"), theme, TextStyle::body, theme.secondary);
        none->setObjectName("noData");
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(80);
        column->addWidget(none);
        return;
    }
    for (const auto& meter : card.meters()) {
        column->addWidget(new MacMeterView(meter, theme));
    }
    auto* footer = new QWidget;
    footer->setObjectName("footer");
    auto* foot = new QHBoxLayout(footer);
    foot->setContentsMargins(0, 0, 0, 0);
    // Health and temperature are optional, and each label is added only when its text exists.
    if (auto health = card.healthText()) {
        foot->addWidget(styledLabel(*health, theme, TextStyle::caption, theme.primary));
    }
    if (auto temperature = card.temperatureText()) {
        foot->addWidget(styledLabel(*temperature, theme, TextStyle::caption, theme.primary));
    }
    if (auto app = card.topApp()) {
        // The flexible space and the name in one: the name stands at the right and a long one is cut
        // where its room ends.
        auto* top = elidedLabel(*app, TextStyle::caption, theme.secondary);
        top->setObjectName("topApp");
        top->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        foot->addWidget(top, 1);
    } else {
        // Without a top app, the stretch keeps health and temperature packed at the left.
        foot->addStretch(1);
    }
    column->addWidget(footer);
}

void MacCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box is inset by half a pixel, so the 1 px border lands on whole pixels and is not
    // clipped at the widget's edge.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border_, 1));
    p.setBrush(raisedFill(theme_));
    p.drawRoundedRect(box, 10, 10);
}

void MacCardView::mouseReleaseEvent(QMouseEvent* event) {
    // The callback fires only for a left-button release that ends inside the card, so dragging off
    // the card cancels the click. A null callback, as used on the detail page, leaves the card
    // inert.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked_) {
        clicked_();
    }
}

AllMacsView::AllMacsView(const MacCard& local, const std::vector<MacCard>& peers,
                         const std::vector<std::string>& ids, std::function<void(const std::string&)> select,
                         std::function<void()> add, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName("allMacs");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The theme is read once from the scroll area's palette and copied into each card.
    Theme theme = Theme::of(palette());
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = stack(content, 0);
    auto* gridHolder = new QWidget;
    grid_ = new QGridLayout(gridHolder);
    grid_->setContentsMargins(16, 16, 16, 16);
    grid_->setHorizontalSpacing(14);
    grid_->setVerticalSpacing(14);
    // The local computer always comes first and selects with the id "this".
    cards_.push_back(new MacCardView(local, theme, [select] { select("this"); }));
    for (size_t i = 0; i < peers.size(); ++i) {
        // Peers and ids are matched by index. A peer that has no id at its index selects with an
        // empty string.
        std::string id = i < ids.size() ? ids[i] : std::string();
        cards_.push_back(new MacCardView(peers[i], theme, [select, id] { select(id); }));
    }
    column->addWidget(gridHolder);
    // With no peers, a centred explanation and an add button appear below the single card.
    if (peers.empty()) {
        auto* hint = new QWidget;
        hint->setObjectName("emptyHint");
        auto* hintColumn = stack(hint, 8);
        hintColumn->setContentsMargins(0, 10, 0, 0);
        roomyButtons(hint);
        auto* text = styledLabel(emptyGridHint(), theme, TextStyle::body, theme.secondary, QFont::Normal, 0);
        text->setAlignment(Qt::AlignCenter);
        hintColumn->addWidget(text);
        auto* button = new QPushButton(QString::fromStdString(localized("Добавить компьютер…")));
        button->setObjectName("addMacButton");
        connect(button, &QPushButton::clicked, this, [add] { add(); });
        hintColumn->addWidget(button, 0, Qt::AlignHCenter);
        column->addWidget(hint);
    }
    column->addStretch(1);
    setWidget(content);
    // The cards are created above but placed into the grid only by this first call.
    place();
}

void AllMacsView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    place();
}

void AllMacsView::place() {
    // The grid's 16 px margin on each side is subtracted from the viewport width.
    int width = viewport()->width() - 32;
    // Cards are at least 250 wide, more under a larger desktop font.
    const int cardWidth = fontScaled(250);
    // n cards of width w with 14 px gaps fit when n·w + (n−1)·14 ≤ width. A width of 800 with w =
    // 250 gives 814 / 264 = 3 columns, and a narrow view still gets one.
    int columns = std::max(1, (width + 14) / (cardWidth + 14));
    // Resizes that keep the column count skip the relayout entirely.
    if (columns == columns_) {
        return;
    }
    columns_ = columns;
    for (auto* card : cards_) {
        // All cards are taken out first, and the stretch of every former column is cleared.
        // Without this, a narrower layout would keep empty columns that still take up space.
        grid_->removeWidget(card);
    }
    for (int c = 0; c < grid_->columnCount(); ++c) {
        grid_->setColumnStretch(c, 0);
    }
    for (size_t i = 0; i < cards_.size(); ++i) {
        // Card i goes to row i / columns and column i % columns. For example, five cards in two
        // columns leave card 4 alone at row 2, column 0.
        grid_->addWidget(cards_[i], int(i) / columns, int(i) % columns, Qt::AlignTop);
    }
    for (int c = 0; c < columns; ++c) {
        grid_->setColumnStretch(c, 1);
        grid_->setColumnMinimumWidth(c, cardWidth);
    }
}

namespace {

// Returns the outer box and hands back its inner row layout through rows, for the caller to fill.
// An empty header leaves out the title label.
QWidget* section(const std::string& header, const Theme& theme, QVBoxLayout*& rows) {
    auto* box = new QWidget;
    auto* column = stack(box, 4);
    if (!header.empty()) {
        auto* title = styledLabel(header, theme, TextStyle::caption, theme.secondary, QFont::DemiBold);
        title->setObjectName("sectionHeader");
        column->addWidget(title);
    }
    auto* body = new QFrame;
    body->setObjectName("sectionBody");
    body->setAutoFillBackground(true);
    QPalette pal = body->palette();
    QColor fill = pal.color(QPalette::Window);
    // The body uses the window color lightened, more strongly in the dark appearance, so sections
    // stand out in either appearance.
    fill = theme.dark ? fill.lighter(125) : fill.lighter(106);
    pal.setColor(QPalette::Window, fill);
    body->setPalette(pal);
    rows = stack(body, 6);
    rows->setContentsMargins(10, 8, 10, 8);
    column->addWidget(body);
    return box;
}

QWidget* figureRow(const std::string& name, double cpu, int64_t memoryMB, const Theme& theme,
                   std::vector<QPushButton*> buttons) {
    auto* row = new QWidget;
    row->setObjectName("row:" + QString::fromStdString(name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    // The name takes the stretch and is elided, while the figures and buttons keep their natural
    // width at the right.
    auto* shown = elidedLabel(shownName(name), TextStyle::body, theme.primary);
    shown->setObjectName("rowName");
    line->addWidget(shown, 1);
    auto* figures = styledLabel(usageText(cpu, memoryMB), theme, TextStyle::caption, theme.secondary);
    figures->setObjectName("figures");
    line->addWidget(figures);
    for (auto* b : buttons) {
        line->addWidget(b);
    }
    return row;
}

} // namespace

QWidget* macDetailView(const std::optional<RemoteStatus>& status, const std::string& subtitle,
                       const MacDetailActions& actions, const std::optional<std::string>& notice,
                       const Theme& theme) {
    // There are three outcomes. No status with a retry action means the computer is unreachable,
    // no status without one means it is still being waited for, and a status gives the full page.
    if (!status && actions.retry) {
        auto* unreachable = new QWidget;
        unreachable->setObjectName("unreachable");
        auto* column = stack(unreachable, 8);
        column->addStretch(1);
        auto* line =
            styledLabel(subtitle, theme, TextStyle::body, theme.color(Tint::orange), QFont::Normal, 0);
        line->setObjectName("unreachableLine");
        line->setAlignment(Qt::AlignCenter);
        column->addWidget(line);
        auto* retry = new QPushButton(QString::fromStdString(localized("Повторить")));
        retry->setObjectName("retry");
        // The retry callback is copied into the handler, so it stays valid after actions goes
        // away.
        QObject::connect(retry, &QPushButton::clicked, retry, [again = actions.retry] { again(); });
        column->addWidget(retry, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return unreachable;
    }
    if (!status) {
        auto* waiting = new QWidget;
        waiting->setObjectName("waiting");
        auto* column = stack(waiting, 6);
        column->addStretch(1);
        auto* spinner = new QProgressBar;
        // A range of 0..0 makes QProgressBar show an endless busy animation instead of a level.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(120, 6);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* line = styledLabel(subtitle, theme, TextStyle::body, theme.secondary);
        line->setObjectName("waitingLine");
        line->setAlignment(Qt::AlignCenter);
        column->addWidget(line);
        column->addStretch(1);
        return waiting;
    }
    auto* scroll = new QScrollArea;
    scroll->setObjectName("macDetail");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = stack(content, 16);
    column->setContentsMargins(16, 16, 16, 16);
    roomyButtons(content);

    // Each call to section() reassigns rows, so the loops that follow add to the most recent
    // section.
    QVBoxLayout* rows = nullptr;
    column->addWidget(section("", theme, rows));
    // This card gets a null click callback, so clicks on it do nothing.
    rows->addWidget(new MacCardView(MacCard{shownName(status->macName), subtitle, status}, theme, nullptr));
    for (const auto& reason : reasonsToShow(*status)) {
        auto* label = styledLabel(reason, theme, TextStyle::callout, theme.primary, QFont::Normal, 0);
        label->setObjectName("reason");
        rows->addWidget(label);
    }
    if (notice) {
        auto* label = styledLabel(*notice, theme, TextStyle::callout, theme.secondary, QFont::Normal, 0);
        label->setObjectName("notice");
        rows->addWidget(label);
    }

    column->addWidget(section(MacDetailTexts::programs(), theme, rows));
    for (const auto& app : appsToShow(*status)) {
        std::vector<QPushButton*> buttons;
        // Only quittable apps get the two buttons. Both pass the app and a force flag to the same
        // quit action, and each handler checks that the action is set before calling it.
        if (app.quittable) {
            auto* quit = new QPushButton(QString::fromStdString(MacDetailTexts::quit()));
            auto* force = new QPushButton(QString::fromStdString(MacDetailTexts::forceQuit()));
            quit->setObjectName("quit");
            force->setObjectName("forceQuit");
            QObject::connect(quit, &QPushButton::clicked, quit, [app, q = actions.quit] {
                if (q) {
                    q(app, false);
                }
            });
            QObject::connect(force, &QPushButton::clicked, force, [app, q = actions.quit] {
                if (q) {
                    q(app, true);
                }
            });
            buttons = {quit, force};
        }
        rows->addWidget(figureRow(app.name, app.cpu, app.memoryMB, theme, buttons));
    }
    // The AI tasks section is added only when there is at least one task; its stop buttons check
    // the stop action the same way.
    if (auto tasks = tasksToShow(*status); !tasks.empty()) {
        column->addWidget(section(MacDetailTexts::aiTasks(), theme, rows));
        for (const auto& task : tasks) {
            auto* stop = new QPushButton(QString::fromStdString(MacDetailTexts::stop()));
            stop->setObjectName("stop");
            QObject::connect(stop, &QPushButton::clicked, stop, [task, s = actions.stop] {
                if (s) {
                    s(task);
                }
            });
            rows->addWidget(figureRow(task.name, task.cpu, task.memoryMB, theme, {stop}));
        }
    }
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget* ignoredQuitBannerView(const MonitorCore::IgnoredQuit& quit, const Theme& theme,
                               std::function<void()> forceQuit, std::function<void()> keep) {
    auto* banner = new QFrame;
    banner->setObjectName("ignoredQuitBanner");
    banner->setAutoFillBackground(true);
    QPalette pal = banner->palette();
    QColor ground = theme.color(Tint::orange);
    // The banner ground is the orange tint at 16% alpha, with the primary and secondary colors
    // used for its texts.
    ground.setAlphaF(0.16);
    pal.setColor(QPalette::Window, ground);
    banner->setPalette(pal);
    auto* column = stack(banner, 4);
    column->setContentsMargins(8, 8, 8, 8);
    column->addWidget(
        styledLabel(ignoredQuitTitle(quit), theme, TextStyle::callout, theme.primary, QFont::Bold));
    column->addWidget(
        styledLabel(ignoredQuitExplanation(), theme, TextStyle::caption, theme.secondary, QFont::Normal, 0));
    auto* buttons = new QWidget;
    auto* line = new QHBoxLayout(buttons);
    line->setContentsMargins(0, 0, 0, 0);
    auto* force = new QPushButton(QString::fromStdString(localized("Закрыть принудительно")));
    auto* leave = new QPushButton(QString::fromStdString(localized("Оставить")));
    // Each button only calls its own callback, and the banner does not change itself when clicked.
    QObject::connect(force, &QPushButton::clicked, force, [forceQuit] { forceQuit(); });
    QObject::connect(leave, &QPushButton::clicked, leave, [keep] { keep(); });
    line->addWidget(force);
    line->addWidget(leave);
    line->addStretch(1);
    column->addWidget(buttons);
    return banner;
}

} // namespace welmo

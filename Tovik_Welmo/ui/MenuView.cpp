/*
 * Builds the tray panel's content from the monitor's snapshot and the settings, and places that
 * panel on screen. MenuView throws away its content widget and builds a new one on each rebuild. A
 * rebuild runs at construction, when the menu page or meter style setting changes, on a palette
 * change, and after the ignored-quit buttons act. Controls in the content either call PanelActions
 * or write Settings, and the settings observer turns page and style writes back into a rebuild.
 * MenuPanel holds one MenuView in a fixed-size popup or window, and panelPosition puts it by the
 * tray item, at the cursor, or in the top-right corner, always kept inside the screen's available
 * area.
 */
#include "Tovik_Welmo/ui/MenuView.hpp"

#include "Tovik_Welmo/model/ActionText.hpp"
#include "Tovik_Welmo/model/BarMetric.hpp"
#include "Tovik_Welmo/model/Localized.hpp"
#include "Tovik_Welmo/ui/BarMetricsMenu.hpp"
#include "Tovik_Welmo/ui/UpdateBanner.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace welmo {

namespace {

// A plain horizontal frame draws its line in the WindowText colour, so setting that role tints the
// divider with the theme's tertiary colour.
QFrame* divider(const Theme& theme) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setObjectName("divider");
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, theme.tertiary);
    line->setPalette(p);
    return line;
}

// Creates a margin-free horizontal layout installed on owner. A negative spacing keeps the style's
// default spacing.
QHBoxLayout* row(QWidget* owner, int spacing = -1) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
    return layout;
}

// A filled shape in a colour: the load level's dot (a circle) or the banner's rounded ground.
class Filled final : public QWidget {
  public:
    // A radius below 0 draws a circle.
    Filled(QColor color, qreal radius) : color_(color), radius_(radius) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        // A negative radius fills an ellipse over the whole rect, so only a square size such as
        // the 10×10 level dot comes out round.
        if (radius_ < 0) {
            p.drawEllipse(QRectF(rect()));
        } else {
            p.drawRoundedRect(QRectF(rect()), radius_, radius_);
        }
    }

  private:
    QColor color_;
    qreal radius_;
};

} // namespace

// The outer stack with 14-point margins is made once and only ever holds content_, which rebuild
// swaps. The observer is registered before the first rebuild, and its subscription is kept in
// subscription_.
MenuView::MenuView(const MonitorCore& monitor, Settings& settings, PanelActions& actions, QWidget* parent)
    : QWidget(parent), monitor_(monitor), settings_(settings), actions_(actions) {
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    auto* outer = stack(this, 0);
    outer->setContentsMargins(14, 14, 14, 14);
    // Only the page and meter style keys rebuild the view; writes to any other key are ignored
    // here.
    subscription_ = settings_.observe([this](const std::string& key) {
        if (key == SettingsKeys::menuPage || key == SettingsKeys::meterStyle) {
            rebuild();
        }
    });
    rebuild();
}

void MenuView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The AI section reads actions_.integration() only while rebuilding, so this refresh shows on
    // screen only after a later rebuild.
    actions_.refreshIntegration();
}

void MenuView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The rebuilding_ flag keeps a palette change delivered while new content is being built from
    // starting a second rebuild inside the first.
    if (event->type() == QEvent::PaletteChange && !rebuilding_) {
        rebuild();
    }
}

// Only the setting is written. The observer set up in the constructor sees the menuPage key and
// rebuilds, so every page switch goes through settings.
void MenuView::choosePage(MenuPage page) {
    settings_.setInteger(SettingsKeys::menuPage, int64_t(page));
}

// The theme is read once from the current palette and passed to every builder. The new content is
// the main block, a divider, the optional AI section, a divider and the footer, in that order.
void MenuView::rebuild() {
    rebuilding_ = true;
    Theme theme = Theme::of(palette());
    if (content_) {
        // The old content may hold the button whose click led here: it goes once that click is over.
        content_->hide();
        // Detaching at once takes the old content out of the layout, so only the new content fills
        // the view while deletion waits for the event loop.
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget;
    auto* body = stack(content_, 10);
    body->addWidget(mainBlock(theme));
    body->addWidget(divider(theme));
    // The AI section is added only when the actions report an integration status.
    if (auto status = actions_.integration()) {
        auto* section = new SectionView(localized("Подключение к AI"), theme);
        section->setObjectName("aiSection");
        section->content()->addWidget(connectionSection(theme, *status));
        body->addWidget(section);
    }
    body->addWidget(divider(theme));
    body->addWidget(footer(theme));
    layout()->addWidget(content_);
    rebuilding_ = false;
}

QWidget* MenuView::mainBlock(const Theme& theme) {
    const auto& snapshot = monitor_.snapshot();
    // Until the first snapshot exists, only an indeterminate progress bar is shown, with no
    // header, pager or page. A range of 0 to 0 makes Qt draw a busy indicator.
    if (!snapshot) {
        auto* progress = new QProgressBar;
        progress->setObjectName("progress");
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumWidth(QWIDGETSIZE_MAX);
        return progress;
    }
    auto* block = new QWidget;
    auto* column = stack(block, 10);
    column->addWidget(header(theme, *snapshot));
    column->addWidget(divider(theme));
    // The pager reports a chosen page through choosePage, so it never swaps pages itself.
    auto* pager = new PagerView(settings_.menuPage(), theme, [this](MenuPage page) { choosePage(page); });
    pager->setObjectName("pager");
    column->addWidget(pager);
    QWidget* page = nullptr;
    switch (settings_.menuPage()) {
    case MenuPage::load:
        page = loadPage(theme, *snapshot);
        break;
    case MenuPage::log:
        page = logPage(theme);
        break;
    case MenuPage::system:
    case MenuPage::apps:
        // Their content arrives with the system and apps pages.
        page = new QWidget;
        break;
    }
    page->setObjectName("page");
    column->addWidget(page);
    return block;
}

// The title line shows a dot tinted by the assessment level, the level's title, and on the right
// either the health badge or the app name. Below it come the optional update and ignored-quit
// banners, the reasons line when it is not empty, and the capacity line.
QWidget* MenuView::header(const Theme& theme, const WelmoSnapshot& s) {
    auto* head = new QWidget;
    head->setObjectName("header");
    auto* column = stack(head, 4);

    auto* title = new QWidget;
    auto* line = row(title);
    auto* dot = new Filled(theme.color(levelTint(s.assessment.level)), -1);
    dot->setFixedSize(10, 10);
    line->addWidget(dot);
    line->addWidget(styledLabel(welmo::title(s.assessment.level), theme, TextStyle::headline, theme.primary));
    line->addStretch(1);
    if (s.health) {
        line->addWidget(new HealthBadgeView(*s.health, theme));
    } else {
        line->addWidget(styledLabel("Tovik Welmo", theme, TextStyle::caption, theme.secondary));
    }
    column->addWidget(title);
    if (auto* updater = actions_.selfUpdater()) {
        column->addWidget(new UpdateBanner(*updater, [this] { actions_.openUpdates(); }));
    }

    if (auto quit = actions_.ignoredQuit()) {
        column->addWidget(ignoredQuitBanner(theme, *quit));
    }
    if (auto reasons = reasonsLine(s.assessment, uiIsRussian()); !reasons.empty()) {
        auto* label = styledLabel(reasons, theme, TextStyle::caption, theme.secondary, QFont::Normal, 0);
        label->setObjectName("reasons");
        column->addWidget(label);
    }
    // A figure never wraps away from its dash onto a line of its own.
    std::string capacityText = capacityLine(s.assessment);
    const std::string dash = " \u2014 ", bound = "\u00a0\u2014\u00a0";
    for (size_t at = 0; (at = capacityText.find(dash, at)) != std::string::npos; at += bound.size()) {
        capacityText.replace(at, dash.size(), bound);
    }
    auto* capacity = styledLabel(capacityText, theme, TextStyle::caption, theme.primary, QFont::Normal, 0);
    capacity->setObjectName("capacity");
    column->addWidget(capacity);
    return head;
}

// Draws a rounded orange ground at 12% opacity holding a warning symbol, a bold title, an
// explanation and two buttons. Each button calls its action and then rebuilds, which rereads
// ignoredQuit and redraws the header.
QWidget* MenuView::ignoredQuitBanner(const Theme& theme, const MonitorCore::IgnoredQuit& quit) {
    QColor ground = theme.color(Tint::orange);
    ground.setAlphaF(0.12);
    auto* banner = new Filled(ground, 8);
    banner->setObjectName("ignoredQuitBanner");
    auto* column = stack(banner, 4);
    column->setContentsMargins(8, 8, 8, 8);

    auto* title = new QWidget;
    auto* line = row(title);
    line->addWidget(symbolLabel("exclamationmark.triangle.fill", 13, theme.color(Tint::orange), title));
    line->addWidget(
        styledLabel(ignoredQuitTitle(quit), theme, TextStyle::callout, theme.primary, QFont::Bold), 1);
    column->addWidget(title);
    column->addWidget(
        styledLabel(ignoredQuitExplanation(), theme, TextStyle::caption, theme.secondary, QFont::Normal, 0));

    auto* buttons = new QWidget;
    auto* line2 = row(buttons);
    auto* force = new QPushButton(qtext(localized("Закрыть принудительно")));
    auto* keep = new QPushButton(qtext(localized("Оставить")));
    for (auto* b : {force, keep}) {
        b->setFont(Theme::font(TextStyle::caption));
        line2->addWidget(b);
    }
    line2->addStretch(1);
    // The clicked button lives inside the content that rebuild replaces, which is why rebuild
    // defers deleting the old content.
    connect(force, &QPushButton::clicked, this, [this] {
        actions_.forceQuitIgnored();
        rebuild();
    });
    connect(keep, &QPushButton::clicked, this, [this] {
        actions_.keepIgnored();
        rebuild();
    });
    column->addWidget(buttons);
    return banner;
}

// The picker writes the chosen style to settings, and the observer rebuilds, so the checked
// segment is always drawn from the setting and never from the click. The bars style lists meter
// views for processor, memory, network when present, and the disk block with its meter. The other
// styles show the shared dials or charts widget, with the disk meter only when styleShowsDiskMeter
// allows it.
QWidget* MenuView::loadPage(const Theme& theme, const WelmoSnapshot& s) {
    auto* page = new QWidget;
    auto* column = stack(page, 8);
    MeterStyle style = settings_.meterStyle();

    // The style picker: one segment per style.
    auto* picker = new QWidget;
    picker->setObjectName("stylePicker");
    auto* segments = row(picker, 0);
    // QButtonGroup is exclusive by default, so checking one segment unchecks the others.
    auto* group = new QButtonGroup(picker);
    for (MeterStyle each : {MeterStyle::bars, MeterStyle::charts, MeterStyle::dials}) {
        auto* segment = new QPushButton(qtext(meterStyleLabel(each)));
        segment->setCheckable(true);
        segment->setChecked(each == style);
        if (each == style && theme.dark) {
            // The style's checked look is a shade darker than the button, which on a dark
            // panel cannot be told apart: the chosen segment is lifted instead.
            QPalette lifted = segment->palette();
            // lighter(190) returns the button colour at 190% brightness.
            lifted.setColor(QPalette::Button, lifted.color(QPalette::Button).lighter(190));
            segment->setPalette(lifted);
        }
        segment->setFont(Theme::font(TextStyle::caption));
        group->addButton(segment);
        segments->addWidget(segment, 1);
        connect(segment, &QPushButton::clicked, this,
                [this, each] { settings_.setText(SettingsKeys::meterStyle, rawValue(each)); });
    }
    column->addWidget(picker);

    if (style == MeterStyle::bars) {
        auto* meters = new QWidget;
        meters->setObjectName("meters");
        auto* list = stack(meters, 6);
        list->addWidget(new MeterView(processorMeter(s.metrics), theme));
        list->addWidget(new MeterView(memoryMeter(s.metrics), theme));
        if (auto network = networkMeter(s.sensors)) {
            list->addWidget(new MeterView(*network, theme));
        }
        list->addWidget(diskBlock(theme, s.metrics, true));
        column->addWidget(meters);
    } else {
        column->addWidget(loadMeters(style, s));
        column->addWidget(diskBlock(theme, s.metrics, styleShowsDiskMeter(style)));
    }

    // The heavy programs section appears only when heavyPrograms returns entries. The "all
    // programs" link appears only when the snapshot has apps, and it switches pages through
    // choosePage.
    auto heavy = heavyPrograms(s.apps);
    if (!heavy.empty()) {
        auto* section = new SectionView(localized("Тяжёлые программы"), theme);
        section->setObjectName("heavyPrograms");
        for (const auto& app : heavy) {
            section->content()->addWidget(programRow(theme, app));
        }
        column->addWidget(section);
    }
    if (!s.apps.empty()) {
        auto* all = linkButton(localized("Все программы ›"), theme);
        all->setObjectName("allPrograms");
        connect(all, &QToolButton::clicked, this, [this] { choosePage(MenuPage::apps); });
        column->addWidget(all, 0, Qt::AlignLeft);
    }
    return page;
}

// Each widget is created only while its pointer is null, and then fed current data. Charts get the
// monitor's history plus the snapshot, while dials get only the snapshot. Every style other than
// charts ends up with dials here.
QWidget* MenuView::loadMeters(MeterStyle style, const WelmoSnapshot& s) {
    if (style == MeterStyle::charts) {
        if (!charts_) {
            charts_ = new LoadCharts;
        }
        charts_->setSample(monitor_.history(), s);
        return charts_;
    }
    if (!dials_) {
        dials_ = new LoadDials;
    }
    dials_->setSnapshot(s);
    return dials_;
}

// The cleanup and usage links, and the optional meter, appear only when diskMeter returns a main
// disk. The usage link passes no path, while each other volume's row passes its own path. Thermal
// and low-power notes follow in orange.
QWidget* MenuView::diskBlock(const Theme& theme, const SystemMetrics& m, bool withMeter) {
    auto* block = new QWidget;
    block->setObjectName("diskBlock");
    auto* column = stack(block, 6);
    if (auto disk = diskMeter(m)) {
        if (withMeter) {
            auto* meter = new MeterView(*disk, theme);
            meter->setObjectName("diskMeter");
            column->addWidget(meter);
        }
        auto* links = new QWidget;
        links->setObjectName("diskLinks");
        auto* line = row(links, 14);
        auto* cleanup = linkButton(localized("Освободить место…"), theme);
        auto* usage = linkButton(localized("Что занимает место…"), theme);
        connect(cleanup, &QToolButton::clicked, this, [this] { actions_.openCleanup(); });
        connect(usage, &QToolButton::clicked, this, [this] { actions_.openDiskUsage(std::nullopt); });
        line->addWidget(cleanup);
        line->addWidget(usage);
        line->addStretch(1);
        column->addWidget(links);
    }
    auto others = otherVolumes(m);
    if (!others.empty()) {
        auto* list = new QWidget;
        list->setObjectName("otherVolumes");
        auto* rows = stack(list, 4);
        for (const auto& v : others) {
            auto* button = new QPushButton;
            button->setFlat(true);
            button->setToolTip(qtext(localized("Что занимает место на этом диске")));
            button->setCursor(Qt::PointingHandCursor);
            auto* line = row(button, 6);
            line->addWidget(symbolLabel("externaldrive", 16, theme.secondary, button));
            auto* name = styledLabel(v.name, theme, TextStyle::callout, theme.primary);
            // The label's text is replaced with the name elided in the middle to 120 pixels, which
            // keeps both the start and the end of a long volume name.
            name->setText(QFontMetrics(name->font()).elidedText(qtext(v.name), Qt::ElideMiddle, 120));
            line->addWidget(name);
            line->addSpacing(4);
            line->addStretch(1);
            line->addWidget(styledLabel(volumeDetail(v), theme, TextStyle::caption, theme.secondary));
            auto* bar = new FillBar(volumeUsedFraction(v), theme.color(Tint::accent), theme.tertiary, 4);
            bar->setFixedWidth(50);
            line->addWidget(bar);
            button->setMinimumHeight(20);
            connect(button, &QPushButton::clicked, this,
                    [this, path = v.path] { actions_.openDiskUsage(path); });
            rows->addWidget(button);
        }
        column->addWidget(list);
    }
    if (auto thermal = thermalLine(m)) {
        column->addWidget(styledLabel(*thermal, theme, TextStyle::caption, theme.color(Tint::orange)));
    }
    if (m.lowPowerMode) {
        column->addWidget(styledLabel(localized("Режим энергосбережения"), theme, TextStyle::caption,
                                      theme.color(Tint::orange)));
    }
    return block;
}

// An AI tag is shown only for the aiAgent category, and a close link only for userApp. A left
// click on the link quits normally, and a right click offers a forced quit. Both lambdas capture
// app by value.
QWidget* MenuView::programRow(const Theme& theme, const AppGroup& app) {
    auto* w = new QWidget;
    auto* line = row(w, 6);
    auto* icon = new QLabel;
    icon->setPixmap(QIcon::fromTheme("application-x-executable").pixmap(16, 16));
    icon->setFixedSize(16, 16);
    line->addWidget(icon);
    line->addWidget(styledLabel(app.name, theme, TextStyle::body, theme.primary));
    if (app.category == ProcessCategory::aiAgent) {
        line->addWidget(new TagView("AI", theme.color(Tint::purple)));
    }
    line->addStretch(1);
    line->addWidget(styledLabel(programFigures(app), theme, TextStyle::caption, theme.secondary));
    if (app.category == ProcessCategory::userApp) {
        auto* quit = linkButton(localized("Закрыть"), theme);
        quit->setToolTip(qtext(localized("Правый клик — закрыть принудительно")));
        quit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(quit, &QToolButton::clicked, this, [this, app] { actions_.quitApp(app, false); });
        connect(quit, &QToolButton::customContextMenuRequested, this, [this, quit, app](const QPoint& at) {
            QMenu menu;
            menu.addAction(qtext(localized("Закрыть принудительно")),
                           [this, app] { actions_.quitApp(app, true); });
            // exec runs the menu modally at the clicked point, converted from the link's
            // coordinates to global ones.
            menu.exec(quit->mapToGlobal(at));
        });
        line->addWidget(quit);
    }
    return w;
}

QWidget* MenuView::logPage(const Theme& theme) {
    auto* page = new QWidget;
    auto* column = stack(page, 4);
    auto entries = logPageEntries(monitor_.actions());
    // With no entries, a single empty-state caption is shown instead of the list.
    if (entries.empty()) {
        column->addWidget(styledLabel(emptyLogText(), theme, TextStyle::caption, theme.secondary));
    }
    for (const auto& entry : entries) {
        auto* line =
            styledLabel(actionText(entry), theme, TextStyle::caption, theme.secondary, QFont::Normal, 2);
        line->setObjectName("logLine");
        column->addWidget(line);
    }
    return page;
}

// The free function welmo::connectionSection, qualified to set it apart from this member, picks
// the symbol, text and button from the status, from whether an embedded CLI exists, and from
// whether a connection is under way. The button appears only when the model gives it text, and it
// is enabled as the model says.
QWidget* MenuView::connectionSection(const Theme& theme, const IntegrationStatus& status) {
    auto section =
        welmo::connectionSection(status, monitor_.embeddedCLI().has_value(), actions_.connecting());
    auto* w = new QWidget;
    auto* column = stack(w, 4);
    auto* first = new QWidget;
    auto* line = row(first);
    line->addWidget(symbolLabel(section.symbol, 14, theme.color(section.symbolTint), first));
    line->addWidget(styledLabel(section.text, theme, TextStyle::caption, theme.primary, QFont::Normal, 0), 1);
    if (section.button) {
        auto* button = new QPushButton(qtext(*section.button));
        button->setObjectName("connectButton");
        button->setFont(Theme::font(TextStyle::caption));
        button->setEnabled(section.buttonEnabled);
        connect(button, &QPushButton::clicked, this, [this] { actions_.toggleIntegration(); });
        line->addWidget(button);
    }
    column->addWidget(first);
    if (section.desktopLine) {
        column->addWidget(styledLabel(*section.desktopLine, theme, TextStyle::caption2, theme.secondary));
    }
    return w;
}

QWidget* MenuView::footer(const Theme& theme) {
    auto* w = new QWidget;
    w->setObjectName("footer");
    auto* line = row(w);
    LoginItemStatus login = actions_.loginItem();
    auto* atLogin = new QCheckBox(qtext(localized("Запускать при входе")));
    atLogin->setFont(Theme::font(TextStyle::caption));
    // The box is checked before toggled is connected, so setting the initial state does not call
    // setLoginItem.
    atLogin->setChecked(login == LoginItemStatus::enabled);
    connect(atLogin, &QCheckBox::toggled, this, [this](bool on) { actions_.setLoginItem(on); });
    line->addWidget(atLogin);
    // Only the requiresApproval state adds the link to the system's login items settings.
    if (login == LoginItemStatus::requiresApproval) {
        auto* allow = linkButton(localized("Разрешить…"), theme);
        allow->setToolTip(qtext(localized("macOS ждёт разрешения в Настройках → Основные → Объекты входа")));
        connect(allow, &QToolButton::clicked, this, [this] { actions_.openLoginItemsSettings(); });
        line->addWidget(allow);
    }
    line->addStretch(1);
    auto* guide = symbolButton("questionmark.circle", 15, theme.secondary, localized("Инструкция"));
    guide->setAccessibleName(qtext(localized("Инструкция")));
    connect(guide, &QToolButton::clicked, this, [this] { actions_.showGuide(); });
    line->addWidget(guide);
    auto* barMenu = new QToolButton;
    auto* menu = new BarMetricsMenu(settings_, barMenu);
    barMenu->setMenu(menu);
    barMenu->setPopupMode(QToolButton::InstantPopup);
    barMenu->setAutoRaise(true);
    barMenu->setText(menu->title());
    barMenu->setFont(Theme::font(TextStyle::caption));
    line->addWidget(barMenu);
    // A tool button sizes itself to its text, which leaves the check box its room.
    auto* quit = new QToolButton;
    quit->setText(qtext(localized("Выход")));
    quit->setFont(Theme::font(TextStyle::caption));
    // Quit goes straight to the application without any action on PanelActions.
    connect(quit, &QToolButton::clicked, qApp, &QApplication::quit);
    line->addWidget(quit);
    return w;
}

// Example: available area (0,0,1440,900), panel 360×500, tray item (1300,0,24,24). The item's
// centre y of 12 is above 450, so the panel goes below it at (1300,24). The x bound 1440−360=1080
// then clamps x to 1080. With no tray item or cursor, the corner rule gives (1064,12).
QPoint panelPosition(const std::optional<QRect>& trayItem, const std::optional<QPoint>& cursor,
                     const QRect& available, const QSize& panel) {
    QPoint at;
    if (trayItem && trayItem->isValid() && !trayItem->isEmpty()) {
        bool nearBottom = trayItem->center().y() > available.center().y();
        at = QPoint(trayItem->left(), nearBottom ? trayItem->top() - panel.height() : trayItem->bottom() + 1);
    } else if (cursor) {
        at = *cursor;
    } else {
        at = QPoint(available.right() + 1 - 16 - panel.width(), available.top() + 12);
    }
    // right()+1 and bottom()+1 are the exclusive edges. qMax keeps the upper bound at least the
    // lower one, so a panel larger than the area pins to its left or top.
    int x = qBound(available.left(), at.x(), qMax(available.left(), available.right() + 1 - panel.width()));
    int y = qBound(available.top(), at.y(), qMax(available.top(), available.bottom() + 1 - panel.height()));
    return {x, y};
}

MenuPanel::MenuPanel(const MonitorCore& monitor, Settings& settings, PanelActions& actions, bool popup)
    : QWidget(nullptr, popup ? Qt::Popup : Qt::Window), popup_(popup) {
    setWindowTitle(QStringLiteral("Tovik Welmo"));
    auto* layout = stack(this, 0);
    // SetFixedSize makes the panel take its view's size hint and resize with it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new MenuView(monitor, settings, actions);
    layout->addWidget(view_);
}

void MenuPanel::showAt(const std::optional<QRect>& trayItem) {
    // Adjusting first makes size() current before it is used for placement.
    adjustSize();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // The screen under the cursor is used first, then the primary screen, and an assumed 1280×800
    // area only when neither exists.
    QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    std::optional<QPoint> cursor;
    // The cursor is passed only in popup mode, so a window with no tray rect falls back to the
    // top-right corner.
    if (popup_ && screen) {
        cursor = QCursor::pos();
    }
    move(panelPosition(trayItem, cursor, available, size()));
    show();
    raise();
    activateWindow();
}

} // namespace welmo

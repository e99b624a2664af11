#include "Tovik_Welmo/panel/ui/MenuView.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/panel/model/ActionText.hpp"
#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"
#include "Tovik_Welmo/panel/ui/AppsPage.hpp"
#include "Tovik_Welmo/panel/ui/ProcessRows.hpp"
#include "Tovik_Welmo/panel/ui/ServicesMenuButton.hpp"
#include "Tovik_Welmo/panel/ui/UpdateBanner.hpp"
#include "Tovik_Welmo/tray/model/BarMetric.hpp"
#include "Tovik_Welmo/tray/ui/BarMetricsMenu.hpp"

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
#include <algorithm>

namespace welmo {

namespace {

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

    void setColor(QColor color) {
        if (color != color_) {
            color_ = color;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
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

// The room a push button keeps on each side of its text.
constexpr int kButtonPadding = 10;

// A figure never wraps away from its dash onto a line of its own.
std::string boundFigures(std::string text) {
    const std::string dash = " \u2014 ", bound = "\u00a0\u2014\u00a0";
    for (size_t at = 0; (at = text.find(dash, at)) != std::string::npos; at += bound.size()) {
        text.replace(at, dash.size(), bound);
    }
    return text;
}

} // namespace

MenuView::MenuView(const MonitorCore& monitor, Settings& settings, PanelActions& actions, QWidget* parent)
    : QWidget(parent), monitor_(monitor), settings_(settings), actions_(actions),
      loginItem_(actions.loginItem()) {
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    auto* outer = stack(this, 0);
    outer->setContentsMargins(14, 14, 14, 14);
    systemState_.follow(monitor_.fans());
    subscription_ = settings_.observe([this](const std::string& key) {
        if (key == SettingsKeys::menuPage || key == SettingsKeys::meterStyle) {
            refresh();
        }
    });
    rebuild();
}

MenuView::~MenuView() {
    for (const auto& w : retired_) {
        delete w.data();
    }
}

void MenuView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A change made in the system's settings while the panel was closed shows at once.
    loginItem_ = actions_.loginItem();
    refresh();
    actions_.refreshIntegration();
    // The services menu's sessions without a window, from a host that already runs.
    if (auto services = actions_.servicesMenu(); services.requestSessionList) {
        services.requestSessionList();
    }
}

void MenuView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !rebuilding_) {
        rebuild();
    }
}

void MenuView::choosePage(MenuPage page) {
    settings_.setInteger(SettingsKeys::menuPage, int64_t(page));
}

MenuViewShape MenuView::currentShape() const {
    std::optional<ConnectionSection> connection;
    if (auto status = actions_.integration()) {
        connection =
            welmo::connectionSection(*status, monitor_.embeddedCLI().has_value(), actions_.connecting());
    }
    return menuViewShape({monitor_.snapshot(), settings_.menuPage(), settings_.meterStyle(),
                          actions_.ignoredQuit(), monitor_.storeProblem(), connection, loginItem_,
                          monitor_.actions(), monitor_.settingsProblems()});
}

void MenuView::follow(std::function<void(const WelmoSnapshot&)> update) {
    followers_.push_back(std::move(update));
}

void MenuView::refresh() {
    if (rebuilding_) {
        return;
    }
    // The system and apps pages list rows that come and go with every sample: built anew.
    MenuPage page = settings_.menuPage();
    if (!content_ || currentShape() != shape_ || page == MenuPage::system || page == MenuPage::apps) {
        rebuild();
        return;
    }
    if (const auto& snapshot = monitor_.snapshot()) {
        for (const auto& update : followers_) {
            update(*snapshot);
        }
    }
}

void MenuView::rebuild() {
    rebuilding_ = true;
    ++builds_;
    Theme theme = Theme::of(palette());
    followers_.clear();
    shape_ = currentShape();
    if (content_) {
        // The old content may hold the button whose click led here: it goes once that click is over,
        // or with the panel if that goes first.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
        std::erase_if(retired_, [](const QPointer<QWidget>& w) { return w.isNull(); });
        retired_.emplace_back(content_);
    }
    content_ = new QWidget;
    auto* body = stack(content_, 10);
    body->addWidget(mainBlock(theme));
    body->addWidget(divider(theme));
    if (auto status = actions_.integration()) {
        auto* section = new SectionView(localized("Подключение к AI"), theme);
        section->setObjectName("aiSection");
        section->content()->addWidget(connectionSection(theme, *status));
        body->addWidget(section);
    }
    body->addWidget(divider(theme));
    body->addWidget(footer(theme));
    layout()->addWidget(content_);
    // Shown now, not at the next turn of the event loop, so the window's size counts it at once.
    content_->show();
    rebuilding_ = false;
}

QWidget* MenuView::mainBlock(const Theme& theme) {
    const auto& snapshot = monitor_.snapshot();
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
        page = systemSection(theme, snapshot->sensors, monitor_.fans(), snapshot->zombies, false, false,
                             settings_.boolean(kFanHelperDebugKey, false), systemState_);
        break;
    case MenuPage::apps:
        page = appsPage(theme, *snapshot, actions_);
        break;
    }
    page->setObjectName("page");
    column->addWidget(page);
    return block;
}

QWidget* MenuView::header(const Theme& theme, const WelmoSnapshot& s) {
    auto* head = new QWidget;
    head->setObjectName("header");
    auto* column = stack(head, 4);
    column->addWidget(titleRow(theme, s));
    if (const auto& problem = monitor_.storeProblem()) {
        auto* label = styledLabel(storeProblemLine(*problem), theme, TextStyle::caption,
                                  theme.color(Tint::red), QFont::Normal, 0);
        label->setObjectName("storeProblem");
        column->addWidget(label);
    }
    for (const auto& problem : monitor_.settingsProblems()) {
        auto* label = styledLabel(settingsProblemLine(problem), theme, TextStyle::caption,
                                  theme.color(Tint::red), QFont::Normal, 0);
        label->setObjectName("settingsProblem");
        column->addWidget(label);
    }
    if (auto* updater = actions_.selfUpdater()) {
        column->addWidget(new UpdateBanner(*updater, [this] { actions_.openUpdates(); }));
    }
    if (auto quit = actions_.ignoredQuit()) {
        column->addWidget(ignoredQuitBanner(theme, *quit));
    }
    if (auto reasons = reasonsLine(s.assessment, uiIsRussian()); !reasons.empty()) {
        auto* label = styledLabel(reasons, theme, TextStyle::caption, theme.secondary, QFont::Normal, 0);
        label->setObjectName("reasons");
        // The pager below stays where it is while the reasons change: two lines are held from the
        // start, and a longer text's height is kept until the panel is built anew.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const QString text = label->text();
        label->setText(QStringLiteral("x\nx")); // the height of two lines, as the label lays them out
        label->setMinimumHeight(label->heightForWidth(1000));
        label->setText(text);
        column->addWidget(label);
        follow([label](const WelmoSnapshot& now) {
            setLabelText(label, reasonsLine(now.assessment, uiIsRussian()));
            if (label->width() > 0) {
                label->setMinimumHeight(
                    std::max(label->minimumHeight(), label->heightForWidth(label->width())));
            }
        });
    }
    auto* capacity = styledLabel(boundFigures(capacityLine(s.assessment)), theme, TextStyle::caption,
                                 theme.primary, QFont::Normal, 0);
    capacity->setObjectName("capacity");
    column->addWidget(capacity);
    follow([capacity](const WelmoSnapshot& now) {
        setLabelText(capacity, boundFigures(capacityLine(now.assessment)));
    });
    return head;
}

QWidget* MenuView::titleRow(const Theme& theme, const WelmoSnapshot& s) {
    auto* title = new QWidget;
    auto* line = row(title);
    auto* dot = new Filled(theme.color(levelTint(s.assessment.level)), -1);
    dot->setFixedSize(10, 10);
    line->addWidget(dot);
    auto* level = styledLabel(welmo::title(s.assessment.level), theme, TextStyle::headline, theme.primary);
    level->setObjectName("levelTitle");
    line->addWidget(level);
    line->addStretch(1);
    auto* services = new ServicesMenuButton(theme, settings_, actions_);
    line->addWidget(services);
    if (s.health) {
        auto* badge = new HealthBadgeView(*s.health, theme);
        badge->setObjectName("healthBadge");
        line->addWidget(badge);
        follow([this, badge](const WelmoSnapshot& now) {
            if (now.health) {
                badge->setHealth(*now.health, Theme::of(palette()));
            }
        });
    } else {
        line->addWidget(styledLabel("Tovik Welmo", theme, TextStyle::caption, theme.secondary));
    }
    // A long level title keeps its words: the services button then shows its symbol alone.
    // Measured with the title shown, so a panel that follows a sample in place changes nothing
    // while the answer stays the same.
    auto fit = [line, services] {
        line->invalidate();
        const int titled = line->sizeHint().width() - services->sizeHint().width() + services->titledWidth();
        services->setCompact(titled > kWidth - 28);
    };
    fit();
    follow([this, dot, level, fit](const WelmoSnapshot& now) {
        dot->setColor(Theme::of(palette()).color(levelTint(now.assessment.level)));
        setLabelText(level, welmo::title(now.assessment.level));
        fit();
    });
    return title;
}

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
        // Some styles fit a long text edge to edge; the text keeps room on both sides.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 2 * kButtonPadding);
        line2->addWidget(b);
    }
    line2->addStretch(1);
    connect(force, &QPushButton::clicked, this, [this] {
        actions_.forceQuitIgnored();
        refresh();
    });
    connect(keep, &QPushButton::clicked, this, [this] {
        actions_.keepIgnored();
        refresh();
    });
    column->addWidget(buttons);
    return banner;
}

QWidget* MenuView::loadPage(const Theme& theme, const WelmoSnapshot& s) {
    auto* page = new QWidget;
    auto* column = stack(page, 8);
    MeterStyle style = settings_.meterStyle();
    column->addWidget(stylePicker(theme, style));
    if (style == MeterStyle::bars) {
        column->addWidget(barMeters(theme, s));
    } else {
        column->addWidget(loadMeters(style, s));
        column->addWidget(diskBlock(theme, s.metrics, styleShowsDiskMeter(style)));
    }

    auto heavy = heavyPrograms(s.apps);
    if (!heavy.empty()) {
        auto* section = new SectionView(localized("Тяжёлые программы"), theme);
        section->setObjectName("heavyPrograms");
        for (size_t i = 0; i < heavy.size(); ++i) {
            section->content()->addWidget(programRow(theme, heavy[i], i));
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

QWidget* MenuView::stylePicker(const Theme& theme, MeterStyle style) {
    auto* picker = new QWidget;
    picker->setObjectName("stylePicker");
    auto* segments = row(picker, 0);
    auto* group = new QButtonGroup(picker);
    for (MeterStyle each : {MeterStyle::bars, MeterStyle::charts, MeterStyle::dials}) {
        auto* segment = new QPushButton(qtext(meterStyleLabel(each)));
        segment->setCheckable(true);
        segment->setChecked(each == style);
        if (each == style && theme.dark) {
            // The style's checked look is a shade darker than the button, which on a dark
            // panel cannot be told apart: the chosen segment is lifted instead.
            QPalette lifted = segment->palette();
            lifted.setColor(QPalette::Button, lifted.color(QPalette::Button).lighter(190));
            segment->setPalette(lifted);
        }
        segment->setFont(Theme::font(TextStyle::caption));
        group->addButton(segment);
        segments->addWidget(segment, 1);
        connect(segment, &QPushButton::clicked, this,
                [this, each] { settings_.setText(SettingsKeys::meterStyle, rawValue(each)); });
    }
    return picker;
}

QWidget* MenuView::barMeters(const Theme& theme, const WelmoSnapshot& s) {
    auto* meters = new QWidget;
    meters->setObjectName("meters");
    auto* list = stack(meters, 6);
    list->addWidget(meter(theme, processorMeter(s.metrics),
                          [](const WelmoSnapshot& now) { return processorMeter(now.metrics); }));
    list->addWidget(meter(theme, memoryMeter(s.metrics),
                          [](const WelmoSnapshot& now) { return memoryMeter(now.metrics); }));
    if (auto network = networkMeter(s.sensors)) {
        list->addWidget(
            meter(theme, *network, [](const WelmoSnapshot& now) { return networkMeter(now.sensors); }));
    }
    list->addWidget(diskBlock(theme, s.metrics, true));
    return meters;
}

QWidget* MenuView::loadMeters(MeterStyle style, const WelmoSnapshot& s) {
    if (style == MeterStyle::charts) {
        if (!charts_) {
            charts_ = new LoadCharts;
        }
        charts_->setSample(monitor_.history(), s);
        follow([this](const WelmoSnapshot& now) {
            if (charts_) {
                charts_->setSample(monitor_.history(), now);
            }
        });
        return charts_;
    }
    if (!dials_) {
        dials_ = new LoadDials;
    }
    dials_->setSnapshot(s);
    follow([this](const WelmoSnapshot& now) {
        if (dials_) {
            dials_->setSnapshot(now);
        }
    });
    return dials_;
}

QWidget* MenuView::meter(const Theme& theme, const MeterRow& row,
                         std::function<std::optional<MeterRow>(const WelmoSnapshot&)> rowOf) {
    auto* view = new MeterView(row, theme);
    follow([this, view, rowOf = std::move(rowOf)](const WelmoSnapshot& now) {
        if (auto newer = rowOf(now)) {
            view->setRow(*newer, Theme::of(palette()));
        }
    });
    return view;
}

QWidget* MenuView::diskBlock(const Theme& theme, const SystemMetrics& m, bool withMeter) {
    auto* block = new QWidget;
    block->setObjectName("diskBlock");
    auto* column = stack(block, 6);
    if (auto disk = diskMeter(m)) {
        if (withMeter) {
            auto* view = meter(theme, *disk, [](const WelmoSnapshot& now) { return diskMeter(now.metrics); });
            view->setObjectName("diskMeter");
            column->addWidget(view);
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
    if (!otherVolumes(m).empty()) {
        column->addWidget(otherVolumesList(theme, m));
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

QWidget* MenuView::otherVolumesList(const Theme& theme, const SystemMetrics& m) {
    auto* list = new QWidget;
    list->setObjectName("otherVolumes");
    auto* rows = stack(list, 4);
    auto others = otherVolumes(m);
    for (size_t i = 0; i < others.size(); ++i) {
        const auto& v = others[i];
        auto* button = new QPushButton;
        button->setFlat(true);
        button->setToolTip(qtext(localized("Что занимает место на этом диске")));
        button->setCursor(Qt::PointingHandCursor);
        auto* line = row(button, 6);
        line->addWidget(symbolLabel("externaldrive", 16, theme.secondary, button));
        auto* name = styledLabel(v.name, theme, TextStyle::callout, theme.primary);
        name->setText(QFontMetrics(name->font()).elidedText(qtext(v.name), Qt::ElideMiddle, 120));
        line->addWidget(name);
        line->addSpacing(4);
        line->addStretch(1);
        auto* detail = styledLabel(volumeDetail(v), theme, TextStyle::caption, theme.secondary);
        line->addWidget(detail);
        auto* bar = new FillBar(volumeUsedFraction(v), theme.color(Tint::accent), theme.tertiary, 4);
        bar->setFixedWidth(50);
        line->addWidget(bar);
        button->setMinimumHeight(20);
        connect(button, &QPushButton::clicked, this, [this, path = v.path] { actions_.openDiskUsage(path); });
        rows->addWidget(button);
        // The shape holds the same volumes in the same order.
        follow([this, i, detail, bar](const WelmoSnapshot& now) {
            auto volumes = otherVolumes(now.metrics);
            if (i < volumes.size()) {
                setLabelText(detail, volumeDetail(volumes[i]));
                bar->setFill(volumeUsedFraction(volumes[i]), Theme::of(palette()).color(Tint::accent));
            }
        });
    }
    return list;
}

QWidget* MenuView::programRow(const Theme& theme, const AppGroup& app, size_t index) {
    QWidget* w = welmo::programRow(theme, app, actions_);
    // The shape holds the same programs in the same order.
    if (auto* figures = w->findChild<QLabel*>("figures")) {
        follow([index, figures](const WelmoSnapshot& now) {
            auto heavy = heavyPrograms(now.apps);
            if (index < heavy.size()) {
                setLabelText(figures, programRowText(heavy[index]).figures);
            }
        });
    }
    return w;
}

QWidget* MenuView::logPage(const Theme& theme) {
    auto* page = new QWidget;
    auto* column = stack(page, 4);
    auto entries = logPageEntries(monitor_.actions());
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

} // namespace welmo

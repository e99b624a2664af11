// The menu panel's frame: built anew or followed in place, the main block with its pager and page,
// the log page and the AI connection section.

#include "Tovik_Welmo/panel/ui/MenuView.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/SteadyLayout.hpp"
#include "Tovik_Welmo/panel/model/ActionText.hpp"
#include "Tovik_Welmo/panel/ui/AppsPage.hpp"
#include "Tovik_Welmo/panel/ui/UpdateBanner.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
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

} // namespace

MenuView::MenuView(const MonitorCore& monitor, Settings& settings, PanelActions& actions, QWidget* parent)
    : QWidget(parent), monitor_(monitor), settings_(settings), actions_(actions),
      loginItem_(actions.loginItem()) {
    // 360 points at Qt's default font; a larger desktop font widens it, so its texts stay whole.
    setFixedWidth(fontScaled(kWidth));
    setAutoFillBackground(true);
    auto* outer = stack(this, 0);
    outer->setContentsMargins(14, 14, 14, 14);
    systemState_.follow(monitor_.fans());
    holding_.setInterval(100);
    connect(&holding_, &QTimer::timeout, this, &MenuView::releaseWhenFree);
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

void MenuView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Shown again, it is brought up to date first.
    holding_.stop();
}

void MenuView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (holding_.isActive()) {
        releaseWhenFree();
    }
}

bool MenuView::menuOpen() const {
    // A menu and its submenus are windows of their own, parented to what opened them.
    for (QWidget* w = QApplication::activePopupWidget(); w; w = w->parentWidget()) {
        if (w == this) {
            return true;
        }
    }
    return false;
}

bool MenuView::inHand() const {
    if (!isVisible()) {
        return false;
    }
    // The first sample comes in whatever the pointer does: until then the panel is only waiting.
    return menuOpen() || (shape_.sampled && rect().contains(mapFromGlobal(QCursor::pos())));
}

void MenuView::releaseWhenFree() {
    if (!isVisible()) {
        holding_.stop();
    } else if (!inHand()) {
        refresh();
    }
}

void MenuView::monitorChanged() {
    if (!inHand()) {
        refresh();
    } else if (!followInPlace()) {
        holding_.start();
    }
}

int MenuView::wantedHeight() const {
    // The layouts keep the sizes they last worked out until the event loop lays them out again.
    // Inner holders first, so that each layout compares what is inside it as it is now. A widget
    // holding no other says itself when its size changes (a new text, hidden or shown).
    const auto all = findChildren<QWidget*>();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!(*it)->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            continue;
        }
        (*it)->updateGeometry();
    }
    layout()->invalidate();
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                         : layout()->totalSizeHint().height();
}

void MenuView::fitPage() {
    if (!pageScroll_ || !layout()) {
        return;
    }
    const int room = maximumHeight();
    const int whole = pageScroll_->pageHeight();
    const int shown = std::min(whole, pageScroll_->maximumHeight());
    const int all = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                  : layout()->totalSizeHint().height();
    const int rest = all - shown;
    const int most =
        rest + whole > room ? std::max(room - rest, pageScroll_->leastHeight()) : QWIDGETSIZE_MAX;
    if (pageScroll_->maximumHeight() != most) {
        pageScroll_->setMaximumHeight(most);
    }
}

bool MenuView::event(QEvent* event) {
    const bool done = QWidget::event(event);
    // Laid out again after a change inside: the page may have more or less room now.
    if (event->type() == QEvent::LayoutRequest) {
        fitPage();
    }
    return done;
}

void MenuView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitPage();
}

bool MenuView::followInPlace() {
    const auto& snapshot = monitor_.snapshot();
    if (!content_ || !snapshot || !shown_) {
        return false;
    }
    // The answer to the owner's click on the connection's button is on screen at once, whatever
    // room it takes; the section's first coming waits with the rest, and so does a change under an
    // open menu, which hangs over the section and from a panel that keeps its size.
    if (aiSection_ && !menuOpen()) {
        followConnection(Theme::of(palette()));
    }
    const MenuViewShape now = currentShape();
    auto newer = std::make_shared<const WelmoSnapshot>(*snapshot);
    std::vector<const std::function<void(const WelmoSnapshot&)>*> all;
    for (const auto* list : {&followers_, &programFollowers_}) {
        for (const auto& update : *list) {
            all.push_back(&update);
        }
    }
    if (followed_.size() != all.size()) {
        followed_.assign(all.size(), shown_);
    }
    // Some lines keep the height of a longer text they had: put back with the values, and first,
    // since a text measured again counts the least height its line has then.
    auto leastHeights = [this] {
        std::vector<std::pair<QPointer<QWidget>, int>> least;
        for (auto* w : findChildren<QWidget*>()) {
            least.emplace_back(w, w->minimumHeight());
        }
        return least;
    };
    auto putBack = [](const std::vector<std::pair<QPointer<QWidget>, int>>& least) {
        for (const auto& [w, height] : least) {
            if (w && w->minimumHeight() != height) {
                w->setMinimumHeight(height);
            }
        }
    };
    // Showing a line for a trial lays out every layout up to the window at once, and so resizes the
    // window; hiding it again only asks for a layout later. The window's layout waits for the trial.
    QLayout* outer = window() != this ? window()->layout() : nullptr;
    const bool outerOn = outer && outer->isEnabled();
    if (outerOn) {
        outer->setEnabled(false);
    }
    struct Restore {
        QLayout* layout;
        ~Restore() {
            if (layout) {
                layout->setEnabled(true);
                layout->activate();
            }
        }
    } restore{outerOn ? outer : nullptr};
    const int before = wantedHeight();
    bool whole = true;
    auto least = leastHeights();
    for (const auto* update : all) {
        (*update)(*newer);
    }
    if (wantedHeight() == before) {
        followed_.assign(all.size(), newer);
    } else {
        // Each line on its own: those that keep their room follow, the others wait.
        putBack(least);
        for (size_t i = 0; i < all.size(); ++i) {
            (*all[i])(*followed_[i]);
        }
        for (size_t i = 0; i < all.size(); ++i) {
            least = leastHeights();
            (*all[i])(*newer);
            if (wantedHeight() == before) {
                followed_[i] = newer;
            } else {
                whole = false;
                putBack(least);
                (*all[i])(*followed_[i]);
            }
        }
    }
    whole = followLog(true) && whole;
    return whole && now == shape_ && connection() == connectionShown_;
}

bool MenuView::followLog(bool keepHeight) {
    if (logLines_.empty()) {
        return true;
    }
    auto entries = logPageEntries(monitor_.actions());
    if (entries.size() != logLines_.size()) {
        return false; // a new shape
    }
    const int height = keepHeight ? wantedHeight() : 0;
    std::vector<QString> shown;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (QLabel* line = logLines_[i]) {
            shown.push_back(line->text());
            setLabelText(line, actionText(entries[i]));
        }
    }
    if (!keepHeight || wantedHeight() == height) {
        return true;
    }
    // A line that gains or loses a line of its own moves the rest: the page waits whole, so that
    // no entry shows twice or not at all.
    for (size_t i = 0; i < shown.size() && i < logLines_.size(); ++i) {
        if (QLabel* line = logLines_[i]) {
            line->setText(shown[i]);
        }
    }
    return false;
}

void MenuView::takeWhole(const std::optional<WelmoSnapshot>& snapshot) {
    shown_ = snapshot ? std::make_shared<const WelmoSnapshot>(*snapshot) : nullptr;
    followed_.clear();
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
    return menuViewShape({monitor_.snapshot(), settings_.menuPage(), settings_.meterStyle(),
                          actions_.ignoredQuit(), monitor_.storeProblem(), loginItem_, monitor_.actions(),
                          monitor_.settingsProblems()});
}

std::optional<ConnectionSection> MenuView::connection() const {
    if (auto status = actions_.integration()) {
        return welmo::connectionSection(*status, monitor_.embeddedCLI().has_value(), actions_.connecting());
    }
    return std::nullopt;
}

void MenuView::follow(std::function<void(const WelmoSnapshot&)> update) {
    following_->push_back(std::move(update));
}

void MenuView::followRow(QWidget* row, RowShow show) {
    // Hidden, the row keeps its room: what is below it stays where it was.
    keepRoomWhenHidden(row);
    follow([row, show = std::move(show)](const WelmoSnapshot& now) {
        const bool listed = show(now);
        if (row->isHidden() == listed) {
            row->setVisible(listed);
        }
    });
}

RowFollow MenuView::rowFollow() {
    return [this](QWidget* row, RowShow show) { followRow(row, std::move(show)); };
}

bool MenuView::onlyProgramsChanged(const MenuViewShape& now) const {
    MenuViewShape same = now;
    same.heavyPrograms = shape_.heavyPrograms;
    return same == shape_;
}

void MenuView::retire(QWidget* old) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    std::erase_if(retired_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    retired_.emplace_back(old);
}

void MenuView::refresh() {
    if (rebuilding_) {
        return;
    }
    holding_.stop();
    if (!content_ || rebuildWaits_) {
        rebuild();
        return;
    }
    const auto& snapshot = monitor_.snapshot();
    if (MenuViewShape now = currentShape(); now != shape_) {
        // Other heavy programs take the rows' place; the rest of the panel stays as it is.
        if (!snapshot || !programsHolder_ || !onlyProgramsChanged(now)) {
            rebuild();
            return;
        }
        shape_ = std::move(now);
        fillHeavyPrograms(Theme::of(palette()), *snapshot);
    }
    followConnection(Theme::of(palette()));
    showLoginItem();
    // Without a meta-object of its own, found by name.
    for (auto* w : findChildren<QWidget*>("updateBanner")) {
        if (auto* banner = dynamic_cast<UpdateBanner*>(w)) {
            banner->refresh();
        }
    }
    if (snapshot) {
        for (const auto* list : {&followers_, &programFollowers_}) {
            for (const auto& update : *list) {
                update(*snapshot);
            }
        }
    }
    followLog(false);
    takeWhole(snapshot);
}

void MenuView::rebuild() {
    if (menuOpen()) {
        // The menu goes with the content that holds its button: the panel is built once it closes.
        rebuildWaits_ = true;
        holding_.start();
        return;
    }
    rebuildWaits_ = false;
    rebuilding_ = true;
    ++builds_;
    Theme theme = Theme::of(palette());
    followers_.clear();
    programFollowers_.clear();
    programsHolder_ = nullptr;
    logLines_.clear();
    shape_ = currentShape();
    takeWhole(monitor_.snapshot());
    if (content_) {
        // The old content may hold the button whose click led here: it goes once that click is over,
        // or with the panel if that goes first.
        retire(content_);
    }
    content_ = new QWidget;
    body_ = stack(content_, 10);
    aiSection_ = nullptr;
    connectionShown_.reset();
    body_->addWidget(mainBlock(theme));
    body_->addWidget(divider(theme));
    body_->addWidget(divider(theme));
    body_->addWidget(footer(theme));
    followConnection(theme);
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
                             settings_.boolean(kFanHelperDebugKey, false), systemState_, rowFollow());
        break;
    case MenuPage::apps:
        page = appsPage(theme, *snapshot, actions_, [this](std::function<void(const WelmoSnapshot&)> update) {
            follow(std::move(update));
        });
        break;
    }
    page->setObjectName("page");
    pageScroll_ = new PageScroll(page);
    column->addWidget(pageScroll_);
    return block;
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
        logLines_.emplace_back(line);
    }
    return page;
}

void MenuView::followConnection(const Theme& theme) {
    std::optional<ConnectionSection> now = connection();
    if (now == connectionShown_) {
        return;
    }
    connectionShown_ = now;
    if (!now) {
        if (aiSection_) {
            retire(aiSection_);
            aiSection_ = nullptr;
        }
        return;
    }
    if (aiSection_) {
        clearLayout(aiSection_->content());
    } else {
        aiSection_ = new SectionView(localized("Подключение к AI"), theme);
        aiSection_->setObjectName("aiSection");
        // Between the dividers below the main block. Inside the panel before it is shown: a widget
        // without a parent that is shown becomes a window of its own.
        body_->insertWidget(2, aiSection_);
        aiSection_->show();
    }
    QWidget* lines = connectionLines(theme, *now);
    aiSection_->content()->addWidget(lines);
    lines->show();
}

QWidget* MenuView::connectionLines(const Theme& theme, const ConnectionSection& section) {
    auto* w = new QWidget;
    auto* column = stack(w, 4);
    auto* first = new QWidget;
    auto* line = steadyRow(first);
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

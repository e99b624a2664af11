/*
 * A tool button whose menu is rebuilt from ServicesMenu::items each time it is about to show,
 * using the targets actions_.servicesMenu() returns at that moment. Missing targets leave items
 * disabled, and background sessions become a submenu. The click handler places the menu below the
 * button, or above it when it would pass the screen's bottom. Every item's work is queued to the
 * application, and setCompact switches between title-and-icon and icon-only.
 */
#include "Tovik_Welmo/panel/ui/ServicesMenuButton.hpp"

#include "Tovik_Welmo/panel/model/ServicesMenu.hpp"

#include <QApplication>
#include <QMenu>
#include <QScreen>

namespace welmo {

namespace {

// Gives each menu item a fixed object name; separator and any value outside the listed cases end
// at "separator".
const char* objectNameOf(ServicesMenuItem::Kind kind) {
    using K = ServicesMenuItem::Kind;
    switch (kind) {
    case K::newTerminal:
        return "newTerminal";
    case K::backgroundSessions:
        return "backgroundSessions";
    case K::myMacs:
        return "myMacs";
    case K::remoteAccess:
        return "remoteAccess";
    case K::cleanup:
        return "cleanup";
    case K::diskUsage:
        return "diskUsage";
    case K::uninstall:
        return "uninstall";
    case K::updates:
        return "updates";
    case K::systemPage:
        return "systemPage";
    case K::appsPage:
        return "appsPage";
    case K::logPage:
        return "logPage";
    case K::guide:
        return "guide";
    case K::separator:
        break;
    }
    return "separator";
}

} // namespace

ServicesMenuButton::ServicesMenuButton(const Theme& theme, Settings& settings, PanelActions& actions,
                                       QWidget* parent)
    : QToolButton(parent), settings_(settings), actions_(actions), menu_(new QMenu(this)) {
    setObjectName("servicesMenu");
    setText(qtext(ServicesMenu::title()));
    setAccessibleName(text());
    // Drawn at the application's device pixel ratio, so the 12-point icon stays sharp on scaled
    // screens.
    setIcon(QIcon(symbolPixmap(ServicesMenu::kSymbol, 12, theme.primary, qApp->devicePixelRatio())));
    setIconSize(QSize(12, 12));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFont(Theme::font(TextStyle::caption));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Opened by hand under the button (over it near the screen's bottom), as the footer's menu is:
    // no arrow beside the title, and the button keeps its plain tool-button look.
    connect(this, &QToolButton::clicked, this, [this] {
        // Below the button, in global coordinates.
        QPoint at = mapToGlobal(QPoint(0, height()));
        const QSize size = menu_->sizeHint();
        // Example: a button bottom at y 1000, a menu 300 high and an available bottom of 1079 give
        // 1300 > 1080. The menu then opens 300 above the button's top.
        if (QScreen* screen = this->screen();
            screen && at.y() + size.height() > screen->availableGeometry().bottom() + 1) {
            at = mapToGlobal(QPoint(0, -size.height()));
        }
        menu_->popup(at);
    });
    // Each opening rebuilds the items, so enabled states and sessions match the moment the menu
    // shows.
    connect(menu_, &QMenu::aboutToShow, this, &ServicesMenuButton::fill);
    // Measured while the title is still beside the icon, before any switch to compact.
    titledWidth_ = sizeHint().width();
    // Filled once here so the first click measures a real sizeHint; the refill on aboutToShow
    // comes only after that measurement.
    fill();
}

ServicesMenuButton::~ServicesMenuButton() = default;

void ServicesMenuButton::setCompact(bool compact) {
    // Without this check, a repeated call would still reset the tooltip and accessible name.
    if (compact == this->compact()) {
        return;
    }
    setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    // The tooltip carries the title only while the title is hidden; in full style it is cleared.
    setToolTip(compact ? text() : QString());
    setAccessibleName(text());
}

void ServicesMenuButton::fill() {
    using K = ServicesMenuItem::Kind;
    menu_->clear();
    const ServicesMenuTargets targets = actions_.servicesMenu();
    // An empty backgroundSessions function counts as no sessions, so the submenu is left out.
    const auto background =
        targets.backgroundSessions ? targets.backgroundSessions() : std::vector<TermSessionInfo>{};
    // Wraps a possibly empty target so that running it does nothing instead of calling an empty
    // std::function.
    auto call = [](const std::function<void()>& f) {
        return [f] {
            if (f) {
                f();
            }
        };
    };
    // What an item does outlives the button: the panel may be built anew before it runs.
    PanelActions& actions = actions_;
    // The lambdas below capture these references rather than this, so they need only the
    // PanelActions and Settings to be alive, not the button.
    Settings& settings = settings_;
    auto page = [&settings](MenuPage p) {
        // Opening a page only writes its number under menuPage in settings.
        return [&settings, p] { settings.setInteger(SettingsKeys::menuPage, int64_t(p)); };
    };
    // Whether any background sessions exist is passed in and shapes the item list.
    for (const auto& item : ServicesMenu::items(!background.empty())) {
        if (item.kind == K::separator) {
            menu_->addSeparator();
            continue;
        }
        if (item.kind == K::backgroundSessions) {
            // The submenu's own action gets the object name, and each session action carries its
            // id as data. A missing attach target makes a choice do nothing.
            QMenu* sessions = menu_->addMenu(qtext(item.text));
            sessions->menuAction()->setObjectName(objectNameOf(item.kind));
            for (const auto& session : background) {
                QAction* a = sessions->addAction(qtext(ServicesMenu::sessionLabel(session)));
                a->setData(qtext(session.id));
                connect(a, &QAction::triggered, this, [attach = targets.attachSession, id = session.id] {
                    if (attach) {
                        attach(id);
                    }
                });
            }
            continue;
        }
        QAction* a = menu_->addAction(qtext(item.text));
        a->setObjectName(objectNameOf(item.kind));
        std::function<void()> run;
        switch (item.kind) {
        case K::newTerminal:
            run = call(targets.newTerminal);
            // The item is disabled when the target is absent, and run then holds the no-op from
            // call.
            a->setEnabled(bool(targets.newTerminal));
            break;
        case K::myMacs:
            run = call(targets.myMacs);
            a->setEnabled(bool(targets.myMacs));
            break;
        case K::remoteAccess:
            run = call(targets.remoteAccess);
            a->setEnabled(bool(targets.remoteAccess));
            break;
        case K::cleanup:
            run = [&actions] { actions.openCleanup(); };
            break;
        case K::diskUsage:
            run = [&actions] { actions.openDiskUsage(std::nullopt); };
            break;
        case K::uninstall:
            run = [&actions] { actions.openUninstall(); };
            break;
        case K::updates:
            run = [&actions] { actions.openUpdates(); };
            break;
        case K::systemPage:
            run = page(MenuPage::system);
            break;
        case K::appsPage:
            run = page(MenuPage::apps);
            break;
        case K::logPage:
            run = page(MenuPage::log);
            break;
        case K::guide:
            run = [&actions] { actions.showGuide(); };
            break;
        // Both kinds were handled before this switch, so they are listed here only to keep it
        // complete.
        case K::backgroundSessions:
        case K::separator:
            break;
        }
        // Queued, so the menu has closed when a window opens.
        connect(a, &QAction::triggered, this,
                [run] { QMetaObject::invokeMethod(qApp, run, Qt::QueuedConnection); });
    }
}

} // namespace welmo

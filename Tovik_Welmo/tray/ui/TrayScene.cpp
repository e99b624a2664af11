/*
 * Builds and keeps the menu-bar items. The constructor fills the context menu, makes the monitor,
 * subscribes to settings and to the notifier's availability, and then rebuilds once. rebuild
 * matches the items that are wanted against the existing ones by metric and makes the rest with a
 * TrayPlace from place(); refresh then draws each item. place() wires the status-item callbacks:
 * currentMenu flattens the QMenu into entries whose ids index menuActions_, and menuChosen
 * triggers the chosen action on a later turn of the loop. openPanel makes the menu panel on the
 * first click.
 */
#include "Tovik_Welmo/tray/ui/TrayScene.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace welmo {

TrayScene::TrayScene(Settings& settings, MonitorServices services, std::function<bool()> trayAvailable,
                     std::function<void(const std::string&)> log, Monitor::FansMaker makeFans,
                     PanelActions* actions, std::shared_ptr<platform::StatusNotifier> notifier,
                     QObject* parent)
    : QObject(parent), settings_(settings), choice_(settings, BarChoice::of),
      trayAvailable_(std::move(trayAvailable)), log_(std::move(log)), notifier_(std::move(notifier)),
      panelActions_(actions ? actions : &plainActions_) {
    // Filled before any item exists, since place() hands the menu's address to every item.
    barMetrics_ = fillItemMenu(menu_, settings_);

    monitor_ = std::make_unique<Monitor>(std::move(services), std::move(makeFans));
    // Every monitor change redraws the items whose label changed.
    connect(monitor_.get(), &Monitor::changed, this, &TrayScene::refresh);
    subscription_ = settings_.observe([this](const std::string& key) {
        // Any key change drops what choice_ keeps. Only the three bar keys change which items
        // exist, so only they rebuild.
        choice_.forget();
        if (key == SettingsKeys::barMetrics || key == SettingsKeys::barLayout ||
            key == SettingsKeys::barNetworkStyle) {
            rebuild();
        }
    });
    // Decided once here. chooseHost can later turn it on, but nothing turns it back off.
    statusItems_ = notifier_ && notifier_->available();
    if (notifier_) {
        notifier_->onAvailabilityChange([this] { chooseHost(); });
    }
    rebuild();
}

void TrayScene::chooseHost() {
    // A panel that starts after the application (at login, say) brings its watcher late: the items
    // move there. They stay once there, and come back by themselves when the panel restarts.
    if (statusItems_ || !notifier_ || !notifier_->available()) {
        return;
    }
    statusItems_ = true;
    // Cleared so that rebuild reuses none of them: rebuild keeps items by metric, and the old ones
    // were made with a TrayPlace that had no notifier.
    items_.clear();
    rebuild();
}

namespace {

// The text as shown: Qt's "&" marks of the next letter dropped, "&&" kept as one "&".
std::string plainText(const QString& text) {
    // "&File" gives "File" and "A&&B" gives "A&B". A lone trailing "&" stays, since no letter
    // follows it.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out.toStdString();
}

} // namespace

std::vector<platform::StatusMenuEntry> TrayScene::menuEntries(const QMenu& menu,
                                                              std::vector<QAction*>& actions) {
    using Entry = platform::StatusMenuEntry;
    std::vector<Entry> out;
    // Ids are 1-based: an entry's id is the vector's size after its action is pushed, so entry k's
    // action sits at k - 1.
    auto add = [&](Entry entry, QAction* action) {
        actions.push_back(action);
        entry.id = int(actions.size());
        out.push_back(std::move(entry));
    };
    for (QAction* a : menu.actions()) {
        if (!a->isVisible()) {
            continue;
        }
        Entry entry;
        if (a->isSeparator()) {
            entry.kind = Entry::Kind::separator;
            // Separators and headings push nullptr, so the ids stay aligned with the actions;
            // menuChosen ignores those ids.
            add(entry, nullptr);
            if (!a->text().isEmpty()) {
                // A section's title.
                Entry heading;
                heading.kind = Entry::Kind::heading;
                heading.label = plainText(a->text());
                add(heading, nullptr);
            }
            continue;
        }
        entry.label = plainText(a->text());
        entry.enabled = a->isEnabled();
        if (a->menu()) {
            entry.kind = Entry::Kind::submenu;
            // The submenu's own action is pushed before recursing, so its id comes before its
            // children's. The recursion appends to the same vector, so ids are unique across the
            // whole tree.
            actions.push_back(a);
            entry.id = int(actions.size());
            entry.children = menuEntries(*a->menu(), actions);
            out.push_back(std::move(entry));
            continue;
        }
        if (a->isCheckable()) {
            // A radio button is used only for an action in a group that excludes; ungrouped or
            // non-exclusive checkable actions get a check mark.
            bool exclusive = a->actionGroup() &&
                             a->actionGroup()->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
            entry.toggle = exclusive ? Entry::Toggle::radio : Entry::Toggle::checkmark;
            entry.checked = a->isChecked();
        }
        add(entry, a);
    }
    return out;
}

std::vector<platform::StatusMenuEntry> TrayScene::currentMenu() {
    // Synced first so that the check marks match the settings now.
    barMetrics_->sync();
    // Cleared on each build, so an id always refers to the latest menu that was handed out.
    menuActions_.clear();
    return menuEntries(menu_, menuActions_);
}

TrayPlace TrayScene::place() {
    TrayPlace place;
    place.menu = &menu_;
    place.notifier = statusItems_ ? notifier_ : nullptr;
    place.menuEntries = [this] { return currentMenu(); };
    place.menuChosen = [this](int id) {
        // Ignores id 0, negative ids, ids past the list, and the ids of separators and headings.
        if (id < 1 || size_t(id) > menuActions_.size() || !menuActions_[size_t(id) - 1]) {
            return;
        }
        // From the scene's own turn of the event loop: the entry may take away the very item whose
        // menu it was chosen in.
        QTimer::singleShot(0, this, [action = QPointer<QAction>(menuActions_[size_t(id) - 1])] {
            if (action) {
                action->trigger();
            }
        });
    };
    place.menuOpening = [this] {
        for (auto& item : items_) {
            item->updateMenu();
        }
    };
    place.open = [this](const std::optional<QRect>& at) { openPanel(at); };
    return place;
}

BarMetricsMenu* TrayScene::fillItemMenu(QMenu& menu, Settings& settings) {
    auto* barMetrics = new BarMetricsMenu(settings, &menu);
    menu.addMenu(barMetrics);
    menu.addSeparator();
    QAction* quit = menu.addAction(QString::fromStdString(localized("Выход")));
    quit->setObjectName("quit");
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    return barMetrics;
}

TrayScene::~TrayScene() {
    // The items and the panel refer to the monitor and the menu; they go first.
    items_.clear();
    panel_.reset();
}

void TrayScene::openPanel(const std::optional<QRect>& place) {
    // Fixed when the panel is first made, because the panel is made only once.
    bool popup = statusItems_ || (trayAvailable_ && trayAvailable_());
    if (!panel_) {
        panel_ = std::make_unique<MenuPanel>(monitor_->core(), settings_, *panelActions_, popup);
        // Context is the panel, so the connection ends when the panel is destroyed.
        connect(monitor_.get(), &Monitor::changed, panel_.get(), [this] {
            if (panel_->isVisible()) {
                panel_->view().monitorChanged();
            }
        });
    }
    panel_->view().refresh();
    panel_->showAt(place);
}

void TrayScene::rebuild() {
    auto wanted = TovikWelmoApp::items(settings_);
    std::vector<std::unique_ptr<TrayItem>> kept;
    for (const auto& item : wanted) {
        auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& existing) {
            // Null is skipped because entries already moved into kept are left empty.
            return existing && existing->metric() == item.metric;
        });
        if (it != items_.end()) {
            kept.push_back(std::move(*it));
        } else {
            // The main item gets 0 and metric n gets n + 1, so no metric shares the main item's
            // order.
            int order = item.metric ? int(*item.metric) + 1 : 0;
            kept.push_back(std::make_unique<TrayItem>(item.metric, order, *monitor_, choice_, place()));
        }
    }
    // Items no longer wanted are destroyed here with the old vector.
    items_ = std::move(kept);
    refresh();
    // The check marks follow the settings.
    for (auto& item : items_) {
        item->updateMenu();
    }
}

void TrayScene::refresh() {
    // Status items are drawn even while no panel hosts them: one that comes gets them at once.
    bool available = statusItems_ || (trayAvailable_ && trayAvailable_());
    // Logged only on the first refresh without a host, not on every sample.
    if (!available && !trayMissingLogged_) {
        trayMissingLogged_ = true;
        if (log_) {
            log_("no system tray is available; sampling goes on without a tray item");
        }
    }
    for (auto& item : items_) {
        // Labels are recomputed even when nothing may be drawn.
        item->refresh(available);
    }
}

} // namespace welmo

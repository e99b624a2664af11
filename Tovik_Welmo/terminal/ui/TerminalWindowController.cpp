#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"

#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/terminal/model/TerminalSecureInput.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"

#include <QApplication>
#include <QLayoutItem>
#include <QMenuBar>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace welmo {

namespace {

// A refused keyboard grab is tried again this often, for up to ten seconds.
constexpr int kGrabRetryMs = 200;
constexpr int kGrabTries = 50;

TerminalRect rectIn(const QWidget* widget, const QWidget* window) {
    QPoint at = widget->mapTo(window, QPoint(0, 0));
    return {double(at.x()), double(at.y()), double(widget->width()), double(widget->height())};
}

// A Qt popup (a menu, a combo box's list) takes the keyboard over the application's own X
// connection while it shows and, hiding, lets go of the keyboard altogether: the grab held for the
// active terminal window goes with it, while Qt still counts that window as the active one and no
// activation or focus change follows (the focus widget never moved). So every popup that hides,
// whoever opened it and however it closed, gives the keyboard back to the window that holds it.
class PopupCloseWatch final : public QObject {
  public:
    explicit PopupCloseWatch(TerminalWindowController* window) : QObject(window), window_(window) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType()) {
            auto* popup = static_cast<QWidget*>(watched);
            if (popup->isWindow() && popup->windowType() == Qt::Popup) {
                // Qt lets go once the popup is gone: take it back after that, on the next turn.
                QTimer::singleShot(0, this, [this] { holdAgain(); });
            }
        }
        return false;
    }

  private:
    void holdAgain() {
        // The window shown in the active desktop window; a frame's hidden pages leave it to the
        // page that shows.
        if (window_->secureInput() && window_->isVisible() && window_->isActiveWindow() &&
            QApplication::activePopupWidget() == nullptr) {
            window_->holdKeyboardAgain();
        }
    }

    TerminalWindowController* window_;
};

} // namespace

TerminalWindowController::TerminalWindowController(std::weak_ptr<Terminals> terminals, bool hotkey)
    : QWidget(nullptr), terminals_(std::move(terminals)), hotkey_(hotkey), root_(new QWidget(this)),
      firstPane_(nullptr), tree_(nullptr), grabRetry_(new QTimer(this)) {
    setObjectName("terminalWindow");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(TerminalMenuActions::shared().makeMenuBar(*this));
    layout->addWidget(root_);
    auto* rootLayout = new QVBoxLayout(root_);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    resize(760, 480);
    firstPane_ = makePane();
    tree_ = TerminalSplitTree(firstPane_);
    rebuild(firstPane_);
    settleSizes();
    refreshTitle();
    new PopupCloseWatch(this);
    grabRetry_->setInterval(kGrabRetryMs);
    connect(grabRetry_, &QTimer::timeout, this, [this] {
        bool shown = isVisible() && isActiveWindow();
        if (!secureInput_ || !shown || !secureInput_->wanted() || secureInput_->isOn() ||
            ++grabTries_ > kGrabTries) {
            grabRetry_->stop();
            return;
        }
        secureInput_->windowActivated(window()->winId());
    });
}

void TerminalWindowController::settleSizes() {
    if (auto* l = layout()) {
        l->activate();
    }
    if (auto* l = root_->layout()) {
        l->activate();
    }
    // A window never shown lays nothing out by itself: a single pane takes the whole, and the
    // splitters place their panes outer first (they are made outer first).
    if (tree_.root() != nullptr && tree_.root()->isLeaf()) {
        static_cast<HostTerminalView*>(tree_.root()->pane)->resize(root_->size());
    } else if (top_ != nullptr) {
        top_->resize(root_->size());
        std::vector<QSplitter*> order{static_cast<QSplitter*>(top_)};
        for (QSplitter* inner : top_->findChildren<QSplitter*>()) {
            order.push_back(inner);
        }
        for (QSplitter* splitter : order) {
            splitter->refresh();
        }
    }
}

TerminalWindowController::~TerminalWindowController() {
    // The panes go with the widgets; none may be left pointing here.
    for (HostTerminalView* v : views()) {
        v->setWindowSide(nullptr);
    }
}

HostTerminalView* TerminalWindowController::makePane() {
    auto* pane = new HostTerminalView(root_);
    pane->setWindowSide(this);
    QPointer<TerminalWindowController> self(this);
    pane->setCommandHandler([self](TerminalAction command) { return self && self->handleCommand(command); });
    if (beep_) {
        pane->setBeep(beep_);
    }
    return pane;
}

std::vector<TerminalPane*> TerminalWindowController::panes() const {
    return tree_.panes();
}

std::vector<HostTerminalView*> TerminalWindowController::views() const {
    std::vector<HostTerminalView*> out;
    for (TerminalPane* p : tree_.panes()) {
        out.push_back(static_cast<HostTerminalView*>(p));
    }
    return out;
}

TerminalPane* TerminalWindowController::focusedPane() const {
    return focusedView();
}

HostTerminalView* TerminalWindowController::focusedView() const {
    auto all = views();
    QWidget* focus = QApplication::focusWidget();
    for (HostTerminalView* v : all) {
        if (focus == v || (focus != nullptr && v->isAncestorOf(focus))) {
            return v;
        }
    }
    // Without the keyboard focus (the window is not active), the pane that had it last.
    QWidget* last = focusWidget();
    for (HostTerminalView* v : all) {
        if (last == v || (last != nullptr && v->isAncestorOf(last))) {
            return v;
        }
    }
    return all.empty() ? nullptr : all.front();
}

QWidget* TerminalWindowController::build(const TerminalSplitTree::Node* node, QWidget* parent) {
    if (node->isLeaf()) {
        auto* pane = static_cast<HostTerminalView*>(node->pane);
        pane->setParent(parent);
        pane->show();
        return pane;
    }
    auto* splitter = new QSplitter(node->vertical ? Qt::Horizontal : Qt::Vertical, parent);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(2);
    splitter->addWidget(build(node->first.get(), splitter));
    splitter->addWidget(build(node->second.get(), splitter));
    int whole = 100000;
    int first = int(node->ratio * whole);
    splitter->setSizes({first, whole - first});
    connect(splitter, &QSplitter::splitterMoved, this, [this, splitter, node] {
        auto sizes = splitter->sizes();
        int sum = sizes.size() == 2 ? sizes[0] + sizes[1] : 0;
        if (sum > 0) {
            tree_.setRatio(node, double(sizes[0]) / sum);
        }
    });
    return splitter;
}

void TerminalWindowController::rebuild(HostTerminalView* focus) {
    // Panes are moved out of the old splitters before those go.
    for (HostTerminalView* v : views()) {
        v->setParent(root_);
    }
    while (QLayoutItem* item = root_->layout()->takeAt(0)) {
        delete item;
    }
    if (dynamic_cast<QSplitter*>(top_) != nullptr) {
        delete top_;
    }
    top_ = nullptr;
    if (tree_.empty()) {
        return;
    }
    top_ = build(tree_.root(), root_);
    root_->layout()->addWidget(top_);
    top_->show();
    root_->layout()->activate();
    if (focus != nullptr) {
        focus->setFocus(Qt::OtherFocusReason);
    }
}

HostTerminalView* TerminalWindowController::split(HostTerminalView& pane, bool vertical) {
    HostTerminalView* added = makePane();
    if (!tree_.split(&pane, vertical, added)) {
        delete added;
        return nullptr;
    }
    rebuild(added);
    // Sizes settle before the new pane's session is asked for with its grid.
    if (auto* l = layout()) {
        l->activate();
    }
    return added;
}

void TerminalWindowController::removePane(TerminalPane& pane) {
    auto* view = static_cast<HostTerminalView*>(&pane);
    if (!tree_.remove(&pane)) {
        return;
    }
    view->setWindowSide(nullptr);
    view->hide();
    view->setParent(nullptr);
    view->deleteLater();
    if (tree_.empty()) {
        detaching_ = true;
        close();
        return;
    }
    auto rest = views();
    rebuild(rest.front());
    // Saved again now that the pane is gone: the save its session's close made still held it.
    if (auto terminals = terminals_.lock()) {
        terminals->layoutChanged();
    }
}

void TerminalWindowController::setTitle(const std::string& title) {
    title_ = title;
    refreshTitle();
}

void TerminalWindowController::refreshTitle() {
    QString line = QString::fromStdString(TerminalWindowTexts::titleLine(title_, subtitle_));
    // Qt reads "[*]" as its modified marker and drops it; doubled, it shows as written.
    setWindowTitle(line.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
}

void TerminalWindowController::setRepresentedPath(const std::string* path) {
    setWindowFilePath(path != nullptr ? QString::fromStdString(*path) : QString());
}

void TerminalWindowController::show() {
    if (TerminalFrame* frame = TerminalFrame::of(this)) {
        frame->present(this);
        return;
    }
    bringForward(*this, focusedView());
}

bool TerminalWindowController::isShown() const {
    // A minimised window is off the screen, whatever Qt's visibility says.
    const QWidget* w = TerminalFrame::of(this);
    if (w == nullptr) {
        w = this;
    }
    return open_ && w->isVisible() && !w->isMinimized();
}

bool TerminalWindowController::isKey() const {
    TerminalFrame* frame = TerminalFrame::of(this);
    if (frame != nullptr) {
        return frame->isActiveWindow() && frame->current() == this;
    }
    return isActiveWindow();
}

void TerminalWindowController::hideWindow() {
    if (TerminalFrame* frame = TerminalFrame::of(this)) {
        frame->hide();
    } else {
        QWidget::hide();
    }
}

std::optional<TerminalRect> TerminalWindowController::frameRect() const {
    const QWidget* w = TerminalFrame::of(this);
    QRect r = w != nullptr ? w->geometry() : geometry();
    return TerminalRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

void TerminalWindowController::setFrameRect(const TerminalRect& rect) {
    if (TerminalFrame* frame = TerminalFrame::of(this)) {
        frame->place(rect);
    } else {
        setGeometry(TerminalFrame::placeOnScreens(rect));
        settleSizes();
    }
}

std::optional<TerminalTabPlace> TerminalWindowController::tabPlace() const {
    TerminalFrame* frame = TerminalFrame::of(this);
    if (frame == nullptr || frame->indexOf(this) < 0) {
        return std::nullopt;
    }
    return TerminalTabPlace{frame, size_t(frame->indexOf(this))};
}

TerminalPane* TerminalWindowController::splitPane(TerminalPane& pane, bool vertical, double ratio) {
    auto panes = tree_.panes();
    if (std::find(panes.begin(), panes.end(), &pane) == panes.end()) {
        return nullptr;
    }
    HostTerminalView* added = split(*static_cast<HostTerminalView*>(&pane), vertical);
    if (added == nullptr) {
        return nullptr;
    }
    tree_.setRatio(tree_.splitAbove(added), ratio);
    rebuild(added);
    settleSizes();
    return added;
}

bool TerminalWindowController::handleCommand(TerminalAction command) {
    switch (command) {
    case TerminalAction::newTab:
        newWindowForTab();
        return true;
    case TerminalAction::newWindow:
        // A window of its own on the default profile.
        if (auto t = terminals_.lock()) {
            t->openNewTerminal();
        }
        return true;
    case TerminalAction::splitVertically:
        splitFocused(true);
        return true;
    case TerminalAction::splitHorizontally:
        splitFocused(false);
        return true;
    case TerminalAction::toggleBroadcast:
        toggleBroadcast();
        return true;
    case TerminalAction::closePane:
        closePane();
        return true;
    case TerminalAction::closeWindow:
        close();
        return true;
    case TerminalAction::detachSession:
        detachSession();
        return true;
    case TerminalAction::selectPaneLeft:
        selectPane(TerminalDirection::left);
        return true;
    case TerminalAction::selectPaneRight:
        selectPane(TerminalDirection::right);
        return true;
    case TerminalAction::selectPaneUp:
        selectPane(TerminalDirection::up);
        return true;
    case TerminalAction::selectPaneDown:
        selectPane(TerminalDirection::down);
        return true;
    default:
        return false;
    }
}

void TerminalWindowController::newWindowForTab() {
    if (auto t = terminals_.lock()) {
        t->newTab(this);
    }
}

void TerminalWindowController::splitFocused(bool vertical) {
    HostTerminalView* pane = focusedView();
    auto t = terminals_.lock();
    if (pane == nullptr || !t) {
        return;
    }
    auto profile = t->profile(pane->profileID);
    HostTerminalView* added = split(*pane, vertical);
    if (added == nullptr) {
        return;
    }
    added->schemeOverride = pane->schemeOverride;
    t->createSession(*added, profile, t->workingDirectory(profile, pane));
}

void TerminalWindowController::toggleBroadcast() {
    broadcast_ = !broadcast_;
    subtitle_ = TerminalWindowTexts::subtitle(broadcast_);
    refreshTitle();
}

void TerminalWindowController::beep() {
    if (beep_) {
        beep_();
    } else {
        QApplication::beep();
    }
}

void TerminalWindowController::selectPane(TerminalDirection direction) {
    HostTerminalView* current = focusedView();
    if (current == nullptr) {
        return;
    }
    std::vector<HostTerminalView*> others;
    std::vector<TerminalRect> rects;
    for (HostTerminalView* v : views()) {
        if (v != current) {
            others.push_back(v);
            rects.push_back(rectIn(v, this));
        }
    }
    auto best = nearestInDirection(rectIn(current, this), rects, direction);
    if (!best) {
        beep();
        return;
    }
    others[*best]->setFocus(Qt::OtherFocusReason);
}

void TerminalWindowController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only a window shown alone hears this; a page's frame tells secure keyboard entry itself.
    if (event->type() != QEvent::ActivationChange || !isWindow()) {
        return;
    }
    secureInputFollows(isActiveWindow());
    if (!isActiveWindow()) {
        return;
    }
    // A fresh session list for the close question; never starts a host.
    if (auto t = terminals_.lock()) {
        t->listSessions([](const std::vector<TermSessionInfo>&) {});
    }
}

void TerminalWindowController::secureInputFollows(bool active) {
    if (!secureInput_) {
        return;
    }
    QWidget* shown = window();
    if (active) {
        secureInput_->windowActivated(shown->winId());
        retryRefusedGrab();
    } else if (shown->internalWinId() != 0) {
        secureInput_->windowDeactivated(shown->internalWinId());
    }
}

void TerminalWindowController::holdKeyboardAgain() {
    if (!secureInput_) {
        return;
    }
    secureInput_->reassert();
    retryRefusedGrab();
}

void TerminalWindowController::retryRefusedGrab() {
    if (secureInput_ && secureInput_->wanted() && !secureInput_->isOn()) {
        grabTries_ = 0;
        grabRetry_->start();
    }
}

} // namespace welmo

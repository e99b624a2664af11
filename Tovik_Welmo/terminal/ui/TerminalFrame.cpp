#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"

#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/common/ui/XcbAtom.hpp"
#include "Tovik_Welmo/terminal/model/TerminalLayout.hpp"
#include "Tovik_Welmo/terminal/model/TerminalSecureInput.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <xcb/xcb.h>

namespace welmo {

namespace {
bool gQuitting = false;

// The drop-down window follows the owner to whichever desktop is in front. Only the X window
// manager can be asked, and only while the window is not mapped: a hidden window is withdrawn and
// loses the wish, so it is made again before every showing. Qt adds its own states (above the
// others) to those already set.
void keepOnEveryDesktop(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* c = x11->connection();
    auto id = xcb_window_t(window->winId());
    xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    xcb_atom_t sticky = internAtom(c, "_NET_WM_STATE_STICKY");
    uint32_t everyDesktop = 0xFFFFFFFF;
    if (desktop != XCB_ATOM_NONE) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    }
    if (state != XCB_ATOM_NONE && sticky != XCB_ATOM_NONE) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    }
    xcb_flush(c);
}

// One 32-bit value of a window's property; none when the property is not there.
std::optional<uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                   xcb_atom_t type) {
    if (name == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1), nullptr);
    std::optional<uint32_t> value;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

// Whether a window manager runs that takes activation requests: the one that decides who gets the
// keyboard. Its check window names itself, and it lists _NET_ACTIVE_WINDOW among what it supports.
bool managerActivates(xcb_connection_t* c, xcb_window_t root) {
    xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    auto manager = property32(c, root, check, XCB_ATOM_WINDOW);
    if (!manager || property32(c, *manager, check, XCB_ATOM_WINDOW) != manager) {
        return false;
    }
    xcb_atom_t active = internAtom(c, "_NET_ACTIVE_WINDOW");
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, internAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool listed = false;
    if (reply != nullptr && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        int count = xcb_get_property_value_length(reply) / 4;
        listed = std::find(atoms, atoms + count, active) != atoms + count;
    }
    std::free(reply);
    return listed;
}

} // namespace

void TerminalFrame::setQuitting(bool quitting) {
    gQuitting = quitting;
}

TerminalFrame::TerminalFrame(bool hotkey)
    : QWidget(nullptr), hotkey_(hotkey), tabs_(new QTabBar(this)), stack_(new QStackedWidget(this)) {
    setObjectName(hotkey ? "terminalHotkeyFrame" : "terminalFrame");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabs_->setObjectName("terminalTabs");
    tabs_->setDocumentMode(true);
    tabs_->setExpanding(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    tabs_->setFocusPolicy(Qt::NoFocus);
    tabs_->setVisible(false);
    column->addWidget(tabs_);
    column->addWidget(stack_);
    resize(760, 480);
    if (hotkey_) {
        // Floats over the other windows, over the top half of the main screen.
        setWindowFlag(Qt::WindowStaysOnTopHint);
        coverTopHalf();
    }
    connect(tabs_, &QTabBar::currentChanged, this, &TerminalFrame::showCurrent);
    connect(tabs_, &QTabBar::tabMoved, this, &TerminalFrame::tabMoved);
    connect(tabs_, &QTabBar::tabCloseRequested, this, [this](int index) {
        if (index >= 0 && size_t(index) < pages_.size()) {
            pages_[size_t(index)]->close();
        }
    });
}

TerminalFrame::~TerminalFrame() = default;

TerminalFrame* TerminalFrame::of(const QWidget* page) {
    for (QWidget* w = page != nullptr ? page->parentWidget() : nullptr; w != nullptr; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<TerminalFrame*>(w)) {
            return frame;
        }
    }
    return nullptr;
}

int TerminalFrame::indexOf(const TerminalWindowController* page) const {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : int(it - pages_.begin());
}

TerminalWindowController* TerminalFrame::current() const {
    int i = tabs_->currentIndex();
    return i >= 0 && size_t(i) < pages_.size() ? pages_[size_t(i)] : nullptr;
}

void TerminalFrame::addPage(TerminalWindowController* page, int index) {
    if (page == nullptr || indexOf(page) >= 0) {
        return;
    }
    if (index < 0 || size_t(index) > pages_.size()) {
        index = int(pages_.size());
    }
    pages_.insert(pages_.begin() + index, page);
    if (!secureInput_) {
        secureInput_ = page->secureInput();
    }
    stack_->addWidget(page);
    page->installEventFilter(this);
    QPointer<TerminalFrame> self(this);
    connect(page, &TerminalWindowController::closed, this, [self, page] {
        if (self) {
            self->removePage(page);
        }
    });
    {
        const QSignalBlocker quiet(tabs_);
        tabs_->insertTab(index, page->windowTitle());
    }
    if (pages_.size() == 1) {
        showCurrent(0);
    }
    refresh();
    // The page takes the frame's size now, so that a session asked for before the frame shows
    // gets the grid the owner will see.
    settleLayout();
    page->resize(stack_->size());
    page->settleSizes();
}

void TerminalFrame::removePage(TerminalWindowController* page) {
    int index = indexOf(page);
    if (index < 0) {
        return;
    }
    page->removeEventFilter(this);
    disconnect(page, &TerminalWindowController::closed, this, nullptr);
    pages_.erase(pages_.begin() + index);
    stack_->removeWidget(page);
    {
        const QSignalBlocker quiet(tabs_);
        tabs_->removeTab(index);
    }
    if (page->parentWidget() == stack_) {
        page->setParent(nullptr);
    }
    if (pages_.empty()) {
        letGoOfKeyboard();
        hide();
        deleteLater();
        return;
    }
    showCurrent(tabs_->currentIndex());
    refresh();
}

void TerminalFrame::present(TerminalWindowController* page) {
    int index = indexOf(page);
    if (index >= 0) {
        tabs_->setCurrentIndex(index);
        showCurrent(index);
    }
    if (!isVisible()) {
        if (hotkey_) {
            coverTopHalf();
        } else if (saved_) {
            keepWithin(*this, *std::exchange(saved_, std::nullopt), frameToExpect());
        } else {
            // A new window with no place of its own opens in the middle, as the other windows do,
            // not wherever the window manager finds room.
            openWithin(*this, Opening::centred);
        }
    }
    if (hotkey_ && !isVisible()) {
        keepOnEveryDesktop(this);
    }
    TerminalWindowController* c = current();
    bringForward(*this, c != nullptr ? c->focusedView() : nullptr);
}

void TerminalFrame::takeKeyboardFor(uint32_t pressTime) {
    if (pressTime == 0 || !isVisible()) {
        return;
    }
    pressTime_ = pressTime;
    if (!watchingExposure_) {
        winId();
        if (QWindow* handle = windowHandle()) {
            handle->installEventFilter(this);
            watchingExposure_ = true;
        }
    }
    // A window manager answers only for a window it has taken in: one just shown asks once it is
    // on screen.
    if (windowHandle() != nullptr && windowHandle()->isExposed()) {
        activateWithTime();
    }
}

void TerminalFrame::activateWithTime() {
    uint32_t time = std::exchange(pressTime_, 0);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (time == 0 || x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* c = x11->connection();
    auto id = xcb_window_t(winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
    if (tree == nullptr) {
        return;
    }
    xcb_window_t root = tree->root;
    std::free(tree);
    // Qt showed the window with its own idea of the owner's last action, older than the press:
    // the press's time goes where Qt keeps it, so focus stealing prevention sees the owner's act.
    xcb_atom_t userTime = internAtom(c, "_NET_WM_USER_TIME");
    xcb_window_t timeWindow =
        property32(c, id, internAtom(c, "_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW).value_or(id);
    if (userTime != XCB_ATOM_NONE) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, timeWindow, userTime, XCB_ATOM_CARDINAL, 32, 1, &time);
    }
    if (managerActivates(c, root)) {
        // Asked as a direct action of the owner's (source 2), with the press's time.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = internAtom(c, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        message.data.data32[1] = time;
        QWindow* focused = QGuiApplication::focusWindow();
        message.data.data32[2] = focused != nullptr ? uint32_t(focused->winId()) : 0;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        // Without a window manager the server itself gives the keyboard, to a request no older
        // than its last change of focus.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, time);
    }
    xcb_flush(c);
}

QRect TerminalFrame::placeOnScreens(const TerminalRect& rect) {
    std::vector<TerminalRect> areas;
    auto add = [&](const QScreen* screen) {
        QRect a = screen->availableGeometry();
        areas.push_back({double(a.x()), double(a.y()), double(a.width()), double(a.height())});
    };
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) {
        add(primary);
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            add(screen);
        }
    }
    // Clamped while still in floating point: a saved number past the integers' range must not
    // wrap onto the other side of the screen.
    TerminalRect r = TerminalLayoutRules::placeFrame(rect, areas);
    return QRect(int(r.x), int(r.y), int(r.width), int(r.height));
}

void TerminalFrame::place(const TerminalRect& rect) {
    const QRect geometry = placeOnScreens(rect);
    if (isVisible()) {
        keepWithin(*this, geometry, frameToExpect());
    } else {
        setGeometry(geometry);
        saved_ = geometry;
    }
    settleLayout();
    for (TerminalWindowController* page : pages_) {
        page->resize(stack_->size());
        page->settleSizes();
    }
}

QMargins TerminalFrame::frameToExpect() const {
    // With no window manager to frame it, the window is all there is.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && x11->connection() != nullptr) {
        xcb_connection_t* c = x11->connection();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (screen != nullptr && !managerActivates(c, screen->root)) {
            return {};
        }
    }
    return expectedFrame(*this);
}

void TerminalFrame::coverTopHalf() {
    // The main screen's, wherever the frame was left: in whole points, as at a scale that splits
    // pixels the screen's own may take in one more.
    const QRect area = availableArea(QGuiApplication::primaryScreen());
    coverWithin(*this, QRect(area.left(), area.top(), area.width(), area.height() / 2), frameToExpect());
}

void TerminalFrame::settleLayout() {
    // A hidden frame's layout runs only when asked, and once done it waits for a change it can see.
    if (auto* l = layout()) {
        l->invalidate();
        l->activate();
    }
}

void TerminalFrame::showCurrent(int index) {
    if (index < 0 || size_t(index) >= pages_.size()) {
        return;
    }
    TerminalWindowController* page = pages_[size_t(index)];
    stack_->setCurrentWidget(page);
    setWindowTitle(page->windowTitle());
    if (isActiveWindow()) {
        if (HostTerminalView* v = page->focusedView()) {
            v->setFocus(Qt::TabFocusReason);
        }
    }
}

void TerminalFrame::refresh() {
    tabs_->setVisible(pages_.size() > 1);
    for (size_t i = 0; i < pages_.size(); ++i) {
        tabs_->setTabText(int(i), pages_[i]->windowTitle());
    }
    if (TerminalWindowController* c = current()) {
        setWindowTitle(c->windowTitle());
    }
}

void TerminalFrame::tabMoved(int from, int to) {
    if (from < 0 || to < 0 || size_t(from) >= pages_.size() || size_t(to) >= pages_.size()) {
        return;
    }
    TerminalWindowController* page = pages_[size_t(from)];
    pages_.erase(pages_.begin() + from);
    pages_.insert(pages_.begin() + to, page);
}

bool TerminalFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        activateWithTime();
    }
    if (event->type() == QEvent::WindowTitleChange) {
        if (auto* page = qobject_cast<TerminalWindowController*>(watched); page && indexOf(page) >= 0) {
            tabs_->setTabText(indexOf(page), page->windowTitle());
            if (page == current()) {
                setWindowTitle(page->windowTitle());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalFrame::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) {
        return;
    }
    // Pages are no windows of their own and never hear this: the one showing hears it from here.
    if (TerminalWindowController* page = current()) {
        page->secureInputFollows(isActiveWindow());
    } else if (!isActiveWindow()) {
        letGoOfKeyboard();
    }
}

void TerminalFrame::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A press that showed the frame is answered while it shows, never by a later showing.
    pressTime_ = 0;
    // A hidden window is no longer the active one, whenever the desktop gets round to saying so.
    letGoOfKeyboard();
}

void TerminalFrame::letGoOfKeyboard() {
    if (secureInput_ && internalWinId() != 0) {
        secureInput_->windowDeactivated(internalWinId());
    }
}

void TerminalFrame::closeEvent(QCloseEvent* event) {
    if (gQuitting) {
        event->accept();
        return;
    }
    // Each tab closes as its own window would, asking where programs run; the frame goes with its
    // last page.
    event->ignore();
    auto pages = pages_;
    for (TerminalWindowController* page : pages) {
        page->close();
    }
}

} // namespace welmo

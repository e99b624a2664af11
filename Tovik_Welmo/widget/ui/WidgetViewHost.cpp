#include "Tovik_Welmo/widget/ui/WidgetViewHost.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/EveryDesktop.hpp"
#include "Tovik_Welmo/common/ui/XcbAtom.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace welmo {

namespace {

// Change signals of one write come within a few milliseconds of each other.
constexpr int kSettleMs = 20;

} // namespace

WidgetWindow::WidgetWindow(std::string file, WidgetFamily family, Log log, Now now)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                           Qt::WindowDoesNotAcceptFocus),
      file_(std::move(file)), log_(std::move(log)), now_(std::move(now)) {
    setObjectName("widgetWindow");
    setWindowTitle(QStringLiteral("Tovik Welmo"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(kWidgetPadding), int(kWidgetPadding), int(kWidgetPadding),
                               int(kWidgetPadding));
    view_ = new LoadWidgetView(family);
    layout->addWidget(view_);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    stale_.setSingleShot(true);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    connect(&settle_, &QTimer::timeout, this, [this] { reload(); });
    connect(&stale_, &QTimer::timeout, this, [this] { reload(); });

    keepOnEveryDesktop();
    reload();
}

void WidgetWindow::reload() {
    // Watched again first: a rename replaced the file the watch was on.
    watch();
    WidgetFileState next = readWidgetFile(file_, now_());
    bool kindChanged = next.kind != state_.kind || !logged_;
    // The age of an old file grows with every look; its other problems are told once each.
    bool problemChanged = next.kind != WidgetFileState::Kind::old && next.problem != state_.problem;
    if (next.kind == WidgetFileState::Kind::fresh) {
        if (logged_ && state_.kind != WidgetFileState::Kind::fresh && log_) {
            log_("showing the sample of " + iso8601(next.snapshot->date) + " from " + file_);
        }
    } else if ((kindChanged || problemChanged) && log_) {
        log_(next.problem + "; showing the placeholder");
    }
    logged_ = true;
    state_ = std::move(next);
    view_->setSnapshot(state_.snapshot);

    stale_.stop();
    if (state_.goesOldAt) {
        double wait = secondsBetween(now_(), *state_.goesOldAt);
        stale_.start(int(std::clamp(wait * 1000, 0.0, 86400000.0)));
    }
}

void WidgetWindow::watch() {
    QString file = QString::fromStdString(file_);
    QString folder = QFileInfo(file).absolutePath();
    // Until the application has made the folder, the nearest folder above it tells when it does.
    while (!QFileInfo(folder).isDir()) {
        QString up = QFileInfo(folder).absolutePath();
        if (up == folder) {
            break;
        }
        folder = up;
    }
    QStringList wanted{folder};
    if (QFileInfo::exists(file)) {
        wanted << file;
    }
    QStringList stale;
    for (const QString& path : watcher_.files() + watcher_.directories()) {
        if (!wanted.contains(path)) {
            stale << path;
        }
    }
    if (!stale.isEmpty()) {
        watcher_.removePaths(stale);
    }
    for (const QString& path : wanted) {
        if (!watcher_.files().contains(path) && !watcher_.directories().contains(path)) {
            watcher_.addPath(path);
        }
    }
}

QStringList WidgetWindow::watched() const {
    return watcher_.directories() + watcher_.files();
}

void WidgetWindow::placeOnScreen() {
    adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // At the top right, clear of a tray strip or panel there that does not reserve its edge (the
    // available area leaves out only those that do).
    move(floatingPanelPosition(available, size(), dockStrips()));
}

void WidgetWindow::keepOnEveryDesktop() {
    // Qt keeps the window below the others (_NET_WM_STATE_BELOW) through its flag; on every desktop
    // and out of the task bar only the X window manager can be asked, before the window is mapped.
    // Qt adds its own states to those already set.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return;
    }
    xcb_connection_t* c = x11->connection();
    auto window = xcb_window_t(winId());
    xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    xcb_atom_t states[] = {internAtom(c, "_NET_WM_STATE_STICKY"), internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                           internAtom(c, "_NET_WM_STATE_SKIP_PAGER")};
    uint32_t everyDesktop = 0xFFFFFFFF;
    if (desktop != XCB_ATOM_NONE) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1,
                            &everyDesktop);
    }
    if (state != XCB_ATOM_NONE) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 3, states);
    }
    xcb_flush(c);
}

bool WidgetWindow::roundedCorners() const {
    // Under X the rounded corners are see-through only while a compositing manager runs; without
    // one they show black, so the background is drawn square. Other platforms composite.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return true;
    }
    xcb_connection_t* c = x11->connection();
    xcb_atom_t manager = internAtom(c, "_NET_WM_CM_S0");
    if (manager == XCB_ATOM_NONE) {
        return false;
    }
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

void WidgetWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window));
    if (roundedCorners()) {
        p.drawRoundedRect(QRectF(rect()), kWidgetCornerRadius, kWidgetCornerRadius);
    } else {
        p.drawRect(rect());
    }
}

void WidgetWindow::mousePressEvent(QMouseEvent* event) {
    // A frameless window is moved by its background.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WidgetWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu;
    menu.addAction(qtext(localized("Убрать виджет")), this, [] { QCoreApplication::quit(); });
    menu.exec(event->globalPos());
}

void WidgetWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

} // namespace welmo

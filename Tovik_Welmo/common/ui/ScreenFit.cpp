#include "Tovik_Welmo/common/ui/ScreenFit.hpp"

#include "Tovik_Welmo/common/ui/XcbAtom.hpp"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace welmo {

namespace {

// A title bar and borders in device pixels, as most window managers draw them; a generous guess
// only costs a few pixels of a window that would otherwise have had the whole height.
constexpr int kTitleGuess = 36;
constexpr int kBorderGuess = 4;
// How long after it is placed a window may still be framed (a busy desktop, a slow window manager).
constexpr int kFramingMilliseconds = 10000;

QScreen* screenOf(const QWidget& window) {
    return window.screen() ? window.screen() : QGuiApplication::primaryScreen();
}

std::optional<QMargins>& lastFrame() {
    static std::optional<QMargins> seen;
    return seen;
}

QSize frameExtra(QMargins frame) {
    return {frame.left() + frame.right(), frame.top() + frame.bottom()};
}

int clampedStart(int at, int start, int length, int outer) {
    return std::clamp(at, start, std::max(start, start + length - outer));
}

QSize leastOf(const QWidget& window) {
    return window.minimumSizeHint().expandedTo(window.minimumSize());
}

std::optional<std::vector<uint32_t>> cardinals(xcb_connection_t* c, xcb_window_t window, const char* name,
                                               uint32_t count);

std::optional<std::vector<uint32_t>> atoms(xcb_connection_t* c, xcb_window_t window, const char* name);

// Whether the window manager says it keeps _NET_FRAME_EXTENTS on the windows it frames.
bool managerTellsFrames(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
    if (screen == nullptr || extents == XCB_ATOM_NONE) {
        return false;
    }
    const auto supported = atoms(c, screen->root, "_NET_SUPPORTED");
    return supported && std::find(supported->begin(), supported->end(), extents) != supported->end();
}

// The frame the window manager has put round a shown window, in the scale's points; nothing
// before it did. Its own word is taken, _NET_FRAME_EXTENTS: Qt's guess walks the window tree, and
// while the frame is being built it finds a frame a pixel large round the window, or the window at
// the frame's corner. Whole points that hold the frame's pixels: rounded to the nearest, as Qt
// gives them, a frame may come out a pixel smaller than it is, and a window that fits the room left
// in points ends a pixel past the screen.
std::optional<QMargins> framed(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    // Not before Qt has seen the window taken in: a request made earlier may still be answered with
    // the place and size the window had when the window manager took it.
    if (!window.isVisible() || handle == nullptr || handle->frameMargins().isNull()) {
        return std::nullopt;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && x11->connection() != nullptr) {
        xcb_connection_t* c = x11->connection();
        if (const auto e = cardinals(c, xcb_window_t(window.winId()), "_NET_FRAME_EXTENTS", 4)) {
            const double ratio = std::max(window.devicePixelRatioF(), 1.0);
            // The window's place in points is rounded to the nearest pixel: the leading side needs
            // the fewest points that come to at least its pixels so rounded, the trailing side all
            // its pixels.
            auto leading = [ratio](uint32_t pixels) {
                return pixels == 0 ? 0 : int(std::ceil((pixels - 0.5) / ratio - 1e-9));
            };
            auto trailing = [ratio](uint32_t pixels) { return int(std::ceil(pixels / ratio - 1e-9)); };
            const auto& px = *e; // left, right, top, bottom
            lastFrame() = QMargins(leading(px[0]), leading(px[2]), trailing(px[1]), trailing(px[3]));
            return lastFrame();
        }
        if (managerTellsFrames(c)) {
            return std::nullopt; // it says so once it has framed the window
        }
    }
    const QMargins frame = handle->frameMargins();
    if (frame.isNull() || frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) {
        return std::nullopt;
    }
    lastFrame() = frame;
    return lastFrame();
}

// Where the window's frame stands with `frame` round it. The window's own place is what counts:
// Qt's frame position is its own frame guess away from it, and moving a window by that guess
// shifts it wherever the guess and `frame` differ.
QPoint frameCorner(const QWidget& window, QMargins frame) {
    return window.geometry().topLeft() - QPoint(frame.left(), frame.top());
}

// Places a window by its own geometry, where its frame's top-left corner comes to the placement's
// with `frame` round it. Always by the window's own place, never the frame's: at a scale that
// splits pixels, a frame placed by the window manager leaves the window at a pixel no whole point
// lands on, and the window moves by one each time it is shown again or its place is kept.
void apply(QWidget& window, const Placement& placement, QMargins frame) {
    const QRect geometry(placement.frameTopLeft + QPoint(frame.left(), frame.top()), placement.size);
    if (window.geometry() != geometry) {
        window.setGeometry(geometry);
    }
}

Placement covering(const QRect& frameRect, QMargins frame) {
    return {frameRect.topLeft(), (frameRect.size() - frameExtra(frame)).expandedTo(QSize(0, 0))};
}

std::optional<std::vector<uint32_t>> cardinals(xcb_connection_t* c, xcb_window_t window, const char* name,
                                               uint32_t count) {
    const xcb_atom_t atom = internAtom(c, name);
    if (atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, count), nullptr);
    std::optional<std::vector<uint32_t>> values;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= int(count * 4)) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.emplace(data, data + count);
    }
    std::free(reply);
    return values;
}

std::optional<std::vector<uint32_t>> atoms(xcb_connection_t* c, xcb_window_t window, const char* name) {
    const xcb_atom_t atom = internAtom(c, name);
    if (atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, XCB_ATOM_ATOM, 0, 1024), nullptr);
    std::optional<std::vector<uint32_t>> values;
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.emplace(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// Checks a window again once its window manager has framed it, for a while after it was placed.
class FrameWatch final : public QObject {
  public:
    explicit FrameWatch(QWidget& window) : QObject(&window), window_(&window) {
        setObjectName("screenFitWatch");
        timer_.setInterval(100);
        connect(&timer_, &QTimer::timeout, this, [this] { check(); });
        window.installEventFilter(this);
    }

    static FrameWatch& of(QWidget& window) {
        if (auto* watch = window.findChild<FrameWatch*>("screenFitWatch", Qt::FindDirectChildrenOnly)) {
            return *watch;
        }
        return *new FrameWatch(window);
    }

    // `wanted`: the window's own geometry as it was placed (or asked, for a place of its own);
    // `cover`: the part of the area the frame is to cover; none for a window placed as `how` says.
    void arm(const QRect& wanted, std::optional<QRect> cover = std::nullopt, Opening how = Opening::kept) {
        wanted_ = wanted;
        cover_ = cover;
        how_ = how;
        armed_.start();
        timer_.start();
    }

    // The geometry the window was given while it waits for its frame. What the window says may be
    // older: the server's word on an earlier place or size can come in after the window was given
    // the new one, and placed by that, a window grown meanwhile would shrink back, or one centred
    // would be centred on a size it no longer has.
    void asked(const QRect& wanted) {
        if (armed_.isValid()) {
            wanted_ = wanted;
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && armed_.isValid()) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowActivate:
                check();
                break;
            case QEvent::Hide:
                disarm();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void check() {
        if (!window_ || !armed_.isValid() || checking_) {
            return;
        }
        if (armed_.elapsed() > kFramingMilliseconds) {
            disarm();
            return;
        }
        auto frame = framed(*window_);
        if (!frame) {
            return;
        }
        checking_ = true;
        // With the frame it has: a window that opens centred is centred on that frame.
        apply(*window_,
              cover_ ? covering(*cover_, *frame)
                     : placeWithin(wanted_.topLeft() - QPoint(frame->left(), frame->top()), wanted_.size(),
                                   leastOf(*window_), *frame, availableArea(*window_), how_),
              *frame);
        checking_ = false;
        disarm();
    }

    void disarm() {
        armed_.invalidate();
        timer_.stop();
    }

    QPointer<QWidget> window_;
    QRect wanted_;
    std::optional<QRect> cover_;
    Opening how_ = Opening::kept;
    QElapsedTimer armed_;
    QTimer timer_;
    bool checking_ = false;
};

} // namespace

Placement placeWithin(QPoint frameTopLeft, QSize size, QSize least, QMargins frame, const QRect& area,
                      Opening how) {
    const QSize extra = frameExtra(frame);
    const QSize room = (area.size() - extra).expandedTo(QSize(0, 0));
    const QSize shown = size.boundedTo(room).expandedTo(least);
    const QSize outer = shown + extra;
    QPoint at = how == Opening::centred ? area.topLeft() + QPoint((area.width() - outer.width()) / 2,
                                                                  (area.height() - outer.height()) / 2)
                                        : frameTopLeft;
    at = {clampedStart(at.x(), area.left(), area.width(), outer.width()),
          clampedStart(at.y(), area.top(), area.height(), outer.height())};
    return {at, shown};
}

// The desktop's available area in the X server's pixels: the root window less the panels, as the
// window manager says; none off X.
std::optional<QRect> deviceArea() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return std::nullopt;
    }
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen == nullptr) {
        return std::nullopt;
    }
    QRect area(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    if (auto work = cardinals(c, screen->root, "_NET_WORKAREA", 4)) {
        area &= QRect(int((*work)[0]), int((*work)[1]), int((*work)[2]), int((*work)[3]));
    }
    return area;
}

QRect availableArea(const QWidget& window) {
    return availableArea(screenOf(window));
}

QRect availableArea(const QScreen* screen) {
    if (screen == nullptr) {
        return QRect(0, 0, 1280, 800);
    }
    QRect area = screen->availableGeometry();
    const double ratio = screen->devicePixelRatio();
    // At a fractional scale the area is rounded to the nearest point, which may take in a pixel the
    // screen does not have (1366 pixels are 910.67 points, not 911): the points wholly inside.
    if (ratio != std::floor(ratio) && QGuiApplication::screens().size() == 1) {
        if (auto device = deviceArea(); device && !device->isEmpty()) {
            const QRect inside(
                QPoint(int(std::ceil(device->left() / ratio)), int(std::ceil(device->top() / ratio))),
                QPoint(int(std::floor((device->right() + 1) / ratio)) - 1,
                       int(std::floor((device->bottom() + 1) / ratio)) - 1));
            area &= inside;
        }
    }
    return area;
}

QMargins expectedFrame(const QWidget& window) {
    if (auto frame = framed(window)) {
        return *frame;
    }
    if (lastFrame()) {
        return *lastFrame();
    }
    QScreen* screen = screenOf(window);
    const double ratio = screen ? std::max(screen->devicePixelRatio(), 1.0) : 1.0;
    auto scaled = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
    return {scaled(kBorderGuess), scaled(kTitleGuess), scaled(kBorderGuess), scaled(kBorderGuess)};
}

QSize roomFor(const QWidget& window) {
    const QWidget& top = *window.window();
    return (availableArea(top).size() - frameExtra(expectedFrame(top))).expandedTo(QSize(0, 0));
}

void growWithin(QWidget& window, QSize wanted) {
    const QSize room = roomFor(window);
    QSize size = window.size().expandedTo(wanted.boundedTo(room)).expandedTo(leastOf(window));
    // A text that wraps takes the more lines the narrower its window: the least size is what the
    // narrowest width needs, and the window's own width may need more height, as far as the room goes.
    if (const QLayout* layout = window.layout(); layout != nullptr && layout->hasHeightForWidth()) {
        size.setHeight(
            std::max(size.height(), std::min(layout->totalHeightForWidth(size.width()), room.height())));
    }
    // As large as that at the least: only the place changes.
    const QMargins frame = expectedFrame(window);
    const Placement placement =
        placeWithin(frameCorner(window, frame), size, size, frame, availableArea(window), Opening::kept);
    // Told before the window is given it: the resize itself may run the frame check, and a check
    // that still held the older size would shrink the window back.
    if (auto* watch = window.findChild<FrameWatch*>("screenFitWatch", Qt::FindDirectChildrenOnly)) {
        watch->asked(QRect(placement.frameTopLeft + QPoint(frame.left(), frame.top()), placement.size));
    }
    apply(window, placement, frame);
}

void coverWithin(QWidget& window, const QRect& frameRect, QMargins frame) {
    apply(window, covering(frameRect, frame), frame);
    FrameWatch::of(window).arm(window.geometry(), frameRect);
}

void keepWithin(QWidget& window, const QRect& geometry, QMargins frame) {
    apply(window,
          placeWithin(geometry.topLeft() - QPoint(frame.left(), frame.top()), geometry.size(),
                      leastOf(window), frame, availableArea(window), Opening::kept),
          frame);
    // Checked again from the place it asked for: a frame smaller than expected may let it have it.
    FrameWatch::of(window).arm(geometry);
}

void openWithin(QWidget& window, Opening how) {
    const QMargins frame = expectedFrame(window);
    apply(window,
          placeWithin(frameCorner(window, frame), window.size(), leastOf(window), frame,
                      availableArea(window), how),
          frame);
    FrameWatch::of(window).arm(window.geometry(), std::nullopt, how);
}

} // namespace welmo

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

// The frame in the scale's points, rounded up from the server's pixels the window manager says it
// drew: rounded to the nearest side by side, as Qt gives it, a frame may come out a pixel smaller
// than it is, and a window that fits the room left in points ends a pixel past the screen.
QMargins wholePoints(const QWidget& window, QMargins frame) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const double ratio = window.devicePixelRatioF();
    if (x11 == nullptr || x11->connection() == nullptr || ratio == std::floor(ratio)) {
        return frame;
    }
    const auto extents = cardinals(x11->connection(), xcb_window_t(window.winId()), "_NET_FRAME_EXTENTS", 4);
    if (!extents) {
        return frame;
    }
    // Whole points for the frame's leading side and for both sides together.
    auto points = [ratio](uint32_t pixels) { return int(std::ceil(pixels / ratio - 1e-9)); };
    const auto& e = *extents; // left, right, top, bottom
    const int left = points(e[0]);
    const int top = points(e[2]);
    return {left, top, std::max(points(e[0] + e[1]) - left, 0), std::max(points(e[2] + e[3]) - top, 0)};
}

// The frame the window manager has put round a shown window; nothing before it did.
std::optional<QMargins> framed(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (!window.isVisible() || handle == nullptr) {
        return std::nullopt;
    }
    const QMargins frame = handle->frameMargins();
    if (frame.isNull()) {
        return std::nullopt;
    }
    lastFrame() = wholePoints(window, frame);
    return lastFrame();
}

void apply(QWidget& window, const Placement& placement) {
    if (window.size() != placement.size) {
        window.resize(placement.size);
    }
    if (window.pos() != placement.frameTopLeft) {
        window.move(placement.frameTopLeft);
    }
}

Placement covering(const QRect& frameRect, QMargins frame) {
    return {frameRect.topLeft(), (frameRect.size() - frameExtra(frame)).expandedTo(QSize(0, 0))};
}

// Places a window by its own geometry, where its frame's top-left corner comes to the placement's
// with the frame expected: a window the window manager has not framed yet, or framed once and
// hidden, would else have its own top-left corner put there, its title bar above.
void setFramed(QWidget& window, const Placement& placement, QMargins frame) {
    window.setGeometry(QRect(placement.frameTopLeft + QPoint(frame.left(), frame.top()), placement.size));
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

    // `cover`: the part of the area the frame is to cover; none for a window placed as `how` says.
    void arm(std::optional<QRect> cover = std::nullopt, Opening how = Opening::kept) {
        cover_ = cover;
        how_ = how;
        asked_.reset();
        armed_.start();
        timer_.start();
    }

    // The size the window was given while it waits for its frame: its own size is the old one until
    // the server has the new, and placed with that, a window grown meanwhile would shrink back.
    void asked(QSize size) {
        if (armed_.isValid()) {
            asked_ = size;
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
        apply(*window_, cover_ ? covering(*cover_, *frame)
                               : placeWithin(window_->pos(), asked_.value_or(window_->size()),
                                             leastOf(*window_), *frame, availableArea(*window_), how_));
        checking_ = false;
        disarm();
    }

    void disarm() {
        armed_.invalidate();
        timer_.stop();
    }

    QPointer<QWidget> window_;
    std::optional<QRect> cover_;
    Opening how_ = Opening::kept;
    std::optional<QSize> asked_;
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
    const Placement placement =
        placeWithin(window.pos(), size, size, expectedFrame(window), availableArea(window), Opening::kept);
    apply(window, placement);
    if (auto* watch = window.findChild<FrameWatch*>("screenFitWatch", Qt::FindDirectChildrenOnly)) {
        watch->asked(placement.size);
    }
}

void coverWithin(QWidget& window, const QRect& frameRect, QMargins frame) {
    setFramed(window, covering(frameRect, frame), frame);
    FrameWatch::of(window).arm(frameRect);
}

void keepWithin(QWidget& window, const QRect& geometry, QMargins frame) {
    setFramed(window,
              placeWithin(geometry.topLeft() - QPoint(frame.left(), frame.top()), geometry.size(),
                          leastOf(window), frame, availableArea(window), Opening::kept),
              frame);
    FrameWatch::of(window).arm();
}

void openWithin(QWidget& window, Opening how) {
    apply(window, placeWithin(window.pos(), window.size(), leastOf(window), expectedFrame(window),
                              availableArea(window), how));
    FrameWatch::of(window).arm(std::nullopt, how);
}

} // namespace welmo

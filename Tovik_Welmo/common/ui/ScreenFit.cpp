#include "Tovik_Welmo/common/ui/ScreenFit.hpp"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <optional>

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
    lastFrame() = frame;
    return frame;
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

    // `cover`: the part of the area the frame is to cover; none for a window kept where it stands.
    void arm(std::optional<QRect> cover = std::nullopt) {
        cover_ = cover;
        armed_.start();
        timer_.start();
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
        apply(*window_, cover_ ? covering(*cover_, *frame)
                               : placeWithin(window_->pos(), window_->size(), leastOf(*window_), *frame,
                                             availableArea(*window_), Opening::kept));
        checking_ = false;
        disarm();
    }

    void disarm() {
        armed_.invalidate();
        timer_.stop();
    }

    QPointer<QWidget> window_;
    std::optional<QRect> cover_;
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

QRect availableArea(const QWidget& window) {
    QScreen* screen = screenOf(window);
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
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
    const QSize size =
        window.size().expandedTo(wanted.boundedTo(roomFor(window))).expandedTo(leastOf(window));
    // As large as that at the least: only the place changes.
    apply(window,
          placeWithin(window.pos(), size, size, expectedFrame(window), availableArea(window), Opening::kept));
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
    FrameWatch::of(window).arm();
}

} // namespace welmo

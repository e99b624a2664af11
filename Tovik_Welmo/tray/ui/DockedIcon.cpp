#include "Tovik_Welmo/tray/ui/DockedIcon.hpp"

#include "Tovik_Welmo/tray/ui/DockedIconEvents.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
// Last: xcb's headers name things Qt's would otherwise take.
#include "Tovik_Welmo/tray/ui/DockedIconDisplay.hpp"

namespace welmo {

using namespace dockedicon;

namespace {

// The system-tray protocol's request and XEmbed's "map me" flag.
constexpr uint32_t kRequestDock = 0;
constexpr uint32_t kXEmbedMapped = 1;
// The flag of WM_NORMAL_HINTS that says its smallest size is set.
constexpr uint32_t kMinimumSizeHint = 16;
// The side trays expect of an icon, in Qt's pixels.
constexpr int kSide = 22;
// How long the pointer rests on the icon before its tool tip shows.
constexpr int kToolTipDelayMs = 700;
// The largest side drawn, in device pixels: any client may make the window larger still.
constexpr int kLargestSide = 1024;

qreal pixelRatio() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// The screen that holds `native`, a point in the X server's pixels. Qt keeps each screen's corner
// where the X server has it and scales the rest from there.
QScreen* screenAtNative(QPoint native) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        if (QRect(g.topLeft(),
                  QSize(int(std::lround(g.width() * ratio)), int(std::lround(g.height() * ratio))))
                .contains(native)) {
            return screen;
        }
    }
    return QGuiApplication::primaryScreen();
}

} // namespace

DockedIcon::DockedIcon(Drawing drawing, QObject* parent) : QObject(parent), drawing_(std::move(drawing)) {
    toolTipTimer_.setSingleShot(true);
    toolTipTimer_.setInterval(kToolTipDelayMs);
    connect(&toolTipTimer_, &QTimer::timeout, this, [this] {
        if (!toolTip_.isEmpty()) {
            QToolTip::showText(pointer_, toolTip_);
        }
    });
    DockedIconEvents::watch(this);
}

DockedIcon::~DockedIcon() {
    undock();
    DockedIconEvents::forget(this);
}

void DockedIcon::show() {
    shown_ = true;
    dock();
}

void DockedIcon::redraw() {
    paint();
}

void DockedIcon::setToolTip(const QString& text) {
    toolTip_ = text;
}

QPoint DockedIcon::logical(int x, int y) const {
    QScreen* screen = screenAtNative({x, y});
    if (!screen) {
        return {x, y};
    }
    const QPoint corner = screen->geometry().topLeft();
    const qreal ratio = screen->devicePixelRatio();
    return corner +
           QPoint(int(std::lround((x - corner.x()) / ratio)), int(std::lround((y - corner.y()) / ratio)));
}

QRect DockedIcon::deviceGeometry() const {
    Display* d = display();
    if (!d || !window_ || !docked_ || size_.isEmpty()) {
        return {};
    }
    xcb_generic_error_t* error = nullptr;
    auto at = reply(xcb_translate_coordinates_reply(
        d->c, xcb_translate_coordinates(d->c, window_, d->screen->root, 0, 0), &error));
    std::free(error);
    if (!at) {
        return {};
    }
    return {QPoint(at->dst_x, at->dst_y), size_};
}

QRect DockedIcon::geometry() const {
    const QRect device = deviceGeometry();
    if (device.isEmpty()) {
        return {};
    }
    QScreen* screen = screenAtNative(device.topLeft());
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    return {logical(device.x(), device.y()),
            QSize(int(std::lround(device.width() / ratio)), int(std::lround(device.height() / ratio)))};
}

void DockedIcon::sizeHints(int side) {
    // WM_NORMAL_HINTS with only the smallest size set.
    uint32_t hints[18] = {};
    hints[0] = kMinimumSizeHint;
    hints[5] = uint32_t(side);
    hints[6] = uint32_t(side);
    xcb_connection_t* c = display()->c;
    quietly(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                                           XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints));
}

void DockedIcon::askForSquare(int side) {
    wanted_ = int(std::lround(side * pixelRatio()));
    Display* d = display();
    if (!d || !window_) {
        return;
    }
    sizeHints(wanted_);
    const uint32_t size[] = {uint32_t(wanted_), uint32_t(wanted_)};
    quietly(d->c, xcb_configure_window_checked(d->c, window_,
                                               XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size));
    xcb_flush(d->c);
}

std::vector<uint32_t> DockedIcon::dockedWindows() {
    std::vector<uint32_t> windows;
    for (DockedIcon* icon : DockedIconEvents::icons()) {
        if (icon->docked_) {
            windows.push_back(icon->window_);
        }
    }
    return windows;
}

void DockedIcon::dock() {
    Display* d = display();
    if (!shown_ || window_ || !d) {
        return;
    }
    xcb_connection_t* c = d->c;
    auto owner = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, d->selection), nullptr));
    if (!owner || owner->owner == XCB_NONE) {
        // No tray yet: its announcement on the root window docks the icon.
        return;
    }
    const xcb_window_t manager = owner->owner;
    // Told when the tray goes; Qt watches the same window, so its mask is kept. A tray gone
    // meanwhile is no error: the next one says when it comes.
    xcb_generic_error_t* error = nullptr;
    auto attributes =
        reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, manager), &error));
    std::free(error);
    if (!attributes) {
        return;
    }
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (mask != attributes->your_event_mask) {
        if (xcb_generic_error_t* gone = xcb_request_check(
                c, xcb_change_window_attributes_checked(c, manager, XCB_CW_EVENT_MASK, &mask))) {
            std::free(gone);
            return;
        }
    }
    manager_ = manager;

    // The tray's visual where it names one with alpha; else the screen's, over the tray's own
    // background.
    xcb_visualid_t visual = d->screen->root_visual;
    depth_ = d->screen->root_depth;
    argb_ = false;
    auto named = reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, manager, d->trayVisual, XCB_ATOM_VISUALID, 0, 1), &error));
    std::free(error);
    if (named) {
        if (xcb_get_property_value_length(named.get()) == 4) {
            const auto id = *static_cast<const xcb_visualid_t*>(xcb_get_property_value(named.get()));
            if (depthOfVisual(d->screen, id) == 32) {
                visual = id;
                depth_ = 32;
                argb_ = true;
            }
        }
    }

    const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                            XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                            XCB_EVENT_MASK_POINTER_MOTION;
    const int side = std::max(wanted_, int(std::lround(kSide * pixelRatio())));
    window_ = xcb_generate_id(c);
    released_ = false;
    // A tray that keeps this size says nothing of it.
    size_ = QSize(side, side);
    // Override-redirect: wherever a tray leaves the window, no window manager frames and lists it.
    if (argb_) {
        colormap_ = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, d->screen->root, visual);
        const uint32_t values[] = {0, 0, 1, events, colormap_};
        xcb_create_window(c, 32, window_, d->screen->root, 0, 0, uint16_t(side), uint16_t(side), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                              XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                          values);
    } else {
        const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1, events};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, d->screen->root, 0, 0, uint16_t(side),
                          uint16_t(side), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        if (d->render) {
            if (xcb_render_pictformat_t format = formatOfVisual(*d, visual)) {
                windowPicture_ = xcb_generate_id(c);
                xcb_render_create_picture(c, windowPicture_, window_, format, 0, nullptr);
            }
        }
    }
    const uint32_t xembed[] = {0, kXEmbedMapped};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, d->xembedInfo, d->xembedInfo, 32, 2, xembed);
    const uint32_t pid = uint32_t(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, d->pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    const QByteArray name =
        (QGuiApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Tovik Welmo")
                                                             : QGuiApplication::applicationDisplayName())
            .toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, d->netName, d->utf8, 8, uint32_t(name.size()),
                        name.constData());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(name.size()), name.constData());
    const char wmClass[] = "tovik-welmo\0Tovik Welmo";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    // Trays size their slots from the icon's smallest size.
    sizeHints(side);

    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = manager;
    request.type = d->opcode;
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = kRequestDock;
    request.data.data32[2] = window_;
    quietly(c, xcb_send_event_checked(c, 0, manager, XCB_EVENT_MASK_NO_EVENT,
                                      reinterpret_cast<const char*>(&request)));
    xcb_flush(c);
}

void DockedIcon::undock() {
    toolTipTimer_.stop();
    const bool held = window_ || windowPicture_ || pixmapPicture_ || pixmap_ || gc_ || colormap_;
    Display* d = held ? display() : nullptr;
    if (d) {
        xcb_connection_t* c = d->c;
        // The window's picture goes with the window, whoever destroys it.
        if (windowPicture_) {
            quietly(c, xcb_render_free_picture_checked(c, windowPicture_));
        }
        if (pixmapPicture_) {
            xcb_render_free_picture(c, pixmapPicture_);
        }
        if (pixmap_) {
            xcb_free_pixmap(c, pixmap_);
        }
        // Made on the window, the GC is missing where the window was gone by then.
        if (gc_) {
            quietly(c, xcb_free_gc_checked(c, gc_));
        }
        // The tray lets go of a window that is gone.
        if (window_) {
            quietly(c, xcb_destroy_window_checked(c, window_));
        }
        if (colormap_) {
            xcb_free_colormap(c, colormap_);
        }
        xcb_flush(c);
    }
    window_ = manager_ = colormap_ = gc_ = pixmap_ = pixmapPicture_ = windowPicture_ = 0;
    pixmapSize_ = size_ = QSize();
    docked_ = released_ = false;
    // The next tray's slots are its own.
    wanted_ = 0;
}

void DockedIcon::windowLost() {
    // Gone with it: the window and its picture; the rest lives on and is freed.
    window_ = windowPicture_ = 0;
    const bool again = !redocked_;
    undock();
    // Once until a tray holds the icon again, so that no client destroying it keeps it busy.
    if (again) {
        redocked_ = true;
        dock();
    }
}

void DockedIcon::paint() {
    Display* d = display();
    if (!d || !window_ || !docked_ || size_.isEmpty() || !drawing_) {
        return;
    }
    xcb_connection_t* c = d->c;
    // Drawn at the window's size up to a bound, in the middle of a window larger still.
    const QSize side = size_.boundedTo(QSize(kLargestSide, kLargestSide));
    const QPoint at((size_.width() - side.width()) / 2, (size_.height() - side.height()) / 2);
    QImage drawn = drawing_(side).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage image = drawn;
    if (drawn.size() != side) {
        image = QImage(side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.drawImage((side.width() - drawn.width()) / 2, (side.height() - drawn.height()) / 2, drawn);
    }
    const int w = side.width();
    const int h = side.height();
    if (argb_) {
        if (!gc_) {
            gc_ = xcb_generate_id(c);
            quietly(c, xcb_create_gc_checked(c, gc_, window_, 0, nullptr));
        }
        putImage(c, window_, gc_, image, at, 32);
    } else if (windowPicture_) {
        // Into a pixmap with alpha, then over the tray's background, which clearing the window shows.
        if (pixmapSize_ != side) {
            if (pixmapPicture_) {
                xcb_render_free_picture(c, pixmapPicture_);
            }
            if (pixmap_) {
                xcb_free_pixmap(c, pixmap_);
            }
            pixmap_ = xcb_generate_id(c);
            xcb_create_pixmap(c, 32, pixmap_, d->screen->root, uint16_t(w), uint16_t(h));
            pixmapPicture_ = xcb_generate_id(c);
            xcb_render_create_picture(c, pixmapPicture_, pixmap_, d->argbFormat, 0, nullptr);
            pixmapSize_ = side;
            if (!gc_) {
                gc_ = xcb_generate_id(c);
                xcb_create_gc(c, gc_, pixmap_, 0, nullptr);
            }
        }
        putImage(c, pixmap_, gc_, image, QPoint(), 32);
        quietly(c, xcb_clear_area_checked(c, 0, window_, int16_t(at.x()), int16_t(at.y()), uint16_t(w),
                                          uint16_t(h)));
        quietly(c, xcb_render_composite_checked(c, XCB_RENDER_PICT_OP_OVER, pixmapPicture_, XCB_NONE,
                                                windowPicture_, 0, 0, 0, 0, int16_t(at.x()), int16_t(at.y()),
                                                uint16_t(w), uint16_t(h)));
    } else {
        // A server without XRender: the icon over the tray's pixels, read back after clearing.
        quietly(c, xcb_clear_area_checked(c, 0, window_, int16_t(at.x()), int16_t(at.y()), uint16_t(w),
                                          uint16_t(h)));
        xcb_generic_error_t* error = nullptr;
        auto behind =
            reply(xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, int16_t(at.x()),
                                                    int16_t(at.y()), uint16_t(w), uint16_t(h), ~0u),
                                      &error));
        std::free(error);
        if (!behind || xcb_get_image_data_length(behind.get()) < w * h * 4) {
            return;
        }
        QImage composed(xcb_get_image_data(behind.get()), w, h, w * 4, QImage::Format_RGB32);
        composed = composed.copy();
        {
            QPainter p(&composed);
            p.drawImage(0, 0, image);
        }
        if (!gc_) {
            gc_ = xcb_generate_id(c);
            quietly(c, xcb_create_gc_checked(c, gc_, window_, 0, nullptr));
        }
        putImage(c, window_, gc_, composed, at, depth_);
    }
    xcb_flush(c);
}
} // namespace welmo

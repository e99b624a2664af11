#include "Tovik_Welmo/tray/ui/TrayItem.hpp"

#include "platform/TrayBackground.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace welmo {

// One square slot of an item on the panel.
class TraySlot : public QObject {
  public:
    virtual void show(const SlotTile& tile, const std::string& toolTip) = 0;
    virtual SlotInk ink() const = 0;
    virtual DockedIcon* trayIcon() { return nullptr; }
    virtual void updateMenu() {}
    QImage image(int side) const { return renderSlot(tile_, side, ink()); }

  protected:
    SlotTile tile_;
};

namespace {

QColor qcolor(platform::Rgb c) {
    return {c.red, c.green, c.blue};
}

// A slot in an X tray. Until it has seen the tray's background it draws in the palette's colour
// with an outline; then in the colour the tray asks for, or the one that stands out on the pixels
// behind it. Those are looked at again when the X server says the tray changed, when the tray
// moves or resizes the icon, and otherwise every few refreshes, for the pixels behind a
// transparent tray that change with no word to anyone (a new wallpaper).
class XTraySlot final : public TraySlot {
  public:
    explicit XTraySlot(const TrayPlace& place)
        : ink_(paletteInk(QGuiApplication::palette())),
          icon_([this](QSize size) { return squareImage(size); }) {
        connect(&icon_, &DockedIcon::activated, this,
                [this, open = place.open, menu = place.menu](QPoint at) {
                    QRect place = icon_.geometry();
                    if (open) {
                        open(place.isEmpty() ? std::nullopt : std::optional(place));
                    } else if (menu) {
                        menu->popup(at);
                    }
                });
        connect(&icon_, &DockedIcon::contextMenuRequested, this, [menu = place.menu](QPoint at) {
            if (menu) {
                menu->popup(at);
            }
        });
        // A new icon is docked a moment after it is shown; its place is known from then on.
        docking_.setInterval(250);
        connect(&docking_, &QTimer::timeout, this, [this] {
            if (seeBackground() || ++dockingTries_ >= 40) {
                docking_.stop();
            }
        });
    }

    void show(const SlotTile& tile, const std::string& toolTip) override {
        tile_ = tile;
        if (!seen_ || !lookAgain() || !seeBackground()) {
            apply();
        }
        if (!toolTipSet_ || toolTip != toolTip_) {
            icon_.setToolTip(QString::fromStdString(toolTip));
            toolTip_ = toolTip;
            toolTipSet_ = true;
        }
        if (!icon_.isVisible()) {
            icon_.show();
            docking_.start();
        }
    }

    SlotInk ink() const override { return ink_; }
    DockedIcon* trayIcon() override { return &icon_; }

  private:
    // The tile for the tray's window, in the largest square that fits it.
    QImage squareImage(QSize size) const {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        int side = std::min(size.width(), size.height());
        QPainter p(&image);
        p.drawImage((size.width() - side) / 2, (size.height() - side) / 2, renderSlot(tile_, side, ink_));
        return image;
    }

    void apply() {
        if (drawn_ && tile_ == drawnTile_ && ink_ == drawnInk_) {
            return;
        }
        icon_.redraw();
        drawn_ = true;
        drawnTile_ = tile_;
        drawnInk_ = ink_;
    }

    // Reads the tray's colours and the pixels behind the slot and inks the slot to stand out on
    // them; false while the slot's place is not known yet.
    bool seeBackground() {
        // In the X server's pixels, which the tray's pixels are read in.
        QRect device = icon_.deviceGeometry();
        if (device.isEmpty()) {
            return false;
        }
        askForSquare(device);
        auto background = platform::trayBackground();
        uint64_t changes = background->changes();
        auto ink = trayInk(tile_, ink_, device, *background);
        if (!ink) {
            return false;
        }
        seen_ = true;
        seenChanges_ = changes;
        seenMoves_ = icon_.moves();
        refreshesSinceLook_ = 0;
        ink_ = *ink;
        apply();
        return true;
    }

    // Trays give an icon a slot 22 pixels wide; a tray taller than that gives it a slot as tall but
    // still that narrow. The icon asks for a square as high as its slot, which trays that follow
    // their icons' size grant.
    void askForSquare(const QRect& device) {
        if (device.height() > device.width()) {
            icon_.askForSquare(icon_.geometry().height());
        }
    }

    // Whether what lies behind the slot may have changed since it was last looked at. The tray
    // tells the icon when it moves or resizes it; a tray moving as a whole, where it says
    // nothing, is caught by the periodic look.
    bool lookAgain() {
        if (++refreshesSinceLook_ >= kRefreshesBetweenLooks) {
            return true;
        }
        if (!icon_.isDocked() || icon_.moves() != seenMoves_) {
            return true;
        }
        return platform::trayBackground()->changes() != seenChanges_;
    }

    SlotInk ink_;
    DockedIcon icon_;
    bool seen_ = false;
    bool drawn_ = false;
    SlotTile drawnTile_;
    SlotInk drawnInk_;
    QTimer docking_;
    int dockingTries_ = 0;
    std::string toolTip_;
    bool toolTipSet_ = false;
    // What the last look saw: the X server's count of tray changes and the icon's moves.
    static constexpr int kRefreshesBetweenLooks = 10;
    uint64_t seenChanges_ = 0;
    uint64_t seenMoves_ = 0;
    int refreshesSinceLook_ = 0;
};

// The pixels of the area that the slot's drawing leaves bare (with a margin for edges smoothed by
// the tray and for an outline drawn before), and those around the slot.
std::optional<platform::Rgb> backgroundOf(const platform::ScreenArea& area, const QRect& device,
                                          const SlotTile& tile, const SlotInk& ink) {
    QImage drawn(device.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter p(&drawn);
        paintSlot(p, drawn.rect(), tile, ink);
    }
    constexpr int kMargin = 2;
    // The drawing's ink grown by the margin every way: along the rows, then down the columns,
    // which together cover the square around each pixel. Done once per redraw of each slot.
    const int w = drawn.width();
    const int h = drawn.height();
    std::vector<uint8_t> alongRows(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 0) {
                continue;
            }
            for (int gx = std::max(0, x - kMargin); gx <= std::min(w - 1, x + kMargin); ++gx) {
                alongRows[size_t(y) * size_t(w) + size_t(gx)] = 1;
            }
        }
    }
    auto inked = [&](int x, int y) {
        for (int gy = std::max(0, y - kMargin); gy <= std::min(h - 1, y + kMargin); ++gy) {
            if (alongRows[size_t(gy) * size_t(w) + size_t(x)]) {
                return true;
            }
        }
        return false;
    };
    std::vector<bool> covered(area.pixels.size(), false);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            int dx = area.x - device.x() + x;
            int dy = area.y - device.y() + y;
            // Around the slot is the tray's alone.
            if (dx < 0 || dy < 0 || dx >= w || dy >= h) {
                continue;
            }
            covered[size_t(y) * size_t(area.width) + size_t(x)] = inked(dx, dy);
        }
    }
    return backgroundBehind(area.pixels, covered);
}

// The sizes a status item's icon is drawn in; the host picks the one nearest its panel's.
constexpr int kStatusIconSides[] = {16, 22, 24, 32, 44, 48, 64};

platform::StatusIcon statusIcon(const QImage& slot) {
    QImage straight = slot.convertToFormat(QImage::Format_ARGB32);
    platform::StatusIcon icon{straight.width(), straight.height(), {}};
    icon.argb.reserve(size_t(icon.width) * size_t(icon.height));
    for (int y = 0; y < straight.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        icon.argb.insert(icon.argb.end(), line, line + straight.width());
    }
    return icon;
}

// A slot as a status-notifier item. Its panel's colour is not known, so its glyphs are outlined;
// its text goes beside the icon where the panel shows one.
class StatusSlot final : public TraySlot {
  public:
    StatusSlot(const TrayPlace& place, const std::string& id, int order) : place_(place) {
        platform::StatusEvents events;
        events.activate = [open = place.open](int x, int y) {
            if (open) {
                open(x || y ? std::optional(QRect(x, y, 1, 1)) : std::nullopt);
            }
        };
        events.contextMenu = [menu = place.menu](int x, int y) {
            if (menu) {
                menu->popup(x || y ? QPoint(x, y) : QCursor::pos());
            }
        };
        events.menuChosen = place.menuChosen;
        events.menuOpening = place.menuOpening;
        item_ = place.notifier->makeItem(id, order, std::move(events));
        updateMenu();
    }

    void show(const SlotTile& tile, const std::string& toolTip) override {
        SlotInk ink = paletteInk(QGuiApplication::palette());
        if (drawn_ && tile == tile_ && ink == ink_ && toolTip == toolTip_) {
            return;
        }
        tile_ = tile;
        ink_ = ink;
        toolTip_ = toolTip;
        drawn_ = true;
        platform::StatusLook look;
        for (int side : kStatusIconSides) {
            look.icons.push_back(statusIcon(renderSlot(tile_, side, ink_)));
        }
        look.label = tile_.text;
        look.labelGuide = tile_.textGuide;
        look.toolTip = toolTip;
        item_->show(look);
    }

    SlotInk ink() const override { return ink_; }

    void updateMenu() override {
        if (place_.menuEntries) {
            item_->setMenu(place_.menuEntries());
        }
    }

  private:
    TrayPlace place_;
    std::unique_ptr<platform::StatusItem> item_;
    SlotInk ink_;
    std::string toolTip_;
    bool drawn_ = false;
};

} // namespace

std::optional<SlotInk> trayInk(const SlotTile& tile, const SlotInk& drawn, const QRect& device,
                               platform::TrayBackground& tray) {
    auto colours = tray.trayColours();
    std::optional<platform::Rgb> background;
    // With the tray's pixels just around the slot: a slot full of glyphs still leaves those bare.
    QRect around = device.adjusted(-1, -1, 1, 1);
    if (auto area = tray.grab(around.x(), around.y(), around.width(), around.height())) {
        background = backgroundOf(*area, device, tile, drawn);
    }
    auto glyph = trayGlyphColour(colours, background);
    if (!glyph) {
        return std::nullopt;
    }
    if (background) {
        return inkOn(qcolor(*glyph), qcolor(*background));
    }
    // Only the tray's word: a light glyph is meant for a dark tray.
    SlotInk ink;
    ink.glyph = qcolor(*glyph);
    ink.darkBackground = luminance(*glyph) > 0.5;
    return ink;
}

BarChoice BarChoice::of(const Settings& settings) {
    return {settings.barMetrics(), settings.barLayout(), settings.barNetworkStyle()};
}

TrayItem::TrayItem(std::optional<BarMetric> metric, int order, const Monitor& monitor,
                   const KeptSetting<BarChoice>& choice, TrayPlace place, QObject* parent)
    : QObject(parent), metric_(metric), order_(order), monitor_(monitor), choice_(choice),
      place_(std::move(place)) {}

TrayItem::~TrayItem() = default;

BarLabel TrayItem::currentLabel() const {
    const auto& core = monitor_.core();
    const WelmoSnapshot* snapshot = core.snapshot() ? &*core.snapshot() : nullptr;
    const BarChoice& choice = choice_.get();
    if (metric_) {
        return metricLabel(snapshot, core.traffic(), *metric_, choice.networkStyle);
    }
    return statusLabel(snapshot, core.traffic(), choice.metrics, choice.layout, choice.networkStyle);
}

void TrayItem::refresh(bool draw) {
    label_ = currentLabel();
    tiles_ = slotTiles(label_);
    if (!draw) {
        return;
    }
    // A slot per tile: new ones join at the end, as the panel adds them; spare ones leave.
    slots_.resize(std::min(slots_.size(), tiles_.size()));
    while (slots_.size() < tiles_.size()) {
        size_t i = slots_.size();
        if (place_.notifier) {
            std::string id = std::string("tovik-welmo") +
                             (metric_ ? std::string("-") + rawValue(*metric_) : "") +
                             (i ? "-" + std::to_string(i + 1) : "");
            slots_.push_back(std::make_unique<StatusSlot>(place_, id, order_ * 10 + int(i)));
        } else {
            slots_.push_back(std::make_unique<XTraySlot>(place_));
        }
    }
    for (size_t i = 0; i < tiles_.size(); ++i) {
        slots_[i]->show(tiles_[i], label_.tooltip);
    }
}

void TrayItem::updateMenu() {
    for (auto& slot : slots_) {
        slot->updateMenu();
    }
}

QImage TrayItem::slotImage(size_t i, int side) const {
    return i < slots_.size() ? slots_[i]->image(side) : QImage();
}

SlotInk TrayItem::slotInk(size_t i) const {
    return i < slots_.size() ? slots_[i]->ink() : SlotInk{};
}

DockedIcon* TrayItem::trayIcon(size_t i) const {
    return i < slots_.size() ? slots_[i]->trayIcon() : nullptr;
}

} // namespace welmo

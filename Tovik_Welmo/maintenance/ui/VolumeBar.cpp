/*
 * Builds the volume section of the disk-usage window: VolumeBarView turns a volume and the
 * optional report into a VolumeBarScreen through volumeBarScreen, then lays out a header row, a
 * VolumeBarStrip and a legend from it. The strip keeps its own copy of the screen and the theme,
 * so it paints and answers tooltips without the caller's objects. Painting and tooltip lookup both
 * go through segmentRects, so a segment's hit area is always the rectangle it was drawn in. The
 * screen's segments, legend and segmentTooltips are read by the same index and must have an entry
 * for each segment.
 */
#include "Tovik_Welmo/maintenance/ui/VolumeBar.hpp"

#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/ui/DiskUsageParts.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace welmo {

namespace {
constexpr int kBarHeight = 12;
} // namespace

VolumeBarStrip::VolumeBarStrip(const VolumeBarScreen& screen, int64_t totalBytes, const Theme& theme,
                               QWidget* parent)
    : QWidget(parent), screen_(screen), total_(totalBytes), theme_(theme) {
    setObjectName("volumeBar");
    // The height is fixed and only the width stretches, so every segment width is computed against
    // the current width() on each paint or tooltip.
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tracking the mouse without a pressed button keeps tooltip events coming as the pointer moves
    // across segments.
    setMouseTracking(true);
}

QSize VolumeBarStrip::sizeHint() const {
    return {kDiskUsageWidth - 32, kBarHeight};
}

// Segments are laid out left to right in the screen's order; the one point added after each width
// leaves a gap that belongs to no rectangle.
std::vector<QRectF> VolumeBarStrip::segmentRects() const {
    std::vector<QRectF> out;
    qreal x = 0;
    for (const auto& segment : screen_.segments) {
        qreal w = segmentWidth(width(), segment.bytes, total_);
        out.emplace_back(x, 0, w, height());
        x += w + 1;
    }
    return out;
}

void VolumeBarStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // Clipping to a rounded rectangle of radius 3 rounds both the track and the outer ends of the
    // first and last segments; anything wider than the strip is cut off here.
    clip.addRoundedRect(QRectF(rect()), 3, 3);
    p.setClipPath(clip);
    QColor track = theme_.secondary;
    // The empty track is the secondary colour at 15% of its own opacity, so the part of the volume
    // not covered by segments still shows faintly.
    track.setAlphaF(track.alphaF() * 0.15);
    p.fillRect(rect(), track);
    auto rects = segmentRects();
    for (size_t i = 0; i < rects.size(); ++i) {
        p.fillRect(rects[i], diskColor(screen_.segments[i].tint, theme_));
    }
}

bool VolumeBarStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        auto rects = segmentRects();
        // Pointer positions in the one-point gaps or past the last segment match no rectangle and
        // fall through to hiding the tip.
        for (size_t i = 0; i < rects.size(); ++i) {
            if (rects[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(), qtext(screen_.segmentTooltips[i]), this);
                return true;
            }
        }
        QToolTip::hideText();
        // The event counts as handled even when no segment matched, so the widget's own tooltip is
        // never shown in its place.
        return true;
    }
    return QWidget::event(event);
}

VolumeBarView::VolumeBarView(const DiskUsage::Volume& volume, const std::optional<DiskUsage::Report>& report,
                             const std::string& home, const Theme& theme, QWidget* parent)
    : QWidget(parent) {
    setObjectName("volumeSection");
    auto screen = volumeBarScreen(volume, report, home);
    auto* column = stack(this, 4);

    auto* header = new QWidget;
    auto* h = panelRow(header, 6);
    auto* name = styledLabel(screen.name, theme, TextStyle::headline, theme.primary);
    name->setObjectName("volumeName");
    h->addWidget(name);
    // The tag only appears when the screen carries an external tag text.
    if (screen.externalTag) {
        auto* tag = new TagView(*screen.externalTag, diskColor(DiskTint::blue, theme));
        tag->setObjectName("volumeExternal");
        h->addWidget(tag);
    }
    h->addStretch(1);
    auto* free = styledLabel(screen.freeLine, theme, TextStyle::callout, theme.secondary);
    free->setObjectName("volumeFree");
    h->addWidget(free);
    column->addWidget(header);

    column->addWidget(new VolumeBarStrip(screen, volume.totalBytes, theme));

    auto* legend = new QWidget;
    legend->setObjectName("volumeLegend");
    auto* l = panelRow(legend, 12);
    for (size_t i = 0; i < screen.segments.size(); ++i) {
        auto* entry = new QWidget;
        entry->setObjectName("legendEntry");
        auto* e = panelRow(entry, 4);
        e->addWidget(new DotView(diskColor(screen.segments[i].tint, theme), 7));
        e->addWidget(styledLabel(screen.legend[i], theme, TextStyle::caption2, theme.secondary));
        l->addWidget(entry);
    }
    // The purgeable note follows the segment entries in the same row and carries its own tooltip.
    if (screen.purgeable) {
        auto* purgeable = styledLabel(*screen.purgeable, theme, TextStyle::caption2, theme.secondary);
        purgeable->setObjectName("volumePurgeable");
        purgeable->setToolTip(plainTip(screen.purgeableTooltip));
        l->addWidget(purgeable);
    }
    l->addStretch(1);
    column->addWidget(legend);
}

} // namespace welmo

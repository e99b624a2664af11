#include "Tovik_Welmo/panel/ui/LoadDials.hpp"

#include "Tovik_Welmo/panel/ui/DialGauge.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

// The width the menu panel gives its pages; what the dials ask for before they are laid out.
constexpr int kPreferredWidth = 332;
constexpr qreal kRowSpacing = 10;
constexpr qreal kColumnSpacing = 8;
constexpr qreal kLineGap = 1;

// A text of the dial's column: centred, wrapped onto as many lines as it needs, never cut.
constexpr int kTextFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

// Around a dial's column, what its painting may touch: the last text's rectangle reaches a point
// below it and antialiased edges half a pixel beyond.
constexpr qreal kPaintMargin = 2;

} // namespace

LoadDials::LoadDials(QWidget* parent) : QWidget(parent) {
    setObjectName("loadDials");
    // The height follows the width (wrapped texts); a fixed policy would pin it to the size hint.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    takeFonts();
}

void LoadDials::takeFonts() {
    fonts_ = {Theme::font(TextStyle::headline), Theme::font(TextStyle::caption),
              Theme::font(TextStyle::caption2)};
    for (size_t i = 0; i < fonts_.size(); ++i) {
        oneLine_[i] = QFontMetricsF(fonts_[i]).height();
    }
    measured_.clear();
    laidOutWidth_ = -1;
}

qreal LoadDials::measure(const std::string& text, TextLine line, qreal width) const {
    if (text.empty()) {
        return 0;
    }
    auto key = std::make_tuple(int(line), width, text);
    if (auto found = measured_.find(key); found != measured_.end()) {
        return found->second;
    }
    if (measured_.size() >= 256) {
        measured_.clear();
    }
    qreal h =
        QFontMetricsF(fonts_[line]).boundingRect(QRectF(0, 0, width, 1e6), kTextFlags, qtext(text)).height();
    measured_.emplace(std::move(key), h);
    return h;
}

qreal LoadDials::lineHeight(const std::string& text, TextLine line, qreal width) const {
    return std::max(measure(text, line, width), oneLine_[line]);
}

// The gauge, then the reading, the title and the detail with 1 point between them; an empty
// detail takes no line.
qreal LoadDials::dialHeight(const Dial& dial, qreal width) const {
    qreal h = kGaugeHeight + kLineGap + lineHeight(dial.text, reading, width);
    h += kLineGap + lineHeight(dial.title, title, width);
    if (!dial.detail.empty()) {
        h += kLineGap + measure(dial.detail, detail, width);
    }
    return h;
}

bool LoadDials::setSnapshot(const WelmoSnapshot& snapshot) {
    LoadDialsModel next = loadDials(snapshot);
    if (!rows_.empty() && next == model_) {
        return false;
    }
    model_ = std::move(next);
    const std::vector<QRectF> placed = areas_;
    const bool wasLaidOut = laidOutWidth_ == width();
    // The height before, which a layout may have asked for in a trial the panel took back.
    const int was = heightForWidth(width());
    auto before = std::move(rows_);
    rows_ = model_.rows();
    laidOutWidth_ = -1;
    QString described;
    for (const auto& row : rows_) {
        for (const auto& dial : row) {
            described += qtext(dial.title + ": " + dial.text + "\n");
        }
    }
    if (described != accessibleDescription()) {
        setAccessibleDescription(described);
    }
    // A reading that wraps onto another line, or a dial that comes or goes, changes the height.
    // A layout keeps a height it asked for until told: one back to the height shown is told too.
    if (const int now = heightForWidth(width()); now != was || now != height()) {
        updateGeometry();
    }
    // Where every dial stays in its place only the dials whose reading changed are painted again.
    const auto& areas = layout(width());
    bool samePlaces = wasLaidOut && areas == placed && before.size() == rows_.size();
    for (size_t r = 0; samePlaces && r < rows_.size(); ++r) {
        samePlaces = before[r].size() == rows_[r].size();
    }
    if (!samePlaces) {
        update();
        return true;
    }
    size_t at = 0;
    for (size_t r = 0; r < rows_.size(); ++r) {
        for (size_t i = 0; i < rows_[r].size(); ++i, ++at) {
            if (!(rows_[r][i] == before[r][i])) {
                update(areas[at]
                           .adjusted(-kPaintMargin, -kPaintMargin, kPaintMargin, kPaintMargin)
                           .toAlignedRect());
            }
        }
    }
    return true;
}

const std::vector<QRectF>& LoadDials::layout(int width) const {
    if (width == laidOutWidth_) {
        return areas_;
    }
    areas_.clear();
    qreal top = 0;
    for (const auto& row : rows_) {
        if (row.empty()) {
            continue;
        }
        qreal n = qreal(row.size());
        qreal column = std::max(0.0, (width - kColumnSpacing * (n - 1)) / n);
        qreal height = 0;
        for (const auto& dial : row) {
            height = std::max(height, dialHeight(dial, column));
        }
        for (size_t i = 0; i < row.size(); ++i) {
            areas_.emplace_back(qreal(i) * (column + kColumnSpacing), top, column,
                                dialHeight(row[i], column));
        }
        top += height + kRowSpacing;
    }
    laidOutWidth_ = width;
    return areas_;
}

const QPixmap& LoadDials::scale(const Dial& dial, const QSizeF& area, const Theme& theme, qreal ratio) {
    for (const auto& s : scales_) {
        if (s.warn == dial.warn && s.danger == dial.danger && s.dark == theme.dark && s.ratio == ratio &&
            s.area == area) {
            return s.picture;
        }
    }
    // Three pairs of thresholds in one appearance; more means the screen or appearance changed.
    if (scales_.size() >= 8) {
        scales_.clear();
    }
    scales_.push_back(
        {dial.warn, dial.danger, theme.dark, ratio, area, dialScalePicture(area, dial, theme, ratio)});
    return scales_.back().picture;
}

std::vector<QRectF> LoadDials::dialAreas() const {
    return layout(width() > 0 ? width() : kPreferredWidth);
}

int LoadDials::heightForWidth(int width) const {
    qreal bottom = 0;
    for (const auto& r : layout(width)) {
        bottom = std::max(bottom, r.bottom());
    }
    return int(std::ceil(bottom));
}

QSize LoadDials::sizeHint() const {
    return {kPreferredWidth, heightForWidth(kPreferredWidth)};
}

QSize LoadDials::minimumSizeHint() const {
    // Layouts take the height from heightForWidth at the width they give.
    return {int(kGaugeWidth), 0};
}

void LoadDials::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        scales_.clear();
        update();
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        takeFonts();
        updateGeometry();
        update();
    }
}

void LoadDials::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Theme theme = Theme::of(palette());
    const QRect dirty = event->rect();
    const auto& areas = layout(width());
    size_t at = 0;
    for (const auto& row : rows_) {
        for (const auto& dial : row) {
            const QRectF& column = areas[at++];
            if (!column.adjusted(-kPaintMargin, -kPaintMargin, kPaintMargin, kPaintMargin)
                     .intersects(dirty)) {
                continue;
            }
            qreal gaugeWidth = std::min<qreal>(kGaugeWidth, column.width());
            QRectF gauge(column.center().x() - gaugeWidth / 2, column.top(), gaugeWidth, kGaugeHeight);
            p.drawPixmap(gauge.topLeft(), scale(dial, gauge.size(), theme, p.device()->devicePixelRatioF()));
            paintDialNeedle(p, gauge, dial, theme);
            qreal y = column.top() + kGaugeHeight + kLineGap;
            auto paintText = [&](const std::string& text, TextLine line, const QColor& color) {
                qreal h = lineHeight(text, line, column.width());
                p.setFont(fonts_[line]);
                p.setPen(color);
                p.drawText(QRectF(column.left(), y, column.width(), h + 1), kTextFlags, qtext(text));
                y += h + kLineGap;
            };
            paintText(dial.text, reading, dial.alarm ? theme.color(Tint::orange) : theme.primary);
            paintText(dial.title, title, theme.primary);
            if (!dial.detail.empty()) {
                paintText(dial.detail, detail, theme.secondary);
            }
        }
    }
}

} // namespace welmo

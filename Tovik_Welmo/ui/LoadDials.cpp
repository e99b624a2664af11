#include "Tovik_Welmo/ui/LoadDials.hpp"

#include "Tovik_Welmo/ui/DialGauge.hpp"

#include <QEvent>
#include <QFontMetricsF>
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

qreal textHeight(const std::string& text, const QFont& font, qreal width) {
    if (text.empty()) {
        return 0;
    }
    return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), kTextFlags, qtext(text)).height();
}

QFont readingFont() {
    return Theme::font(TextStyle::headline);
}

QFont titleFont() {
    return Theme::font(TextStyle::caption);
}

QFont detailFont() {
    return Theme::font(TextStyle::caption2);
}

// The gauge, then the reading, the title and the detail with 1 point between them; an empty
// detail takes no line.
qreal dialHeight(const Dial& dial, qreal width) {
    qreal h = kGaugeHeight + kLineGap +
              std::max(textHeight(dial.text, readingFont(), width), QFontMetricsF(readingFont()).height());
    h += kLineGap + std::max(textHeight(dial.title, titleFont(), width), QFontMetricsF(titleFont()).height());
    if (!dial.detail.empty()) {
        h += kLineGap + textHeight(dial.detail, detailFont(), width);
    }
    return h;
}

} // namespace

LoadDials::LoadDials(QWidget* parent) : QWidget(parent) {
    setObjectName("loadDials");
    // The height follows the width (wrapped texts); a fixed policy would pin it to the size hint.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool LoadDials::setSnapshot(const WelmoSnapshot& snapshot) {
    LoadDialsModel next = loadDials(snapshot);
    if (!rows_.empty() && next == model_) {
        return false;
    }
    model_ = std::move(next);
    rows_ = model_.rows();
    laidOutWidth_ = -1;
    QString described;
    for (const auto& row : rows_) {
        for (const auto& dial : row) {
            described += qtext(dial.title + ": " + dial.text + "\n");
        }
    }
    setAccessibleDescription(described);
    // A reading that wraps onto another line, or a dial that comes or goes, changes the height.
    if (heightForWidth(width()) != height()) {
        updateGeometry();
    }
    update();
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
    }
}

void LoadDials::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Theme theme = Theme::of(palette());
    const auto& areas = layout(width());
    size_t at = 0;
    for (const auto& row : rows_) {
        for (const auto& dial : row) {
            const QRectF& column = areas[at++];
            qreal gaugeWidth = std::min<qreal>(kGaugeWidth, column.width());
            QRectF gauge(column.center().x() - gaugeWidth / 2, column.top(), gaugeWidth, kGaugeHeight);
            p.drawPixmap(gauge.topLeft(), scale(dial, gauge.size(), theme, p.device()->devicePixelRatioF()));
            paintDialNeedle(p, gauge, dial, theme);
            qreal y = column.top() + kGaugeHeight + kLineGap;
            auto paintText = [&](const std::string& text, const QFont& font, const QColor& color) {
                qreal h = std::max(textHeight(text, font, column.width()), QFontMetricsF(font).height());
                p.setFont(font);
                p.setPen(color);
                p.drawText(QRectF(column.left(), y, column.width(), h + 1), kTextFlags, qtext(text));
                y += h + kLineGap;
            };
            paintText(dial.text, readingFont(), dial.alarm ? theme.color(Tint::orange) : theme.primary);
            paintText(dial.title, titleFont(), theme.primary);
            if (!dial.detail.empty()) {
                paintText(dial.detail, detailFont(), theme.secondary);
            }
        }
    }
}

} // namespace welmo

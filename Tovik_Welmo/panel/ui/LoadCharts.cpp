/*
 * A widget that paints the load page's charts from a LoadChartsModel. Each section has a title and
 * a reading, and a plot with grid lines at labelled marks; a network section adds a dashed
 * outgoing series and a legend. A period line closes the charts. setSample rebuilds the model from
 * a history and a snapshot and returns false when nothing changed. It re-measures title and label
 * widths only when those texts change, and it updates the geometry only when the height changes.
 * Fonts and their line heights are cached and refreshed on font changes. While the model reports
 * collecting, a single line of text replaces the charts.
 */
#include "Tovik_Welmo/panel/ui/LoadCharts.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

// The width the menu panel gives its pages; what the charts ask for before they are laid out.
constexpr int kPreferredWidth = 332;
constexpr qreal kSpacing = 8;
constexpr qreal kHeaderGap = 2;
constexpr qreal kLegendSpacing = 10;
// Between a mark's grid line end and its label.
constexpr qreal kLabelGap = 4;

QColor faded(QColor c, qreal opacity) {
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

} // namespace

// Blue and teal have fixed light and dark values, the other colours come from the theme's tints,
// and anything outside the enumeration falls back to the primary colour.
QColor chartColor(const Theme& theme, ChartColor color) {
    switch (color) {
    case ChartColor::blue:
        return theme.dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case ChartColor::purple:
        return theme.color(Tint::purple);
    case ChartColor::orange:
        return theme.color(Tint::orange);
    case ChartColor::green:
        return theme.color(Tint::green);
    case ChartColor::teal:
        return theme.dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    }
    return theme.primary;
}

LoadCharts::LoadCharts(QWidget* parent) : QWidget(parent) {
    setObjectName("loadCharts");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The model starts in the collecting state with empty text, so until the first sample the
    // height is one value line.
    model_.collecting = std::string();
    takeFonts();
}

// The fonts must be set before measure, which measures widths with them; this runs at construction
// and on every font change.
void LoadCharts::takeFonts() {
    fonts_.title = Theme::font(TextStyle::subheadline);
    fonts_.value = Theme::font(TextStyle::caption);
    fonts_.label = Theme::font(TextStyle::caption2);
    fonts_.titleLine = QFontMetricsF(fonts_.title).height();
    fonts_.valueLine = QFontMetricsF(fonts_.value).height();
    fonts_.labelLine = QFontMetricsF(fonts_.label).height();
    measure();
}

void LoadCharts::measure() {
    QFontMetricsF titleMetrics(fonts_.title);
    QFontMetricsF labelMetrics(fonts_.label);
    // titleWidths_ holds one width per section in section order, and paintEvent indexes it by
    // section. That is why any change in the number of sections has to re-measure, which sameTexts
    // ensures.
    titleWidths_.clear();
    labelWidth_ = 0;
    for (const auto& each : model_.sections) {
        titleWidths_.push_back(titleMetrics.horizontalAdvance(qtext(each.title)));
        for (const auto& m : each.marks) {
            labelWidth_ = std::max(labelWidth_, labelMetrics.horizontalAdvance(qtext(m.label)));
        }
    }
}

namespace {

// Whether two models have the same titles and mark labels, those that the widths come from.
bool sameTexts(const LoadChartsModel& a, const LoadChartsModel& b) {
    // A change that touches only values or series keeps the measured widths.
    if (a.sections.size() != b.sections.size()) {
        return false;
    }
    for (size_t i = 0; i < a.sections.size(); ++i) {
        const auto& x = a.sections[i];
        const auto& y = b.sections[i];
        if (x.title != y.title || x.marks.size() != y.marks.size()) {
            return false;
        }
        for (size_t m = 0; m < x.marks.size(); ++m) {
            if (x.marks[m].label != y.marks[m].label) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool LoadCharts::setSample(const MetricHistory& history, const WelmoSnapshot& snapshot) {
    LoadChartsModel next = loadCharts(history, snapshot);
    if (next == model_) {
        return false;
    }
    // The height is read before the model is replaced, so a change can be detected and only then
    // passed to the layout.
    int before = contentHeight();
    const bool remeasure = !sameTexts(next, model_);
    model_ = std::move(next);
    if (remeasure) {
        measure();
    }
    QString described;
    // Each section adds a "title: reading" line; without sections the collecting text or nothing
    // is used, and the description is set only when it differs.
    for (const auto& s : model_.sections) {
        described += qtext(s.title + ": " + s.header + "\n");
    }
    if (described.isEmpty()) {
        described = qtext(model_.collecting.value_or(""));
    }
    if (described != accessibleDescription()) {
        setAccessibleDescription(described);
    }
    if (contentHeight() != before) {
        updateGeometry();
    }
    update();
    return true;
}

qreal LoadCharts::headerHeight() const {
    return std::max(fonts_.titleLine, fonts_.valueLine);
}

qreal LoadCharts::sectionHeight(const ChartSection& s) const {
    // A section's height is its header, the gap, the chart inset and the chart height; a network
    // section adds a gap and a legend line.
    qreal h = headerHeight() + kHeaderGap + kChartInset + kChartHeight;
    if (s.kind == ChartSection::Kind::network) {
        h += kHeaderGap + fonts_.labelLine;
    }
    return h;
}

// This must add up the way paintEvent stacks the content: sections each followed by spacing, then
// one label line for the period, rounded up.
int LoadCharts::contentHeight() const {
    if (model_.collecting) {
        return int(std::ceil(fonts_.valueLine));
    }
    qreal h = 0;
    for (const auto& s : model_.sections) {
        h += sectionHeight(s) + kSpacing;
    }
    return int(std::ceil(h + fonts_.labelLine));
}

QSize LoadCharts::sizeHint() const {
    return {kPreferredWidth, contentHeight()};
}

QSize LoadCharts::minimumSizeHint() const {
    return {120, contentHeight()};
}

void LoadCharts::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are read at paint time, so a palette change needs only a repaint; font changes also
    // change sizes.
    if (event->type() == QEvent::PaletteChange) {
        update();
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        takeFonts();
        updateGeometry();
        update();
    }
}

void LoadCharts::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Theme theme = Theme::of(palette());
    if (model_.collecting) {
        p.setFont(fonts_.value);
        p.setPen(theme.secondary);
        p.drawText(QRectF(0, 0, width(), height()), Qt::AlignLeft | Qt::AlignTop, qtext(*model_.collecting));
        return;
    }
    qreal top = 0;
    for (size_t i = 0; i < model_.sections.size(); ++i) {
        // top grows by the same heights and spacing as contentHeight, so the period line lands in
        // the last label line.
        top += paintSection(p, theme, model_.sections[i], titleWidths_[i], top) + kSpacing;
    }
    p.setFont(fonts_.label);
    p.setPen(theme.secondary);
    p.drawText(QRectF(0, top, width(), fonts_.labelLine), Qt::AlignLeft | Qt::AlignVCenter,
               qtext(model_.period));
}

qreal LoadCharts::paintSection(QPainter& p, const Theme& theme, const ChartSection& s, qreal titleWidth,
                               qreal top) {
    const qreal w = width();
    const qreal header = headerHeight();

    // Header: the title, and the reading on the trailing side, cut short rather than over the title.
    p.setFont(fonts_.title);
    p.setPen(theme.primary);
    p.drawText(QRectF(0, top, titleWidth + 1, header), Qt::AlignLeft | Qt::AlignVCenter, qtext(s.title));
    QString value = QFontMetricsF(fonts_.value)
                        .elidedText(qtext(s.header), Qt::ElideRight, std::max(0.0, w - titleWidth - 8));
    p.setFont(fonts_.value);
    p.setPen(theme.secondary);
    p.drawText(QRectF(0, top, w, header), Qt::AlignRight | Qt::AlignVCenter, value);

    // The plot leaves room on its trailing side for the widest label of every section, so that
    // the plots of all sections line up.
    const qreal labelWidth = labelWidth_;
    qreal chartTop = top + header + kHeaderGap + kChartInset;
    // Even a very narrow widget keeps a plot at least 10 points wide.
    QRectF area(0, chartTop, std::max(10.0, w - labelWidth - kLabelGap), kChartHeight);

    // Grid lines and labels at the marks.
    p.setFont(fonts_.label);
    for (const auto& m : s.marks) {
        // Values map linearly from low at the bottom to high at the top; high must differ from
        // low. Example: with a range of 0 to 100 and a plot 60 high, the mark 50 sits 30 above the
        // bottom.
        qreal y = area.bottom() - (m.value - s.low) / (s.high - s.low) * area.height();
        p.setPen(QPen(theme.tertiary, 0.5));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(theme.secondary);
        qreal h = fonts_.labelLine;
        p.drawText(QRectF(area.right() + kLabelGap, y - h / 2, labelWidth + 1, h),
                   Qt::AlignLeft | Qt::AlignVCenter, qtext(m.label));
    }

    QColor color = chartColor(theme, s.color);
    QPen pen(color, 1.5);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.save();
    // The line may stand half its width above the top of the range.
    p.setClipRect(area.adjusted(0, -1, 0, 0));
    plot(p, area, s.series, s.low, s.high, pen, faded(color, 0.18));
    if (s.kind == ChartSection::Kind::network) {
        QPen dashed(chartColor(theme, ChartColor::teal), 1.5);
        dashed.setCapStyle(Qt::FlatCap);
        // 3 points on, 2 off, in units of the line's width.
        dashed.setDashPattern({3 / 1.5, 2 / 1.5});
        plot(p, area, s.outgoing, s.low, s.high, dashed, Qt::NoBrush);
    }
    p.restore();

    if (s.kind == ChartSection::Kind::network) {
        paintLegend(p, theme, area.bottom() + kHeaderGap);
    }
    return sectionHeight(s);
}

void LoadCharts::plot(QPainter& p, const QRectF& area, const std::vector<ChartPoint>& series, double low,
                      double high, const QPen& pen, const QBrush& fill) {
    // With fewer than two points no line can be drawn.
    if (series.size() < 2) {
        return;
    }
    Date first = series.front().date;
    // The 1e-9 floor avoids dividing by zero when every point has the same date.
    double span = std::max(secondsBetween(first, series.back().date), 1e-9);
    // line_ is a member buffer reused by every plot; its capacity covers the points plus the two
    // corners of the fill.
    line_.resize(0);
    line_.reserve(qsizetype(series.size()) + 2);
    for (const auto& point : series) {
        // A reading that is not a number leaves a point out rather than the painter guessing.
        if (!std::isfinite(point.value)) {
            continue;
        }
        // Time sets x: points at 0, 30 and 60 s in a plot 300 wide fall at 0, 150 and 300.
        qreal x = area.left() + secondsBetween(first, point.date) / span * area.width();
        qreal y = area.bottom() - (point.value - low) / (high - low) * area.height();
        line_.append(QPointF(x, y));
    }
    // Points that are not finite can leave fewer than two, and then nothing is drawn.
    if (line_.size() < 2) {
        return;
    }
    if (fill.style() != Qt::NoBrush) {
        // The area runs down to the bottom of the range.
        line_.append(QPointF(line_.last().x(), area.bottom()));
        line_.append(QPointF(line_.first().x(), area.bottom()));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPolygon(line_);
        // Removing the two corners leaves only the data points, so the line is drawn over the
        // fill.
        line_.resize(line_.size() - 2);
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line_);
}

// Each legend entry is a 10 × 2 swatch centred on the line, a 4-point gap and its text, followed
// by 10 points of spacing; the outgoing teal matches the dashed series, and the unit fills the
// rest of the width.
qreal LoadCharts::paintLegend(QPainter& p, const Theme& theme, qreal top) {
    QFontMetricsF metrics(fonts_.label);
    qreal h = fonts_.labelLine;
    p.setFont(fonts_.label);
    qreal x = 0;
    for (auto [text, color] : {std::pair{model_.legend.incoming, ChartColor::green},
                               std::pair{model_.legend.outgoing, ChartColor::teal}}) {
        p.setPen(Qt::NoPen);
        p.setBrush(chartColor(theme, color));
        p.drawRect(QRectF(x, top + h / 2 - 1, 10, 2));
        x += 10 + 4;
        QString title = qtext(text);
        p.setPen(theme.primary);
        p.drawText(QRectF(x, top, metrics.horizontalAdvance(title) + 1, h), Qt::AlignLeft | Qt::AlignVCenter,
                   title);
        x += metrics.horizontalAdvance(title) + kLegendSpacing;
    }
    p.setPen(theme.secondary);
    p.drawText(QRectF(x, top, width() - x, h), Qt::AlignLeft | Qt::AlignVCenter, qtext(model_.legend.unit));
    // The returned height goes unused in paintSection, because sectionHeight already counts the
    // legend line.
    return h;
}

} // namespace welmo

/*
 * Paints a LoadWidgetModel in one of three fixed sizes; the model comes from loadWidget, and the
 * view keeps the last snapshot so a change of family can rebuild it. The drawing helpers each
 * paint one row at a given y and return its height, and paintEvent stacks them by adding those
 * heights and a spacing. paintEvent takes one of three layouts: the placeholder centred, the small
 * size, or a header above meters beside disks. contentHeight repeats the small and medium layouts'
 * arithmetic so that content can be centred vertically; it must change whenever those branches do.
 */
#include "Tovik_Welmo/widget/ui/WidgetView.hpp"

#include "Tovik_Welmo/common/ui/Symbols.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

constexpr qreal kBarHeight = 4;
constexpr qreal kColumnsSpacing = 14;
// The point sizes of the title font and of the small size's big percentage.
constexpr int kTitleSize = 22;
constexpr int kBigNumberSize = 34;

QFont styleFont(TextStyle style, QFont::Weight weight = QFont::Normal) {
    return Theme::font(style, weight);
}

qreal lineHeight(const QFont& f) {
    return QFontMetricsF(f).height();
}

qreal advance(const QFont& f, const QString& text) {
    return QFontMetricsF(f).horizontalAdvance(text);
}

// The connection symbols the menu-bar symbols do not have.
void paintWifi(QPainter& p, const QRectF& b, const QColor& color) {
    // The smaller side of the box sets every measure, so the symbol stays square and centred in
    // any box.
    qreal s = std::min(b.width(), b.height());
    QPointF base(b.center().x(), b.center().y() + s * 0.36);
    QPen pen(color, s * 0.11);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Three concentric arcs from 45° through 135°, opening upwards from the dot; Qt takes angles
    // in sixteenths of a degree.
    for (qreal r : {s * 0.3, s * 0.55, s * 0.8}) {
        p.drawArc(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(base, s * 0.08, s * 0.08);
}

void paintShield(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = std::min(b.width(), b.height());
    QRectF box(b.center().x() - s * 0.4, b.center().y() - s * 0.45, s * 0.8, s * 0.9);
    QPainterPath shield;
    shield.moveTo(box.center().x(), box.top());
    shield.lineTo(box.right(), box.top() + s * 0.15);
    shield.quadTo(box.right(), box.bottom() - s * 0.2, box.center().x(), box.bottom());
    shield.quadTo(box.left(), box.bottom() - s * 0.2, box.left(), box.top() + s * 0.15);
    shield.closeSubpath();
    p.setPen(QPen(color, s * 0.09));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shield);
    // The lock inside.
    QRectF body(box.center().x() - s * 0.14, box.center().y(), s * 0.28, s * 0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRect(body);
    p.setPen(QPen(color, s * 0.06));
    p.setBrush(Qt::NoBrush);
    // The shackle is the upper half of an ellipse standing on the lock body's top edge.
    p.drawArc(QRectF(body.left() + s * 0.04, body.top() - s * 0.14, s * 0.2, s * 0.26), 0, 180 * 16);
}

void paintCable(QPainter& p, const QRectF& b, const QColor& color) {
    qreal s = std::min(b.width(), b.height());
    QRectF plug(b.center().x() - s * 0.25, b.top() + s * 0.2, s * 0.5, s * 0.4);
    p.setPen(QPen(color, s * 0.09));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(plug, s * 0.06, s * 0.06);
    p.drawLine(QPointF(plug.left() + s * 0.15, plug.top()),
               QPointF(plug.left() + s * 0.15, plug.top() - s * 0.15));
    p.drawLine(QPointF(plug.right() - s * 0.15, plug.top()),
               QPointF(plug.right() - s * 0.15, plug.top() - s * 0.15));
    p.drawLine(QPointF(plug.center().x(), plug.bottom()), QPointF(plug.center().x(), b.bottom()));
}

// The three connection names are drawn here and any other name goes to paintSymbol; save and
// restore keep the pen, brush and hint from leaking into the caller's later drawing.
void symbol(QPainter& p, const std::string& name, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (name == "wifi") {
        paintWifi(p, box, color);
    } else if (name == "lock.shield") {
        paintShield(p, box, color);
    } else if (name == "cable.connector") {
        paintCable(p, box, color);
    } else {
        paintSymbol(p, name, box, color);
    }
    p.restore();
}

// One line of text in a box, cut short with an ellipsis when it does not fit.
void line(QPainter& p, const QRectF& box, const std::string& text, const QFont& f, const QColor& color,
          Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(f);
    p.setPen(color);
    // The half point of slack keeps text from being elided by rounding when callers size a box to
    // its advance plus one.
    p.drawText(box, int(align), QFontMetricsF(f).elidedText(qtext(text), Qt::ElideRight, box.width() + 0.5));
}

qreal barHeight() {
    // Label line, 2-point gap and bar, as Painter::bar draws and returns them.
    return lineHeight(styleFont(TextStyle::caption2)) + 2 + kBarHeight;
}

qreal diskHeight() {
    qreal h = lineHeight(styleFont(TextStyle::caption2));
    // Name line, gap, bar, gap and free-space line, as Painter::disk draws them.
    return h + 2 + kBarHeight + 2 + h;
}

qreal stackHeight(size_t rows, qreal row, qreal spacing) {
    // Rows plus the gaps between them only: 3 rows of 20 with 6 spacing give 72. The check for
    // zero rows also keeps rows - 1 from wrapping around.
    return rows == 0 ? 0 : qreal(rows) * row + qreal(rows - 1) * spacing;
}

QFont bigNumberFont() {
    QFont big = styleFont(TextStyle::body, QFont::DemiBold);
    big.setPixelSize(kBigNumberSize);
    return big;
}

// The small and medium sizes stand in the middle of the widget's height, as a stack without a
// space below it does; the large one keeps its content at the top.
qreal contentHeight(const LoadWidgetModel& m) {
    // Mirrors the small branch of paintEvent: compact header, 6, the big number's line, 6, the
    // bars, then the first disk if there is one.
    if (m.family == WidgetFamily::small) {
        qreal h = lineHeight(styleFont(TextStyle::caption, QFont::DemiBold)) + 6 +
                  lineHeight(bigNumberFont()) + 6 + stackHeight(m.bars.size(), barHeight(), 6);
        return m.disks.empty() ? h : h + 6 + diskHeight();
    }
    // Mirrors the medium branch: header, 6, the taller of the two columns, 6, the time line. The
    // large size starts at the top and never uses this.
    qreal columns =
        std::max(stackHeight(m.bars.size(), barHeight(), 6), stackHeight(m.disks.size(), diskHeight(), 6));
    return lineHeight(styleFont(TextStyle::headline)) + 6 + columns + 6 +
           lineHeight(styleFont(TextStyle::caption2));
}

class Painter {
  public:
    Painter(QPainter& p, const Theme& theme) : p_(p), theme_(theme) {}

    // Draws a 9-point level dot centred on the title line, the title 15 points in, and when there
    // is a score, the score flush right with a heart before it. Returns the title line's height.
    qreal header(qreal y, qreal width, const WidgetHeader& h, bool compact) {
        QFont titleFont =
            compact ? styleFont(TextStyle::caption, QFont::DemiBold) : styleFont(TextStyle::headline);
        qreal height = lineHeight(titleFont);
        p_.setPen(Qt::NoPen);
        p_.setBrush(theme_.color(h.levelTint));
        p_.drawEllipse(QRectF(0, y + height / 2 - 4.5, 9, 9));
        qreal x = 9 + 6;
        qreal right = width;
        if (h.score) {
            QFont scoreFont = styleFont(TextStyle::caption);
            qreal scoreWidth = advance(scoreFont, qtext(*h.score));
            line(p_, QRectF(width - scoreWidth - 1, y, scoreWidth + 1, height), *h.score, scoreFont,
                 theme_.primary, Qt::AlignRight | Qt::AlignVCenter);
            qreal side = scoreFont.pixelSize();
            // right becomes the heart's left edge, then the title's right edge 6 points further
            // left.
            right = width - scoreWidth - 6 - side;
            symbol(p_, "heart.fill", QRectF(right, y + (height - side) / 2, side, side),
                   theme_.color(h.scoreTint));
            right -= 6;
        }
        // The title shrinks to 0.8 of its size before it is cut.
        qreal room = std::max(0.0, right - x);
        qreal natural = advance(titleFont, qtext(h.title));
        if (natural > room && natural > 0) {
            // The scale never drops below 0.8: room 80 against 120 of text gives 0.67, raised to
            // 0.8, so a 17-pixel font becomes floor(13.6) = 13 and line elides whatever still
            // overflows. max(1, …) keeps the size positive.
            qreal scale = std::max(0.8, room / natural);
            titleFont.setPixelSize(std::max(1, int(std::floor(titleFont.pixelSize() * scale))));
        }
        line(p_, QRectF(x, y, room, height), h.title, titleFont, theme_.primary);
        return height;
    }

    qreal bar(qreal y, qreal x, qreal width, const WidgetBar& b) {
        QFont f = styleFont(TextStyle::caption2);
        qreal h = lineHeight(f);
        // The value is right-aligned and wins over the label, which gets what remains less a
        // 2-point gap.
        qreal valueWidth = std::min(width, advance(f, qtext(b.value)) + 1);
        line(p_, QRectF(x + width - valueWidth, y, valueWidth, h), b.value, f, theme_.secondary,
             Qt::AlignRight | Qt::AlignVCenter);
        line(p_, QRectF(x, y, std::max(0.0, width - valueWidth - 2), h), b.label, f, theme_.primary);
        fill(QRectF(x, y + h + 2, width, kBarHeight), b.fill, theme_.color(b.tint));
        return h + 2 + kBarHeight;
    }

    qreal disk(qreal y, qreal x, qreal width, const WidgetDisk& d) {
        QFont f = styleFont(TextStyle::caption2);
        qreal h = lineHeight(f);
        qreal side = f.pixelSize();
        // The drive symbol is the font's pixel size square, centred on the name line.
        symbol(p_, d.symbol, QRectF(x, y + (h - side) / 2, side, side), theme_.primary);
        line(p_, QRectF(x + side + 3, y, std::max(0.0, width - side - 3), h), d.name, f, theme_.primary);
        fill(QRectF(x, y + h + 2, width, kBarHeight), d.fill, theme_.color(Tint::accent));
        line(p_, QRectF(x, y + h + 2 + kBarHeight + 2, width, h), d.free, f, theme_.secondary);
        return diskHeight();
    }

    // A column of rows with 6 points between them; its height.
    template <class Row, class Paint>
    qreal column(qreal y, qreal x, qreal width, const std::vector<Row>& rows, Paint paint) {
        qreal at = y;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Calls the member function through the pointer on this object; rows are followed by 6
            // points except the last, so for equal rows the result equals stackHeight.
            at += (this->*paint)(at, x, width, rows[i]) + (i + 1 < rows.size() ? 6 : 0);
        }
        return at - y;
    }

    qreal time(qreal y, qreal x, qreal width, const std::string& text, Qt::Alignment align) {
        QFont f = styleFont(TextStyle::caption2);
        line(p_, QRectF(x, y, width, lineHeight(f)), text, f, theme_.tertiary, align | Qt::AlignVCenter);
        return lineHeight(f);
    }

    qreal network(qreal y, qreal width, const WidgetNetwork& n) {
        QFont f = styleFont(TextStyle::caption2);
        qreal h = lineHeight(f);
        qreal side = f.pixelSize() + 1;
        symbol(p_, n.symbol, QRectF(0, y + (h - side) / 2, side, side), theme_.primary);
        // The rates are placed first at their natural width on the right; name and speed share
        // what is left.
        qreal ratesWidth = advance(f, qtext(n.rates)) + 1;
        line(p_, QRectF(width - ratesWidth, y, ratesWidth, h), n.rates, f, theme_.secondary,
             Qt::AlignRight | Qt::AlignVCenter);
        qreal x = side + 4;
        qreal room = std::max(0.0, width - ratesWidth - 2 - x);
        qreal speedWidth = n.speed ? advance(f, qtext(*n.speed)) + 1 : 0;
        qreal nameWidth =
            std::min(advance(f, qtext(n.name)) + 1, std::max(0.0, room - (n.speed ? speedWidth + 4 : 0)));
        line(p_, QRectF(x, y, nameWidth, h), n.name, f, theme_.primary);
        if (n.speed) {
            x += nameWidth + 4;
            // The speed box is clipped so it ends 2 points before the rates.
            line(p_, QRectF(x, y, std::max(0.0, std::min(speedWidth, width - ratesWidth - 2 - x)), h),
                 *n.speed, f, theme_.primary);
        }
        return h;
    }

    qreal app(qreal y, qreal width, const WidgetApp& a) {
        QFont f = styleFont(TextStyle::caption);
        QFont tagFont = styleFont(TextStyle::caption2, QFont::DemiBold);
        qreal h = lineHeight(f);
        qreal figuresWidth = advance(f, qtext(a.figures)) + 1;
        line(p_, QRectF(width - figuresWidth, y, figuresWidth, h), a.figures, f, theme_.secondary,
             Qt::AlignRight | Qt::AlignVCenter);
        qreal tagWidth = a.ai ? advance(tagFont, "AI") + 1 : 0;
        // With the AI tag, the name gives up the tag's width plus a 6-point gap so the tag stays
        // beside it.
        qreal room = std::max(0.0, width - figuresWidth - 2 - (a.ai ? tagWidth + 6 : 0));
        qreal nameWidth = std::min(advance(f, qtext(a.name)) + 1, room);
        line(p_, QRectF(0, y, nameWidth, h), a.name, f, theme_.primary);
        if (a.ai) {
            line(p_, QRectF(nameWidth + 6, y, tagWidth, h), "AI", tagFont, theme_.color(Tint::purple));
        }
        return h;
    }

    qreal text(qreal y, qreal width, const std::string& text, const QFont& f, const QColor& color) {
        line(p_, QRectF(0, y, width, lineHeight(f)), text, f, color);
        return lineHeight(f);
    }

    // Draws the tertiary track over the full width, then the tinted part over the fraction.
    // Fraction 0 leaves only the track.
    void fill(const QRectF& r, double fraction, const QColor& tint) {
        p_.setPen(Qt::NoPen);
        p_.setBrush(theme_.tertiary);
        qreal radius = r.height() / 2;
        p_.drawRoundedRect(r, radius, radius);
        if (fraction > 0) {
            p_.setBrush(tint);
            // The tinted part is never narrower than the bar is high, so a small share still shows
            // as a round dot: width 100, height 4 and 0.02 draw 4 points, not 2.
            p_.drawRoundedRect(
                QRectF(r.left(), r.top(), std::max(r.height(), r.width() * fraction), r.height()), radius,
                radius);
        }
    }

  private:
    QPainter& p_;
    const Theme& theme_;
};

} // namespace

LoadWidgetView::LoadWidgetView(WidgetFamily family, QWidget* parent)
    : QWidget(parent), family_(family), model_(loadWidget(std::nullopt, family)) {
    setObjectName("loadWidgetView");
    // The host adds kWidgetPadding on every side, so the view takes the outer size less twice the
    // padding in each direction.
    setFixedSize(contentSize(family));
}

QSize LoadWidgetView::contentSize(WidgetFamily family) {
    WidgetSize outer = widgetSize(family);
    return {int(outer.width - 2 * kWidgetPadding), int(outer.height - 2 * kWidgetPadding)};
}

QSize LoadWidgetView::sizeHint() const {
    return contentSize(family_);
}

// Returns whether a repaint was asked for; equal models skip the repaint.
bool LoadWidgetView::setSnapshot(const std::optional<WidgetSnapshot>& snapshot) {
    LoadWidgetModel next = loadWidget(snapshot, family_);
    // Kept even when the model is unchanged, so a later setFamily rebuilds from the latest
    // snapshot.
    snapshot_ = snapshot;
    if (next == model_) {
        return false;
    }
    model_ = std::move(next);
    update();
    return true;
}

void LoadWidgetView::setFamily(WidgetFamily family) {
    if (family == family_) {
        return;
    }
    family_ = family;
    setFixedSize(contentSize(family));
    // Rebuilt because what the model holds depends on the family, such as how many disks and
    // whether network and apps appear.
    model_ = loadWidget(snapshot_, family);
    update();
}

void LoadWidgetView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours come from the palette at each paint, so a palette change only needs a repaint.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

void LoadWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Theme theme = Theme::of(palette());
    Painter draw(p, theme);
    const LoadWidgetModel& m = model_;
    const qreal w = width();

    if (m.placeholder) {
        QFont f = styleFont(TextStyle::caption);
        QFontMetricsF metrics(f);
        // The wrapped text is measured first so the 22-point symbol, a 6-point gap and the text
        // can be centred together.
        QRectF textBox = metrics.boundingRect(QRectF(0, 0, w, height()), Qt::AlignHCenter | Qt::TextWordWrap,
                                              qtext(m.placeholderText));
        qreal total = kTitleSize + 6 + textBox.height();
        qreal top = (height() - total) / 2;
        symbol(p, m.placeholderSymbol, QRectF((w - kTitleSize) / 2, top, kTitleSize, kTitleSize),
               theme.secondary);
        p.setFont(f);
        p.setPen(theme.secondary);
        p.drawText(QRectF(0, top + kTitleSize + 6, w, textBox.height() + 1),
                   Qt::AlignHCenter | Qt::TextWordWrap, qtext(m.placeholderText));
        return;
    }

    // Content taller than the view starts at the top rather than above it.
    qreal y = m.family == WidgetFamily::large ? 0 : std::max(0.0, (height() - contentHeight(m)) / 2);
    if (m.family == WidgetFamily::small) {
        y += draw.header(y, w, m.header, true) + 6;

        // The big percentage, its sign and the score, on one baseline.
        QFont big = bigNumberFont();
        QFont sign = styleFont(TextStyle::callout);
        QFont score = styleFont(TextStyle::caption);
        QFontMetricsF bigMetrics(big);
        // The big percentage, the percent sign and the score share this baseline; the heart is
        // centred on the score's cap height.
        qreal baseline = y + bigMetrics.ascent();
        p.setFont(big);
        p.setPen(theme.primary);
        p.drawText(QPointF(0, baseline), qtext(m.cpuPercent));
        qreal x = bigMetrics.horizontalAdvance(qtext(m.cpuPercent)) + 3;
        p.setFont(sign);
        p.setPen(theme.secondary);
        p.drawText(QPointF(x, baseline), QStringLiteral("%"));
        if (m.smallScore) {
            QColor tint = theme.color(m.smallScoreTint);
            qreal textWidth = advance(score, qtext(*m.smallScore));
            qreal side = score.pixelSize();
            p.setFont(score);
            p.setPen(tint);
            p.drawText(QPointF(w - textWidth, baseline), qtext(*m.smallScore));
            qreal capHeight = QFontMetricsF(score).capHeight();
            symbol(p, "heart.fill",
                   QRectF(w - textWidth - 4 - side, baseline - capHeight / 2 - side / 2, side, side), tint);
        }
        // Advances by the big font's full line height, matching contentHeight.
        y += bigMetrics.height() + 6;
        for (const auto& b : m.bars) {
            y += draw.bar(y, 0, w, b) + 6;
        }
        // The small size draws the first disk only.
        if (!m.disks.empty()) {
            draw.disk(y, 0, w, m.disks.front());
        }
        return;
    }

    // Medium keeps 6 points, the spacing contentHeight assumes; large uses 7 and is not centred.
    const qreal spacing = m.family == WidgetFamily::large ? 7 : 6;
    y += draw.header(y, w, m.header, false) + spacing;
    if (m.family == WidgetFamily::large) {
        QFont f = styleFont(TextStyle::caption2);
        qreal timeWidth = advance(f, qtext(m.time)) + 1;
        // Jobs on the left and time on the right share one line; the jobs box stops 4 points
        // before the time.
        line(p, QRectF(0, y, std::max(0.0, w - timeWidth - 4), lineHeight(f)), m.jobs, f, theme.secondary);
        y += draw.time(y, w - timeWidth, timeWidth, m.time, Qt::AlignRight) + spacing;
    }

    // The meters beside the disks, both columns as wide.
    qreal half = (w - kColumnsSpacing) / 2;
    qreal meters = draw.column(y, 0, half, m.bars, &Painter::bar);
    qreal disks = draw.column(y, half + kColumnsSpacing, half, m.disks, &Painter::disk);
    // The taller column decides where the next row starts.
    y += std::max(meters, disks) + spacing;

    if (m.family == WidgetFamily::medium) {
        draw.time(y, 0, w, m.time, Qt::AlignRight);
        return;
    }
    if (m.network) {
        y += draw.network(y, w, *m.network) + spacing;
    }
    p.setPen(QPen(theme.tertiary, 1));
    // Drawn on the half point so the 1-point line covers one pixel row.
    p.drawLine(QPointF(0, y + 0.5), QPointF(w, y + 0.5));
    y += 1 + spacing;
    y += draw.text(y, w, m.appsHeading, styleFont(TextStyle::caption, QFont::DemiBold), theme.secondary) +
         spacing;
    for (const auto& a : m.apps) {
        y += draw.app(y, w, a) + spacing;
    }
}

} // namespace welmo

/*
 * Two labels answer a layout's size questions from what they measured before, rather than laying
 * their text out again each time. WrappedLabel files its kept sizes under everything a measure
 * depends on, its text included. It keeps up to eight such entries, each holding the heights of up
 * to four widths, and it measures its hints on a separate scratch label. FigureLabel keeps one
 * basis that leaves the text out, with up to sixteen texts under it, and drops them all when that
 * basis changes. A plain single line is laid out once with QTextLayout, and that one layout gives
 * both its size and its drawing.
 */
#include "Tovik_Welmo/common/ui/MeasuredLabels.hpp"

#include <QPainter>
#include <QStyle>
#include <QTextOption>
#include <algorithm>

namespace welmo {

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

// Every field a measure depends on; sizes() compares the whole basis, so a new font, width limit
// or interaction flag starts a new entry instead of giving back a stale size.
WrappedLabel::Basis WrappedLabel::basis() const {
    return {text(),
            font(),
            contentsMargins(),
            margin(),
            indent(),
            int(alignment()),
            wordWrap(),
            int(textFormat()),
            minimumSize(),
            maximumWidth(),
            frameWidth(),
            int(layoutDirection()),
            int(textInteractionFlags())};
}

// Looks the present basis up among the kept entries, oldest first. A hit is rotated to the back,
// so the back is always the latest. A miss first drops the front, the one used longest ago, once
// eight are kept, then appends an empty entry.
WrappedLabel::Sizes& WrappedLabel::sizes() const {
    Basis now = basis();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->basis == now) {
            std::rotate(it, it + 1, kept_.end());
            return kept_.back();
        }
    }
    if (kept_.size() == 8) {
        kept_.erase(kept_.begin());
    }
    kept_.push_back({std::move(now), {}, std::nullopt, std::nullopt});
    return kept_.back();
}

// Heights are kept per width inside the entry of the present basis, so a width asked for before
// costs no layout; only a miss counts in measured_.
int WrappedLabel::heightForWidth(int width) const {
    Sizes& kept = sizes();
    for (const auto& [w, h] : kept.heights) {
        if (w == width) {
            return h;
        }
    }
    ++measured_;
    const int height = QLabel::heightForWidth(width);
    // A layout asks at a few widths (its own, and the largest while it measures its minimum).
    if (kept.heights.size() == 4) {
        kept.heights.erase(kept.heights.begin());
    }
    kept.heights.emplace_back(width, height);
    return height;
}

// The scratch label is made on first use and then reused; each call copies onto it every property
// a measure depends on, so it matches this label as it is now.
QLabel& WrappedLabel::fresh() const {
    if (!scratch_) {
        scratch_ = std::make_unique<QLabel>();
    }
    QLabel& l = *scratch_;
    l.setScreen(screen());
    l.setFont(font());
    l.setTextFormat(textFormat());
    // A selectable text is laid out as a document, which may measure otherwise.
    l.setTextInteractionFlags(textInteractionFlags());
    l.setAlignment(alignment());
    l.setWordWrap(wordWrap());
    l.setMargin(margin());
    l.setIndent(indent());
    l.setContentsMargins(contentsMargins());
    l.setMinimumSize(minimumSize());
    l.setMaximumSize(maximumSize());
    l.setLayoutDirection(layoutDirection());
    // A new text, last: its sizes are measured again with all of the above.
    l.clear();
    l.setText(text());
    return l;
}

QSize WrappedLabel::sizeHint() const {
    // A frame or a picture is measured as a plain label does, every time.
    if (frameWidth() != 0 || !pixmap().isNull() || movie()) {
        return QLabel::sizeHint();
    }
    // Hint and least are measured together and kept in the entry, so once either is asked for,
    // both are there.
    Sizes& kept = sizes();
    if (!kept.hint || !kept.least) {
        QLabel& l = fresh();
        kept.least = l.minimumSizeHint();
        kept.hint = l.sizeHint();
    }
    return *kept.hint;
}

QSize WrappedLabel::minimumSizeHint() const {
    if (frameWidth() != 0 || !pixmap().isNull() || movie()) {
        return QLabel::minimumSizeHint();
    }
    // Called for its effect: it fills least on a new entry. It makes the same frame and picture
    // check as the test above, so it never returns early without filling least before the
    // dereference below.
    sizeHint();
    return *sizes().least;
}

FigureLabel::FigureLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// Refuses every label that one left-to-right QTextLayout line would draw otherwise than QLabel:
// one with mnemonics, tabs, line breaks or right-to-left letters, and one with a buddy, margin,
// indent, frame, picture or wrapping. An empty text is refused too.
bool FigureLabel::plainLine() const {
    if (textFormat() != Qt::PlainText || wordWrap() || margin() != 0 || indent() > 0 || frameWidth() != 0 ||
        !pixmap().isNull() || movie() || buddy() || layoutDirection() != Qt::LeftToRight) {
        return false;
    }
    const QString shown = text();
    for (QChar c : shown) {
        if (c == u'&' || c == u'\t' || c == u'\n' || c == u'\r' || c == QChar(0x9c) || c.isNonCharacter() ||
            c.direction() == QChar::DirR || c.direction() == QChar::DirAL) {
            return false;
        }
    }
    return !shown.isEmpty();
}

// plainLine() is part of the basis, so a text turning plain or no longer plain also clears the
// kept texts.
FigureLabel::Basis FigureLabel::basis() const {
    return {font(),     contentsMargins(), margin(),      indent(),   int(alignment()),
            wordWrap(), int(textFormat()), minimumSize(), plainLine()};
}

const FigureLabel::Sizes& FigureLabel::sizes() const {
    Basis now = basis();
    // A new basis empties the kept texts, since their sizes and layouts were measured under the
    // old one.
    if (!(now == measuredFor_)) {
        measuredFor_ = std::move(now);
        kept_.clear();
    }
    const QString shown = text();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->text == shown) {
            // The latest last, so the texts seen longest ago go first.
            std::rotate(it, it + 1, kept_.end());
            return kept_.back();
        }
    }
    ++measured_;
    if (kept_.size() == 16) {
        kept_.erase(kept_.begin());
    }
    Sizes sizes{shown, {}, {}, nullptr};
    if (measuredFor_.plain) {
        // One line at no width limit, as a plain label lays it out to measure and to draw it.
        auto layout = std::make_shared<QTextLayout>(shown, font());
        layout->setCacheEnabled(true);
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setAlignment(Qt::AlignLeft);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        layout->setTextOption(option);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        // A very large line width keeps the text from ever breaking, so naturalTextWidth is the
        // width of the whole text.
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
        layout->endLayout();
        sizes.width = line.naturalTextWidth();
        sizes.height = line.ascent() + line.descent();
        // The fractional box rounds outward to whole pixels: 41.3 by 15.6 gives 42 by 16. Margins
        // are added and the minimum size is kept, and the hint doubles as the minimum, so the
        // label never asks for less than its whole text.
        const QSize text = QRectF(0, 0, sizes.width, sizes.height).toAlignedRect().size();
        const QMargins m = contentsMargins();
        sizes.hint = (text + QSize(m.left() + m.right(), m.top() + m.bottom())).expandedTo(minimumSize());
        sizes.minimum = sizes.hint;
        sizes.layout = std::move(layout);
    } else {
        // These texts keep no layout, so paintEvent leaves their drawing to QLabel as well.
        sizes.hint = QLabel::sizeHint();
        sizes.minimum = QLabel::minimumSizeHint();
    }
    kept_.push_back(std::move(sizes));
    return kept_.back();
}

void FigureLabel::paintEvent(QPaintEvent* event) {
    const Sizes& s = sizes();
    if (!s.layout || !isEnabled()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    const QRectF area = contentsRect();
    // With left to right given, leading and trailing alignment resolve to left and right.
    const Qt::Alignment align = QStyle::visualAlignment(Qt::LeftToRight, alignment());
    double x = 0, y = 0;
    if (align & Qt::AlignBottom) {
        y = area.height() - s.height;
    } else if (align & Qt::AlignVCenter) {
        y = (area.height() - s.height) / 2;
    }
    const QTextLine line = s.layout->lineAt(0);
    if (align & Qt::AlignRight) {
        x = area.width() - line.horizontalAdvance();
    } else if (align & Qt::AlignHCenter) {
        x = (area.width() - line.horizontalAdvance()) / 2;
    }
    // A text wider or higher than the label is cut at its edges.
    if (!area.contains(QRectF(area.x() + (align & Qt::AlignRight     ? area.width() - s.width
                                          : align & Qt::AlignHCenter ? (area.width() - s.width) / 2
                                                                     : 0),
                              area.y() + y, s.width, s.height))) {
        p.setClipRect(area, Qt::IntersectClip);
    }
    // The pen takes the label's foreground brush from its palette, the ink that setInk gives a
    // label.
    p.setPen(QPen(palette().brush(foregroundRole()), p.pen().widthF()));
    line.draw(&p, QPointF(area.x() + x, area.y() + y));
}

QSize FigureLabel::sizeHint() const {
    return sizes().hint;
}

QSize FigureLabel::minimumSizeHint() const {
    return sizes().minimum;
}

} // namespace welmo

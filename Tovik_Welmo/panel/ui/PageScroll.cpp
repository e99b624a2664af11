/*
 * Wraps one page in a frameless, vertically scrolling area that reports height-for-width from the
 * page. Its enclosing layout therefore asks for the page's whole height at the width it gets, and
 * a maximum height set on the panel caps that. After setWidget the area watches the page, and a
 * LayoutRequest from the page calls updateGeometry so the panel measures again.
 */
#include "Tovik_Welmo/panel/ui/PageScroll.hpp"

#include <QEvent>
#include <algorithm>

namespace welmo {

PageScroll::PageScroll(QWidget* page, QWidget* parent) : QScrollArea(parent) {
    setObjectName("pageScroll");
    setFrameShape(QFrame::NoFrame);
    // The page takes the viewport's width, so heightForWidth is asked at the width actually shown.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel's own background shows through.
    viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    // It watches the page from now on, so its height changing reaches the panel.
    setWidget(page);
}

int PageScroll::pageHeight() const {
    return heightForWidth(width());
}

bool PageScroll::hasHeightForWidth() const {
    return widget() != nullptr && widget()->hasHeightForWidth();
}

int PageScroll::heightForWidth(int width) const {
    const QWidget* page = widget();
    if (page == nullptr) {
        return 0;
    }
    // A page without height-for-width falls back to the height of its size hint.
    return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
}

int PageScroll::leastHeight() const {
    // With a font height of 15 the least height is 60. A page only 40 high is shown whole at 40.
    return std::min(pageHeight(), 4 * fontMetrics().height());
}

QSize PageScroll::sizeHint() const {
    const int width = widget() != nullptr ? widget()->sizeHint().width() : 0;
    return {width, heightForWidth(width)};
}

QSize PageScroll::minimumSizeHint() const {
    const int width = widget() != nullptr ? widget()->minimumSizeHint().width() : 0;
    return {width, leastHeight()};
}

bool PageScroll::eventFilter(QObject* watched, QEvent* event) {
    // The page's height changed: the panel measures again.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace welmo

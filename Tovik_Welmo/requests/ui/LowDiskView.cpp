/*
 * Builds the low-disk panel's content from a LowDiskModel held by reference: a header, the free
 * and taken figures, what grew or the scan's state, an optional line on what could go without
 * loss, and three buttons. Each build starts from freshContent(), so the whole column is replaced.
 * refresh() rebuilds only when lowDiskShown gives a result other than the one recorded at the last
 * build. The buttons run the given callbacks and skip any left empty.
 */
#include "Tovik_Welmo/requests/ui/LowDiskView.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/requests/model/FloatingPanelTexts.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace welmo {

namespace {

QLabel* middleElided(const std::string& text, const Theme& theme, TextStyle style, QColor color, int width) {
    // The label is made empty first, so the font metrics its style sets can measure the text. The
    // middle is cut so that both ends of a path stay visible.
    auto* label = styledLabel("", theme, style, color);
    label->setText(label->fontMetrics().elidedText(qtext(text), Qt::ElideMiddle, width));
    return label;
}

void call(const std::function<void()>& f) {
    // Empty callbacks are skipped; calling an empty std::function would throw.
    if (f) {
        f();
    }
}

} // namespace

// model_ is a reference, so the model must outlive the view.
LowDiskView::LowDiskView(const LowDiskModel& model, LowDiskButtons buttons, std::string home, QWidget* parent)
    : RebuiltView(kWidth, parent), model_(model), buttons_(std::move(buttons)), home_(std::move(home)) {
    setObjectName("lowDiskView");
    roomyButtons(this);
    // Built once here; later builds come through refresh(), rebuild() or a palette change.
    rebuild();
}

void LowDiskView::refresh() {
    if (lowDiskShown(model_) != shown_) {
        rebuild();
    }
}

void LowDiskView::build() {
    // Recorded first, so refresh() compares against what this build shows.
    shown_ = lowDiskShown(model_);
    Theme theme = Theme::of(palette());
    auto* column = stack(freshContent(), 10);

    auto* header = new QWidget;
    auto* top = panelRow(header, 8);
    // The drive symbol's tint follows the free amount.
    top->addWidget(symbolLabel("internaldrive", 18, theme.color(lowDiskTint(model_.free))));
    top->addWidget(styledLabel(lowDiskTitle(), theme, TextStyle::headline, theme.primary), 1);
    column->addWidget(header);

    auto* numbers = new QWidget;
    auto* n = stack(numbers, 2);
    auto* free = styledLabel(lowDiskFreeLine(model_), theme, TextStyle::callout, theme.primary);
    free->setObjectName("lowDiskFree");
    n->addWidget(free);
    if (auto taken = lowDiskTakenLine(model_)) {
        auto* label = styledLabel(*taken, theme, TextStyle::caption, theme.secondary);
        label->setObjectName("lowDiskTaken");
        n->addWidget(label);
    }
    column->addWidget(numbers);

    auto* grew = new QWidget;
    auto* g = stack(grew, 4);
    g->addWidget(styledLabel(lowDiskRecentHeading(model_), theme, TextStyle::caption, theme.secondary,
                             QFont::DemiBold));
    if (model_.scanning) {
        auto* searching = new QWidget;
        searching->setObjectName("lowDiskSearching");
        auto* s = panelRow(searching, 6);
        auto* progress = new QProgressBar;
        // A range of 0 to 0 shows a busy bar with no value.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(60, 8);
        s->addWidget(progress);
        s->addWidget(styledLabel(localized("Ищу…"), theme, TextStyle::caption, theme.primary), 1);
        g->addWidget(searching);
    } else if (model_.recent.empty() && model_.scanned) {
        auto* none =
            styledLabel(lowDiskNothingFound(), theme, TextStyle::caption, theme.secondary, QFont::Normal, 0);
        none->setObjectName("lowDiskNothing");
        g->addWidget(none);
    } else {
        for (const auto& change : model_.recent) {
            auto* row = new QWidget;
            row->setObjectName("lowDiskRow");
            row->setToolTip(plainTip(change.path));
            auto* r = panelRow(row, 6);
            // A 7-point dot in the row's tint.
            r->addWidget(new DotView(theme.color(lowDiskRowTint(change, home_)), 7));
            auto* names = new QWidget;
            auto* names2 = stack(names, 0);
            // Name and description are each elided in the middle at 330 points.
            names2->addWidget(middleElided(folderDisplayName(change.path, change.name, home_), theme,
                                           TextStyle::body, theme.primary, 330));
            names2->addWidget(middleElided(lowDiskRowWhat(change, home_), theme, TextStyle::caption2,
                                           theme.secondary, 330));
            r->addWidget(names);
            // The stretch pushes the size figure to the right edge.
            r->addStretch(1);
            r->addWidget(styledLabel("+" + sizeText(change.bytes), theme, TextStyle::callout, theme.primary));
            g->addWidget(row);
        }
    }
    column->addWidget(grew);

    if (auto safe = lowDiskSafeLine(model_)) {
        auto* label =
            styledLabel(*safe, theme, TextStyle::caption, theme.color(Tint::green), QFont::Normal, 0);
        label->setObjectName("lowDiskSafe");
        column->addWidget(label);
    }

    auto* bottom = new QWidget;
    auto* b = panelRow(bottom, 8);
    auto* later = plainButton(localized("Не сейчас"));
    later->setObjectName("lowDiskLater");
    // Each lambda has the view as its context, so it goes with the view; buttons_ is read at click
    // time.
    connect(later, &QPushButton::clicked, this, [this] { call(buttons_.close); });
    b->addWidget(later);
    b->addStretch(1);
    auto* usage = plainButton(localized("Что занимает место…"));
    // Each of the two buttons closes the panel before opening its window.
    connect(usage, &QPushButton::clicked, this, [this] {
        call(buttons_.close);
        call(buttons_.showUsage);
    });
    b->addWidget(usage);
    auto* freeUp = prominentButton(localized("Освободить место…"), theme.color(Tint::accent));
    connect(freeUp, &QPushButton::clicked, this, [this] {
        call(buttons_.close);
        call(buttons_.freeSpace);
    });
    b->addWidget(freeUp);
    column->addWidget(bottom);
}

} // namespace welmo

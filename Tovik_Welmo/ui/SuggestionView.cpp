/*
 * Fills the quit-suggestion panel from the monitor's current suggestion and snapshot. It shows a
 * header naming the asking source, the optional reason and load line, a question, one row per
 * program and a "not now" button. Each build reads the monitor afresh. Each row's buttons call the
 * SuggestionAnswers callbacks with their own item, and an empty callback makes its button do
 * nothing. Programs get a drawn tile with their initial in place of an icon.
 */
#include "Tovik_Welmo/ui/SuggestionView.hpp"

#include "Tovik_Welmo/model/FloatingPanelTexts.hpp"
#include "Tovik_Welmo/model/Localized.hpp"
#include "Tovik_Welmo/ui/FloatingPanel.hpp"
#include "Tovik_Welmo/ui/PanelTheme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace welmo {

namespace {

// A program's tile: its initial on a rounded square (a bundle has no icon the desktop knows).
QPixmap programIcon(const std::string& name, const Theme& theme, qreal ratio) {
    // The buffer is 22 points times the screen ratio: at ratio 2 it is 44 by 44 pixels, and
    // setDevicePixelRatio keeps it drawn at 22 points, sharp.
    QPixmap tile(QSize(22, 22) * ratio);
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = theme.color(Tint::accent);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The square is inset by one point on each side so its antialiased edge is not clipped.
    p.drawRoundedRect(QRectF(1, 1, 20, 20), 5, 5);
    p.setPen(Qt::white);
    QFont font = Theme::font(TextStyle::callout, QFont::Bold);
    p.setFont(font);
    // Only the first character is drawn, upper-cased; an empty name leaves the tile without a
    // letter.
    QString initial = qtext(name).left(1).toUpper();
    p.drawText(QRectF(1, 1, 20, 20), Qt::AlignCenter, initial);
    return tile;
}

} // namespace

SuggestionView::SuggestionView(const MonitorCore& monitor, SuggestionAnswers answers, QWidget* parent)
    : RebuiltView(kWidth, parent), monitor_(monitor), answers_(std::move(answers)) {
    setObjectName("suggestionView");
    rebuild();
}

void SuggestionView::build() {
    const auto& suggestion = monitor_.suggestion();
    // With no suggestion the content is dropped, leaving the panel empty rather than showing old
    // rows.
    if (!suggestion) {
        dropContent();
        return;
    }
    Theme theme = Theme::of(palette());
    auto* column = stack(freshContent(), 10);

    auto* header = new QWidget;
    auto* top = panelRow(header, 8);
    top->addWidget(symbolLabel(suggestionSymbol(suggestion->source), 18, theme.color(Tint::orange)));
    auto* title = styledLabel(suggestionTitle(suggestion->source), theme, TextStyle::headline, theme.primary);
    title->setObjectName("suggestionTitle");
    top->addWidget(title, 1);
    column->addWidget(header);

    // An empty reason gets no label at all, not an empty line.
    if (!suggestion->reason.empty()) {
        auto* reason =
            styledLabel(suggestion->reason, theme, TextStyle::callout, theme.secondary, QFont::Normal, 0);
        reason->setObjectName("suggestionReason");
        column->addWidget(reason);
    }
    // The load line appears only while a snapshot exists; its dot takes the tint of the assessed
    // level.
    if (const auto& snapshot = monitor_.snapshot()) {
        auto* load = new QWidget;
        load->setObjectName("suggestionLoad");
        auto* l = panelRow(load, 6);
        l->addWidget(new DotView(theme.color(levelTint(snapshot->assessment.level)), 8));
        l->addWidget(styledLabel(suggestionLoadLine(*snapshot), theme, TextStyle::caption, theme.primary,
                                 QFont::Normal, 0),
                     1);
        column->addWidget(load);
    }
    column->addWidget(
        styledLabel(suggestionQuestion(), theme, TextStyle::caption, theme.secondary, QFont::Normal, 0));

    for (const auto& item : suggestion->items) {
        auto* row = new QWidget;
        row->setObjectName("suggestionRow");
        auto* r = panelRow(row, 8);
        auto* icon = new QLabel;
        // The tile is drawn at this widget's pixel ratio at build time, so it is made again on
        // each build.
        icon->setPixmap(programIcon(item.name, theme, devicePixelRatioF()));
        icon->setFixedSize(22, 22);
        r->addWidget(icon);
        auto* names = new QWidget;
        auto* n = stack(names, 0);
        n->addWidget(styledLabel(item.name, theme, TextStyle::body, theme.primary));
        // The detail line reads the live snapshot, so the figures follow each rebuild even while
        // the suggestion stays the same.
        n->addWidget(styledLabel(suggestionItemDetail(item, monitor_.snapshot()), theme, TextStyle::caption,
                                 theme.secondary));
        r->addWidget(names);
        r->addStretch(1);
        // A program already answered shows its state as a word; only an open one gets the two
        // buttons.
        switch (suggestionItemState(*suggestion, item)) {
        case ItemState::quit:
            r->addWidget(styledLabel(localized("закрыта"), theme, TextStyle::caption, theme.secondary));
            break;
        case ItemState::kept:
            r->addWidget(styledLabel(localized("оставлена"), theme, TextStyle::caption, theme.secondary));
            break;
        case ItemState::open: {
            auto* keep = plainButton(localized("Оставить"));
            keep->setObjectName("keepButton");
            // The item is captured by value, so the button answers for this program even after the
            // monitor's suggestion has moved on.
            connect(keep, &QPushButton::clicked, this, [this, item] {
                if (answers_.keep) {
                    answers_.keep(item);
                }
            });
            auto* quit = prominentButton(localized("Закрыть"), theme.color(Tint::accent));
            quit->setObjectName("quitButton");
            connect(quit, &QPushButton::clicked, this, [this, item] {
                if (answers_.quit) {
                    answers_.quit(item);
                }
            });
            r->addWidget(keep);
            r->addWidget(quit);
            break;
        }
        }
        column->addWidget(row);
    }

    auto* bottom = new QWidget;
    auto* b = panelRow(bottom, 8);
    b->addStretch(1);
    auto* notNow = plainButton(localized("Не сейчас"));
    notNow->setObjectName("notNowButton");
    // "Not now" answers the suggestion as a whole, with no item.
    connect(notNow, &QPushButton::clicked, this, [this] {
        if (answers_.notNow) {
            answers_.notNow();
        }
    });
    b->addWidget(notNow);
    column->addWidget(bottom);
}

} // namespace welmo

/*
 * Builds the quit-suggestion panel's content from the monitor's current suggestion and snapshot,
 * and keeps it up to date. `build` records the shape it drew and keeps pointers to the parts a
 * sample can change: the load line, the load dot and one detail label per program. `refresh`
 * compares the current shape with the recorded one and either rebuilds or hands the snapshot to
 * `follow`, which rewrites only those parts and reports how much moved. The row and bottom buttons
 * pass the owner's answer to the `SuggestionAnswers` callbacks, and skip any callback that is
 * empty.
 */
#include "Tovik_Welmo/requests/ui/SuggestionView.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/requests/model/FloatingPanelTexts.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"
#include "platform/DesktopEntries.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace welmo {

namespace {

constexpr int kIconSize = 22;

// The picture the desktop shows for the application, drawn into the row's square.
QPixmap entryIcon(const std::string& bundlePath, qreal ratio) {
    // The desktop entries, the application and its icon file may each be missing; any gap ends in
    // an empty pixmap, which `programIcon` takes as "no icon".
    auto entries = platform::desktopEntries();
    auto app = entries ? entries->application(bundlePath) : nullptr;
    auto file = app ? entries->iconFile(*app, kIconSize) : std::nullopt;
    if (!file) {
        return {};
    }
    // The square in device pixels, rounded up: at ratio 2 it is 44, at ratio 1.5 ceil(33) = 33.
    const int pixels = int(std::ceil(kIconSize * ratio));
    QImageReader reader(qtext(*file));
    // A scalable picture is drawn at the row's size; a bitmap of another size is scaled to it.
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        QSize size = reader.size();
        if (size.isValid() && !size.isEmpty()) {
            // Asks the reader to decode straight at the fitted size, keeping the aspect: a 64×32
            // picture at ratio 2 is read as 44×22.
            reader.setScaledSize(size.scaled(pixels, pixels, Qt::KeepAspectRatio));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // Any image that does not already fit the square exactly is scaled to fit, up or down: a 16×16
    // bitmap at ratio 2 becomes 44×44.
    if (image.size() != image.size().scaled(pixels, pixels, Qt::KeepAspectRatio)) {
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QPixmap tile(QSize(pixels, pixels));
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    // Centres the image in the square: 44×22 in a 44 square is drawn at (0, 11).
    p.drawImage(QPoint((pixels - image.width()) / 2, (pixels - image.height()) / 2), image);
    p.end();
    // The ratio is set only after painting, so the drawing above used device pixels and the tile
    // still reports a logical size of kIconSize.
    tile.setDevicePixelRatio(ratio);
    return tile;
}

// A program's tile: the application's icon where the desktop has one, else its initial on a
// rounded square.
QPixmap programIcon(const QuitSuggestion::Item& item, const Theme& theme, qreal ratio) {
    if (QPixmap icon = entryIcon(item.bundlePath, ratio); !icon.isNull()) {
        return icon;
    }
    // Here the ratio is set before painting, so the rectangle below is in logical units: 20 units
    // with a one-unit margin inside the 22-unit tile.
    QPixmap tile(QSize(kIconSize, kIconSize) * ratio);
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = theme.color(Tint::accent);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1, 1, 20, 20), 5, 5);
    p.setPen(Qt::white);
    QFont font = Theme::font(TextStyle::callout, QFont::Bold);
    p.setFont(font);
    // An empty name gives an empty initial, so the square is drawn with no letter.
    QString initial = qtext(item.name).left(1).toUpper();
    p.drawText(QRectF(1, 1, 20, 20), Qt::AlignCenter, initial);
    return tile;
}

} // namespace

SuggestionView::SuggestionView(const MonitorCore& monitor, SuggestionAnswers answers, QWidget* parent)
    : RebuiltView(kWidth, parent), monitor_(monitor), answers_(std::move(answers)) {
    setObjectName("suggestionView");
    roomyButtons(this);
    rebuild();
}

SuggestionView::Followed SuggestionView::refresh() {
    const auto& snapshot = monitor_.snapshot();
    // A change of shape, such as a snapshot appearing or going away, needs new widgets; the stored
    // label pointers would not match it.
    if (suggestionShape(monitor_.suggestion(), snapshot.has_value()) != shape_) {
        rebuild();
        return Followed::rebuilt;
    }
    // Same shape but no snapshot: there are no live figures to update.
    return snapshot ? follow(*snapshot) : Followed::nothing;
}

SuggestionView::Followed SuggestionView::follow(const WelmoSnapshot& snapshot) {
    const auto& suggestion = monitor_.suggestion();
    if (!suggestion) {
        return Followed::nothing;
    }
    bool changed = false;
    // A label counts as changed only when its shown text differs after the update, so writing the
    // same text again reports nothing.
    auto setText = [&changed](QLabel* label, const std::string& text) {
        const QString now = label->text();
        setLabelText(label, text);
        changed = changed || label->text() != now;
    };
    bool newHeight = false;
    // The load line exists only if there was a snapshot at the last build.
    if (loadLine_) {
        setText(loadLine_, suggestionLoadLine(snapshot));
        // The one wrapped text: its lines may come and go. The others keep to one line.
        newHeight = changed && loadLine_->width() > 0 &&
                    loadLine_->heightForWidth(loadLine_->width()) != loadLine_->height();
        // The layouts above it would learn of that one level per turn of the event loop, too late
        // for the window's size that follows.
        for (QWidget* w = loadLine_; newHeight && w; w = w->parentWidget()) {
            if (QLayout* l = w->layout()) {
                l->invalidate();
            }
        }
    }
    if (loadDot_) {
        const QColor color = Theme::of(palette()).color(levelTint(snapshot.assessment.level));
        // Compares before setting, so an unchanged colour does not count as a change.
        changed = changed || loadDot_->color() != color;
        loadDot_->setColor(color);
    }
    // Stops at the shorter of the two lists, so it never indexes past either one.
    for (size_t i = 0; i < details_.size() && i < suggestion->items.size(); ++i) {
        setText(details_[i], suggestionItemDetail(suggestion->items[i], monitor_.snapshot()));
    }
    // A new height takes precedence over an in-place change.
    return newHeight ? Followed::newHeight : changed ? Followed::inPlace : Followed::nothing;
}

void SuggestionView::build() {
    const auto& suggestion = monitor_.suggestion();
    // Records the shape first so `refresh` compares against what is drawn now, and clears the
    // pointers so `follow` never touches labels from earlier content.
    shape_ = suggestionShape(suggestion, monitor_.snapshot().has_value());
    loadLine_ = nullptr;
    loadDot_ = nullptr;
    details_.clear();
    if (!suggestion) {
        // With no suggestion the panel is emptied; `follow` then returns nothing because the
        // suggestion is absent.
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

    if (!suggestion->reason.empty()) {
        auto* reason =
            styledLabel(suggestion->reason, theme, TextStyle::callout, theme.secondary, QFont::Normal, 0);
        reason->setObjectName("suggestionReason");
        column->addWidget(reason);
    }
    // Without a snapshot there is no load row, and loadLine_ and loadDot_ stay null for `follow`
    // to skip.
    if (const auto& snapshot = monitor_.snapshot()) {
        auto* load = new QWidget;
        load->setObjectName("suggestionLoad");
        auto* l = panelRow(load, 6);
        loadDot_ = new DotView(theme.color(levelTint(snapshot->assessment.level)), 8);
        l->addWidget(loadDot_);
        loadLine_ = styledLabel(suggestionLoadLine(*snapshot), theme, TextStyle::caption, theme.primary,
                                QFont::Normal, 0);
        loadLine_->setObjectName("suggestionLoadLine");
        l->addWidget(loadLine_, 1);
        column->addWidget(load);
    }
    column->addWidget(
        styledLabel(suggestionQuestion(), theme, TextStyle::caption, theme.secondary, QFont::Normal, 0));

    for (const auto& item : suggestion->items) {
        auto* row = new QWidget;
        row->setObjectName("suggestionRow");
        auto* r = panelRow(row, 8);
        auto* icon = new QLabel;
        icon->setObjectName("suggestionIcon");
        // The icon is drawn for the view's pixel ratio at build time.
        icon->setPixmap(programIcon(item, theme, devicePixelRatioF()));
        icon->setFixedSize(kIconSize, kIconSize);
        r->addWidget(icon);
        auto* names = new QWidget;
        auto* n = stack(names, 0);
        // The name is the program's own: it stays one line of the row, whatever it carries.
        n->addWidget(elidedLabel(shownName(item.name), TextStyle::body, theme.primary));
        auto* detail = styledLabel(suggestionItemDetail(item, monitor_.snapshot()), theme, TextStyle::caption,
                                   theme.secondary);
        detail->setObjectName("suggestionDetail");
        // details_ follows the order of suggestion->items; `follow` pairs them by index.
        details_.push_back(detail);
        n->addWidget(detail);
        r->addWidget(names);
        r->addStretch(1);
        // A program already quit or kept shows only a word for its state; only an open one gets
        // the two buttons.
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
            // The item is captured by value, so the button passes the item as it was when the row
            // was built.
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
    // "Not now" answers for the whole suggestion, not for one row.
    connect(notNow, &QPushButton::clicked, this, [this] {
        if (answers_.notNow) {
            answers_.notNow();
        }
    });
    b->addWidget(notNow);
    column->addWidget(bottom);
}

} // namespace welmo

/*
 * Paints small pictures of a colour scheme: the swatch strip with Aa, a mock terminal screen, the
 * credit line with an optional link, and each list row. It also holds the list model those rows
 * read from and the import-failure alert. Colours come from hex text through schemeColor. The
 * preview and sample keep their scheme by value, the credit widget reads it only while building
 * its labels, and the delegate reads it from the SchemeListModel behind each index. The preview's
 * paintEvent lays out by its own sizeHint, so both rely on the same swatch constants.
 */
#include "Tovik_Welmo/schemes/ui/SchemeViews.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/schemes/model/SchemeBrowserTexts.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

namespace welmo {

namespace {

// Swatch side, gap between swatches, padding around the strip and gap before Aa, in pixels.
// SchemePreview's sizeHint and paintEvent must agree on them.
constexpr int kSwatch = 14, kSwatchGap = 3, kPreviewPad = 6, kAaGap = 6;

// The system fixed font at 12 points, shared by the sample's sizeHint and paintEvent so measured
// and painted lines match.
QFont sampleFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(12);
    return f;
}

// The font of the Aa glyph, shared by the preview's size and paint code.
QFont aaFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(13);
    return f;
}

void roundedFill(QPainter& p, const QRectF& r, qreal radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
}

// The source address on one line, shortened in the middle, opened by a click (https only).
class ElidedLink final : public QLabel {
  public:
    // Plain text format stops the address being read as markup. The text set here only feeds the
    // base size hints, since paintEvent draws an elided copy. The link colour comes from the
    // palette's Link role.
    explicit ElidedLink(std::string address) : address_(std::move(address)) {
        setObjectName("schemeSourceLink");
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QString::fromStdString(address_));
        setMinimumWidth(40);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::Link));
        setPalette(p);
        setFont(Theme::font(TextStyle::caption));
        setText(QString::fromStdString(address_));
    }
    // The minimum width is 40 whatever the address, so a long address shrinks rather than widening
    // the pane.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }
    const std::string& address() const { return address_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        // Elides in the middle to the current width, so both ends of the address stay visible.
        QString shown = fontMetrics().elidedText(QString::fromStdString(address_), Qt::ElideMiddle, width());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Opens only for a left-button release inside the label, so pressing and dragging off does
        // nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            QDesktopServices::openUrl(QUrl(QString::fromStdString(address_)));
        }
    }

  private:
    std::string address_;
};

} // namespace

QColor schemeColor(const std::string& text) {
    term::Rgb c = hexColor(text);
    return QColor(c.red, c.green, c.blue);
}

SchemePreview::SchemePreview(TerminalScheme scheme, QWidget* parent)
    : QWidget(parent), scheme_(std::move(scheme)) {
    setObjectName("schemePreview");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SchemePreview::setScheme(TerminalScheme scheme) {
    // updateGeometry is needed because the width depends on how many ansi entries there are;
    // update repaints.
    scheme_ = std::move(scheme);
    updateGeometry();
    update();
}

QSize SchemePreview::sizeHint() const {
    // For example, 16 entries give 16 × 14 + 15 × 3 = 269 pixels of squares, plus 3, then 6 and
    // the Aa advance, plus 12 of padding. With no entries, only 6, Aa and the padding remain.
    int n = int(scheme_.ansi.size());
    QFontMetrics m(aaFont());
    int squares = n * kSwatch + std::max(0, n - 1) * kSwatchGap;
    int width = squares + (n > 0 ? kSwatchGap : 0) + kAaGap + m.horizontalAdvance("Aa");
    return {width + 2 * kPreviewPad, std::max(kSwatch, m.height()) + 2 * kPreviewPad};
}

void SchemePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Paints into the sizeHint box rather than rect(), so the rounded background ends where the
    // swatches and Aa end.
    QSize size = sizeHint();
    roundedFill(p, QRectF(0, 0, size.width(), size.height()), 5, schemeColor(scheme_.background));
    qreal x = kPreviewPad;
    // Swatches are centred vertically on the middle of that box.
    qreal mid = size.height() / 2.0;
    for (const auto& entry : scheme_.ansi) {
        roundedFill(p, QRectF(x, mid - kSwatch / 2.0, kSwatch, kSwatch), 2, schemeColor(entry));
        x += kSwatch + kSwatchGap;
    }
    // After the loop, x already includes one trailing gap: the extra kSwatchGap that sizeHint
    // counts when there are entries.
    x += kAaGap;
    p.setFont(aaFont());
    p.setPen(schemeColor(scheme_.foreground));
    p.drawText(QRectF(x, 0, size.width() - x, size.height()), Qt::AlignLeft | Qt::AlignVCenter, "Aa");
}

SchemeSample::SchemeSample(TerminalScheme scheme, QWidget* parent)
    : QWidget(parent), scheme_(std::move(scheme)) {
    setObjectName("schemeSample");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SchemeSample::sizeHint() const {
    QFontMetrics m(sampleFont());
    int lines = int(SchemeBrowserTexts::sampleLines().size());
    // Each line is at least 15 pixels, the cursor block's height. Lines are 2 apart with 10 pixels
    // of padding on each side, and the width fits 34 M's.
    int line = std::max(m.height(), 15);
    return {m.horizontalAdvance(QString(34, 'M')) + 20, lines * line + (lines - 1) * 2 + 20};
}

QSize SchemeSample::minimumSizeHint() const {
    // The sample can narrow to 160 pixels; text past the right edge is then cut off.
    return {160, sizeHint().height()};
}

void SchemeSample::paintEvent(QPaintEvent*) {
    using namespace SchemeBrowserTexts;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    roundedFill(p, QRectF(rect()), 6, schemeColor(scheme_.background));
    QFont font = sampleFont();
    p.setFont(font);
    QFontMetrics m(font);
    int lineHeight = std::max(m.height(), 15);
    qreal y = 10;
    for (const auto& line : sampleLines()) {
        qreal x = 10;
        for (const auto& piece : line) {
            // The box starts at zero width and takes the piece's text advance, so a selection fill
            // covers exactly that text.
            QRectF box(x, y, 0, lineHeight);
            if (piece.cursor) {
                // The cursor is an 8 × 15 block centred in the line, in the cursor colour. It
                // advances x by 8 and draws no text.
                p.fillRect(QRectF(x, y + (lineHeight - 15) / 2.0, 8, 15), schemeColor(scheme_.cursor));
                x += 8;
                continue;
            }
            QString text = QString::fromStdString(piece.text);
            box.setWidth(m.horizontalAdvance(text));
            if (piece.selected) {
                p.fillRect(box, schemeColor(scheme_.selection));
            }
            // Pieces with an ansi index are coloured through ansiOr; the others use the
            // foreground.
            p.setPen(schemeColor(piece.ansi ? ansiOr(scheme_, *piece.ansi) : scheme_.foreground));
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
            x += box.width();
        }
        y += lineHeight + 2;
    }
}

SchemeCredit::SchemeCredit(const TerminalScheme& scheme, QWidget* parent) : QWidget(parent) {
    setObjectName("schemeCredit");
    Theme theme = Theme::of(palette());
    auto credit = SchemeBrowserTexts::credit(scheme);
    auto* layout = stack(this, 2);
    // The line is primary when the scheme carries a licence and secondary otherwise. A link row is
    // added only when the credit has a link.
    auto* line =
        styledLabel(credit.line, theme, TextStyle::caption, scheme.license ? theme.primary : theme.secondary);
    line->setObjectName("schemeCreditLine");
    layout->addWidget(line);
    if (credit.link) {
        layout->addWidget(new ElidedLink(*credit.link));
    }
}

void SchemeListModel::setSchemes(std::vector<TerminalScheme> schemes) {
    // A full reset of the model, which refreshList calls only when the shown list changed.
    beginResetModel();
    schemes_ = std::move(schemes);
    endResetModel();
}

int SchemeListModel::rowOf(const std::string& name) const {
    for (size_t i = 0; i < schemes_.size(); ++i) {
        if (schemes_[i].name == name) {
            return int(i);
        }
    }
    return -1;
}

int SchemeListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(schemes_.size());
}

QVariant SchemeListModel::data(const QModelIndex& index, int role) const {
    // Only display and accessibility roles answer, with the name; the delegate paints everything
    // else itself.
    if (!index.isValid() || size_t(index.row()) >= schemes_.size()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return QString::fromStdString(schemes_[size_t(index.row())].name);
    }
    return {};
}

void SchemeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // The row's ground (selection, hover) as the style draws it; the rest is drawn here.
    QStyleOptionViewItem plain = option;
    // initStyleOption fills in the row state from the index, and clearing the text leaves the
    // style to draw only the ground and highlight.
    initStyleOption(&plain, index);
    plain.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &plain, painter, widget);

    // Rows of any other model get only the style's ground.
    const auto* list = dynamic_cast<const SchemeListModel*>(index.model());
    if (list == nullptr || index.row() < 0 || size_t(index.row()) >= list->schemes().size()) {
        return;
    }
    const TerminalScheme* scheme = &list->schemes()[size_t(index.row())];
    Theme theme = Theme::of(option.palette);
    bool selected = option.state & QStyle::State_Selected;
    QColor text = selected ? option.palette.color(QPalette::HighlightedText) : theme.primary;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QRect r = option.rect.adjusted(6, 0, -6, 0);
    // The strip: palette entries 1 to 6 on the scheme's background.
    const int cell = 6, gap = 2, pad = 5;
    // For example, six 6-pixel cells, five 2-pixel gaps and 5 pixels of padding on each side give
    // a 56 × 16 strip, centred vertically in the row.
    QRectF strip(r.left(), r.center().y() - (cell + 2 * pad) / 2.0, 6 * cell + 5 * gap + 2 * pad,
                 cell + 2 * pad);
    QPainterPath path;
    // The path is inset half a pixel so the 1-pixel outline pen lands on whole pixels.
    path.addRoundedRect(strip.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter->fillPath(path, schemeColor(scheme->background));
    QColor outline = theme.primary;
    outline.setAlphaF(0.1);
    painter->setPen(QPen(outline, 1));
    painter->drawPath(path);
    // Palette entries 1 through 6 are drawn, not 0, each read through ansiOr.
    for (int i = 1; i <= 6; ++i) {
        painter->fillRect(QRectF(strip.left() + pad + (i - 1) * (cell + gap), strip.top() + pad, cell, cell),
                          schemeColor(SchemeBrowserTexts::ansiOr(*scheme, i)));
    }
    // The name starts 8 pixels after the strip. A licence, when present, first takes its width
    // plus 8 from the right end.
    int x = int(strip.right()) + 8;
    int right = r.right();
    if (scheme->license) {
        QFont small = Theme::font(TextStyle::caption2);
        painter->setFont(small);
        // On a selected row the licence uses the highlighted text colour, like the name.
        QColor tertiary = selected ? text : theme.tertiary;
        painter->setPen(tertiary);
        QString license = QString::fromStdString(*scheme->license);
        int w = QFontMetrics(small).horizontalAdvance(license);
        painter->drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignVCenter | Qt::AlignRight,
                          license);
        right -= w + 8;
    }
    painter->setFont(option.font);
    painter->setPen(text);
    // The shown name is elided on the right to fit the space left between the strip and the
    // licence.
    QString name = option.fontMetrics.elidedText(QString::fromStdString(shownName(scheme->name)),
                                                 Qt::ElideRight, right - x);
    painter->drawText(QRect(x, r.top(), right - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    painter->restore();
}

QSize SchemeRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height is the font height plus 8, but never under 24 pixels; the width of 200 is only
    // nominal.
    return {200, std::max(option.fontMetrics.height() + 8, 24)};
}

QMessageBox* openImportFailure(QWidget* parent, const char* objectName, std::function<void()> closed) {
    // Window-modal over parent, opened without blocking and deleted on close. closed is connected
    // with parent as its context, so it does not run once parent is gone.
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setIcon(QMessageBox::Warning);
    box->setText(QString::fromStdString(localized("Не удалось прочитать файл схемы")));
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, parent, std::move(closed));
    box->open();
    return box;
}

} // namespace welmo

// The panel's bars and figures repaint what changed: a bar the strip its end crosses, once the end
// moved visibly, and a figure seen before is not measured again and looks as a plain label does.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/SteadyLayout.hpp"
#include "core/common/Executor.hpp"
#include "tests/charts/LoadSample.hpp"
#include "tests/common/WidgetEvents.hpp"
#include "tests/panel/PanelPages.hpp"

#include <QDeadlineTimer>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace welmo;
using test_widgets::settle;
using test_widgets::settleUntil;

namespace {

// What one widget was asked to paint, as the union of its paint events' regions.
class PaintedRegion final : public QObject {
  public:
    explicit PaintedRegion(QWidget* w) : w_(w) { w->installEventFilter(this); }
    ~PaintedRegion() override { w_->removeEventFilter(this); }
    int paints = 0;
    QRegion region;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == w_ && event->type() == QEvent::Paint) {
            ++paints;
            region += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }

  private:
    QWidget* w_;
};

// A bar as it was drawn before its track was kept as a picture: both rounded shapes straight onto
// the ground.
QImage barDrawnDirectly(QSize size, double fill, QColor tint, QColor track, QColor ground) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(QRect(QPoint(), size)).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(r, radius, radius);
    if (fill > 0) {
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(r.left(), r.top(), qMax(r.height(), r.width() * fill), r.height()), radius,
                          radius);
    }
    return image;
}

} // namespace

TEST(PanelRepaints, ABarRepaintsTheStripItsEndCrossesOnceItMovedVisibly) {
    test_panel::app();
    const QColor green(52, 199, 89), red(255, 59, 48), track(0, 0, 0, 66);
    struct Case {
        const char* what;
        std::vector<double> ends; // in pixels of the 299 the fill spans, after a start at 150
        QColor tint;
        bool paints;
        bool whole; // the whole bar, not a strip
    };
    const Case cases[] = {
        {"a move of a fifth of a pixel", {150.2}, green, false, false},
        {"the same fill, another tint", {150}, red, true, true},
        {"a move of two pixels", {152}, green, true, false},
        {"small moves that add up", {150.2, 150.4, 150.6}, green, true, false},
        {"down to nothing", {0}, green, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget ground;
        ground.resize(320, 20);
        auto* bar = new FillBar(150.0 / 299, green, track, 5, &ground);
        bar->setGeometry(10, 5, 300, 5);
        ground.show();
        PaintedRegion first(bar);
        ASSERT_TRUE(settleUntil([&] { return first.paints > 0; }));
        settle();
        PaintedRegion painted(bar);
        for (double end : c.ends) {
            bar->setFill(end / 299, c.tint);
        }
        settle();
        EXPECT_EQ(painted.paints > 0, c.paints);
        if (!c.paints) {
            continue;
        }
        const QRect bounds = painted.region.boundingRect();
        EXPECT_EQ(bounds == bar->rect(), c.whole) << bounds.x() << "+" << bounds.width();
        // Whatever was repainted, the bar shows the fill it was last given.
        const QImage shown = bar->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected = barDrawnDirectly(bar->size(), bar->fill(), c.tint, track,
                                                 ground.palette().color(QPalette::Window));
        ASSERT_EQ(shown.size(), expected.size());
        int worst = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        }
        EXPECT_LE(worst, 2) << "the bar looks as it did when drawn straight onto its ground";
    }
}

TEST(PanelRepaints, AFigureSeenAgainIsNotMeasuredAgain) {
    test_panel::app();
    // Each change, then the figures the meter shows at rest, then the first again: a figure label
    // asks for the room a plain label asks for, measuring only what it has not seen.
    struct Change {
        const char* what;
        std::function<void(QLabel&)> apply;
    };
    const std::vector<Change> changes = {
        {"nothing", [](QLabel&) {}},
        {"larger",
         [](QLabel& l) {
             QFont f = l.font();
             f.setPixelSize(24);
             l.setFont(f);
         }},
        {"bold",
         [](QLabel& l) {
             QFont f = l.font();
             f.setBold(true);
             l.setFont(f);
         }},
        {"indented", [](QLabel& l) { l.setIndent(30); }},
        {"with a margin", [](QLabel& l) { l.setMargin(5); }},
        {"with contents margins", [](QLabel& l) { l.setContentsMargins(3, 1, 7, 2); }},
        {"at least 120 wide", [](QLabel& l) { l.setMinimumWidth(120); }},
        {"wrapped", [](QLabel& l) { l.setWordWrap(true); }},
        {"as rich text", [](QLabel& l) { l.setTextFormat(Qt::RichText); }},
    };
    const QString figures[] = {"3% · свободно 7.9 из 8 ядер", "12% · свободно 7.1 из 8 ядер",
                               "<b>3%</b> · свободно 7.9 из 8 ядер"};
    FigureLabel label(figures[0]);
    QLabel plain(figures[0]);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply(label);
        change.apply(plain);
        const int before = label.measured();
        for (int round = 0; round < 2; ++round) {
            for (const QString& text : figures) {
                label.setText(text);
                plain.setText(text);
                EXPECT_EQ(label.sizeHint(), plain.sizeHint()) << text.toStdString();
                EXPECT_EQ(label.minimumSizeHint(), plain.minimumSizeHint()) << text.toStdString();
            }
        }
        EXPECT_LE(label.measured() - before, int(std::size(figures))) << "the second round is measured";
    }
}

TEST(PanelRepaints, AFigureLooksAndMeasuresAsAPlainLabelDoes) {
    test_panel::app();
    // The texts the panel shows, in the styles and places it shows them, at their own width, wider
    // and narrower: the figure label's own layout gives what a plain label gives, pixel for pixel.
    const QString texts[] = {"3% · свободно 7.9 из 8 ядер", "6.0 из 15.5 ГБ · своп 0.4 ГБ", "100%",
                             "1.2 ГБ · 35%", "Wi-Fi ↓ 12 КБ/с ↑ 3 КБ/с"};
    const Qt::Alignment aligns[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
                                    Qt::AlignHCenter | Qt::AlignBottom, Qt::AlignLeft | Qt::AlignTop};
    const TextStyle styles[] = {TextStyle::caption, TextStyle::headline, TextStyle::caption2};
    const QColor ink(0, 0, 0, 128);
    for (const QString& text : texts) {
        for (TextStyle style : styles) {
            for (Qt::Alignment align : aligns) {
                SCOPED_TRACE(text.toStdString() + " style " + std::to_string(int(style)) + " align " +
                             std::to_string(int(align)));
                QWidget ground;
                QLabel* figure = figureLabel(text.toStdString(), style, ink);
                QLabel* plain = styledLabel(text.toStdString(), Theme::of(ground.palette()), style, ink);
                EXPECT_EQ(figure->sizeHint(), plain->sizeHint());
                EXPECT_EQ(figure->minimumSizeHint(), plain->minimumSizeHint());
                for (QLabel* l : {figure, plain}) {
                    l->setParent(&ground);
                    l->setAlignment(align);
                }
                const QSize own = plain->sizeHint();
                for (QSize size : {own, own + QSize(40, 9), own - QSize(15, 3)}) {
                    figure->setGeometry(QRect(QPoint(0, 0), size));
                    plain->setGeometry(QRect(QPoint(0, 40), size));
                    EXPECT_EQ(figure->grab().toImage(), plain->grab().toImage())
                        << size.width() << "x" << size.height();
                }
            }
        }
    }
}

/*
 * Checks the tray bar's drawing: `renderBarImage` and `renderLabel` are drawn at a given scale and
 * colour, and each resulting `QImage` is judged by counting inked pixels in regions given in
 * points, which `inkedPixels` converts to device pixels through the image's device pixel ratio.
 * The rendering tests call `test_ui::app()` first. The last two tests check that each symbol name
 * a label can ask for is known, and that `barForeground` picks a colour from a palette.
 */
#include "Tovik_Welmo/common/ui/Symbols.hpp"
#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "Tovik_Welmo/tray/ui/BarImage.hpp"
#include "tests/ui/QtApp.hpp"

#include <QPalette>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Device pixels of the image's columns [x0, x1) (in points) that carry some ink.
int inkedPixels(const QImage& image, qreal x0, qreal x1, qreal y0 = 0, qreal y1 = kBarHeight) {
    // Point bounds are multiplied by this ratio and truncated; at scale 2 the columns [0, 14)
    // points become pixels 0 to 27.
    qreal s = image.devicePixelRatio();
    int n = 0;
    // Both loops also stop at the image's edge, so a range that runs past the image counts only
    // the pixels that exist.
    for (int y = int(y0 * s); y < int(y1 * s) && y < image.height(); ++y) {
        for (int x = int(x0 * s); x < int(x1 * s) && x < image.width(); ++x) {
            // Only alpha above 64 of 255 counts as ink, so faint antialiased fringes are left out.
            n += qAlpha(image.pixel(x, y)) > 64;
        }
    }
    return n;
}

qreal widthInPoints(const QImage& image) {
    // At scale 2, an image 80 pixels wide is 40 points.
    return image.width() / image.devicePixelRatio();
}

} // namespace

TEST(BarImage, TwentyPointsHighAtTheGivenScale) {
    test_ui::app();
    for (qreal scale : {1.0, 2.0, 3.0}) {
        auto image = renderBarImage(LoadLevel::busy, {TextPart{"memorychip", "3.5 ГБ"}}, scale, Qt::black);
        // The pixel height is kBarHeight times the scale, truncated, and the ratio must equal the
        // scale so that the point-based checks line up.
        EXPECT_EQ(image.height(), int(kBarHeight * scale));
        EXPECT_EQ(image.devicePixelRatio(), scale);
        EXPECT_GT(inkedPixels(image, 0, widthInPoints(image)), 0);
    }
}

TEST(BarImage, EveryPartWidensTheImage) {
    test_ui::app();
    auto gauge = renderBarImage(LoadLevel::ok, {}, 2, Qt::black);
    auto one = renderBarImage(LoadLevel::ok, {TextPart{std::nullopt, "37%"}}, 2, Qt::black);
    auto two = renderBarImage(
        LoadLevel::ok, {TextPart{std::nullopt, "37%"}, TextPart{"memorychip", "3.5 ГБ"}}, 2, Qt::black);
    // With no level the gauge is left out, which makes the narrowest image; the gauge and then
    // each text part add width.
    auto none = renderBarImage(std::nullopt, {}, 2, Qt::black);
    EXPECT_LT(widthInPoints(none), widthInPoints(gauge));
    EXPECT_LT(widthInPoints(gauge), widthInPoints(one));
    EXPECT_LT(widthInPoints(one), widthInPoints(two));
    // The gauge sits at the left end, the text after it.
    EXPECT_GT(inkedPixels(one, 0, 14), 0);
    EXPECT_GT(inkedPixels(one, widthInPoints(one) - 10, widthInPoints(one)), 0);
}

TEST(BarImage, DrawnInTheGivenColourOnNothing) {
    test_ui::app();
    for (QColor colour : {QColor(Qt::black), QColor(Qt::white)}) {
        auto image = renderBarImage(LoadLevel::critical, {TextPart{"heart", "87"}}, 2, colour);
        // Transparent corners show that nothing is drawn behind the content.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        int matching = 0;
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QColor c = QColor::fromRgba(image.pixel(x, y));
                // Only fully opaque pixels are compared, so partly transparent antialiased edges
                // are skipped; blue is not compared.
                if (c.alpha() == 255) {
                    ++inked;
                    matching += c.red() == colour.red() && c.green() == colour.green();
                }
            }
        }
        EXPECT_GT(inked, 0);
        EXPECT_EQ(matching, inked);
    }
}

TEST(BarImage, ThreeSamplesFillTheLastThreeSlotsOfEachChart) {
    test_ui::app();
    TrafficHistory history;
    SensorReport r;
    for (double rate : {200000.0, 400000.0, 800000.0}) {
        r.networkInBytesPerSec = rate;
        r.networkOutBytesPerSec = rate / 2;
        history.append(r);
    }
    auto image =
        renderBarImage(std::nullopt, {TrafficPart{800000, 400000, history.samples, true}}, 2, Qt::black);
    // The charts are the last 35 points, 17 high in the middle of the 20: outgoing above, incoming below.
    qreal chart = widthInPoints(image) - 35;
    // With kBarHeight 20, top is (20 − 17) / 2 = 1.5, so the outgoing band is 1.5 to 9 and the
    // incoming band is 11 to 18.5; the 2-point gap between them is not checked.
    qreal top = (kBarHeight - 17) / 2;
    for (auto [y0, y1] : {std::pair{top, top + 7.5}, std::pair{top + 9.5, top + 17}}) {
        // At 2.5 points per slot, 35 points hold 14 slots. Slots 0 to 10 (27.5 points) must stay
        // empty, and the three samples fill slots 11, 12 and 13.
        EXPECT_EQ(inkedPixels(image, chart, chart + 2.5 * 11, y0, y1), 0);
        for (int slot = 11; slot < 14; ++slot) {
            EXPECT_GT(inkedPixels(image, chart + 2.5 * slot, chart + 2.5 * (slot + 1), y0, y1), 0) << slot;
        }
    }
}

TEST(BarImage, RatesAsNumbersOrCharts) {
    test_ui::app();
    // Both parts carry the same rates: one has no samples and a false flag, the other has one
    // sample and a true flag.
    TrafficPart numbers{1572864, 2048, {}, false};
    TrafficPart charts{1572864, 2048, {{1572864, 2048}}, true};
    auto a = renderBarImage(std::nullopt, {numbers}, 2, Qt::black);
    auto b = renderBarImage(std::nullopt, {charts}, 2, Qt::black);
    EXPECT_GE(widthInPoints(a), 26); // the numbers column is at least 26 points wide
    EXPECT_GT(inkedPixels(a, 0, widthInPoints(a)), 0);
    EXPECT_GT(inkedPixels(b, 0, widthInPoints(b)), 0);
}

TEST(BarImage, EveryLabelStyle) {
    test_ui::app();
    BarLabel symbol;
    symbol.symbol = "gauge.with.dots.needle.0percent";
    BarLabel text;
    text.style = BarLabel::Style::textAndIcon;
    text.symbol = "gauge.with.dots.needle.50percent";
    text.text = "37%";
    auto s = renderLabel(symbol, 2, Qt::black);
    auto t = renderLabel(text, 2, Qt::black);
    // 40 pixels at scale 2 is the 20-point bar height.
    EXPECT_EQ(s.height(), 40);
    EXPECT_GT(inkedPixels(s, 0, widthInPoints(s)), 0);
    // The added text must widen the label by more than 15 points over the symbol alone.
    EXPECT_GT(widthInPoints(t), widthInPoints(s) + 15);
}

TEST(Symbols, EveryNameALabelUsesIsDrawn) {
    // The list holds "cpu", the gauge for no level and for each of the four levels, and the symbol
    // of each metric that has one; "gear" must be unknown, so `knownSymbol` does not accept just
    // any name.
    std::vector<std::string> names{"cpu"};
    for (auto level :
         {std::optional<LoadLevel>(), std::optional(LoadLevel::ok), std::optional(LoadLevel::busy),
          std::optional(LoadLevel::overloaded), std::optional(LoadLevel::critical)}) {
        names.push_back(levelGaugeSymbol(level));
    }
    for (BarMetric m : kAllBarMetrics) {
        if (auto s = symbolName(m)) {
            names.push_back(*s);
        }
    }
    for (const auto& n : names) {
        EXPECT_TRUE(knownSymbol(n)) << n;
    }
    EXPECT_FALSE(knownSymbol("gear"));
}

TEST(BarImage, ForegroundFollowsTheAppearance) {
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(30, 30, 30));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(35, 38, 41));
    dark.setColor(QPalette::WindowText, QColor(252, 252, 252));
    // The light palette yields pure black rather than its own dark grey, while the dark palette's
    // window text colour comes back unchanged.
    EXPECT_EQ(barForeground(light), QColor(Qt::black));
    EXPECT_EQ(barForeground(dark), QColor(252, 252, 252));
}

// A tray slot is a small square: every value set is drawn into slots of 22, 24 and 44 pixels and
// measured by its ink. A single value's digits are at least half the slot high, each of the two
// network rates at least 0.4 of it; nothing leaves the slot; the level is a mark in its colour. And
// the rules behind: how a label splits into slots, a value into figure and unit, and which glyph
// colour stands out on which background.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "Tovik_Welmo/tray/ui/BarImage.hpp"
#include "tests/tools/welmo-label/TrayValueSets.hpp"
#include "tests/ui/QtApp.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// The rows of the image, within the box's columns, that hold glyph-coloured pixels of some opacity.
std::pair<int, int> inkRows(const QImage& image, const QRectF& box, const QColor& glyph) {
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = std::max(0, int(box.left())); x < std::min(image.width(), int(std::ceil(box.right())));
             ++x) {
            QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() > 100 && near(QColor(c.red(), c.green(), c.blue()), glyph)) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
    }
    return {top, bottom};
}

int span(std::pair<int, int> rows) {
    return rows.first < 0 ? 0 : rows.second - rows.first + 1;
}

bool inside(const QRectF& box, int side) {
    return box.left() >= -0.01 && box.top() >= -0.01 && box.right() <= side + 0.01 &&
           box.bottom() <= side + 0.01;
}

int opaque(const QImage& image, const QRectF& box) {
    int n = 0;
    for (int y = int(box.top()); y < int(std::ceil(box.bottom())) && y < image.height(); ++y) {
        for (int x = int(box.left()); x < int(std::ceil(box.right())) && x < image.width(); ++x) {
            n += qAlpha(image.pixel(x, y)) > 100;
        }
    }
    return n;
}

struct Ink {
    const char* name;
    SlotInk ink;
};

std::vector<Ink> inks() {
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    return {{"black on a light tray", inkOn(Qt::black, QColor(236, 236, 236))},
            {"white on a dark tray", inkOn(Qt::white, QColor(32, 32, 32))},
            {"outlined, panel unknown", paletteInk(light)}};
}

} // namespace

TEST(TraySlots, EveryValueSetReadsInEverySlotSize) {
    test_ui::app();
    for (const auto& set : tray_sets::valueSets()) {
        for (const auto& item : set.items) {
            auto tiles = slotTiles(item.label);
            ASSERT_FALSE(tiles.empty()) << set.name;
            for (size_t t = 0; t < tiles.size(); ++t) {
                const SlotTile& tile = tiles[t];
                for (int side : tray_sets::kSlotSides) {
                    for (const auto& [inkName, ink] : inks()) {
                        SCOPED_TRACE(set.name + " " + item.name + " slot " + std::to_string(t) + " at " +
                                     std::to_string(side) + " px, " + inkName);
                        SlotDrawing drawing;
                        QImage image = renderSlot(tile, side, ink, &drawing);
                        ASSERT_EQ(image.size(), QSize(side, side));
                        EXPECT_GT(opaque(image, image.rect()), side) << "nothing drawn";

                        if (tile.kind == SlotTile::Kind::values) {
                            ASSERT_EQ(drawing.figures.size(), tile.rows.size());
                            // One value: at least half the slot; two rates: 0.4 each, 0.8 together.
                            double least = tile.rows.size() == 1 ? 0.5 : 0.4;
                            for (const auto& figure : drawing.figures) {
                                EXPECT_TRUE(inside(figure, side));
                                EXPECT_GE(figure.height() + 0.01, std::ceil(side * least));
                                // The pixels agree with the boxes: that many rows carry the digits' ink.
                                QRectF band(figure.left(), figure.top(), figure.width(), figure.height());
                                QImage only =
                                    image.copy(0, int(figure.top()), side, int(std::ceil(figure.height())));
                                EXPECT_GE(span(inkRows(only, band, ink.glyph)) + 1,
                                          int(std::ceil(side * least)));
                                // Squeezed, but never into a thin stroke: wider than a third of its height.
                                EXPECT_GT(figure.width() * 3, figure.height());
                            }
                            if (drawing.figures.size() == 2) {
                                EXPECT_GE(drawing.figures[1].bottom() - drawing.figures[0].top(), side * 0.8);
                                EXPECT_LE(drawing.figures[0].bottom(), drawing.figures[1].top());
                            }
                            if (drawing.unit) {
                                EXPECT_TRUE(inside(*drawing.unit, side));
                                EXPECT_FALSE(drawing.unit->intersects(drawing.figures.front()));
                            }
                        }
                        if (tile.kind == SlotTile::Kind::symbol) {
                            ASSERT_TRUE(drawing.symbol);
                            EXPECT_GE(drawing.symbol->height(), side * 0.8);
                        }
                        // The level: a mark of its colour, inside the slot and clear of the figures.
                        if (tile.level && tile.kind != SlotTile::Kind::symbol) {
                            ASSERT_TRUE(drawing.mark);
                            EXPECT_TRUE(inside(*drawing.mark, side));
                            for (const auto& figure : drawing.figures) {
                                EXPECT_FALSE(drawing.mark->intersects(figure));
                            }
                            Theme theme;
                            theme.dark = ink.darkBackground;
                            QPointF middle = drawing.mark->center();
                            EXPECT_TRUE(near(image.pixelColor(middle.toPoint()),
                                             theme.color(levelTint(*tile.level))));
                        } else {
                            EXPECT_FALSE(drawing.mark);
                        }
                    }
                }
            }
        }
    }
}

TEST(TraySlots, TheDefaultSlotIsTheProcessorWithItsLevel) {
    test_ui::app();
    auto sets = tray_sets::valueSets();
    const auto& items = sets.front().items;
    ASSERT_EQ(sets.front().name, "default");
    ASSERT_EQ(items.size(), 1u);
    auto tiles = slotTiles(items[0].label);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].kind, SlotTile::Kind::values);
    EXPECT_EQ(tiles[0].rows, (std::vector<SlotValue>{{"37", "%"}}));
    EXPECT_EQ(tiles[0].level, LoadLevel::busy);
    EXPECT_EQ(tiles[0].text, "37%");
    EXPECT_EQ(tiles[0].textGuide, "88%");
    // In the common 22-pixel slot the digits take well over half of it.
    SlotDrawing drawing;
    renderSlot(tiles[0], 22, inkOn(Qt::black, Qt::white), &drawing);
    EXPECT_GE(drawing.figures.at(0).height(), 13);
}

TEST(TraySlots, ALabelTakesASlotPerValue) {
    auto set = [](const std::string& name) {
        for (auto& s : tray_sets::valueSets()) {
            if (s.name == name) {
                return s;
            }
        }
        ADD_FAILURE() << name;
        return tray_sets::ValueSet{};
    };
    using K = SlotTile::Kind;

    auto every = slotTiles(set("every-metric").items.at(0).label);
    ASSERT_EQ(every.size(), 7u);
    std::vector<std::string> texts;
    for (const auto& t : every) {
        texts.push_back(t.text);
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"37%", "3,5 ГБ", "47°", "13 ГБ", "↑300K ↓1,5M", "42 Вт", "87"}));
    EXPECT_EQ(every[0].level, LoadLevel::busy);
    for (size_t i = 1; i < every.size(); ++i) {
        EXPECT_FALSE(every[i].level) << i;
    }
    EXPECT_EQ(every[1].symbol, "memorychip");
    EXPECT_EQ(every[4].rows, (std::vector<SlotValue>{{"300K", ""}, {"1.5M", ""}}));
    EXPECT_EQ(every[4].textGuide, "↑888K ↓8,8M");

    // The rates alone carry the level themselves; as charts, outgoing above incoming.
    auto network = slotTiles(set("network").items.at(0).label);
    ASSERT_EQ(network.size(), 1u);
    EXPECT_EQ(network[0].rows.size(), 2u);
    EXPECT_EQ(network[0].level, LoadLevel::busy);
    auto bars = slotTiles(set("network-bars").items.at(0).label);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].kind, K::charts);
    EXPECT_EQ(bars[0].upper.size(), 9u);
    EXPECT_LT(bars[0].upper.back(), bars[0].upper.front()); // outgoing falls in the sample traffic
    EXPECT_GT(bars[0].lower.back(), bars[0].lower.front());

    // Separate: the main item the gauge alone, each metric its value without a level.
    auto separate = set("separate").items;
    ASSERT_EQ(separate.size(), 8u);
    auto gauge = slotTiles(separate[0].label);
    ASSERT_EQ(gauge.size(), 1u);
    EXPECT_EQ(gauge[0].kind, K::symbol);
    EXPECT_EQ(gauge[0].symbol, "gauge.with.dots.needle.50percent");
    EXPECT_TRUE(gauge[0].text.empty());
    auto cpu = slotTiles(separate[1].label);
    EXPECT_EQ(cpu.at(0).symbol, "cpu");
    EXPECT_FALSE(cpu.at(0).level);

    // Before the first sample: symbols, no text.
    for (const auto& item : set("first-run").items) {
        auto tiles = slotTiles(item.label);
        ASSERT_EQ(tiles.size(), 1u);
        EXPECT_EQ(tiles[0].kind, K::symbol) << item.name;
        EXPECT_TRUE(tiles[0].text.empty());
    }
}

TEST(TraySlots, AValueSplitsIntoFigureAndUnit) {
    struct Case {
        std::string text;
        SlotValue value;
    } cases[] = {
        {"37%", {"37", "%"}},
        {"100%", {"100", "%"}},
        {"3,5 ГБ", {"3.5", "ГБ"}},
        {"12,6 ГБ", {"13", "ГБ"}},   // four characters lose the decimals
        {"123,4 ГБ", {"123", "ГБ"}}, //
        {"13 ГБ", {"13", "ГБ"}},
        {"1234 ГБ", {"1.2", "ТБ", true}}, // a thousand gibibytes read in tebibytes, which must show
        {"20480 ГБ", {"20", "ТБ", true}}, //
        {"47°", {"47", "°"}},
        {"-5°", {"-5", "°"}},
        {"42 Вт", {"42", "Вт"}},
        {"87", {"87", ""}},
        {"—%", {"—%", ""}}, // no figure: the text as it is
        {"↓1,0 ↑0,5", {"↓1,0 ↑0,5", ""}},
        {"", {"", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slotValue(c.text), c.value) << c.text;
    }
}

TEST(TrayColours, GlyphsStandOutOnTheTraysBackground) {
    using platform::Rgb;
    const Rgb black{0, 0, 0};
    const Rgb white{255, 255, 255};
    EXPECT_NEAR(contrastRatio(black, white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(white, white), 1.0, 1e-9);
    struct Case {
        Rgb background;
        Rgb glyph;
    } cases[] = {
        {{255, 255, 255}, black}, {{236, 236, 236}, black}, {{32, 32, 32}, white},  {{0, 0, 0}, white},
        {{128, 128, 128}, black}, {{90, 90, 90}, white},    {{40, 70, 160}, white}, // a blue panel
        {{255, 204, 0}, black},                                                     // a yellow one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glyphColourOn(c.background), c.glyph) << int(c.background.red);
        EXPECT_GE(contrastRatio(glyphColourOn(c.background), c.background), 4.5);
    }

    // The background is what the slot leaves bare: the median of those pixels, whatever its glyphs.
    std::vector<Rgb> pixels{white,        white,        {30, 30, 30}, {30, 30, 30},
                            {32, 32, 32}, {31, 31, 31}, {200, 0, 0}};
    std::vector<bool> covered{true, true, false, false, false, false, false};
    EXPECT_EQ(backgroundBehind(pixels, covered), (Rgb{31, 31, 31}));
    EXPECT_EQ(backgroundBehind(pixels, std::vector<bool>(pixels.size(), true)), std::nullopt);
    EXPECT_EQ(backgroundBehind({}, {}), std::nullopt);

    // The tray's own word comes first, then the background seen, else nothing is known.
    platform::TrayColours named{{16, 32, 192}, {255, 0, 0}, {255, 128, 0}, {0, 255, 0}};
    EXPECT_EQ(trayGlyphColour(named, Rgb{255, 255, 255}), (Rgb{16, 32, 192}));
    EXPECT_EQ(trayGlyphColour(std::nullopt, Rgb{32, 32, 32}), white);
    EXPECT_EQ(trayGlyphColour(std::nullopt, std::nullopt), std::nullopt);
}

TEST(TrayColours, ChannelsTurnToLinearLightAsTheSrgbCurveHasIt) {
    // Every one of the 256 values, to the bit: the background's median depends on their order.
    for (int i = 0; i < 256; ++i) {
        double c = i / 255.0;
        double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        ASSERT_EQ(linearChannel(uint8_t(i)), linear) << i;
        platform::Rgb grey{uint8_t(i), uint8_t(i), uint8_t(i)};
        ASSERT_EQ(luminance(grey), 0.2126 * linear + 0.7152 * linear + 0.0722 * linear) << i;
    }
}

// The label tool's pictures of the charts and dials, light and dark, at scale 1 and 2: the panel's
// width, its ground, and the sizes that follow from what each shows.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;

TEST(ChartPictures, ChartsAndDialsInBothAppearancesAndScales) {
    platform::fake::TempDir tmp;
    std::string folder = std::string(LABELS_DIR) + "/charts";
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {"charts", folder};
    spec.environment = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(120);
    auto r = runChild(spec);
    ASSERT_TRUE(r.succeeded()) << r.error;

    auto load = [&](const std::string& base, const char* look, int scale) {
        return QImage(
            QString::fromStdString(folder + "/" + base + "-" + look + (scale == 2 ? "@2x" : "") + ".png"));
    };
    for (const char* look : {"light", "dark"}) {
        for (int scale : {1, 2}) {
            for (const char* base :
                 {"charts-history", "charts-empty", "charts-no-sensors", "dials-0", "dials-50", "dials-100",
                  "dials-over", "dials-no-temperature", "dials-no-sensors"}) {
                QImage image = load(base, look, scale);
                ASSERT_FALSE(image.isNull()) << base << " " << look << " " << scale;
                EXPECT_EQ(image.width(), 360 * scale) << base;
                QColor ground = image.pixelColor(2, 2);
                EXPECT_EQ(ground.lightness() >= 128, std::string(look) == "light") << base << " " << look;
            }
            // Four charts stand above the caption; an empty history says only that it collects.
            EXPECT_GT(load("charts-history", look, scale).height(),
                      4 * load("charts-empty", look, scale).height());
            // Without a sensor report neither the network chart nor the temperature chart shows.
            EXPECT_LT(load("charts-no-sensors", look, scale).height(),
                      load("charts-history", look, scale).height());
            // No sensors and no volume: the network and disk dials go.
            EXPECT_LT(load("dials-no-sensors", look, scale).height(), load("dials-0", look, scale).height());
            // The needle moves: the pictures at 0, 50 and 100 differ.
            EXPECT_NE(load("dials-0", look, scale), load("dials-50", look, scale));
            EXPECT_NE(load("dials-50", look, scale), load("dials-100", look, scale));
        }
    }
}

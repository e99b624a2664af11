// The label tool's pictures of the desktop widget from the fixture widget files, in three sizes,
// light and dark, at scale 1 and 2: the sizes of each family, and the one placeholder for no file,
// an old file and a broken file.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <QImage>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;

TEST(WidgetPictures, EverySizeOfEveryFixtureInBothAppearancesAndScales) {
    platform::fake::TempDir tmp;
    std::string folder = std::string(LABELS_DIR) + "/widget";
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {"widget", folder};
    spec.environment = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(120);
    auto r = runChild(spec);
    ASSERT_TRUE(r.succeeded()) << r.error;

    struct Family {
        const char* name;
        int width;
        int height;
    } families[] = {{"small", 170, 170}, {"medium", 364, 170}, {"large", 364, 382}};
    for (const auto& f : families) {
        for (const char* look : {"light", "dark"}) {
            for (int scale : {1, 2}) {
                auto load = [&](const char* fixture) {
                    return QImage(QString::fromStdString(folder + "/widget-" + f.name + "-" + fixture + "-" +
                                                         look + (scale == 2 ? "@2x" : "") + ".png"));
                };
                for (const char* fixture : {"busy", "critical", "calm", "old", "broken", "missing"}) {
                    QImage image = load(fixture);
                    ASSERT_FALSE(image.isNull()) << f.name << " " << fixture << " " << look;
                    EXPECT_EQ(image.size(), QSize(f.width * scale, f.height * scale))
                        << f.name << " " << fixture;
                    // The rounded corner shows the desktop behind, the middle the widget's ground.
                    QColor middle = image.pixelColor(image.width() / 2, 4 * scale);
                    EXPECT_EQ(middle.lightness() >= 128, std::string(look) == "light")
                        << f.name << " " << fixture;
                    EXPECT_EQ(image.pixelColor(1, 1), QColor(58, 94, 126)) << f.name << " " << fixture;
                }
                // No file, an old one and a broken one all give the one placeholder.
                EXPECT_EQ(load("old"), load("missing")) << f.name << " " << look;
                EXPECT_EQ(load("broken"), load("missing")) << f.name << " " << look;
                EXPECT_NE(load("busy"), load("missing")) << f.name << " " << look;
                EXPECT_NE(load("busy"), load("critical")) << f.name << " " << look;
            }
        }
    }
}

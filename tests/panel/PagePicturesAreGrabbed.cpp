// welmo-label pages draws the system and apps pages on this machine and on the rich fixture, and
// the fan block in each state of the helper, light and dark, at scale 1 and 2.

#include "core/common/ChildProcess.hpp"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

using namespace welmo;

TEST(PagePictures, EveryPageAndFanStateInBothLooks) {
    for (int scale : {1, 2}) {
        std::string folder = std::string(LABELS_DIR) + "/pages-" + std::to_string(scale);
        std::filesystem::remove_all(folder);
        ChildSpec spec{LABEL_TOOL, {"pages", folder, "--scale", std::to_string(scale)}};
        spec.captureError = true;
        spec.timeout = std::chrono::minutes(5);
        auto ran = runChild(spec);
        ASSERT_TRUE(ran.succeeded()) << ran.error << ran.output;
        for (const char* base :
             {"pages-system", "pages-apps", "pages-system-rich", "pages-apps-rich", "fans-not-installed",
              "fans-approval", "fans-ready", "fans-ready-debug", "fans-unavailable", "fans-passive"}) {
            for (const char* look : {"light", "dark"}) {
                std::string file = folder + "/" + base + "-" + look + ".png";
                QImage image(QString::fromStdString(file));
                ASSERT_FALSE(image.isNull()) << file;
                EXPECT_EQ(image.width(), 360 * scale) << file;
                EXPECT_GE(image.height(), 36 * scale) << file;
                // The page's ground in the look's own colour.
                QColor corner = image.pixelColor(1, 1);
                EXPECT_EQ(corner.lightness() >= 128, std::string(look) == "light") << file;
            }
        }
    }
}

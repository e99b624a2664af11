// The label tool's pictures of the quit-suggestion and low-disk panels on a sample of this
// machine, light and dark.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;

TEST(FloatingPanelPictures, BothPanelsInBothAppearances) {
    platform::fake::TempDir tmp;
    std::string folder = std::string(LABELS_DIR) + "/floating";
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {"floating", folder};
    spec.environment = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    spec.captureError = true;
    auto r = runChild(spec);
    ASSERT_TRUE(r.succeeded()) << r.error;

    struct Shot {
        const char* base;
        int width;
    } shots[] = {{"quit-suggestion", 380},
                 {"quit-suggestion-own", 380},
                 {"low-disk", 480},
                 {"low-disk-scanning", 480},
                 {"low-disk-nothing", 480}};
    for (const char* look : {"light", "dark"}) {
        for (const auto& shot : shots) {
            QImage image(QString::fromStdString(folder + "/" + shot.base + "-" + look + ".png"));
            ASSERT_FALSE(image.isNull()) << shot.base << " " << look;
            EXPECT_EQ(image.width(), shot.width) << shot.base << " " << look;
            QColor ground = image.pixelColor(2, image.height() - 3);
            EXPECT_EQ(ground.lightness() >= 128, std::string(look) == "light") << shot.base << " " << look;
        }
        // The list of what grew makes the panel taller than the one that found nothing.
        QImage found(QString::fromStdString(folder + "/low-disk-" + look + ".png"));
        QImage scanning(QString::fromStdString(folder + "/low-disk-scanning-" + look + ".png"));
        EXPECT_GT(found.height(), scanning.height()) << look;
    }
}

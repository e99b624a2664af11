// The label tool's pictures of the menu panel, drawn off screen on a sample of this machine and
// before the first sample, on a light and on a dark appearance.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;

TEST(PanelPictures, SampledAndWaitingInBothAppearances) {
    platform::fake::TempDir tmp;
    std::string folder = std::string(LABELS_DIR) + "/panel";
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {"panel", folder};
    spec.environment = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    spec.captureError = true;
    auto r = runChild(spec);
    ASSERT_TRUE(r.succeeded()) << r.error;

    for (const char* look : {"light", "dark"}) {
        QImage sampled(QString::fromStdString(folder + "/panel-" + look + ".png"));
        QImage waiting(QString::fromStdString(folder + "/panel-empty-" + look + ".png"));
        ASSERT_FALSE(sampled.isNull()) << look;
        ASSERT_FALSE(waiting.isNull()) << look;
        // 360 points wide at scale 1, whatever is shown.
        EXPECT_EQ(sampled.width(), 360) << look;
        EXPECT_EQ(waiting.width(), 360) << look;
        // Header, pager and page stand above the footer only once there is a sample.
        EXPECT_GT(sampled.height(), 2 * waiting.height()) << look;
        QColor ground = sampled.pixelColor(2, sampled.height() / 2);
        EXPECT_EQ(ground.lightness() >= 128, std::string(look) == "light") << look;
    }
}

// The label tool's pictures of every state of the cleanup and disk-usage windows, light and dark,
// at scale 1 and 2: each as wide as its window, on the ground of its look, and the scale-2 picture
// the same window drawn twice as fine (not one squeezed into a small offscreen screen).

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;

namespace {

std::string labelsFolder() {
    return std::string(LABELS_DIR) + "/maintenance";
}

void grab(const std::string& view, const std::string& folder, int scale) {
    platform::fake::TempDir tmp;
    ::mkdir((tmp / "run").c_str(), 0700);
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {view, folder, "--scale", std::to_string(scale)};
    spec.environment =
        std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + tmp / "home",
                                 "XDG_CONFIG_HOME=" + tmp / "config", "XDG_DATA_HOME=" + tmp / "data",
                                 "XDG_RUNTIME_DIR=" + tmp / "run",    "LANG=C.UTF-8",
                                 "QT_QPA_PLATFORM=offscreen"};
    spec.captureError = true;
    spec.timeout = std::chrono::minutes(5);
    auto r = runChild(spec);
    ASSERT_TRUE(r.succeeded()) << view << " at scale " << scale << ": " << r.error;
}

TEST(WindowPictures, EveryStateInBothLooksAtBothScales) {
    struct View {
        const char* name;
        int width;
        std::vector<const char*> states;
    };
    const View views[] = {
        {"cleanup",
         480,
         {"cleanup", "cleanup-measuring", "cleanup-request", "cleanup-running", "cleanup-empty",
          "cleanup-done"}},
        {"disk",
         640,
         {"disk-scanning", "disk-advice", "disk-advice-empty", "disk-folders", "disk-folders-var",
          "disk-folders-empty", "disk-files", "disk-files-none", "disk-external-incomplete",
          "disk-reveal-failed"}},
    };
    for (const auto& view : views) {
        for (int scale : {1, 2}) {
            grab(view.name, labelsFolder() + "/" + std::to_string(scale) + "x", scale);
        }
        for (const char* look : {"light", "dark"}) {
            for (const char* state : view.states) {
                std::string file = std::string(state) + "-" + look + ".png";
                QImage one(QString::fromStdString(labelsFolder() + "/1x/" + file));
                QImage two(QString::fromStdString(labelsFolder() + "/2x/" + file));
                ASSERT_FALSE(one.isNull()) << file;
                ASSERT_FALSE(two.isNull()) << file;
                EXPECT_EQ(one.width(), view.width) << file;
                EXPECT_EQ(two.width(), 2 * view.width) << file;
                // Text is measured again at each scale: a few points of rounding at most.
                EXPECT_NEAR(two.height(), 2 * one.height(), 6) << file;
                QColor ground = one.pixelColor(2, one.height() - 3);
                EXPECT_EQ(ground.lightness() >= 128, std::string(look) == "light") << file;
            }
        }
    }
}

} // namespace

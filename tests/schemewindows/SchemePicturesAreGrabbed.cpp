// The label tool's pictures of the scheme browser, the pane's context menu and the terminal
// settings window, light and dark, at scale 1 and 2.
#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;

namespace {

std::string grab(const std::string& view, const std::string& folder,
                 const std::vector<std::string>& more = {}) {
    platform::fake::TempDir tmp;
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {view, folder};
    spec.arguments.insert(spec.arguments.end(), more.begin(), more.end());
    spec.environment = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    spec.captureError = true;
    auto r = runChild(spec);
    return r.succeeded() ? "" : "the label tool failed: " + r.error;
}

QImage picture(const std::string& folder, const std::string& base, const char* look) {
    return QImage(QString::fromStdString(folder + "/" + base + "-" + look + ".png"));
}

TEST(SchemePictures, EveryViewInBothAppearancesAtBothScales) {
    struct View {
        const char* name;
        std::vector<std::string> shots;
    } views[] = {
        {"schemes",
         {"schemes-browser", "schemes-preview", "schemes-license", "schemes-reverted", "schemes-profile",
          "schemes-filtered", "schemes-nothing-picked", "schemes-import-failed", "schemes-context-menu",
          "schemes-submenu"}},
        {"settings",
         {"settings", "settings-work", "settings-editor", "settings-no-profile", "settings-import-failed"}},
    };
    platform::fake::TempDir out;
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        std::string one = std::string(LABELS_DIR) + "/" + view.name;
        std::string two = out / (std::string(view.name) + "-2");
        ASSERT_EQ(grab(view.name, one), "");
        ASSERT_EQ(grab(view.name, two, {"--scale", "2"}), "");
        for (const char* look : {"light", "dark"}) {
            for (const auto& shot : view.shots) {
                QImage image = picture(one, shot, look);
                ASSERT_FALSE(image.isNull()) << shot << " " << look;
                QImage twice = picture(two, shot, look);
                ASSERT_FALSE(twice.isNull()) << shot << " " << look;
                if (shot.find("import-failed") != std::string::npos) {
                    // An alert lays its text out again at the larger size: larger, not exactly twice.
                    EXPECT_GT(twice.width(), image.width()) << shot << " " << look;
                } else {
                    EXPECT_NEAR(twice.width(), 2 * image.width(), 2) << shot << " " << look;
                }
            }
            // The window's own ground follows the appearance; only this view's pictures exist yet
            // on a fresh build.
            QImage image = picture(one, view.shots.front(), look);
            QColor ground = image.pixelColor(3, image.height() - 3);
            EXPECT_EQ(ground.lightness() >= 128, std::string(look) == "light") << view.name << " " << look;
        }
    }
    // The browser window at its size, the preview painted in the picked scheme on both panes.
    QImage browser = picture(std::string(LABELS_DIR) + "/schemes", "schemes-browser", "light");
    EXPECT_EQ(browser.width(), 720);
    EXPECT_EQ(browser.height(), 520);
    QImage preview = picture(std::string(LABELS_DIR) + "/schemes", "schemes-preview", "light");
    QImage reverted = picture(std::string(LABELS_DIR) + "/schemes", "schemes-reverted", "light");
    EXPECT_NE(preview.pixelColor(preview.width() - 30, preview.height() - 6),
              reverted.pixelColor(reverted.width() - 30, reverted.height() - 6));
}

} // namespace

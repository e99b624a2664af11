// The label tool's pictures of every state of the uninstall and updates windows and of the update
// banner, light and dark, at the windows' own widths and at scale 2.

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

TEST(WindowPictures, EveryStateOfBothWindowsInBothAppearances) {
    struct View {
        const char* name;
        int width;
        std::vector<std::string> states;
    } views[] = {
        {"uninstall",
         560,
         {"uninstall-list", "uninstall-empty", "uninstall-request", "uninstall-search", "uninstall-finding",
          "uninstall-no-leftovers", "uninstall-many-leftovers", "uninstall-delete-now", "uninstall-confirm",
          "uninstall-quitting", "uninstall-removing", "uninstall-loading", "uninstall-not-closed",
          "uninstall-removed", "uninstall-failures", "uninstall-failures-kinds", "uninstall-retrying",
          "uninstall-failures-accessible"}},
        {"updates",
         520,
         {"updates-checking", "updates-list", "updates-none", "updates-rechecking", "updates-installing",
          "updates-failed", "updates-not-installed"}},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        std::string folder = std::string(LABELS_DIR) + "/" + view.name;
        ASSERT_EQ(grab(view.name, folder), "");
        for (const char* look : {"light", "dark"}) {
            for (const auto& state : view.states) {
                QImage image = picture(folder, state, look);
                ASSERT_FALSE(image.isNull()) << state << " " << look;
                EXPECT_EQ(image.width(), view.width) << state << " " << look;
                QColor ground = image.pixelColor(2, image.height() - 3);
                EXPECT_EQ(ground.lightness() >= 128, std::string(look) == "light") << state << " " << look;
            }
        }
    }
    // The question before a deletion that cannot be undone, and the banner of the menu panel.
    for (const char* look : {"light", "dark"}) {
        EXPECT_FALSE(
            picture(std::string(LABELS_DIR) + "/uninstall", "uninstall-confirm-dialog", look).isNull());
        EXPECT_FALSE(picture(std::string(LABELS_DIR) + "/updates", "update-banner", look).isNull());
    }
    // The panel of failed removals adds to the window's height: the window grows with its content.
    QImage list = picture(std::string(LABELS_DIR) + "/uninstall", "uninstall-list", "light");
    QImage failures = picture(std::string(LABELS_DIR) + "/uninstall", "uninstall-failures-kinds", "light");
    EXPECT_GT(failures.height(), list.height());
}

TEST(WindowPictures, AtScaleTwoThePicturesHaveTwiceThePixels) {
    // Both scales in folders of this test's own: ctest may run the other picture test at the same
    // time or not at all.
    std::string folder = std::string(LABELS_DIR) + "/updates-2x";
    std::string plainFolder = std::string(LABELS_DIR) + "/updates-1x";
    ASSERT_EQ(grab("updates", folder, {"--scale", "2"}), "");
    ASSERT_EQ(grab("updates", plainFolder), "");
    EXPECT_EQ(picture(folder, "updates-list", "dark").width(), 2 * 520);
    QImage banner = picture(folder, "update-banner", "light");
    QImage plain = picture(plainFolder, "update-banner", "light");
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(banner.width(), 2 * plain.width());
}

} // namespace

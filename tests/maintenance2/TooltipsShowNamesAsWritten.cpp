// File names and reasons come from the disk and from AI tools: a name that looks like markup is shown
// in the windows' tooltips as written, never taken as rich text.

#include "ModelDoubles.hpp"
#include "Tovik_Welmo/maintenance/model/CleanupModel.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "Tovik_Welmo/maintenance/ui/CleanupView.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/requests/ui/LowDiskView.hpp"
#include "XDisplay.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <QTextDocument>
#include <QWidget>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;

namespace {

// What the tooltip shows: Qt takes a text that looks like markup as rich text.
std::string shown(const QString& tip) {
    // A plain tooltip is returned unchanged. Only text that Qt's heuristic takes for markup goes
    // on to be rendered, so a path with no tags compares directly.
    if (!Qt::mightBeRichText(tip)) {
        return tip.toStdString();
    }
    // When Qt takes the tip for markup, the text compared is what a rich-text document would
    // display. "<b>Sketcher</b>" shown raw would lose its tags and "&lt;" would turn into "<", so
    // neither would match the name.
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText().toStdString();
}

// Every descendant widget with a non-empty tooltip is collected. The tests check only whether a
// text is present, so the order findChildren returns does not matter.
std::vector<std::string> shownTooltips(QWidget& view) {
    std::vector<std::string> out;
    for (auto* w : view.findChildren<QWidget*>()) {
        if (!w->toolTip().isEmpty()) {
            out.push_back(shown(w->toolTip()));
        }
    }
    return out;
}

// Only whole-string equality counts. A tooltip that holds the name plus other text does not match,
// which is why a failure row is checked against its path and reason joined by a newline.
bool someTooltipShows(const std::vector<std::string>& tips, const std::string& text) {
    return std::any_of(tips.begin(), tips.end(), [&](const std::string& t) { return t == text; });
}

// These cover three kinds of markup-looking names: tags that would render bold, an entity that
// must stay literally "&lt;", and an image tag that would render as no text at all.
const std::string kNames[] = {
    "/home/owner/Library/Caches/<b>Sketcher</b>",
    "/home/owner/Library/Logs/a &lt; b",
    "/home/owner/Library/Preferences/<img src=\"/usr/share/pixmaps/x.png\">",
};

TEST(Tooltips, UninstallRowsShowTheirPathsAndReasonsAsWritten) {
    test::app();
    FakeMachine machine;
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    ManualQueue main;
    UninstallModel model(machine.services(nullptr), settings, main);

    Uninstall::App app;
    app.name = "Sketcher";
    app.path = "/Applications/<i>Sketcher</i>.app";
    std::vector<Uninstall::Leftover> leftovers;
    std::vector<Uninstall::Failure> failures;
    // Each name gives one leftover and one failure. The failure's path gets "-failed" appended, so
    // the two rows' tooltips can be told apart.
    for (const auto& name : kNames) {
        Uninstall::Leftover l;
        l.path = name;
        l.folder = "Caches";
        l.bytes = 1;
        leftovers.push_back(l);
        Uninstall::Failure f;
        f.path = name + "-failed";
        f.reason = "<u>busy</u>";
        f.kind = Uninstall::Failure::Kind::other;
        f.app = "Sketcher";
        failures.push_back(f);
    }
    // The rows come from the preset calls and refresh makes the view read them. The program's own
    // path is markup-looking too, so it is checked below like the others.
    model.preset({app}, app, leftovers, std::nullopt);
    model.presetFailure(failures, "");
    UninstallView view(model, [] {});
    view.refresh();

    auto tips = shownTooltips(view);
    EXPECT_TRUE(someTooltipShows(tips, app.path));
    for (const auto& name : kNames) {
        EXPECT_TRUE(someTooltipShows(tips, name)) << name;
        // A failure tooltip is expected as the path, a newline, then the reason, with the reason's
        // tags kept as written.
        EXPECT_TRUE(someTooltipShows(tips, name + "-failed\n<u>busy</u>")) << name;
    }
}

TEST(Tooltips, CleanupRowsShowTheirPathsAsWritten) {
    test::app();
    ManualQueue main;
    CleanupModel model(CleanupServices{}, main);
    Cleanup::Item item;
    item.id = "logs";
    item.title = item.titleRu = "Logs";
    item.bytes = 1;
    // Only the first name is given to the cleanup row, and only it is checked below.
    item.paths = {kNames[0]};
    model.preset({item}, std::nullopt);
    CleanupView view(
        model, [] {}, [] {});
    view.rebuild();

    EXPECT_TRUE(someTooltipShows(shownTooltips(view), kNames[0]));
}

TEST(Tooltips, LowDiskRowsShowTheirPathsAsWritten) {
    test::app();
    LowDiskModel model;
    model.free = 1;
    model.total = 2;
    model.scanned = true;
    for (const auto& name : kNames) {
        // Each recent entry is sized 1 << 20 = 1048576 bytes.
        model.recent.push_back({name, "x", 1 << 20});
    }
    LowDiskView view(model, {}, "/home/owner");
    view.rebuild();

    auto tips = shownTooltips(view);
    for (const auto& name : kNames) {
        EXPECT_TRUE(someTooltipShows(tips, name)) << name;
    }
}

} // namespace

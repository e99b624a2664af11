// The guide window over a guide folder: the page of the chosen language, one window that keeps its
// place, links of the guide followed in the window and every other link handed to the browser, the
// online guide without a shipped one, a clear word without either, and the pictures of the palette
// in force. Last, the shipped pages with pictures the renderer drew, and the guide the default build
// leaves beside the programs: every picture shows.

#include "Tovik_Welmo/guide/model/GuidePages.hpp"
#include "Tovik_Welmo/guide/model/GuidePictures.hpp"
#include "Tovik_Welmo/guide/ui/GuideRenderer.hpp"
#include "Tovik_Welmo/guide/ui/HelpWindow.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/guide/GuideApp.hpp"

#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <filesystem>
#include <fstream>

using namespace welmo;
using namespace welmo::test_guide;
namespace fs = std::filesystem;

namespace {

// A guide of two languages with one picture, light red and dark blue.
struct SmallGuide {
    // Members initialise in declaration order, so root must stay below tmp because it reads
    // tmp.path().
    platform::fake::TempDir tmp;
    fs::path root = fs::path(tmp.path()) / "Guide";
    SmallGuide() {
        // Each page has three links: to the English page by a relative path, to an outside
        // address, and to an anchor in the same page. It also shows the one picture by a path
        // relative to its own language folder, so each kind of link can be told apart.
        for (const char* lang : {"ru", "en"}) {
            fs::create_directories(root / lang);
            std::ofstream(root / lang / "guide.html")
                << "<html><body><h1>" << lang << "</h1><p><a href=\"../en/guide.html\">en</a> "
                << "<a href=\"https://example.org/more\">more</a> <a href=\"#end\">end</a></p>"
                << "<p><img src=\"../pictures/menu.png\"></p><p><a name=\"end\"></a>end</p></body></html>";
        }
        // Both folders hold a file of the same name filled with a different colour, so one pixel
        // tells which folder a picture came from: red means pictures, blue means pictures-dark.
        for (auto [folder, colour] : {std::pair{"pictures", Qt::red}, std::pair{"pictures-dark", Qt::blue}}) {
            fs::create_directories(root / folder);
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(colour);
            image.save(QString::fromStdString((root / folder / "menu.png").string()));
        }
    }
};

// Every URL the help window hands to openInBrowser is appended to opened, so a test can count what
// left the window. The lambda captures this, so the Browser must outlive any HelpWindow built from
// its sources.
struct Browser {
    std::vector<QUrl> opened;
    HelpSources sources(std::optional<std::string> folder, std::optional<std::string> online,
                        std::string language = "ru") {
        HelpSources s;
        s.folder = std::move(folder);
        s.onlineAddress = std::move(online);
        s.language = std::move(language);
        s.openInBrowser = [this](const QUrl& url) { opened.push_back(url); };
        return s;
    }
};

// QUrl::toLocalFile gives an empty string when the page is not a local file, so a window showing
// no file page compares unequal to any guide path.
QString pageOf(const HelpWindow& w) {
    return w.browser()->source().toLocalFile();
}

// loadResource may give back a QImage, a QPixmap or raw bytes. They are tried in that order, and
// bytes that do not decode give a null image.
QImage imageOf(const QVariant& v) {
    if (v.canConvert<QImage>() && !v.value<QImage>().isNull()) {
        return v.value<QImage>();
    }
    if (v.canConvert<QPixmap>() && !v.value<QPixmap>().isNull()) {
        return v.value<QPixmap>().toImage();
    }
    return QImage::fromData(v.toByteArray());
}

// Every picture the document shows, each as loaded.
std::vector<QImage> pictures(QTextBrowser& browser) {
    // Every fragment of every block is walked. Each image fragment's name is resolved against the
    // page's own URL before loading, so "../pictures/menu.png" from ru/guide.html reaches the file
    // in Guide/pictures, the same way the window itself loads it.
    std::vector<QImage> out;
    QTextDocument* doc = browser.document();
    for (QTextBlock b = doc->begin(); b != doc->end(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat()) {
                QUrl name(f.toImageFormat().name());
                out.push_back(imageOf(
                    browser.loadResource(QTextDocument::ImageResource, browser.source().resolved(name))));
            }
        }
    }
    return out;
}

} // namespace

TEST(GuideWindow, ShowsThePageOfItsLanguageInOneWindowThatKeepsItsPlace) {
    app();
    SmallGuide guide;
    Browser browser;
    // The language is given as "en", so the English page must open even though the default in
    // Browser::sources is "ru".
    HelpWindow help(browser.sources(guide.root.string(), std::nullopt, "en"));
    help.show(std::nullopt);
    ASSERT_NE(help.window(), nullptr);
    EXPECT_TRUE(help.window()->isVisible());
    // The title, default size and minimum size are compared exactly, so any change to them in
    // HelpWindow fails here.
    EXPECT_EQ(help.window()->windowTitle(), "Инструкция Tovik Welmo");
    EXPECT_EQ(help.window()->size(), QSize(820, 860));
    EXPECT_EQ(help.window()->minimumSize(), QSize(480, 400));
    EXPECT_EQ(pageOf(help), QString::fromStdString((guide.root / "en" / "guide.html").string()));
    EXPECT_TRUE(help.browser()->toPlainText().contains("en"));

    // Closed, moved and shown again: the same window where the owner left it, the page loaded again.
    QWidget* first = help.window();
    // The position read back after the move is kept, rather than 40,50, because the window system
    // may adjust where the window lands.
    help.window()->move(40, 50);
    const QPoint placed = help.window()->pos();
    help.window()->close();
    // Showing with an anchor reuses the closed window, and the source's fragment shows the anchor
    // was applied.
    help.show("end");
    EXPECT_EQ(help.window(), first);
    EXPECT_TRUE(help.window()->isVisible());
    EXPECT_EQ(help.window()->pos(), placed);
    EXPECT_EQ(help.browser()->source().fragment(), "end");
    // No link was followed, so nothing may have reached the browser.
    EXPECT_TRUE(browser.opened.empty());
}

TEST(GuideWindow, TheGuidesLinksStayAndOthersGoToTheBrowser) {
    app();
    SmallGuide guide;
    Browser browser;
    // No language is given, so the "ru" default applies and ru holds the Russian page's URL.
    HelpWindow help(browser.sources(guide.root.string(), std::nullopt));
    help.show(std::nullopt);
    const QUrl ru = help.browser()->source();

    // Emitting anchorClicked drives the window's link handling as a click would. The outside link
    // goes to openInBrowser and the shown page must not change.
    emit help.browser()->anchorClicked(QUrl("https://example.org/more"));
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], QUrl("https://example.org/more"));
    EXPECT_EQ(help.browser()->source(), ru);

    // A bare fragment only moves to the anchor within the page.
    emit help.browser()->anchorClicked(QUrl("#end"));
    EXPECT_EQ(help.browser()->source().fragment(), "end");

    // The relative link resolves against the Russian page to root/en/guide.html, inside the guide,
    // so it opens in the window and opened stays at one entry.
    emit help.browser()->anchorClicked(QUrl("../en/guide.html"));
    EXPECT_EQ(pageOf(help), QString::fromStdString((guide.root / "en" / "guide.html").string()));
    EXPECT_EQ(browser.opened.size(), 1u);

    // A script or another program's scheme is neither run nor handed to the desktop, and the page
    // stays where it is.
    const QUrl en = help.browser()->source();
    // Each of these links must be dropped. The page stays the English one and opened keeps its
    // single entry.
    for (const char* link :
         {"javascript:alert(1)", "tovikwelmo://pair?x=1", "smb://server/share/run.desktop"}) {
        emit help.browser()->anchorClicked(QUrl(link));
        EXPECT_EQ(help.browser()->source(), en) << link;
    }
    EXPECT_EQ(browser.opened.size(), 1u);
}

TEST(GuideWindow, WithoutAShippedGuideTheOnlineOneOpensOrTheWindowSaysWhy) {
    app();
    Browser browser;
    // With no folder but an online address, show hands that address to openInBrowser and builds no
    // window, so window() stays null.
    HelpWindow online(browser.sources(std::nullopt, "https://guide.example.org/apps/welmo/guide.html"));
    online.show(std::nullopt);
    EXPECT_EQ(online.window(), nullptr);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], QUrl("https://guide.example.org/apps/welmo/guide.html"));

    // The same Browser is reused, so opened already holds one URL; the count staying at one shows
    // that a window with neither source hands nothing out.
    HelpWindow neither(browser.sources(std::nullopt, std::nullopt));
    neither.show(std::nullopt);
    ASSERT_NE(neither.window(), nullptr);
    EXPECT_EQ(neither.browser()->toPlainText().toStdString(), GuidePages::missingText());
    EXPECT_EQ(browser.opened.size(), 1u);

    // A stored value that is no host name: the window names it and the setting, instead of saying
    // that nothing is set.
    HelpSources badSources = browser.sources(std::nullopt, std::nullopt);
    // With an unusable host set, the text must quote the value in «» and name the setting
    // guideHost, and so it must differ from missingText.
    badSources.unusableHost = "evil.example/other";
    HelpWindow bad(std::move(badSources));
    bad.show(std::nullopt);
    ASSERT_NE(bad.window(), nullptr);
    const QString told = bad.browser()->toPlainText();
    EXPECT_TRUE(told.contains("«evil.example/other»")) << told.toStdString();
    EXPECT_TRUE(told.contains("guideHost")) << told.toStdString();
    EXPECT_NE(told.toStdString(), GuidePages::missingText());
    EXPECT_EQ(browser.opened.size(), 1u);
}

TEST(GuideWindow, PicturesFollowTheLightOrDarkPalette) {
    app();
    SmallGuide guide;
    Browser browser;
    HelpWindow help(browser.sources(guide.root.string(), std::nullopt));
    help.show(std::nullopt);
    // The picture's URL is resolved once; only the palette changes between the two loads, so the
    // folder choice is made at each loadResource call.
    const QUrl picture = help.browser()->source().resolved(QUrl("../pictures/menu.png"));
    // A light window colour (236,236,236) must give the red picture from pictures, and a dark one
    // (40,40,43) the blue one from pictures-dark.
    for (auto [window, colour] : {std::pair{QColor(236, 236, 236), QColor(Qt::red)},
                                  std::pair{QColor(40, 40, 43), QColor(Qt::blue)}}) {
        QPalette p = help.browser()->palette();
        p.setColor(QPalette::Window, window);
        help.browser()->setPalette(p);
        QImage image = imageOf(help.browser()->loadResource(QTextDocument::ImageResource, picture));
        ASSERT_FALSE(image.isNull());
        // Pixel (2,2) lies inside the 8 by 8 fill, so any inner point would read the same colour.
        EXPECT_EQ(image.pixelColor(2, 2), colour);
    }
}

TEST(GuideWindow, TheShippedGuideShowsThePicturesTheRendererDrew) {
    app();
    // The shipped pages in a folder of their own, with the pictures drawn into it as the build does.
    platform::fake::TempDir tmp;
    const fs::path root = fs::path(tmp.path()) / "Guide";
    // The shipped pages are found relative to WELMO_FIXTURES and copied into a temporary folder,
    // so the drawn pictures never land in the source tree.
    fs::copy(fs::path(WELMO_FIXTURES) / ".." / ".." / "Tovik_Welmo" / "guide" / "pages", root,
             fs::copy_options::recursive);
    fs::create_directories(root / "pictures");
    platform::fake::MemoryUserDefaults owner;
    // These parts give the renderer a fixed made-up computer: a preview monitor on richSnapshot,
    // one installed app, no cleanup items or leftovers, version 2.0 (200), and an update check
    // with an empty report.
    GuideRendererParts parts;
    parts.owner = &owner;
    parts.home = "/home/me";
    parts.monitor = [](Scheduler&) { return previewOn(richSnapshot()); };
    parts.cleanupItems = [] { return std::vector<Cleanup::Item>{}; };
    parts.installedApps = [] {
        Uninstall::App a;
        a.name = "Sketcher";
        a.path = "/home/me/Applications/Sketcher.AppImage";
        return std::vector<Uninstall::App>{a};
    };
    parts.leftovers = [](const Uninstall::App&, const std::vector<Uninstall::App>&) {
        return std::vector<Uninstall::Leftover>{};
    };
    parts.selfUpdater = [] {
        SelfUpdaterServices s;
        s.now = [] { return welmo::Clock::now(); };
        // The self updater's background work is dropped, while the updates service runs its work
        // at once, so the check finishes inside the render.
        s.background = [](std::function<void()>) {};
        s.version = [] { return AppVersion{"2.0", "200"}; };
        return s;
    };
    parts.updates = [](SelfUpdater&) {
        UpdatesServices s;
        s.background = [](std::function<void()> work) { work(); };
        s.check = [](const AppVersion&) { return AppUpdates::Report{}; };
        return s;
    };
    // One chart sample and a 10 ms settle keep the render short.
    parts.chartSamples = 1;
    parts.settleMilliseconds = 10;
    renderGuidePictures((root / "pictures").string(), false, parts);

    for (const char* lang : GuidePages::kLanguages) {
        Browser browser;
        HelpWindow help(browser.sources(root.string(), std::nullopt, lang));
        help.show(std::nullopt);
        EXPECT_EQ(pageOf(help), QString::fromStdString((root / lang / "guide.html").string()));
        auto shown = pictures(*help.browser());
        // Each language's page must show exactly as many pictures as GuidePictures lists, and
        // every one must load to a non-null image.
        EXPECT_EQ(shown.size(), GuidePictures::files().size()) << lang;
        for (const auto& image : shown) {
            EXPECT_FALSE(image.isNull()) << lang;
        }
    }
}

TEST(GuideWindow, TheGuideOfTheDefaultBuildShowsEveryPictureLightAndDark) {
    app();
    // The guide as the build leaves it beside the programs, pictures drawn by the build itself.
    const fs::path root = BUILT_GUIDE;
    for (const char* lang : GuidePages::kLanguages) {
        Browser browser;
        HelpWindow help(browser.sources(root.string(), std::nullopt, lang));
        help.show(std::nullopt);
        ASSERT_EQ(pageOf(help), QString::fromStdString((root / lang / "guide.html").string())) << lang;
        // Both palette folders must hold every listed file on disk. For example,
        // "../pictures-dark/cleanup.png" resolved from en/guide.html must be a regular file.
        for (const char* folder : {"pictures", "pictures-dark"}) {
            for (const auto& file : GuidePictures::files()) {
                const QUrl picture = help.browser()->source().resolved(
                    QUrl(QString::fromStdString("../" + std::string(folder) + "/" + file)));
                EXPECT_TRUE(fs::is_regular_file(picture.toLocalFile().toStdString()))
                    << folder << "/" << file;
            }
        }
        // Only pictures in the current palette are loaded here; the dark files were checked on
        // disk above.
        auto shown = pictures(*help.browser());
        EXPECT_EQ(shown.size(), GuidePictures::files().size()) << lang;
        for (const auto& image : shown) {
            EXPECT_FALSE(image.isNull()) << lang;
        }
    }
}

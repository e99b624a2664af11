/*
 * Works out where the guide's help comes from and shows it in one top-level window that holds a
 * GuideBrowser. `HelpSources::application` gathers the shipped folder, the online address, the
 * language and a browser opener once. `HelpWindow::show` then either opens the online address, or
 * builds the window on first use and loads the page, or shows the missing-guide text. Link clicks
 * come back through `follow`, which resolves them against the current page and lets
 * `GuidePages::navigation` decide. The window has no parent, so `HelpWindow` deletes it, and the
 * browser goes with it as a child.
 */
#include "Tovik_Welmo/guide/ui/HelpWindow.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/guide/model/GuidePages.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QTextDocument>
#include <QVBoxLayout>

namespace welmo {

namespace {

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

bool darkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

HelpSources HelpSources::application(const Settings& settings,
                                     const std::function<void(const std::string&)>& log) {
    HelpSources s;
    s.folder = GuidePages::folderBeside(QCoreApplication::applicationDirPath().toStdString());
    auto online = GuidePages::online(settings);
    if (online.problem && log) {
        log(*online.problem);
    }
    s.onlineAddress = online.address;
    s.unusableHost = online.unusableHost;
    s.language = GuidePages::language(uiIsRussian(), userLanguages());
    // The result of `openUrl` is ignored, so a URL the desktop cannot open leaves no trace here.
    s.openInBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return s;
}

GuideBrowser::GuideBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Every link is decided by the window: the guide's files here, the rest in the browser.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant GuideBrowser::loadResource(int type, const QUrl& name) {
    // Only local images in a dark palette are redirected, for example ".../pictures/a.png" to
    // ".../pictures-dark/a.png"; a path without "/pictures/" stays equal and loads as is.
    if (type == QTextDocument::ImageResource && name.isLocalFile() && darkPalette(palette())) {
        QString path = name.toLocalFile();
        QString dark = path;
        dark.replace("/pictures/", "/pictures-dark/");
        if (dark != path && QFileInfo::exists(dark)) {
            return QTextBrowser::loadResource(type, QUrl::fromLocalFile(dark));
        }
    }
    return QTextBrowser::loadResource(type, name);
}

void GuideBrowser::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    // The pictures follow a change between light and dark.
    if (event->type() == QEvent::PaletteChange && source().isValid()) {
        reload();
    }
}

HelpWindow::HelpWindow(HelpSources sources) : sources_(std::move(sources)) {}

HelpWindow::~HelpWindow() {
    // The `QPointer` is null if the window was already destroyed, and deleting null does nothing.
    delete window_.data();
}

void HelpWindow::show(const std::optional<std::string>& anchor) {
    // With no shipped guide but an online address, no window is ever built; with neither, the
    // window shows `missingText`.
    if (!sources_.folder && sources_.onlineAddress) {
        if (sources_.openInBrowser) {
            sources_.openInBrowser(QUrl(qtext(*sources_.onlineAddress)));
        }
        return;
    }
    if (!window_) {
        window_ = new QWidget;
        window_->setWindowTitle(qtext(localized("Инструкция Tovik Welmo")));
        window_->setObjectName("helpWindow");
        window_->setMinimumSize(480, 400);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        browser_ = new GuideBrowser;
        browser_->setObjectName("guide");
        layout->addWidget(browser_);
        QObject::connect(browser_, &QTextBrowser::anchorClicked, window_,
                         [this](const QUrl& link) { follow(link); });
        window_->resize(820, 860);
        // Centred once; later shows leave it where the owner put it.
        openWithin(*window_, Opening::centred);
    }
    if (sources_.folder) {
        QUrl page = QUrl::fromLocalFile(qtext(GuidePages::pagePath(*sources_.folder, sources_.language)));
        if (anchor) {
            // Strict parsing means an anchor that makes a bad URL falls back to the page's top.
            // For example "setup" gives ".../page.html#setup".
            QUrl withAnchor(page.toString() + "#" + qtext(*anchor), QUrl::StrictMode);
            if (withAnchor.isValid()) {
                page = withAnchor;
            }
        }
        if (browser_->source() == page) {
            // An unchanged URL is reloaded, so every show loads the page afresh.
            browser_->reload();
        } else {
            browser_->setSource(page);
        }
    } else {
        browser_->setPlainText(qtext(GuidePages::missingText(sources_.unusableHost)));
    }
    bringForward(*window_);
}

void HelpWindow::follow(const QUrl& link) {
    QUrl target = browser_->source().resolved(link);
    const auto where = GuidePages::navigation(target.toString().toStdString());
    if (where == GuidePages::Navigation::stay) {
        browser_->setSource(target);
        return;
    }
    // A browser target without an opener, and any other navigation result, leaves the click with
    // no effect.
    if (where == GuidePages::Navigation::browser && sources_.openInBrowser) {
        sources_.openInBrowser(target);
    }
}

} // namespace welmo

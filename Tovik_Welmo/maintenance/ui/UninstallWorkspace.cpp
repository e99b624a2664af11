#include "Tovik_Welmo/maintenance/ui/UninstallWorkspace.hpp"

#include "core/common/PropertyList.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/FileManager.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStyle>
#include <QUrl>
#include <map>

namespace welmo {

namespace {

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

QIcon programIcon(const std::string& path) {
    // The rows of a long list ask again and again; the entries do not change while a window is open.
    static std::map<std::string, QIcon> cache;
    if (auto it = cache.find(path); it != cache.end()) {
        return it->second;
    }
    QIcon icon;
    auto entries = platform::desktopEntries();
    if (auto app = entries->application(path)) {
        if (auto file = entries->iconFile(*app, 48)) {
            icon = QIcon(qtext(*file));
        }
    }
    if (icon.isNull()) {
        icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    }
    if (icon.isNull() && QApplication::style()) {
        // No icon theme (a bare session): the style's own file picture still marks the row.
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    }
    if (cache.size() > 2000) {
        cache.clear();
    }
    cache.emplace(path, icon);
    return icon;
}

bool revealInFileManager(const std::string& path) {
    return platform::fileManager()->reveal(path);
}

void openAddress(const std::string& address) {
    QDesktopServices::openUrl(QUrl(qtext(address), QUrl::StrictMode));
}

void openProgram(const std::string& path) {
    if (path.size() > 4 && path.ends_with(".app")) {
        std::string name = QFileInfo(qtext(path)).completeBaseName().toStdString();
        if (auto plist = readPropertyList(path + "/Contents/Info.plist")) {
            name = plist->stringFor("CFBundleExecutable").value_or(name);
        }
        // A name from the bundle never climbs out of its program folder.
        if (name.find('/') == std::string::npos && name != "." && name != "..") {
            std::string program = path + "/Contents/MacOS/" + name;
            if (QFileInfo(qtext(program)).isExecutable()) {
                QProcess::startDetached(qtext(program), {}, qtext(path));
                return;
            }
        }
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(qtext(path)));
}

} // namespace welmo

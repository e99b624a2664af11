#include "tests/tools/welmo-label/GrabSetup.hpp"

#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "tests/tools/welmo-label/TextRecord.hpp"
#include "tools/common/Arguments.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace welmo::label {

GrabApp::GrabApp(double scale) {
    if (scale != 1) {
        ::setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle("Fusion");
}

GrabArgs readGrabArgs(const cli::Args& args, bool scaled) {
    GrabArgs g;
    if (!scaled) {
        cli::Arguments a(args, {});
        g.folder = a.positional(1, 1, "FOLDER")[0];
        return g;
    }
    cli::Arguments a(args, {{"--scale", cli::Option::value}});
    g.folder = a.positional(1, 1, "FOLDER")[0];
    g.scale = a.number("--scale", 1, 4).value_or(1);
    return g;
}

bool makeFolder(const std::string& folder, const cli::Streams& io) {
    if (!QDir().mkpath(QString::fromStdString(folder))) {
        std::fprintf(io.err, "error: cannot make the folder %s\n", folder.c_str());
        return false;
    }
    return true;
}

const Look kLooks[2] = {
    {"light", false, QColor(236, 236, 236), QColor(20, 20, 20), QColor(Qt::white), "Welmo Light"},
    {"dark", true, QColor(40, 40, 43), QColor(245, 245, 245), QColor(30, 30, 30), "Welmo Dark"},
};

QPalette basicPalette(const Look& look) {
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        p.setColor(role, look.window);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, look.text);
    }
    p.setColor(QPalette::Highlight, QColor(42, 110, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

void greyDisabledTexts(QPalette& palette) {
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    }
}

QPalette windowPalette(const Look& look) {
    QPalette p = basicPalette(look);
    p.setColor(QPalette::Base, look.field);
    p.setColor(QPalette::AlternateBase, look.field);
    greyDisabledTexts(p);
    return p;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

std::string pictureName(const std::string& base, const char* look) {
    return base + "-" + look + ".png";
}

bool writePicture(const QImage& image, const std::string& folder, const std::string& file,
                  const cli::Streams& io) {
    QString path = QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(file));
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(io.err, "error: cannot write %s\n", path.toStdString().c_str());
        return false;
    }
    std::fprintf(io.out, "%s %dx%d\n", path.toStdString().c_str(), image.width(), image.height());
    recordTexts(file);
    return true;
}

bool grabPicture(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
                 const cli::Streams& io) {
    settle();
    return writePicture(widget.grab().toImage(), folder, pictureName(base, look), io);
}

QImage onWindowGround(QWidget& widget) {
    QImage image(widget.size() * widget.devicePixelRatioF(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(widget.devicePixelRatioF());
    image.fill(widget.palette().color(QPalette::Window));
    QPainter p(&image);
    widget.render(&p);
    return image;
}

TerminalProfile stillProfile() {
    TerminalProfile profile = TerminalProfile::standard();
    profile.cursorBlink = false;
    return profile;
}

TerminalScheme schemeOf(const Look& look) {
    for (const auto& s : TerminalScheme::builtIn()) {
        if (s.name == look.scheme) {
            return s;
        }
    }
    return TerminalScheme::builtIn().front();
}

void colourPanes(TerminalWindowController& window, const Look& look) {
    TerminalProfile profile = stillProfile();
    TerminalScheme scheme = schemeOf(look);
    for (HostTerminalView* pane : window.views()) {
        pane->applyProfile(profile, scheme);
    }
}

std::unique_ptr<TerminalWindowController> terminalWindow(const Look& look, int width, int height) {
    auto w = std::make_unique<TerminalWindowController>(std::weak_ptr<Terminals>(), false);
    w->resize(width, height);
    w->show();
    settle();
    colourPanes(*w, look);
    return w;
}

} // namespace welmo::label

// tovik-welmo-widget: the load of this machine on the desktop, as Tovik Welmo last wrote it into
// "widget.json": a small frameless window below the other windows, on every desktop, redrawn each
// time the file changes. Without a recent, readable file it shows its placeholder and says why on
// standard error.
//
//   tovik-welmo-widget [--size small|medium|large]

#include "Tovik_Welmo/widget/model/LoadWidgetModel.hpp"
#include "Tovik_Welmo/widget/ui/WidgetViewHost.hpp"
#include "core/store/WidgetSnapshot.hpp"
#include "tools/common/Arguments.hpp"

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace welmo;

namespace {

const char* kUsage = "usage: tovik-welmo-widget [--size small|medium|large]";

void logLine(const std::string& line) {
    std::fprintf(stderr, "tovik-welmo-widget: %s\n", line.c_str());
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* v = std::getenv(name); v && *v) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    WidgetFamily family = WidgetFamily::medium;
    try {
        cli::Arguments a(cli::Args(argv + 1, argv + argc),
                         {{"--size", cli::Option::value}, {"--help"}, {"-h"}});
        if (a.flag("--help") || a.flag("-h")) {
            std::printf("%s\n\nShows the load of this machine that Tovik Welmo writes, on the desktop below "
                        "the other windows.\n",
                        kUsage);
            return 0;
        }
        a.positional(0, 0);
        if (auto size = a.value("--size")) {
            family = *widgetFamily(cli::choiceArgument(*size, "--size", {"small", "medium", "large"}));
        }
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "error: %s\n%s\n", e.what(), kUsage);
        return 2;
    }

    auto file = WidgetSnapshot::fileURL();
    if (!file) {
        std::fprintf(stderr,
                     "error: no data folder to read widget.json from (HOME and XDG_DATA_HOME are unset)\n");
        return 1;
    }
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "error: no display to show the widget on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return 1;
    }

    // Qt reads no switches of ours.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Tovik Welmo widget");
    if (QGuiApplication::platformName().startsWith("wayland")) {
        logLine("this desktop lets no program keep its window below the others or on every desktop; the "
                "widget is an ordinary window here");
    }

    WidgetWindow window(*file, family, logLine);
    window.placeOnScreen();
    window.show();
    return QApplication::exec();
}

// The command palette under a window manager opens over the terminal window it acts on: centred
// on that window near its top, owned by that window (WM_TRANSIENT_FOR), on its screen; for a
// window in a frame, by the frame that is the desktop's window.

#include "Desktop.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalCommandPalette.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"

#include <QScreen>
#include <QWindow>
#include <sstream>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

// The window a WM_TRANSIENT_FOR line names ("WM_TRANSIENT_FOR(WINDOW): window id # 0x1a00005").
std::optional<unsigned long> ownerOf(const std::string& line) {
    auto at = line.find("# 0x");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stoul(line.substr(at + 2), nullptr, 16);
}

struct PaletteCase {
    const char* name;
    bool inFrame;
    QRect place;
};

TEST_F(OnTheDesktop, ThePaletteOpensOverItsTerminalWindowOwnedByIt) {
    const PaletteCase cases[] = {
        {"a window alone, off the top left", false, QRect(300, 200, 800, 560)},
        {"a page in a frame", true, QRect(420, 300, 760, 600)},
    };
    TerminalCommandPalette& palette = TerminalCommandPalette::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* controller = new TerminalWindowController(std::weak_ptr<Terminals>(), false);
        std::unique_ptr<TerminalFrame> frame;
        QWidget* window = controller;
        if (c.inFrame) {
            frame = std::make_unique<TerminalFrame>(false);
            frame->addPage(controller);
            window = frame.get();
        }
        // A page goes with its frame.
        std::unique_ptr<TerminalWindowController> alone(c.inFrame ? nullptr : controller);
        window->setGeometry(c.place);
        window->show();
        if (frame) {
            frame->present(controller);
        }
        ASSERT_TRUE(shownOnScreen(*window));
        ASSERT_TRUE(eventually([&] {
            return !desktop.property(*window, "_NET_FRAME_EXTENTS").empty() &&
                   desktop.property(*window, "WM_STATE").find("Normal") != std::string::npos;
        }));

        palette.showWith({}, controller);
        ASSERT_TRUE(shownOnScreen(palette));
        const QRect over = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
        ASSERT_TRUE(eventually([&] { return palette.geometry().top() > over.top(); }))
            << "the palette is at " << palette.geometry().x() << "," << palette.geometry().y();
        const QRect at = palette.geometry();
        EXPECT_TRUE(over.contains(at))
            << "palette " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << " over "
            << over.x() << "," << over.y() << " " << over.width() << "x" << over.height();
        EXPECT_LE(std::abs(at.center().x() - over.center().x()), 2) << "centred on the window";
        EXPECT_LE(at.top() - over.top(), 80) << "near the window's top";
        EXPECT_EQ(ownerOf(desktop.property(palette, "WM_TRANSIENT_FOR")), window->winId())
            << desktop.property(palette, "WM_TRANSIENT_FOR");
        EXPECT_EQ(palette.screen(), window->screen());
        palette.hide();
        window->hide();
    }
}

} // namespace

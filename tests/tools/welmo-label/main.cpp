// welmo-label: the menu-bar items' pictures for a fixed sample, as the owner would see them on a
// light and on a dark panel, the tray's square slots of every value set, the items' menu, the menu
// panel and the two floating panels, the load page's charts and dials and the desktop widget in both
// appearances, written as PNG files.

#include "ChartGrabs.hpp"
#include "FrameGrabs.hpp"
#include "GuideGrabs.hpp"
#include "MaintenanceGrabs.hpp"
#include "MenuBarGrabs.hpp"
#include "PageGrabs.hpp"
#include "PaletteGrabs.hpp"
#include "PanelGrabs.hpp"
#include "SchemeGrabs.hpp"
#include "TerminalGrabs.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"
#include "tests/tools/welmo-label/MyMacsLabels.hpp"
#include "tests/tools/welmo-label/WindowGrabs.hpp"
#include "tools/common/CommandTable.hpp"

using namespace welmo;

// The grab options are checked before the command table is consulted. A false result ends the run
// with exit status 2, so no subcommand's grabs are written.
int main(int argc, char** argv) {
    // Each row gives a subcommand's name, its usage text, a one-line description and the handler
    // that runs with the parsed arguments. Descriptions split over several literals are joined by
    // the compiler into one string, so each piece but the last must end with its own space, as in
    // "the " followed by "fan block", or the words run together. The handlers come from the grab
    // headers included above; some are named in label::, some in labels::, and some unqualified,
    // and each must match the name its header declares.
    const cli::Tool tool{
        "welmo-label",
        "",
        {
            {"render",
             "FOLDER [--metrics LIST] [--layout together|separate] [--network numbers|bars] [--scale S]",
             "the menu-bar items' pictures of a fixed sample, light and dark, as PNG files", label::render},
            {"tray", "FOLDER",
             "every value set's tray slots at 22, 24 and 44 pixels on a light and a dark tray, alone and in "
             "sheets, as PNG files",
             label::tray},
            {"menus", "FOLDER [--metrics LIST] [--layout together|separate] [--network numbers|bars]",
             "the items' menu and its tray submenu, open, light and dark, as PNG files", label::menus},
            {"panel", "FOLDER",
             "the menu panel on a sample of this machine and before one, light and dark, as PNG files",
             label::panel},
            {"pages", "FOLDER [--scale S] [--fixture FILE]",
             "the system and apps pages on a sample of this machine and on the rich fixture snapshot, and "
             "the "
             "fan block in each state of the fan helper, light and dark, as PNG files",
             label::pages},
            {"floating", "FOLDER",
             "the quit-suggestion and low-disk panels on a sample of this machine, light and dark, as PNG "
             "files",
             label::floating},
            {"charts", "FOLDER",
             "the load page's charts (a 60-sample history, none) and dials (0, 50, 100 and over 100 %, no "
             "temperature), light and dark, at scale 1 and 2, as PNG files",
             label::charts},
            {"widget", "FOLDER [--fixtures DIR]",
             "the desktop widget in its three sizes on the fixture widget files (an old and a broken one "
             "among them, and none), light and dark, at scale 1 and 2, as PNG files",
             label::widget},
            {"cleanup", "FOLDER [--scale S]",
             "every state of the cleanup window's content on made-up items, light and dark, as PNG files",
             label::cleanup},
            {"disk", "FOLDER [--scale S]",
             "every state of the disk-usage window's content on a made-up report, light and dark, as PNG "
             "files",
             label::disk},
            {"uninstall", "FOLDER [--scale S]",
             "every state of the uninstall window, with its question, from sample data, light and dark, as "
             "PNG "
             "files",
             label::uninstallGrabs},
            {"updates", "FOLDER [--scale S]",
             "every state of the updates window and the update banner, from sample data, light and dark, as "
             "PNG "
             "files",
             label::updatesGrabs},
            {"mymacs", "FOLDER",
             "the My Macs window, its grid of cards (online, through the relay, offline, rejected, "
             "searching, "
             "none paired), one Mac's detail and the add sheet, light and dark, at scale 1 and 2, as PNG "
             "files",
             labels::myMacs},
            {"remote", "FOLDER",
             "the remote-access window switched off, on without devices, with devices, pairing and with the "
             "host unreachable, light and dark, at scale 1 and 2, as PNG files",
             labels::remote},
            {"guide", "FOLDER [--scale S]",
             "the guide window in each language with its pictures, without a guide, and the services menu "
             "open, light and dark, as PNG files",
             label::guideGrabs},
            {"terminal", "FOLDER",
             "a terminal window: colours and styles, wide characters, a selection, the find bar, a split, "
             "a pane in a profile of its own; light and dark, as PNG files",
             terminalGrabs},
            {"frames", "FOLDER",
             "terminal frames: three tabs, one page without a tab bar, the hot-key window, a window split "
             "three ways; light and dark, at scale 1 and 2, as PNG files",
             frameGrabs},
            {"schemes", "FOLDER [--scale S]",
             "the colour-scheme browser over a terminal window and for one profile, searched, with nothing "
             "picked, its licence and its import failure, and the pane's context menu, light and dark, as "
             "PNG "
             "files",
             label::schemeGrabs},
            {"settings", "FOLDER [--scale S]",
             "the terminal settings window with the profile editor, with no profile selected and with its "
             "import failure, light and dark, as PNG files",
             label::settingsGrabs},
            {"palette", "FOLDER",
             "the terminal's command palette (all, a query, nothing found), a pane at a command mark, a long "
             "command's notice, the window's menus and the paste history; light and dark, as PNG files",
             paletteGrabs},
        },
    };
    // takeGrabOptions sees the raw argc and argv before runMain does. Its false result is the only
    // early way out of main.
    if (!label::takeGrabOptions(argc, argv)) {
        // A status of 2 is returned here without runMain being called.
        return 2;
    }
    // runMain picks the row whose name matches the command in argv and runs its handler. The
    // handler's integer result becomes the process's exit status.
    return cli::runMain(tool, argc, argv);
}

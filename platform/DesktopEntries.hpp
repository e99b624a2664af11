#pragma once
// The applications as the desktop knows them: its desktop entries, in the "applications" folders of
// the XDG data folders (Flatpak's and Snap's exports included). An entry names the program it
// starts, its name in the user's language and its icon. A process belongs to an application when
// it runs a program an entry starts or lies inside that program's own install folder; a program
// alone in a shared folder such as /usr/bin is an application by itself, never the folder.

#include "platform/Slot.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::platform {

struct DesktopApp {
    // The application: the program's own install folder, or the program file itself where it lies
    // in a shared folder. Absolute, without links, "." or ".." steps.
    std::string path;
    // The desktop-file id ("org.example.App.desktop") of the entry that names the application.
    std::string id;
    // The entry's Name in the user's language.
    std::string name;
    // The entry's Icon as written: a name in the icon theme or an absolute file; may be empty.
    std::string icon;
    // The programs the application's entries start, each as started and as the file it resolves to.
    std::vector<std::string> programs;
    // For a snap (whose programs run from inside its revision folder): the main program's file name.
    std::string mainName;
    // The entry file that names the application (absolute).
    std::string entryFile;

    // `executable` is one of the programs the entries start (not a helper of the application).
    bool starts(const std::string& executable) const;
};

class DesktopEntries {
  public:
    virtual ~DesktopEntries() = default;
    // The application a process's executable belongs to, or nothing.
    virtual std::shared_ptr<const DesktopApp> applicationOf(const std::string& executable) const = 0;
    // The application whose `path` this is, or nothing.
    virtual std::shared_ptr<const DesktopApp> application(const std::string& path) const = 0;
    // Every application the entries name, in no set order.
    virtual std::vector<std::shared_ptr<const DesktopApp>> applications() const = 0;
    // A picture file of the application's icon, near `size` pixels square: an absolute Icon as it
    // is, else the icon theme's file (the current theme, the themes it inherits, hicolor, then the
    // pixmaps folder). Nothing when there is none.
    virtual std::optional<std::string> iconFile(const DesktopApp& app, int size) const = 0;
};

// The pieces of the Linux answer, public for their tests.
namespace desktop {

// The arguments of an Exec value (already read as a desktop-entry string): double quotes undone,
// field codes dropped ("%%" is a "%"), an argument that was only a field code left out. Nothing
// for an unterminated quote or an empty command.
std::optional<std::vector<std::string>> execArguments(std::string_view exec);

// The program a command line starts: through "env [-i] [-u NAME] VAR=x… prog", and through a shell
// whose "-c" script only starts one program ("exec", variables and "$@" allowed). Nothing when a
// shell does more, or env is asked for more than setting variables.
std::optional<std::string> startedProgram(const std::vector<std::string>& arguments);

// Programs that run other programs (interpreters, shells, launchers, privilege tools): an entry
// that starts one of them names no program of its own.
bool isLauncher(std::string_view fileName);

// A folder many programs share (/usr/bin, /opt, a lib folder, the home folder and the folders
// directly in it, …): never an application.
bool isSharedFolder(const std::string& folder, const std::string& home);

// The application of a program file (absolute, links resolved): the program's install folder
// ("/opt/foo" for "/opt/foo/foo" and for "/opt/foo/bin/foo"), or the file itself where that
// folder is shared.
std::string applicationPathFor(const std::string& program, const std::string& home);

} // namespace desktop

// Where the Linux answer looks.
struct DesktopSearch {
    // The XDG data folders in precedence order, the data home first; each may hold "applications"
    // and "icons".
    std::vector<std::string> dataFolders;
    std::string home;
    // The folders of PATH, where the desktop finds a program named without a folder.
    std::vector<std::string> programFolders;
    // The user's language as LC_ALL, LC_MESSAGES or LANG give it ("ru_RU.UTF-8").
    std::string language;
    // The icon theme chosen in the desktop's settings; empty when none is known.
    std::string iconTheme;

    // From the process's environment and the desktop's settings files.
    static DesktopSearch fromEnvironment();
};

// Reads the entries once and again whenever their folders change (checked at most once a second).
std::shared_ptr<const DesktopEntries> makeLinuxDesktopEntries(DesktopSearch search);

// The process-wide instance: the Linux one over the environment unless a test put another in.
Slot<const DesktopEntries>& desktopEntriesSlot();
inline std::shared_ptr<const DesktopEntries> desktopEntries() {
    return desktopEntriesSlot().get();
}

} // namespace welmo::platform

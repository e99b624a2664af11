/*
 * Tests how Linux desktop entries are turned into applications. Pure helpers come first:
 * execArguments splits an Exec value and drops field codes, startedProgram sees through env and
 * simple shell wrappers, isLauncher names interpreters and wrappers, and applicationPathFor maps a
 * program to its install folder or to itself. The other tests build a DesktopTree of temporary
 * data folders, write entries, programs and icons into it, and query a provider from
 * makeLinuxDesktopEntries. They cover which entry names a program, localised names, icons by theme
 * and size, loops and links, changes seen while running, clean names, and finding an application's
 * processes through makeLinuxApps.
 */
#include "platform/Apps.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using platform::DesktopSearch;
namespace desktop = platform::desktop;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Quotes are removed and backslash escapes resolved; %f leaves "--file=", %% becomes %, and %i %c
// %k vanish; an empty quoted argument stays as ""; spaces and tabs separate. An unterminated
// quote, an empty value or a value of field codes only gives nullopt.
TEST(DesktopExec, ArgumentsAreUnquotedWithoutFieldCodes) {
    struct Case {
        std::string exec;
        std::optional<Args> args;
    } cases[] = {
        {"foo %U", Args{"foo"}},
        {"foo --new-window %u", Args{"foo", "--new-window"}},
        {"\"/opt/My App/app\" %F", Args{"/opt/My App/app"}},
        {"app \"say \\\"hi\\\"\" \\$HOME", Args{"app", "say \"hi\"", "$HOME"}},
        {"app --file=%f 100%%", Args{"app", "--file=", "100%"}},
        {"app %i %c %k", Args{"app"}},
        {"app \"\"", Args{"app", ""}},
        {"  app\t -x  ", Args{"app", "-x"}},
        {"app \"unterminated", std::nullopt},
        {"", std::nullopt},
        {"%U", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::execArguments(c.exec), c.args) << c.exec;
    }
}

// env is passed over with its assignments and -u, -i and --unset; -S and --chdir give nullopt. sh
// -c yields the program of one simple command, optionally behind exec or assignments, while
// sequences, pipes, &&, substitution, a nested env, a script file, a missing command or a program
// starting with a dash give nullopt.
TEST(DesktopExec, TheStartedProgramThroughEnvAndShells) {
    struct Case {
        Args args;
        std::optional<std::string> program;
    } cases[] = {
        {{"/opt/foo/foo", "--x"}, "/opt/foo/foo"},
        {{"env", "GDK_BACKEND=x11", "A_B=1", "foo", "%U"}, "foo"},
        {{"/usr/bin/env", "-u", "LANG", "-i", "foo"}, "foo"},
        {{"env", "--unset=LANG", "X=1", "/opt/bar/bar"}, "/opt/bar/bar"},
        {{"env", "-S", "foo -x"}, std::nullopt},        // a split string: more than variables
        {{"env", "--chdir=/tmp", "foo"}, std::nullopt}, // another folder
        {{"env", "X=1"}, std::nullopt},
        {{"sh", "-c", "exec /opt/foo/foo --x \"$@\"", "sh"}, "/opt/foo/foo"},
        {{"/bin/bash", "-c", "QT_SCALE=2 foo"}, "foo"},
        {{"sh", "-c", "foo; bar"}, std::nullopt},
        {{"sh", "-c", "foo | bar"}, std::nullopt},
        {{"sh", "-c", "cd /opt && foo"}, std::nullopt},
        {{"sh", "-c", "$(which foo)"}, std::nullopt},
        {{"sh", "-c", "env X=1 foo"}, std::nullopt},
        {{"sh", "/opt/foo/start.sh"}, std::nullopt},
        {{"sh", "-c"}, std::nullopt},
        {{"-foo"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::startedProgram(c.args), c.program) << c.args[0] << " " << c.args.size();
    }
    // python3.11 and wine64 count as launchers while python-tool and pythonista do not, so a name
    // is not matched by its prefix alone.
    for (const char* name :
         {"python3", "python3.11", "perl", "java", "flatpak", "env", "sh", "wine64", "pkexec"}) {
        EXPECT_TRUE(desktop::isLauncher(name)) << name;
    }
    for (const char* name : {"firefox", "python-tool", "code", "pythonista"}) {
        EXPECT_FALSE(desktop::isLauncher(name)) << name;
    }
}

// A program directly in an /opt folder or in its bin maps to that folder, as does one in a named
// folder under /usr/lib or /usr/share. Shared folders such as /usr/bin, /usr/local/bin,
// /usr/libexec, the multiarch lib folder, /usr/games, /bin, the root, a bare /opt entry, the
// home's bin, .local/bin and Downloads give the program itself. A folder below the home, or below
// .local/share, is an install folder.
TEST(DesktopExec, AnInstallFolderOrTheProgramAlone) {
    const std::string home = "/home/ann";
    struct Case {
        std::string program;
        std::string app;
    } cases[] = {
        {"/opt/foo/foo", "/opt/foo"},
        {"/opt/foo/bin/foo", "/opt/foo"},
        {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox-esr"},
        {"/usr/share/code/code", "/usr/share/code"},
        {"/usr/bin/gedit", "/usr/bin/gedit"},
        {"/usr/local/bin/tool", "/usr/local/bin/tool"},
        {"/usr/libexec/helper", "/usr/libexec/helper"},
        {"/usr/lib/x86_64-linux-gnu/tool", "/usr/lib/x86_64-linux-gnu/tool"},
        {"/usr/games/nethack", "/usr/games/nethack"},
        {"/opt/tool", "/opt/tool"},
        {"/bin/tool", "/bin/tool"},
        {"/tool", "/tool"},
        {"/home/ann/bin/tool", "/home/ann/bin/tool"},
        {"/home/ann/.local/bin/tool", "/home/ann/.local/bin/tool"},
        {"/home/ann/Downloads/tool", "/home/ann/Downloads/tool"},
        {"/home/ann/Apps/Foo/foo", "/home/ann/Apps/Foo"},
        {"/home/ann/.local/share/JetBrains/Toolbox/bin/toolbox", "/home/ann/.local/share/JetBrains/Toolbox"},
        {"/home/tool", "/home/tool"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::applicationPathFor(c.program, home), c.app) << c.program;
    }
}

// A data folder with entries, programs and icons, and the search over it.
struct DesktopTree {
    // t must stay declared first: data and other are built from it in declaration order.
    platform::fake::TempDir t;
    std::string data = t / "data";
    std::string other = t / "other";

    // The kde subfolder gives entries inside it prefixed ids such as kde-tool.desktop.
    DesktopTree() {
        fs::create_directories(data + "/applications/kde");
        fs::create_directories(other + "/applications");
    }
    // data comes before other, so an id in data hides the same id in other. usr/bin is the only
    // program folder, used to find bare program names from Exec.
    DesktopSearch search(std::string language = "C", std::string theme = "") const {
        DesktopSearch s;
        s.dataFolders = {data, other};
        s.home = t / "home";
        s.programFolders = {t / "usr/bin"};
        s.language = std::move(language);
        s.iconTheme = std::move(theme);
        return s;
    }
    // Writes a small shell script with owner read, write and execute bits so it counts as a
    // program, and returns its full path.
    std::string program(const std::string& relative) const {
        std::string path = t / relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    void entry(const std::string& folder, const std::string& file, const std::string& body) const {
        // Type=Application is added only when the body sets no Type, so a Type=Link body keeps a
        // single type.
        bool typed = body.find("Type=") != std::string::npos;
        std::ofstream(folder + "/applications/" + file) << "[Desktop Entry]\n"
                                                        << (typed ? "" : "Type=Application\n") << body;
    }
    // Any small non-empty file, used for icons and pixmaps.
    void file(const std::string& relative) const {
        fs::create_directories(fs::path(t / relative).parent_path());
        std::ofstream(t / relative) << "x";
    }
};

TEST(DesktopEntries, ProgramsAndTheirInstallFoldersNameTheirApplications) {
    DesktopTree tree;
    std::string app = tree.program("opt/fixture/fixture");
    std::string helper = tree.program("opt/fixture/libexec/helper");
    std::string tool = tree.program("usr/bin/tool");
    std::string lone = tree.program("usr/bin/lone");
    std::string wrapped = tree.program("opt/wrapped/wrapped");
    tree.program("usr/bin/python3");
    // The entry starts fixture-link by bare name through usr/bin; the link resolves to the program
    // in opt/fixture.
    fs::create_symlink(app, tree.t / "usr/bin/fixture-link");
    // With ru_RU.UTF-8 there is no Name[ru_RU], so Name[ru] is used; Name[ru_RU@x] applies only to
    // a locale with the @x modifier.
    tree.entry(tree.data, "org.example.Fixture.desktop",
               "Name=Fixture App\nName[ru]=Пример\nName[ru_RU@x]=Нет\nExec=fixture-link %U\n"
               "Icon=fixture-icon\n");
    // Behind a second entry that starts the same program with more: the plain one names it.
    tree.entry(tree.data, "a-compose.desktop", "Name=Compose\nExec=\"" + app + "\" --compose %u\n");
    // Inside kde, so its id is kde-tool.desktop.
    tree.entry(tree.data, "kde/tool.desktop", "Name=Tool\nNoDisplay=true\nExec=tool\n");
    tree.entry(tree.data, "wrapped.desktop", "Name=Wrapped\nExec=env GDK_BACKEND=x11 " + wrapped + " %F\n");
    // python3 is a launcher and its argument a script, so this entry names no program.
    tree.entry(tree.data, "script.desktop", "Name=Script\nExec=python3 /opt/fixture/x.py\n");
    // A Link entry is no application, so its Exec may not name lone.
    tree.entry(tree.data, "link.desktop", "Type=Link\nName=Link\nExec=lone\n");
    // Deleted in the data home: the same id in a later folder names nothing.
    tree.entry(tree.data, "lone.desktop", "Name=Lone\nHidden=true\nExec=lone\n");
    // Hidden behind the deleted lone.desktop of data.
    tree.entry(tree.other, "lone.desktop", "Name=Lone\nExec=lone\n");
    // Hidden behind data's entry of the same id, so tool is named only by kde-tool.desktop.
    tree.entry(tree.other, "org.example.Fixture.desktop", "Name=Shadowed\nExec=tool\n");

    // The system's entries belong to root, or to whoever installed them, not to the user.
    if (::geteuid() == 0) {
        // Run as root, the entry gets another owner and group so it is not owned by the running
        // user; the checks below still expect it to be read.
        ASSERT_EQ(::chown((tree.data + "/applications/org.example.Fixture.desktop").c_str(), 65534, 65534),
                  0);
    }
    auto entries = platform::makeLinuxDesktopEntries(tree.search("ru_RU.UTF-8"));
    auto fixture = entries->applicationOf(app);
    ASSERT_TRUE(fixture);
    // The application path is the install folder, not the program.
    EXPECT_EQ(fixture->path, tree.t / "opt/fixture");
    EXPECT_EQ(fixture->id, "org.example.Fixture.desktop");
    EXPECT_EQ(fixture->name, "Пример");
    EXPECT_EQ(fixture->icon, "fixture-icon");
    // A program elsewhere in the install folder names the same application.
    EXPECT_EQ(entries->applicationOf(helper), fixture) << "a helper of the install folder";
    EXPECT_EQ(entries->applicationOf(tree.t / "usr/bin/fixture-link"), fixture) << "as started, through PATH";
    EXPECT_TRUE(fixture->starts(app));
    // starts holds only for a program an entry starts, not for a helper that merely lies in the
    // install folder.
    EXPECT_FALSE(fixture->starts(helper));
    EXPECT_EQ(entries->application(tree.t / "opt/fixture"), fixture);

    auto toolApp = entries->applicationOf(tool);
    ASSERT_TRUE(toolApp) << "a NoDisplay entry still names its program";
    EXPECT_EQ(toolApp->path, tool) << "alone in a shared folder: the program itself";
    // The subfolder and the file name join with a dash into the id.
    EXPECT_EQ(toolApp->id, "kde-tool.desktop");
    EXPECT_EQ(entries->applicationOf(tree.t / "usr/bin/python3"), nullptr);
    EXPECT_EQ(entries->applicationOf(lone), nullptr) << "hidden means deleted";
    ASSERT_TRUE(entries->applicationOf(wrapped));
    EXPECT_EQ(entries->applicationOf(wrapped)->name, "Wrapped");
    EXPECT_EQ(entries->applicationOf(tree.t / "usr/bin/other"), nullptr);
    EXPECT_EQ(entries->applicationOf(""), nullptr);
    EXPECT_EQ(entries->application(tree.t / "usr/bin"), nullptr) << "a shared folder is no application";

    // The C locale uses the plain Name; the @x modifier picks Name[ru_RU@x].
    auto english = platform::makeLinuxDesktopEntries(tree.search("C"));
    EXPECT_EQ(english->applicationOf(app)->name, "Fixture App");
    auto modified = platform::makeLinuxDesktopEntries(tree.search("ru_RU.UTF-8@x"));
    EXPECT_EQ(modified->applicationOf(app)->name, "Нет");
}

TEST(DesktopEntries, IconsComeFromTheThemeBySize) {
    DesktopTree tree;
    std::string app = tree.program("opt/iconic/iconic");
    // Icon names the file with its extension, yet the lookup still finds both the png and the svg.
    tree.entry(tree.data, "iconic.desktop", "Name=Iconic\nExec=" + app + "\nIcon=iconic.png\n");
    std::string absolute = tree.t / "pictures/own.svg";
    tree.file("pictures/own.svg");
    std::string own = tree.program("opt/own/own");
    tree.entry(tree.data, "own.desktop", "Name=Own\nExec=" + own + "\nIcon=" + absolute + "\n");
    std::string bare = tree.program("opt/bare/bare");
    tree.entry(tree.data, "bare.desktop", "Name=Bare\nExec=" + bare + "\nIcon=bare\n");
    std::string none = tree.program("opt/none/none");
    tree.entry(tree.data, "none.desktop", "Name=None\nExec=" + none + "\nIcon=nowhere\n");

    fs::create_directories(tree.data + "/icons/hicolor");
    // hicolor has a 16 Threshold folder, a fixed 48 folder and a scalable folder spanning 64 to
    // 512.
    std::ofstream(tree.data + "/icons/hicolor/index.theme")
        << "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps,48x48/apps,scalable/apps\n\n"
           "[16x16/apps]\nSize=16\nType=Threshold\n\n[48x48/apps]\nSize=48\nType=Fixed\n\n"
           "[scalable/apps]\nSize=128\nMinSize=64\nMaxSize=512\nType=Scalable\n";
    tree.file("data/icons/hicolor/16x16/apps/iconic.png");
    tree.file("data/icons/hicolor/48x48/apps/iconic.png");
    tree.file("data/icons/hicolor/scalable/apps/iconic.svg");
    // The chosen theme has its own, and inherits hicolor for the rest.
    fs::create_directories(tree.other + "/icons/Fancy");
    std::ofstream(tree.other + "/icons/Fancy/index.theme")
        << "[Icon Theme]\nName=Fancy\nInherits=hicolor\nDirectories=apps/48\n\n[apps/48]\nSize=48\n";
    tree.file("other/icons/Fancy/apps/48/iconic.png");
    tree.file("data/pixmaps/bare.xpm");

    auto entries = platform::makeLinuxDesktopEntries(tree.search());
    auto iconic = entries->applicationOf(app);
    ASSERT_TRUE(iconic);
    EXPECT_EQ(entries->iconFile(*iconic, 48), tree.data + "/icons/hicolor/48x48/apps/iconic.png");
    // 17 lies within the threshold around 16, so the 16x16 file fits.
    EXPECT_EQ(entries->iconFile(*iconic, 17), tree.data + "/icons/hicolor/16x16/apps/iconic.png");
    // 256 lies between 64 and 512, so the scalable svg fits.
    EXPECT_EQ(entries->iconFile(*iconic, 256), tree.data + "/icons/hicolor/scalable/apps/iconic.svg");
    // For 22 nothing fits; the distances are 6 to 16, 26 to 48 and 42 to the scalable minimum of
    // 64, so 16x16 is nearest.
    EXPECT_EQ(entries->iconFile(*iconic, 22), tree.data + "/icons/hicolor/16x16/apps/iconic.png")
        << "the nearest size when none fits";
    // An absolute Icon is used as it stands.
    EXPECT_EQ(entries->iconFile(*entries->applicationOf(own), 22), absolute);
    // With no theme holding bare, the pixmaps folder of the data folder is used.
    EXPECT_EQ(entries->iconFile(*entries->applicationOf(bare), 22), tree.data + "/pixmaps/bare.xpm");
    // An icon found nowhere gives nullopt.
    EXPECT_EQ(entries->iconFile(*entries->applicationOf(none), 22), std::nullopt);

    auto themed = platform::makeLinuxDesktopEntries(tree.search("C", "Fancy"));
    // Fancy's own 48 icon is taken before the inherited hicolor ones.
    EXPECT_EQ(themed->iconFile(*themed->applicationOf(app), 48),
              tree.other + "/icons/Fancy/apps/48/iconic.png");
    // The nearest size of the first theme that has the icon at all, as the theme rules go.
    EXPECT_EQ(themed->iconFile(*themed->applicationOf(app), 256),
              tree.other + "/icons/Fancy/apps/48/iconic.png");
}

// What a hostile or careless package may leave: a folder linked back into the tree, icons that are
// pipes or folders rather than pictures, themes that inherit each other. Each is read once or
// passed over, and the rest still answers.
TEST(DesktopEntries, LoopsAndFilesThatAreNoPicturesArePassedOver) {
    DesktopTree tree;
    std::string app = tree.program("opt/tricky/tricky");
    std::string piped = tree.program("opt/piped/piped");
    std::string foldered = tree.program("opt/foldered/foldered");
    // A pipe named like a picture; opening it for reading could block.
    std::string fifo = tree.t / "icon.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    tree.entry(tree.data, "z-tricky.desktop", "Name=Tricky\nExec=" + app + "\nIcon=tricky\n");
    tree.entry(tree.data, "piped.desktop", "Name=Piped\nExec=" + piped + "\nIcon=" + fifo + "\n");
    // Icon points at a folder, which must not count as a picture.
    tree.entry(tree.data, "foldered.desktop",
               "Name=Foldered\nExec=" + foldered + "\nIcon=" + tree.data + "\n");
    // Sorted before the entry, so a walk that follows it meets the entry first under a longer id.
    fs::create_directory_symlink("..", tree.data + "/applications/kde/again");
    fs::create_directory_symlink(".", tree.data + "/applications/again");

    // Two themes that inherit each other, one of them naming its parent fifty thousand times; the
    // nearer size of the icon is a pipe.
    std::string many = "Loop";
    // Other names Loop 50001 times as a parent while Loop inherits Other and itself, so the theme
    // chain must end without revisiting a theme.
    for (int i = 0; i < 50000; ++i) {
        many += ",Loop";
    }
    for (const auto& [theme, parent] : {std::pair<std::string, std::string>{"Loop", "Other,Loop"},
                                        std::pair<std::string, std::string>{"Other", many}}) {
        fs::create_directories(tree.data + "/icons/" + theme);
        std::ofstream(tree.data + "/icons/" + theme + "/index.theme")
            << "[Icon Theme]\nName=" << theme << "\nInherits=" << parent
            << "\nDirectories=22,16\n\n[22]\nSize=22\n\n[16]\nSize=16\n";
    }
    fs::create_directories(tree.data + "/icons/Other/22");
    // The 22 icon of Other is a pipe, so the lookup has to settle on the regular 16 file.
    ASSERT_EQ(::mkfifo((tree.data + "/icons/Other/22/tricky.png").c_str(), 0600), 0);
    tree.file("data/icons/Other/16/tricky.png");

    auto entries = platform::makeLinuxDesktopEntries(tree.search("C", "Loop"));
    auto tricky = entries->applicationOf(app);
    ASSERT_TRUE(tricky);
    // The entry keeps its plain id, not one built from a path through the looping links.
    EXPECT_EQ(tricky->id, "z-tricky.desktop");
    EXPECT_EQ(entries->iconFile(*tricky, 22), tree.data + "/icons/Other/16/tricky.png");
    for (const auto& program : {piped, foldered}) {
        auto found = entries->applicationOf(program);
        ASSERT_TRUE(found) << program;
        // Neither the pipe nor the folder is given as an icon.
        EXPECT_EQ(entries->iconFile(*found, 22), std::nullopt) << program;
    }
}

// Links to folders are followed only where they stay in the applications folder: one to "/" or
// to a folder elsewhere is passed over, so a stray link never turns the read into a walk of the
// file system.
TEST(DesktopEntries, LinksAreFollowedOnlyInsideTheApplicationsFolder) {
    DesktopTree tree;
    std::string far = tree.program("opt/far/far");
    std::string near = tree.program("opt/near/near");
    fs::create_directories(tree.t / "outside/vendor");
    std::ofstream(tree.t / "outside/vendor/far.desktop")
        << "[Desktop Entry]\nType=Application\nName=Far\nExec=" << far << "\n";
    fs::create_directories(tree.data + "/applications/.store/vendor");
    tree.entry(tree.data, ".store/vendor/near.desktop", "Name=Near\nExec=" + near + "\n");
    // out leads outside the tree and root to the file system root; neither may be followed. vendor
    // leads to a folder inside applications.
    fs::create_directory_symlink(tree.t / "outside", tree.data + "/applications/out");
    fs::create_directory_symlink("/", tree.data + "/applications/root");
    fs::create_directory_symlink(".store/vendor", tree.data + "/applications/vendor");

    auto entries = platform::makeLinuxDesktopEntries(tree.search());
    EXPECT_EQ(entries->applicationOf(far), nullptr) << "an entry behind a link out of the tree";
    auto found = entries->applicationOf(near);
    ASSERT_TRUE(found) << "a link inside the tree is followed";
    // The entry is expected under the id built from the link's name.
    EXPECT_EQ(found->id, "vendor-near.desktop");
    for (const auto& app : entries->applications()) {
        // An id beginning with root- would mean the link to / was walked.
        EXPECT_EQ(app->id.rfind("root-", 0), std::string::npos) << app->id << " read through the link to /";
    }
}

TEST(DesktopEntries, ANewEntryIsSeenOnceItsFolderChanged) {
    DesktopTree tree;
    std::string later = tree.program("opt/later/later");
    // The provider is made before sub exists, so the new folder has to be noticed after it
    // appears.
    auto entries = platform::makeLinuxDesktopEntries(tree.search());
    EXPECT_EQ(entries->applicationOf(later), nullptr);
    fs::create_directories(tree.other + "/applications/sub");
    tree.entry(tree.other, "sub/later.desktop", "Name=Later\nExec=" + later + "\n");
    // Polls every 100 ms for up to 30 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::shared_ptr<const platform::DesktopApp> found;
    while (!(found = entries->applicationOf(later)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "sub-later.desktop");
}

// Entries change under a running application: each kind of change is seen within a few looks,
// whether the folder was watched from the start or did not exist yet.
TEST(DesktopEntries, EveryKindOfChangeToTheEntriesIsSeen) {
    struct Case {
        const char* change;
        std::function<void(const DesktopTree&, const std::string& late)> apply;
    };
    const std::vector<Case> cases{
        {"an entry added to a watched folder",
         [](const DesktopTree& t, const std::string&) {
             // A new entry in kde, a folder watched from the start.
             t.entry(t.data, "kde/new-b.desktop", "Name=New\nExec=" + (t.t / "usr/bin/swap-b") + "\n");
         }},
        {"an entry in an applications folder made later",
         [](const DesktopTree& t, const std::string&) {
             // other/applications was already removed during setup, so here it is made anew while
             // the provider runs.
             fs::remove_all(t.other + "/applications");
             fs::create_directories(t.other + "/applications");
             t.entry(t.other, "made.desktop", "Name=Made\nExec=swap-b\n");
         }},
        {"an entry in a data folder that did not exist",
         [](const DesktopTree& t, const std::string& late) {
             // late is in dataFolders but did not exist when the provider was made.
             fs::create_directories(late + "/applications");
             t.entry(late, "late.desktop", "Name=Late\nExec=swap-b\n");
         }},
        {"an entry replaced by one of the same size",
         [](const DesktopTree& t, const std::string&) {
             // Written under another name and renamed over swap.desktop; swap-a and swap-b have
             // the same length, so the file size stays the same.
             t.entry(t.data, ".swap.tmp", "Name=Swap\nExec=swap-b\n");
             fs::rename(t.data + "/applications/.swap.tmp", t.data + "/applications/swap.desktop");
         }},
        {"an entry rewritten in place with the same size",
         [](const DesktopTree& t, const std::string&) {
             // Rewritten in place at the same size.
             t.entry(t.data, "swap.desktop", "Name=Swap\nExec=swap-b\n");
         }},
    };
    for (const auto& c : cases) {
        DesktopTree tree;
        const std::string before = tree.program("usr/bin/swap-a");
        const std::string after = tree.program("usr/bin/swap-b");
        tree.entry(tree.data, "swap.desktop", "Name=Swap\nExec=swap-a\n");
        // Each case starts without other/applications.
        fs::remove_all(tree.other + "/applications");
        auto search = tree.search();
        const std::string late = tree.t / "late/share";
        search.dataFolders.push_back(late);
        auto entries = platform::makeLinuxDesktopEntries(search);
        // The first entry starts swap-a; swap-b must be unnamed before the change.
        ASSERT_NE(entries->applicationOf(before), nullptr) << c.change;
        ASSERT_EQ(entries->applicationOf(after), nullptr) << c.change;

        c.apply(tree, late);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!entries->applicationOf(after) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(entries->applicationOf(after), nullptr) << c.change;
    }
}

// The owner's quit reaches a program of an application only: its install folder's programs, or the
// one program an entry starts from a shared folder, never its neighbours there.
TEST(DesktopEntries, TheOwnersQuitFindsOnlyProcessesOfTheApplication) {
    DesktopTree tree;
    fs::create_directories(tree.t / "opt/sleeper");
    fs::create_directories(tree.t / "usr/bin");
    // Copies of the sleep program, so running processes have these paths as their programs.
    fs::copy_file("/bin/sleep", tree.t / "opt/sleeper/sleeper-helper");
    fs::copy_file("/bin/sleep", tree.t / "usr/bin/lone-sleeper");
    fs::copy_file("/bin/sleep", tree.t / "usr/bin/neighbour");
    tree.program("opt/sleeper/sleeper");
    tree.entry(tree.data, "sleeper.desktop", "Name=Sleeper\nExec=" + (tree.t / "opt/sleeper/sleeper") + "\n");
    tree.entry(tree.data, "lone.desktop", "Name=Lone Sleeper\nExec=lone-sleeper 600\n");
    // Installs this tree's provider in the desktop entries slot while entries lives.
    platform::ScopedOverride entries(platform::desktopEntriesSlot(),
                                     platform::makeLinuxDesktopEntries(tree.search()));

    platform::fake::StartedChild helper(tree.t / "opt/sleeper/sleeper-helper", {"sleeper-helper", "600"}, "",
                                        {});
    platform::fake::StartedChild lone(tree.t / "usr/bin/lone-sleeper", {"lone-sleeper", "600"}, "", {});
    platform::fake::StartedChild neighbour(tree.t / "usr/bin/neighbour", {"neighbour", "600"}, "", {});
    ASSERT_TRUE(helper && lone && neighbour);
    auto apps = platform::makeLinuxApps();
    // The helper lies in the install folder; opt alone is no application.
    EXPECT_TRUE(apps->find(helper.pid(), tree.t / "opt/sleeper"));
    EXPECT_FALSE(apps->find(helper.pid(), tree.t / "opt"));
    EXPECT_TRUE(apps->find(lone.pid(), tree.t / "usr/bin/lone-sleeper"));
    // A neighbour in the shared folder does not belong to the program an entry starts there.
    EXPECT_FALSE(apps->find(neighbour.pid(), tree.t / "usr/bin/lone-sleeper"));
    EXPECT_FALSE(apps->find(neighbour.pid(), tree.t / "usr/bin/neighbour")) << "no entry starts it";
    // The shared folder usr/bin itself finds no application.
    EXPECT_FALSE(apps->find(lone.pid(), tree.t / "usr/bin"));
    // Only lone runs the entry's program at that path.
    EXPECT_EQ(apps->pidsInside(tree.t / "usr/bin/lone-sleeper"), std::vector<int32_t>{lone.pid()});
    // In the install folder only the helper runs; the sleeper script itself was never started.
    EXPECT_EQ(apps->pidsInside(tree.t / "opt/sleeper"), std::vector<int32_t>{helper.pid()});
    auto found = apps->find(lone.pid(), tree.t / "usr/bin/lone-sleeper");
    ASSERT_TRUE(found);
    // The found process can be ended, which also ends the 600-second sleep.
    EXPECT_TRUE(found->terminate());
}

} // namespace

// The \n, \r and \t escapes and raw control bytes each become a space; runs of spaces collapse and
// the ends are trimmed. In the raw case the escape byte, DEL and \x01 leave "Editor [2J Pro". A
// name of only controls leaves nothing, so the entry names no application.
TEST(DesktopEntries, ANameIsOneLineWhateverBreaksItsEntryWrites) {
    DesktopTree tree;
    const struct {
        const char* file;
        std::string name;
        const char* read; // nullptr: no usable name, so the entry names nothing
    } cases[] = {
        {"escaped", "Editor\\nYour session expired\\r\\tlog in again",
         "Editor Your session expired log in again"},
        {"raw", std::string("Editor\x1b[2J\x7f  Pro\x01"), "Editor [2J Pro"},
        {"spaced", "  \\s Editor \\s ", "Editor"},
        {"controls only", "\\n\\t\\r", nullptr},
    };
    // Each program's path paired with the name expected for it, in case order.
    std::vector<std::pair<std::string, const char*>> programs;
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own install folder, so every program is named by its own entry.
        const std::string program = tree.program("opt/app" + std::to_string(n) + "/app" + std::to_string(n));
        tree.entry(tree.data, "app" + std::to_string(n++) + ".desktop",
                   "Name=" + c.name + "\nExec=" + program + "\n");
        programs.emplace_back(program, c.read);
    }
    auto entries = platform::makeLinuxDesktopEntries(tree.search("C"));
    for (size_t i = 0; i < programs.size(); ++i) {
        auto app = entries->applicationOf(programs[i].first);
        if (programs[i].second == nullptr) {
            EXPECT_EQ(app, nullptr) << cases[i].file;
        } else {
            ASSERT_TRUE(app) << cases[i].file;
            EXPECT_EQ(app->name, programs[i].second) << cases[i].file;
        }
    }
}

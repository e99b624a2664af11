// welmo-window: opens one maintenance window (cleanup or disk usage) on a home folder, runs a
// script of actions on it, through its model or by clicking its controls, and prints the model's
// state as one JSON line at each "print". The window shows on whatever display Qt is given
// (QT_QPA_PLATFORM, DISPLAY); revealing goes to the desktop's file manager over the session bus.
//
//   welmo-window cleanup|disk [--home DIR] [--volume PATH]... [--xdg-open PROGRAM] --script FILE|-
//
// Script lines (a "#" starts a comment; SECONDS defaults to 120):
//   both:    print | close | click NAME [INDEX] | wait WHAT [SECONDS] | wait-file PATH [SECONDS]
//   cleanup: show [pending|REQUEST-ID] | tick ID | untick ID | clean | consent | terminating
//            wait measured | wait cleaned
//   disk:    show [VOLUME] | tab advice|folders|files | folder PATH|root | enter PATH | back
//            count PATH | trash PATH | reveal PATH | stop | rescan | perform INDEX
//            wait scanned | wait progress | wait counted

#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "core/store/Mailboxes.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/FileManager.hpp"
#include "platform/qt/DBusFileManager.hpp"
#include "tools/common/Arguments.hpp"
#include "tools/common/CommandTable.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace welmo;
using Json = nlohmann::json;

namespace {

// Thrown by any script step that cannot be done; both run functions catch it, write "error: " and
// the message to the error stream and return 1, so the steps after it never run.
struct Failed {
    std::string message;
};

// Splits on blanks, so "click folderBack 2" gives ["click", "folderBack", "2"]; a blank line gives
// no words, which is how setUp drops it.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// The rest of the line after the first word, for paths with spaces.
std::string rest(const std::string& line) {
    // Leading blanks are skipped so the first word is found wherever it starts; a line of one word
    // has no rest and gives an empty string.
    auto start = line.find_first_not_of(" \t");
    auto space = line.find_first_of(" \t", start);
    if (space == std::string::npos) {
        return {};
    }
    // Blanks after the first word are skipped and trailing ones trimmed, while inner spaces stay:
    // "  enter /a b/c " gives "/a b/c".
    auto text = line.substr(line.find_first_not_of(" \t", space));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

// Serves the event loop until the file exists: the test says so when it has seen what it waits for.
void waitForFile(const std::string& line) {
    // The path is the second word and is required; the optional third word is the limit in
    // seconds, 120 when absent.
    auto w = words(line);
    std::string path = w.at(1);
    double seconds = w.size() >= 3 ? std::stod(w[2]) : 120.0;
    QElapsedTimer timer;
    timer.start();
    // F_OK only tests that the path exists. Each round serves window events for up to 20 ms, so
    // the window keeps working while the test prepares the file.
    while (::access(path.c_str(), F_OK) != 0) {
        // The limit is compared in milliseconds: 2.5 seconds gives 2500 ms, and the message shows
        // int(2.5) = 2.
        if (timer.elapsed() > qint64(seconds * 1000)) {
            throw Failed{"waited " + std::to_string(int(seconds)) + " s for " + path};
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Polls the condition between event batches of up to 20 ms until it holds or the limit passes,
// then throws Failed naming what was awaited. A condition already true returns at once.
void waitFor(const std::function<bool()>& done, double seconds, const std::string& what) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > qint64(seconds * 1000)) {
            throw Failed{"waited " + std::to_string(int(seconds)) + " s for " + what};
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Whatever the change queued (the view's rebuild) runs too.
    QCoreApplication::processEvents();
}

// The visible buttons of the window with that object name, in the window's order.
std::vector<QAbstractButton*> buttons(QWidget* window, const std::string& name) {
    // findChildren searches the whole widget tree; only buttons visible within the window are
    // kept, so buttons on hidden pages do not count toward INDEX. A null window gives an empty
    // list, which click reports as a missing button.
    std::vector<QAbstractButton*> out;
    if (!window) {
        return out;
    }
    for (auto* b : window->findChildren<QAbstractButton*>(QString::fromStdString(name))) {
        if (b->isVisibleTo(window)) {
            out.push_back(b);
        }
    }
    return out;
}

// INDEX counts only the visible buttons of that name, starting at 0.
void click(QWidget* window, const std::string& name, size_t index = 0) {
    auto found = buttons(window, name);
    if (index >= found.size()) {
        throw Failed{"no button " + name + " #" + std::to_string(index)};
    }
    // A disabled button fails the step rather than being clicked to no effect.
    if (!found[index]->isEnabled()) {
        throw Failed{"the button " + name + " #" + std::to_string(index) + " is disabled"};
    }
    found[index]->click();
    // The click's handlers and what they queue run before the step ends.
    QCoreApplication::processEvents();
}

// The row widget of that object name whose "path" property is the path.
QWidget* row(QWidget* window, const char* name, const std::string& path) {
    // The first visible widget of that object name whose "path" property text equals the path
    // exactly; a null window or no match gives null.
    if (!window) {
        return nullptr;
    }
    for (auto* w : window->findChildren<QWidget*>(name)) {
        if (w->isVisibleTo(window) && w->property("path").toString().toStdString() == path) {
            return w;
        }
    }
    return nullptr;
}

// Parses the store's JSON text into a JSON value; absent text, from a number JSON cannot carry,
// becomes null.
Json encoded(const std::optional<std::string>& text) {
    return text ? Json::parse(*text) : Json();
}

// Any value the store can encode, as JSON.
template <class T> Json record(const T& value) {
    return encoded(WelmoStore::encode(value));
}

// The third word of a wait step, else 120 seconds.
double waitSeconds(const std::vector<std::string>& w) {
    return w.size() >= 3 ? std::stod(w[2]) : 120.0;
}

// Builds one volume per --volume path from statvfs, so the disk window is confined to given
// folders.
std::vector<DiskUsage::Volume> fixtureVolumes(const std::vector<std::string>& paths) {
    std::vector<DiskUsage::Volume> out;
    for (const auto& path : paths) {
        struct statvfs st {};
        // A path statvfs cannot read fails the run with "no volume at" and the path.
        if (::statvfs(path.c_str(), &st) != 0) {
            throw Failed{"no volume at " + path};
        }
        DiskUsage::Volume v;
        v.path = path;
        // "/" is named "Fixture disk"; another path is named by its last part, so "/mnt/data"
        // gives "data".
        v.name = path == "/" ? "Fixture disk" : std::string(path.substr(path.rfind('/') + 1));
        // Total is blocks times fragment size and free is the blocks available to unprivileged
        // users times the same size: 1000 blocks of 4096 bytes give 4096000.
        v.totalBytes = int64_t(st.f_blocks) * int64_t(st.f_frsize);
        v.freeBytes = int64_t(st.f_bavail) * int64_t(st.f_frsize);
        // Only "/" is the startup volume; every fixture volume is internal and has the format
        // "fixture".
        v.isStartup = path == "/";
        v.isInternal = true;
        v.format = "fixture";
        out.push_back(v);
    }
    return out;
}

// The --volume paths, and the script lines left after comments and blank lines are removed.
struct Setup {
    std::vector<std::string> volumes;
    std::vector<std::string> lines;
};

// Reads the options, moves HOME, reads the whole script and installs the file manager; runCleanup
// and runDisk call it before anything else.
Setup setUp(const cli::Args& args) {
    cli::Arguments a(args, {{"--home", cli::Option::value},
                            {"--volume", cli::Option::value},
                            {"--xdg-open", cli::Option::value},
                            {"--script", cli::Option::value}});
    // The subcommand takes no positional arguments.
    a.positional(0, 0, "");
    // With --home, HOME points there and the XDG folder variables are removed, so those folders
    // fall back to defaults under the new home.
    if (auto home = a.value("--home")) {
        ::setenv("HOME", home->c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
            ::unsetenv(name);
        }
    }
    auto script = a.value("--script");
    // A script is required; without one the run stops with a usage error.
    if (!script) {
        throw cli::UsageError("--script FILE is needed");
    }
    Setup s;
    s.volumes = a.values("--volume");
    std::ifstream file;
    std::istream* in = &std::cin;
    // "-" reads the script from standard input; any other value is a file that must open.
    if (*script != "-") {
        file.open(*script);
        if (!file) {
            throw cli::UsageError("cannot read " + *script);
        }
        in = &file;
    }
    for (std::string line; std::getline(*in, line);) {
        // Everything from the first "#" is cut, even inside a path.
        auto hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        // Lines without a word are not kept, so every kept line has an operation word.
        if (!words(line).empty()) {
            s.lines.push_back(line);
        }
    }
    // Installed before any window exists, so reveal actions go to a D-Bus file manager wrapping
    // the Linux one that runs the --xdg-open program (default /usr/bin/xdg-open).
    platform::fileManagerSlot().exchange(platform::makeDBusFileManager(
        platform::makeLinuxFileManager(a.value("--xdg-open").value_or("/usr/bin/xdg-open"))));
    return s;
}

// QApplication needs argc and argv to stay valid for its lifetime, so they are members declared
// before it; members initialize in declaration order, so they exist when app is built.
struct App {
    int argc = 1;
    // Fourteen bytes hold the twelve letters and the terminating zero.
    char name[14] = "welmo-window";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

// ---- cleanup

Json cleanupState(MaintenanceWindowsView& windows) {
    // Model state plus the screen cleanupScreen computes for the window; optional values become
    // null.
    auto& m = windows.cleanup().model();
    Json j;
    Json items = Json::array();
    for (const auto& item : m.items()) {
        items.push_back(record(item));
    }
    j["items"] = items;
    // The selected identifiers become a JSON array of strings.
    j["selected"] = std::vector<std::string>(m.selected().begin(), m.selected().end());
    j["selectedBytes"] = m.selectedBytes();
    j["measuring"] = m.measuring();
    j["running"] = m.running();
    j["result"] = m.result() ? record(*m.result()) : Json();
    j["suggestion"] = m.suggestion() ? record(*m.suggestion()) : Json();
    j["userFolders"] = m.userFolders();
    j["visible"] = windows.cleanup().visible();
    // The screen part holds the texts and states the window's controls show.
    auto s = cleanupScreen(m, true);
    Json screen;
    screen["request"] = s.requestTitle ? Json(*s.requestTitle) : Json();
    screen["listNote"] = s.listNote;
    screen["consent"] = s.consentShown;
    screen["result"] = s.resultLine ? Json(*s.resultLine) : Json();
    screen["selected"] = s.selectedLine;
    screen["cleanEnabled"] = s.cleanEnabled;
    j["screen"] = screen;
    return j;
}

// Order matters: setUp first, then the QApplication, then the scheduler on it, then the windows
// view with the application services and a callback that does nothing.
int runCleanup(const cli::Args& args, const cli::Streams& io) {
    auto setup = setUp(args);
    App app;
    QtScheduler queue(&app.app);
    auto windows = std::make_shared<MaintenanceWindowsView>(queue, CleanupServices::application(),
                                                            DiskUsageServices::application(),
                                                            [](const std::optional<std::string>&) {});
    auto& controller = windows->cleanup();
    try {
        // Each script line is one step, chosen by its first word; unknown words fail the run.
        for (const auto& line : setup.lines) {
            auto w = words(line);
            // w[0] exists because setUp kept only lines with at least one word.
            const auto& op = w[0];
            // "show" alone opens without a request; "show pending" takes the first pending
            // suggestion; any other word is looked up as a request identifier, and either lookup
            // failing ends the run.
            if (op == "show") {
                std::optional<CleanupSuggestion> request;
                if (w.size() >= 2 && w[1] == "pending") {
                    auto pending = WelmoStore::pendingCleanupSuggestions();
                    if (pending.empty()) {
                        throw Failed{"no pending cleanup request"};
                    }
                    request = pending.front();
                } else if (w.size() >= 2) {
                    request = WelmoStore::cleanupSuggestion(w[1]);
                    if (!request) {
                        throw Failed{"no cleanup request " + w[1]};
                    }
                }
                windows->openCleanup(request);
                QCoreApplication::processEvents();
            } else if (op == "tick" || op == "untick") {
                // The rest of the line is the item identifier, spaces included; tick selects it
                // and untick clears it.
                controller.model().setSelected(rest(line), op == "tick");
            } else if (op == "clean") {
                controller.model().clean();
            } else if (op == "consent") {
                controller.model().allowUserFolders();
            } else if (op == "terminating") {
                windows->terminating();
            } else if (op == "close") {
                controller.closeWindow();
                QCoreApplication::processEvents();
            } else if (op == "click") {
                // INDEX defaults to 0 and is read with stoul.
                click(windows->cleanupFrame(), w.at(1), w.size() >= 3 ? std::stoul(w[2]) : 0);
            } else if (op == "wait" && w.size() >= 2 && w[1] == "measured") {
                // The measurement counts as done once the model is not measuring.
                waitFor([&] { return !controller.model().measuring(); }, waitSeconds(w), "the measurement");
            } else if (op == "wait" && w.size() >= 2 && w[1] == "cleaned") {
                // Both are needed: a result while not running, so a wait between "clean" and the
                // start of the run keeps waiting.
                waitFor([&] { return !controller.model().running() && controller.model().result(); },
                        waitSeconds(w), "the cleanup");
            } else if (op == "wait-file") {
                waitForFile(line);
            } else if (op == "print") {
                // Flushed after each print so a test reading the pipe gets every line as it comes.
                std::fprintf(io.out, "%s\n", cleanupState(*windows).dump().c_str());
                std::fflush(io.out);
            } else {
                throw Failed{"unknown step: " + line};
            }
            // What the step changed reaches the window before the next one.
            QCoreApplication::processEvents();
        }
    } catch (const Failed& f) {
        std::fprintf(io.err, "error: %s\n", f.message.c_str());
        return 1;
    }
    return 0;
}

// ---- disk usage

Json nodeSummary(const DiskUsage::Node& n) {
    Json j;
    j["path"] = n.path;
    j["name"] = n.name;
    j["bytes"] = n.bytes;
    j["files"] = n.files;
    j["lock"] = n.lock ? Json(std::string(DiskUsage::text(*n.lock))) : Json();
    Json children = Json::array();
    for (const auto& c : n.children) {
        children.push_back(c.path);
    }
    j["children"] = children;
    return j;
}

// The progress lines the window showed while a scan ran, in order, each once.
std::vector<std::string> gSeenProgress;

// Records the visible, non-empty text of each progressText label when it differs from the last one
// recorded: "A, A, B" records A, B, but "A, B, A" records all three.
void seeProgressLine(MaintenanceWindowsView& windows) {
    if (auto* frame = windows.diskFrame()) {
        for (auto* label : frame->findChildren<QLabel*>("progressText")) {
            auto text = label->text().toStdString();
            // Before the first tick the line is still empty.
            if (label->isVisibleTo(frame) && !text.empty() &&
                (gSeenProgress.empty() || gSeenProgress.back() != text)) {
                gSeenProgress.push_back(text);
            }
        }
    }
}

// Model state, the screens the window builds from the model, and the folder rows its widgets show,
// with absent values as null.
Json diskState(MaintenanceWindowsView& windows) {
    auto& m = windows.disk().model();
    Json j;
    Json volumes = Json::array();
    for (const auto& v : m.volumes()) {
        volumes.push_back(v.path);
    }
    j["volumes"] = volumes;
    j["volumePath"] = m.volumePath();
    j["scanning"] = m.scanning();
    j["progressText"] = m.progressText();
    j["progressFiles"] = m.progress()->files();
    j["seenProgress"] = gSeenProgress;
    // The tab is written as its raw value.
    j["tab"] = std::string(rawValue(m.tab()));
    j["folder"] = m.folder() ? Json(*m.folder()) : Json();
    j["counting"] = std::vector<std::string>(m.counting().begin(), m.counting().end());
    j["trashed"] = std::vector<std::string>(m.trashed().begin(), m.trashed().end());
    j["visible"] = windows.disk().visible();
    // Without a report the report field is null.
    if (const auto& r = m.report()) {
        Json report;
        report["volume"] = r->volume.path;
        report["complete"] = r->complete;
        report["root"] = nodeSummary(r->root);
        Json advice = Json::array();
        for (const auto& a : r->advice) {
            advice.push_back({{"path", a.path},
                              {"bytes", a.bytes},
                              {"safety", std::string(DiskUsage::text(a.kind.safety))},
                              {"what", a.kind.what}});
        }
        report["advice"] = advice;
        Json big = Json::array();
        for (const auto& f : r->bigFiles) {
            big.push_back({{"path", f.path}, {"bytes", f.bytes}});
        }
        report["bigFiles"] = big;
        Json skipped = Json::array();
        for (const auto& s : r->skipped) {
            skipped.push_back(nodeSummary(s));
        }
        report["skipped"] = skipped;
        report["uncounted"] = r->uncounted ? record(*r->uncounted) : Json();
        j["report"] = report;
    } else {
        j["report"] = Json();
    }
    Json screen;
    auto status = diskStatusScreen(m);
    screen["status"] = status.text;
    screen["incomplete"] = status.incomplete ? Json(*status.incomplete) : Json();
    screen["revealFailed"] = status.revealFailed ? Json(*status.revealFailed) : Json();
    auto browser = folderBrowserScreen(m, true);
    Json rows = Json::array();
    for (const auto& r : browser.rows) {
        rows.push_back({{"path", r.path}, {"title", r.title}, {"enters", r.enters}});
    }
    screen["browser"] = {{"title", browser.title}, {"back", browser.back}, {"rows", rows}};
    auto advice = adviceScreen(m, true);
    Json groups = Json::array();
    for (const auto& g : advice.groups) {
        Json paths = Json::array();
        for (const auto& r : g.rows) {
            paths.push_back(r.path);
        }
        groups.push_back({{"label", g.label}, {"total", g.total}, {"paths", paths}});
    }
    screen["advice"] = groups;
    screen["adviceEmpty"] = advice.emptyNote ? Json(*advice.emptyNote) : Json();
    auto files = bigFilesScreen(m, true);
    Json fileRows = Json::array();
    for (const auto& r : files.rows) {
        fileRows.push_back(r.file.path);
    }
    screen["bigFiles"] = fileRows;
    // What the window itself shows now, read from its widgets.
    Json shown = Json::array();
    // Read from the widgets rather than the model, so a test can compare what is shown with the
    // computed browser rows.
    if (auto* frame = windows.diskFrame()) {
        for (auto* w : frame->findChildren<QWidget*>("folderRow")) {
            if (w->isVisibleTo(frame)) {
                shown.push_back(w->property("path").toString().toStdString());
            }
        }
    }
    screen["shownFolderRows"] = shown;
    j["screen"] = screen;
    return j;
}

// Like runCleanup, but with optional fixture volumes and a watch on the progress line;
// std::exception is caught too, so a bad number or missing word in a step also ends with status 1.
int runDisk(const cli::Args& args, const cli::Streams& io) {
    auto setup = setUp(args);
    App app;
    QtScheduler queue(&app.app);
    auto services = DiskUsageServices::application();
    // Without --volume paths the application's own volume source is kept.
    if (!setup.volumes.empty()) {
        try {
            // The volumes are measured once here; the source returns the same list on every call.
            services.volumes = [volumes = fixtureVolumes(setup.volumes)] { return volumes; };
        } catch (const Failed& f) {
            std::fprintf(io.err, "error: %s\n", f.message.c_str());
            return 1;
        }
    }
    auto windows = std::make_shared<MaintenanceWindowsView>(
        queue, CleanupServices::application(), std::move(services), [](const std::optional<std::string>&) {});
    auto& controller = windows->disk();
    auto& m = controller.model();
    try {
        // Keeps the observer from being wrapped again by a later "show".
        bool watching = false;
        for (const auto& line : setup.lines) {
            auto w = words(line);
            const auto& op = w[0];
            // Looked up on every step, since the frame may only exist after "show".
            QWidget* frame = windows->diskFrame();
            if (op == "show") {
                std::optional<std::string> volume;
                if (w.size() >= 2) {
                    volume = rest(line);
                }
                windows->openDiskUsage(volume);
                // The line the view shows, read right after each change it takes in: a fast scan
                // ends before any poll would see its only tick.
                if (auto viewTakesIn = m.observer(); viewTakesIn && !watching) {
                    watching = true;
                    m.setObserver([viewTakesIn, windows, &m](unsigned changes) {
                        viewTakesIn(changes);
                        seeProgressLine(*windows);
                        const auto& text = m.progressText();
                        // The model's text is recorded as well when the change flags include
                        // progressTextChanged, with the same rule against repeats.
                        if ((changes & DiskUsageModel::progressTextChanged) && !text.empty() &&
                            (gSeenProgress.empty() || gSeenProgress.back() != text)) {
                            gSeenProgress.push_back(text);
                        }
                    });
                }
                QCoreApplication::processEvents();
            } else if (op == "tab") {
                // An unknown tab name fails the step.
                auto tab = diskUsageTab(w.at(1));
                if (!tab) {
                    throw Failed{"no tab " + w.at(1)};
                }
                m.setTab(*tab);
            } else if (op == "folder") {
                // "root" clears the folder; any other text selects that path.
                m.setFolder(rest(line) == "root" ? std::nullopt : std::optional<std::string>(rest(line)));
            } else if (op == "enter") {
                // A double click on the folder's row, as the owner goes in.
                QWidget* r = row(frame, "folderRow", rest(line));
                if (!r) {
                    throw Failed{"no folder row " + rest(line)};
                }
                // The event goes to the row's centre, with its global position mapped for the same
                // point.
                QPointF at(r->width() / 2.0, r->height() / 2.0);
                QMouseEvent press(QEvent::MouseButtonDblClick, at, r->mapToGlobal(at), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                // sendEvent delivers at once, so the row has reacted before the events are served.
                QCoreApplication::sendEvent(r, &press);
                QCoreApplication::processEvents();
            } else if (op == "back") {
                // Fails when no visible, enabled folderBack button exists.
                click(frame, "folderBack");
            } else if (op == "count") {
                m.count(rest(line));
            } else if (op == "trash" || op == "reveal") {
                // "trash" looks only among big-file rows; "reveal" falls back to a folder row.
                QWidget* r = row(frame, "bigFileRow", rest(line));
                if (!r && op == "reveal") {
                    r = row(frame, "folderRow", rest(line));
                }
                if (!r) {
                    throw Failed{"no row " + rest(line)};
                }
                // The button is trashFile for trash, revealFile on a big-file row and revealFolder
                // on a folder row.
                auto* button = r->findChild<QAbstractButton*>(
                    op == "trash" ? "trashFile"
                                  : (r->objectName() == "bigFileRow" ? "revealFile" : "revealFolder"));
                // A missing or disabled button fails the step.
                if (!button || !button->isEnabled()) {
                    throw Failed{"no usable " + op + " button for " + rest(line)};
                }
                button->click();
                QCoreApplication::processEvents();
            } else if (op == "stop") {
                m.stop();
            } else if (op == "rescan") {
                m.scan();
            } else if (op == "perform") {
                // The INDEX-th visible adviceAction button is clicked; INDEX is required.
                click(frame, "adviceAction", std::stoul(w.at(1)));
            } else if (op == "close") {
                controller.closeWindow();
                QCoreApplication::processEvents();
            } else if (op == "click") {
                click(frame, w.at(1), w.size() >= 3 ? std::stoul(w[2]) : 0);
            } else if (op == "wait" && w.size() >= 2 && w[1] == "scanned") {
                waitFor(
                    [&] {
                        // The progress line is also recorded at each poll.
                        seeProgressLine(*windows);
                        // Needs a report as well, so a wait before the scan has started keeps
                        // waiting.
                        return !m.scanning() && m.report();
                    },
                    waitSeconds(w), "the scan");
            } else if (op == "wait" && w.size() >= 2 && w[1] == "progress") {
                waitFor([&] { return !m.progressText().empty(); }, waitSeconds(w), "a progress line");
            } else if (op == "wait" && w.size() >= 2 && w[1] == "counted") {
                // Counting is done once no path is being counted.
                waitFor([&] { return m.counting().empty(); }, waitSeconds(w), "the count");
            } else if (op == "wait-file") {
                waitForFile(line);
            } else if (op == "print") {
                std::fprintf(io.out, "%s\n", diskState(*windows).dump().c_str());
                std::fflush(io.out);
            } else {
                throw Failed{"unknown step: " + line};
            }
            // What the step changed reaches the window before the next one.
            QCoreApplication::processEvents();
        }
    } catch (const Failed& f) {
        std::fprintf(io.err, "error: %s\n", f.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(io.err, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

// Two subcommands, one per window; runMain dispatches to them and returns the exit status.
int main(int argc, char** argv) {
    const cli::Tool tool{
        "welmo-window",
        "",
        {
            {"cleanup", "[--home DIR] [--xdg-open PROGRAM] --script FILE|-",
             "the cleanup window on a home folder, driven by a script; the model as JSON at each print",
             runCleanup},
            {"disk", "[--home DIR] [--volume PATH]... [--xdg-open PROGRAM] --script FILE|-",
             "the disk-usage window on a home folder, driven by a script; the model as JSON at each print",
             runDisk},
        },
    };
    return cli::runMain(tool, argc, argv);
}

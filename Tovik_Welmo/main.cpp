// The application's process entry: the switches that end the process, then the menu-bar
// application with its one monitor.

#include "RemoteCore/TermPaths.hpp"
#include "Tovik_Welmo/fan/model/FanHelperSwitches.hpp"
#include "Tovik_Welmo/guide/ui/GuideRenderer.hpp"
#include "Tovik_Welmo/shell/model/ProcessEntry.hpp"
#include "Tovik_Welmo/shell/model/StartSwitches.hpp"
#include "Tovik_Welmo/shell/ui/Application.hpp"
#include "platform/qt/DBusFileManager.hpp"
#include "platform/qt/DBusNotifications.hpp"
#include "platform/qt/LogindSleepWake.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "platform/qt/TrayHost.hpp"
#include "term/client/TermHostLauncher.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace welmo;

namespace {

void logLine(const std::string& line) {
    std::fprintf(stderr, "tovik-welmo: %s\n", line.c_str());
}

// At most `limit` bytes of `fd` up to its first line's end (so a person may paste the link and
// press Enter); none when nothing could be read.
std::optional<std::string> readLink(int fd, const std::string& from) {
    std::string text;
    char byte;
    while (text.size() < StartSwitches::maxLinkBytes) {
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            logLine("error: --add-mac: cannot read the pairing link from " + from + ": " +
                    std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0 || byte == '\n') {
            break;
        }
        text += byte;
    }
    return StartSwitches::firstLine(text);
}

// Starts this program again with the link on standard input and "-" in its place, so that the
// one-time code leaves the command line every local user can read. Returns only when it could not.
void restartWithLinkOnStandardInput(std::vector<std::string> args, const std::string& link) {
    if (link.size() > StartSwitches::maxLinkBytes) {
        return; // Not a pairing link; a pipe this size could not be filled before the start anyway.
    }
    auto at = std::find(args.begin(), args.end(), "--add-mac");
    *(at + 1) = "-";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        logLine(std::string("error: --add-mac: cannot move the link off the command line: ") +
                std::strerror(errno));
        return;
    }
    std::string line = link + "\n";
    bool written = ::write(fds[1], line.data(), line.size()) == ssize_t(line.size());
    ::close(fds[1]);
    if (!written || ::dup2(fds[0], STDIN_FILENO) < 0) {
        logLine(std::string("error: --add-mac: cannot move the link off the command line: ") +
                std::strerror(errno));
        ::close(fds[0]);
        return;
    }
    ::close(fds[0]);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    logLine(std::string("error: --add-mac: cannot move the link off the command line: ") +
            std::strerror(errno));
}

// The link "--add-mac" names, from wherever it stands; none (and a line saying why) when it cannot
// be read.
std::optional<std::string> pairingLink(const std::vector<std::string>& args, const std::string& value) {
    switch (StartSwitches::linkSource(value)) {
    case StartSwitches::LinkSource::argument:
        restartWithLinkOnStandardInput(args, value);
        return value;
    case StartSwitches::LinkSource::standardInput:
        return readLink(STDIN_FILENO, "standard input");
    case StartSwitches::LinkSource::file: {
        int fd = ::open(value.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            logLine("error: --add-mac: cannot read the pairing link from " + value + ": " +
                    std::strerror(errno));
            return std::nullopt;
        }
        auto link = readLink(fd, value);
        ::close(fd);
        return link;
    }
    }
    return std::nullopt;
}

// Whether the session "--attach-terminal" names runs in this user's session host; says why not.
bool sessionIsListed(const std::string& id) {
    auto host = TermHostLauncher::probe(TermPaths::socketPath(), 5.0);
    if (!host) {
        logLine("error: --attach-terminal: no session host is running, so there is no session " + id);
        return false;
    }
    if (std::find(host->ids.begin(), host->ids.end(), id) == host->ids.end()) {
        logLine("error: --attach-terminal: the session host has no session " + id);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // The fan helper's switches come first and end the process.
    if (auto code = runFanHelperSwitches(args, stdout)) {
        return *code;
    }

    // The kernel's name of the process, by which the companion tool knows the application runs.
    ::prctl(PR_SET_NAME, "Tovik Welmo", 0, 0, 0);

    auto switches = StartSwitches::parse(args);
    if (switches.ending != StartSwitches::Ending::none) {
        EntryServices entry;
        entry.fanHelperSwitches = runFanHelperSwitches;
        entry.renderGuidePictures = [&argc, argv](const std::string& folder,
                                                  const std::vector<std::string>& all, FILE*) {
            return runGuideRenderer(argc, argv, folder, all,
                                    [] { return std::make_unique<platform::QtUserDefaults>(); });
        };
        const int code = runEnding(switches, args, entry, stdout);
        // As below: work the renderer left on detached threads (an update check) must not meet the
        // libraries' exit-time teardown.
        std::fflush(nullptr);
        ::_exit(code);
    }
    for (auto it = switches.deferred.begin(); it != switches.deferred.end(); ++it) {
        if (it->kind == StartSwitches::Deferred::Kind::addMac) {
            if (auto link = pairingLink(args, it->value)) {
                it->value = *link;
            } else {
                switches.deferred.erase(it);
            }
            break;
        }
    }
    for (const auto& action : switches.deferred) {
        if (action.kind == StartSwitches::Deferred::Kind::attachTerminal && !sessionIsListed(action.value)) {
            return 1;
        }
    }

    // Revealing a file asks the desktop's file manager over D-Bus, else opens its folder.
    platform::fileManagerSlot().exchange(platform::makeDBusFileManager(platform::makeLinuxFileManager()));
    // The terminal's notices go to the desktop's notification service.
    platform::notificationsSlot().exchange(platform::makeDBusNotifications("Tovik Welmo"));

    ApplicationParts parts;
    parts.makeDefaults = [] { return std::make_unique<platform::QtUserDefaults>(); };
    parts.trayAvailable = platform::trayAvailable;
    parts.statusNotifier = platform::makeStatusNotifier;
    parts.log = logLine;
    parts.makeFans = [args](Scheduler& mainQueue) {
        auto environment = applicationFanEnvironment(mainQueue, args);
        // After a sleep the chosen preset is sent again.
        environment.sleepWake = platform::makeLogindSleepWake();
        // The panel keeps answering while the owner takes their time over pkexec's question.
        environment.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
        return std::make_unique<FanController>(std::move(environment));
    };
    const int code = runApplication(argc, argv, switches.deferred, parts);
    // Everything the application keeps is written by now. Work left on detached threads (an update
    // check inside libcurl, say) would meet the libraries' exit-time teardown and crash, so the
    // process ends without running it.
    std::fflush(nullptr);
    ::_exit(code);
}

/*
 * Runs the fan-helper command-line switches. runFanHelperSwitches checks for register, then
 * reinstall, then ping, and runs only the first one given. Register and reinstall go through a
 * FanController built on a scheduler over a local io_context. Only reinstall runs that context,
 * until its completion prints and stops it. Ping opens a connection of its own and waits at most
 * the limit for a status reply. Each switch prints one line and yields an exit code.
 */
#include "Tovik_Welmo/fan/model/FanHelperSwitches.hpp"

#include "core/fan/FanHelperIDs.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace welmo {

namespace {

// The reason is printed as a quoted, escaped literal so that blanks or line feeds in it keep the
// helper line on one line.
std::string stateName(const FanController::HelperState& s) {
    using Case = FanController::HelperState::Case;
    switch (s.kind) {
    case Case::unavailable:
        return "unavailable(" + quotedLiteral(s.reason) + ")";
    case Case::notInstalled:
        return "notInstalled";
    case Case::needsApproval:
        return "needsApproval";
    case Case::ready:
        return "ready";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// The folder of this program, where the helper binary is shipped beside it.
std::string programFolder() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // falls back to ".", the current directory.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    std::string p(path, size_t(n));
    // Cuts at the last slash: "/opt/app/bin/prog" gives "/opt/app/bin".
    return p.substr(0, p.rfind('/'));
}

bool given(const std::vector<std::string>& arguments, const char* name) {
    // Only an argument that matches the name exactly counts, so "--fan-helper-ping=1" does not.
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

} // namespace

std::string quotedLiteral(const std::string& text) {
    static const std::pair<char, const char*> escapes[] = {{'"', "\\\""}, {'\'', "\\'"}, {'\\', "\\\\"},
                                                           {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"},
                                                           {'\0', "\\0"}};
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        auto e = std::find_if(std::begin(escapes), std::end(escapes),
                              [c](const auto& p) { return p.first == char(c); });
        if (e != std::end(escapes)) {
            out += e->second;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u{";
            if (c >= 0x10) {
                out += hex[c >> 4];
            }
            out += hex[c & 15];
            out += '}';
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string helperLine(const FanController& controller) {
    // With no message the line ends in a blank.
    return "helper: " + stateName(controller.helper()) + " " + controller.message().value_or("");
}

SwitchOutcome fanHelperRegister(FanController::Environment environment) {
    // The controller lives only for this call, and the exit code is 0 whatever state the line
    // reports.
    FanController controller(std::move(environment));
    controller.registerDaemon();
    return {0, helperLine(controller)};
}

std::shared_ptr<FanController> fanHelperReinstall(FanController::Environment environment,
                                                  std::function<void(SwitchOutcome)> finished) {
    auto controller = std::make_shared<FanController>(std::move(environment));
    // The completion holds only a weak pointer, so it does not keep the controller alive. Once the
    // caller drops the controller, finished is not called.
    controller->reinstall([weak = std::weak_ptr<FanController>(controller), finished] {
        if (auto c = weak.lock()) {
            finished({0, helperLine(*c)});
        }
    });
    return controller;
}

SwitchOutcome fanHelperPing(const FanHelperEndpoint& endpoint, std::chrono::milliseconds limit) {
    auto connection = openFanHelperConnection(endpoint);
    std::string reply;
    auto waited =
        waitForCall(*connection, limit, [&reply](FanHelperProtocol& helper, std::function<void()> done) {
            helper.statusWithReply([&reply, done](std::string text) {
                reply = std::move(text);
                done();
            });
        });
    switch (waited.outcome) {
    case WaitedCall::Outcome::replied:
        return {0, reply};
    case WaitedCall::Outcome::failed:
        return {1, "error: " + waited.error};
    // On a timeout only, the connection is invalidated before returning. The seconds are
    // integer-divided: 5000 ms reads "5 s" and 1500 ms reads "1 s".
    case WaitedCall::Outcome::timedOut:
        break;
    }
    connection->invalidate();
    return {2, "error: no answer in " + std::to_string(limit.count() / 1000) + " s"};
}

FanController::Environment applicationFanEnvironment(Scheduler& main, std::vector<std::string> arguments) {
    platform::SystemdDaemonOptions unit{FanHelperIDs::unitName,
                                        programFolder() + "/" + FanHelperIDs::programName};
    // The sleep-and-wake source and background are left empty.
    return {&main, platform::makeSystemdDaemonService(unit),
            [] { return openFanHelperConnection(defaultFanHelperEndpoint()); }, nullptr,
            std::move(arguments)};
}

std::optional<int> runFanHelperSwitches(const std::vector<std::string>& arguments, FILE* out) {
    auto print = [out](const SwitchOutcome& o) {
        std::fprintf(out, "%s\n", o.line.c_str());
        std::fflush(out);
        return o.exitCode;
    };
    boost::asio::io_context io;
    IoContextScheduler main(io);
    if (given(arguments, "--fan-helper-register")) {
        return print(fanHelperRegister(applicationFanEnvironment(main, arguments)));
    }
    if (given(arguments, "--fan-helper-reinstall")) {
        std::optional<int> code;
        auto controller =
            fanHelperReinstall(applicationFanEnvironment(main, arguments), [&](SwitchOutcome o) {
                code = print(o);
                io.stop();
            });
        // The work guard keeps run from returning while the queue is empty, as it is while the
        // helper is awaited. Only the io.stop in finished ends the run.
        auto guard = boost::asio::make_work_guard(io);
        io.run();
        // The fallback 0 covers a run that returned without finished having set a code.
        return code.value_or(0);
    }
    if (given(arguments, "--fan-helper-ping")) {
        return print(fanHelperPing(defaultFanHelperEndpoint()));
    }
    return std::nullopt;
}

} // namespace welmo

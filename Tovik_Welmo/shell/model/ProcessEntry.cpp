/*
 * Turns the parsed switches into work: runEnding maps the one switch that ends the process to its
 * output and exit code, handing the fan-helper and picture switches to the injected services,
 * while runDeferred passes each queued switch to the window-opening interface.
 */
#include "Tovik_Welmo/shell/model/ProcessEntry.hpp"

#include "RemoteCore/TermVersion.hpp"

namespace welmo {

int runEnding(const StartSwitches& switches, const std::vector<std::string>& args,
              const EntryServices& services, FILE* out, FILE* err) {
    switch (switches.ending) {
    case StartSwitches::Ending::help:
        std::fputs(StartSwitches::helpText().c_str(), out);
        return 0;
    case StartSwitches::Ending::version:
        std::fprintf(out, "tovik-welmo %s\n", termVersionString().c_str());
        return 0;
    // Both faults write to err and end with 2; for "--render" with nothing after it the message
    // reads "error: --render needs a folder after it".
    case StartSwitches::Ending::unknown:
        std::fprintf(err, "error: unknown switch %s (see tovik-welmo --help)\n",
                     switches.unknownSwitch.c_str());
        return 2;
    case StartSwitches::Ending::missingValue:
        std::fprintf(err, "error: %s needs %s after it (see tovik-welmo --help)\n",
                     switches.unknownSwitch.c_str(),
                     StartSwitches::valueNeeded(switches.unknownSwitch).c_str());
        return 2;
    case StartSwitches::Ending::fanHelperRegister:
    case StartSwitches::Ending::fanHelperReinstall:
    case StartSwitches::Ending::fanHelperPing:
        // A service that reports no exit code ends the process with 0.
        return services.fanHelperSwitches(args, out).value_or(0);
    case StartSwitches::Ending::render:
        return services.renderGuidePictures(switches.renderFolder, args, out);
    case StartSwitches::Ending::none:
        break;
    }
    // Every named case but none returns above, so none ends here with 0.
    return 0;
}

void runDeferred(const StartSwitches::Deferred& action, DeferredWork& work, bool monitorRuns) {
    switch (action.kind) {
    case StartSwitches::Deferred::Kind::newTerminal:
        work.openNewTerminal();
        break;
    case StartSwitches::Deferred::Kind::addMac:
        work.addMac(action.value);
        break;
    case StartSwitches::Deferred::Kind::myMacs:
        // The other kinds run whether or not the monitor runs.
        if (monitorRuns) {
            work.showMyMacs();
        }
        break;
    case StartSwitches::Deferred::Kind::attachTerminal:
        work.attachTerminal(action.value);
        break;
    }
}

} // namespace welmo

/*
 * Carries out what the parsed start switches ask for. runEnding uses the switch that ends the
 * process to pick either the fan-helper switch runner or the guide-picture renderer from an
 * EntryServices, and returns that call's exit code. runDeferred hands one queued switch to a
 * DeferredWork. EntryServices::unavailable builds services that keep the real fan-helper runner.
 * In them the renderer prints an error and returns 1, and each deferred action only reports
 * through the log callback that it opens nothing.
 */
#include "Tovik_Welmo/model/ProcessEntry.hpp"

#include "Tovik_Welmo/model/FanHelperSwitches.hpp"

namespace welmo {

namespace {

// Flushes after each line, so the text is out before the caller returns its exit code and the
// process may end.
void printLine(FILE* out, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

class UnavailableWork final : public DeferredWork {
  public:
    explicit UnavailableWork(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
    void openNewTerminal() override {
        say("terminal windows are not part of this build; --new-terminal opens nothing");
    }
    void addMac(const std::string&) override {
        say("My Macs is not part of this build; --add-mac adds nothing");
    }
    void showMyMacs() override { say("My Macs is not part of this build; --my-macs opens nothing"); }
    void attachTerminal(const std::string&) override {
        say("terminal windows are not part of this build; --attach-terminal opens nothing");
    }

  private:
    // A log callback left empty turns every message into a no-op.
    void say(const std::string& line) {
        if (log_) {
            log_(line);
        }
    }
    std::function<void(const std::string&)> log_;
};

} // namespace

// Only fanHelperSwitches, renderGuidePictures and deferred are set; makeFanController, ping and
// serveMainQueueUntil stay empty.
EntryServices EntryServices::unavailable(std::function<void(const std::string&)> log) {
    EntryServices s;
    s.fanHelperSwitches = runFanHelperSwitches;
    s.renderGuidePictures = [](const std::string&, const std::vector<std::string>&, FILE* out) {
        printLine(out, "error: the guide pictures cannot be drawn by this build");
        return 1;
    };
    s.deferred = std::make_shared<UnavailableWork>(std::move(log));
    return s;
}

int runEnding(const StartSwitches& switches, const std::vector<std::string>& args,
              const EntryServices& services, FILE* out) {
    switch (switches.ending) {
    case StartSwitches::Ending::fanHelperRegister:
    case StartSwitches::Ending::fanHelperReinstall:
    case StartSwitches::Ending::fanHelperPing:
        // An empty optional from the runner counts as success, exit code 0.
        return services.fanHelperSwitches(args, out).value_or(0);
    case StartSwitches::Ending::render:
        return services.renderGuidePictures(switches.renderFolder, args, out);
    // The header asks callers not to pass none; if they do, the result is 0.
    case StartSwitches::Ending::none:
        break;
    }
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
        // Without a running monitor, --my-macs is dropped with no log line.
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

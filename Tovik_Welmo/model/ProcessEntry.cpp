#include "Tovik_Welmo/model/ProcessEntry.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace welmo {

namespace {

void printLine(FILE* out, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

class UnavailablePing final : public FanHelperPing {
  public:
    Answer status() override { return {Answer::Kind::error, "the fan helper is not part of this build"}; }
};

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
    void say(const std::string& line) {
        if (log_) {
            log_(line);
        }
    }
    std::function<void(const std::string&)> log_;
};

} // namespace

EntryServices EntryServices::unavailable(std::function<void(const std::string&)> log) {
    EntryServices s;
    s.makeFanController = [] {
        return makeUnavailableFanController("fan control is not part of this build");
    };
    s.ping = std::make_shared<UnavailablePing>();
    s.renderGuidePictures = [](const std::string&, const std::vector<std::string>&, FILE* out) {
        printLine(out, "error: the guide pictures cannot be drawn by this build");
        return 1;
    };
    s.deferred = std::make_shared<UnavailableWork>(std::move(log));
    s.serveMainQueueUntil = [](const std::function<bool()>& done) {
        while (!done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    return s;
}

int pingFanHelper(FanHelperPing& ping, double watchdogSeconds, FILE* out) {
    // Whoever claims first speaks; the other stays silent.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    std::thread([claimed, watchdogSeconds, out] {
        std::this_thread::sleep_for(std::chrono::duration<double>(watchdogSeconds));
        if (claimed->exchange(true)) {
            return;
        }
        printLine(out, "error: no answer in 5 s");
        // Not exit(): the main thread may be blocked in the call, and exit() from this thread would
        // run the process's destructors under it.
        ::_exit(2);
    }).detach();

    auto answer = ping.status();
    if (claimed->exchange(true)) {
        // The watchdog is ending the process.
        for (;;) {
            ::pause();
        }
    }
    switch (answer.kind) {
    case FanHelperPing::Answer::Kind::reply:
        printLine(out, answer.text);
        return 0;
    case FanHelperPing::Answer::Kind::error:
        printLine(out, "error: " + answer.text);
        return 1;
    case FanHelperPing::Answer::Kind::noInterface:
        return 0;
    }
    return 0;
}

int runEnding(const StartSwitches& switches, const std::vector<std::string>& args,
              const EntryServices& services, FILE* out) {
    switch (switches.ending) {
    case StartSwitches::Ending::fanHelperRegister: {
        auto fans = services.makeFanController();
        fans->registerHelper();
        printLine(out, helperLine(*fans));
        return 0;
    }
    case StartSwitches::Ending::fanHelperReinstall: {
        auto fans = services.makeFanController();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        fans->reinstall([fans, finished, out] {
            printLine(out, helperLine(*fans));
            finished->store(true);
        });
        services.serveMainQueueUntil([finished] { return finished->load(); });
        return 0;
    }
    case StartSwitches::Ending::fanHelperPing:
        return pingFanHelper(*services.ping, services.pingWatchdogSeconds, out);
    case StartSwitches::Ending::render:
        return services.renderGuidePictures(switches.renderFolder, args, out);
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

// `tovwelmo status`: the compact status JSON (or the one-line load text) for AI tools, from the
// application's status file while it is fresh, else from a sample of our own.

#include "Commands.hpp"
#include "core/common/Numbers.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/monitor/Session.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcessInfo.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace welmo::tovwelmo {

namespace {

constexpr double kFreshStatus = 20.0; // the application writes every 3 s
constexpr const char* kStarts = "TovikWelmo/process-starts";
// What one sample spends outside its table read: the system, sensor and zombie readings.
constexpr double kSampleOverhead = 0.5;

using Options = StatusRequest;

Options parse(const Args& args) {
    cli::Arguments a(
        args, {{"--line"}, {"--pretty"}, {"--top", cli::Option::value}, {"--interval", cli::Option::value}});
    a.positional(0, 0);
    Options o;
    o.line = a.flag("--line");
    o.pretty = a.flag("--pretty");
    o.top = int(a.integer("--top", 0, kMostTop).value_or(o.top));
    o.interval = a.number("--interval", 0, 60).value_or(o.interval);
    return o;
}

// The outcome of the work thread: the text to print or the reason there is none, and meanwhile
// what it waits for, so that a limit reached can name it.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string text;
    std::string error;
    std::string waitingFor;
    bool processes = false; // what it waits for reads processes, which can be stuck in the kernel
};

void produce(const Options& o, const StatusSources& sources, Outcome& out) {
    auto waitFor = [&](std::string what, bool processes) {
        std::lock_guard lock(out.mutex);
        out.waitingFor = std::move(what);
        out.processes = processes;
    };
    std::string text;
    std::string error;
    try {
        waitFor("the status file " + sources.statusFile, false);
        auto snapshot = sources.readStatus();
        if (!snapshot) {
            waitFor("the configuration file " + sources.configFile, false);
            auto config = sources.loadConfig();
            waitFor("the sample of the machine", true);
            snapshot = sources.sample(config, o.interval);
            if (snapshot->processes.empty()) {
                error = "could not read the process table";
            }
        }
        // After a sample of our own the agent is known from its first table read; after the
        // application's status file, from a walk up this process's own ancestors.
        if (!o.line) {
            waitFor("the search for the calling agent", true);
            sources.findAgent();
        }
        if (error.empty()) {
            text = o.line ? Compact::terminalText(Compact::statusLine(*snapshot))
                          : Compact::jsonText(Compact::status(*snapshot, o.top), o.pretty);
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::lock_guard lock(out.mutex);
    out.text = std::move(text);
    out.error = std::move(error);
    out.finished = true;
    out.done.notify_all();
}

} // namespace

StatusSources StatusSources::machine() {
    StatusSources s;
    s.statusFile = WelmoStore::path("status.json");
    s.configFile = WelmoStore::path("config.json");
    s.storeProblem = [] { return WelmoStore::folderProblem(); };
    s.readStatus = [] { return WelmoStore::readStatus(kFreshStatus); };
    s.loadConfig = [] { return WelmoConfig::load(); };
    s.sample = [](const WelmoConfig& config, double interval) {
        // AI tools ask again and again: what each process was started as and with is kept for the
        // next call, in the session's private runtime folder (command lines stay off the disk).
        auto info = platform::processInfo();
        if (const std::string runtime = platform::folders()->runtime(); !runtime.empty()) {
            info->rememberStartsIn(platform::joinPath(runtime, kStarts));
        }
        auto machine = SamplerSources::machine();
        // The configuration is the store's, as the agent's search takes it.
        machine.classified = [](const Classifier& c) { Session::settle(c.myAgent); };
        auto snapshot = Sampler::snapshotOnce(config, interval, machine);
        info->saveStarts();
        return snapshot;
    };
    s.findAgent = [] { Session::myAgent(); };
    s.sampleOverhead = Sampler::kTableDeadline + kSampleOverhead;
    return s;
}

int statusCommand(const Args& args, const cli::Streams& io) {
    return status(args, StatusSources::machine(), io.out, io.err);
}

StatusAnswer statusAnswer(const StatusRequest& request, const StatusSources& sources) {
    // AI tools run this at any moment: a machine with processes stuck in the kernel must not hold
    // them longer than one sample. The work runs on its own thread and is abandoned at the limit.
    const double limit = std::max(request.interval, 0.1) + sources.sampleOverhead;
    auto outcome = std::make_shared<Outcome>();
    std::thread([o = request, sources, outcome] { produce(o, sources, *outcome); }).detach();

    std::unique_lock lock(outcome->mutex);
    bool finished =
        outcome->done.wait_for(lock, std::chrono::duration<double>(limit), [&] { return outcome->finished; });
    if (!finished) {
        return {false, "no answer within " + welmo::formatFixed(limit, 1) +
                           " s: " + Compact::terminalText(outcome->waitingFor) + " did not answer" +
                           (outcome->processes ? " (processes stuck in the kernel?)" : "")};
    }
    if (!outcome->error.empty()) {
        return {false, "could not sample the machine: " + Compact::terminalText(outcome->error)};
    }
    return {true, outcome->text};
}

int status(const Args& args, const StatusSources& sources, FILE* out, FILE* err) {
    auto options = parse(args);
    if (auto problem = sources.storeProblem()) {
        std::fprintf(err, "tovwelmo: %s\n", Compact::terminalText(*problem).c_str());
    }
    auto answer = statusAnswer(options, sources);
    if (!answer.ok) {
        std::fprintf(err, "tovwelmo: %s\n", answer.text.c_str());
        return 1;
    }
    std::fwrite(answer.text.data(), 1, answer.text.size(), out);
    std::fputc('\n', out);
    return 0;
}

} // namespace welmo::tovwelmo

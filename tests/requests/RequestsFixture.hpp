/*
 * Builds one OwnerRequests wired to a real store in a temporary folder, fake folders, sounds and
 * apps, a fake main queue, held background work, a recording panel and windows, and a monitor with
 * inert services. services() returns default fakes that a test may change before passing them to
 * makeRequests, which replaces the requests and wires them again. now only moves through advance,
 * pass runs the request steps of one sample in a fixed order, and actions returns the logged
 * actions oldest first.
 */
#pragma once
// A monitor with the owner's request steps on a clock the test moves: the store in a temporary
// folder, sounds and running programs recorded, background work run when the test says so.

#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "Tovik_Welmo/requests/model/OwnerRequests.hpp"
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Apps.hpp"
#include "platform/Folders.hpp"
#include "platform/Sound.hpp"
#include "platform/fake/FakeApps.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/FakeSound.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/fan/FakeScheduler.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::testing_requests {

constexpr int64_t kGiB = int64_t(1) << 30;

// Background work held until the test runs it.
struct HeldWork {
    std::deque<std::function<void()>> work;
    // The runner captures this, so the HeldWork must outlive every copy of the runner handed to
    // the requests.
    std::function<void(std::function<void()>)> runner() {
        return [this](std::function<void()> w) { work.push_back(std::move(w)); };
    }
    void runAll() {
        while (!work.empty()) {
            // Moving the job out before pop_front lets it queue more work, which this loop also
            // runs, in first-in order.
            auto w = std::move(work.front());
            work.pop_front();
            w();
        }
    }
};

// A machine with 100 GiB free on "/", the processor at 95 %, at the given load level.
inline WelmoSnapshot machine(LoadLevel level, int candidates = 6, int64_t free = 100 * kGiB) {
    WelmoSnapshot s;
    s.metrics.cpu.usage = 0.95;
    s.metrics.memory.totalBytes = uint64_t(16 * kGiB);
    s.metrics.memory.usedBytes = uint64_t(8 * kGiB);
    // Total volume of 500 GiB with free as given.
    s.metrics.volumes = {{"/", "Macintosh HD", 500 * kGiB, free}};
    s.assessment.level = level;
    s.assessment.reasons = {"CPU 95%", "memory pressure"};
    s.assessment.reasonsRu = {"CPU 95%", "давление памяти"};
    // Candidate i is App<i> with pid 1000+i, 1 GiB and 50-i % processor, so their order is also
    // falling processor use.
    for (int i = 0; i < candidates; ++i) {
        AppGroup g;
        g.name = "App" + std::to_string(i);
        g.bundlePath = "/Applications/App" + std::to_string(i) + ".app";
        g.mainPid = 1000 + i;
        g.cpuPercent = 50 - i;
        g.memoryBytes = uint64_t(kGiB);
        s.assessment.quitCandidates.push_back(g);
    }
    return s;
}

class RecordingPanel final : public SuggestionPanel {
  public:
    int shows = 0;
    int hides = 0;
    void show() override { ++shows; }
    void hide() override { ++hides; }
};

class RecordingWindows final : public RequestWindows {
  public:
    std::vector<CleanupSuggestion> cleanupsShown;
    std::vector<std::optional<UninstallSuggestion>> uninstallsShown;
    std::vector<bool> retryOffers;
    bool cleanupOpen = false;
    bool uninstallOpen = false;
    bool retry = true;
    std::optional<CleanupSuggestion> cleanupHeld;
    std::optional<UninstallSuggestion> uninstallHeld;

    // Only a real request is recorded, but the held request and the open flag are always set;
    // nothing here clears the flag.
    void showCleanup(const std::optional<CleanupSuggestion>& r) override {
        if (r) {
            cleanupsShown.push_back(*r);
        }
        cleanupHeld = r;
        cleanupOpen = true;
    }
    bool cleanupVisible() const override { return cleanupOpen; }
    std::optional<CleanupSuggestion> cleanupRequest() const override { return cleanupHeld; }
    void showUninstall(const std::optional<UninstallSuggestion>& r, const std::optional<std::string>&,
                       bool offerRetry) override {
        // Every showing is recorded, even one without a request, alongside whether retry was
        // offered.
        uninstallsShown.push_back(r);
        retryOffers.push_back(offerRetry);
        uninstallHeld = r;
        uninstallOpen = true;
    }
    bool uninstallVisible() const override { return uninstallOpen; }
    std::optional<UninstallSuggestion> uninstallRequest() const override { return uninstallHeld; }
    bool offerRetry() const override { return retry; }
};

struct RequestsFixture {
    platform::fake::TempDir tmp;
    // Installs fake folders rooted in tmp, so tmp must be constructed first, as it is declared
    // first.
    platform::ScopedOverride<const platform::Folders> folders{
        platform::foldersSlot(), std::make_shared<platform::fake::FakeFolders>(tmp.path())};
    std::shared_ptr<platform::fake::FakeSound> sound = std::make_shared<platform::fake::FakeSound>();
    platform::ScopedOverride<const platform::Sound> soundInstalled{platform::soundSlot(), sound};
    std::shared_ptr<platform::fake::FakeApps> apps = std::make_shared<platform::fake::FakeApps>();
    platform::ScopedOverride<const platform::Apps> appsInstalled{platform::appsSlot(), apps};

    // The fixed time the requests see; only advance moves it.
    welmo::Date now = welmo::Clock::now();
    testing_fan::FakeScheduler mainQueue;
    HeldWork background;
    int64_t lowDiskGB = 0;
    std::vector<std::string> logLines;
    RecordingPanel panel;
    RecordingWindows windows;
    InlineExecutor inlineQueue;
    // An inline executor for the monitor.
    MonitorCore monitor{MonitorServices::inert(), inlineQueue, nullptr};

    RequestServices services() {
        RequestServices s;
        // Defaults: exits are seen at once, no program is alive, bundles have no processes, and
        // the AI scan answers with the request's id.
        s.now = [this] { return now; };
        s.lowDiskGB = [this] { return lowDiskGB; };
        s.background = background.runner();
        s.scanForAI = [](const WelmoStore::ScanRequest& r) { return "{\"scanned\":\"" + r.id + "\"}"; };
        s.loadFailures = [] { return std::vector<Uninstall::Failure>{}; };
        s.waitForExit = [](int32_t, double) { return true; };
        s.isAlive = [](int32_t) { return false; };
        s.bundleProcesses = [](const std::string&) { return std::vector<int32_t>{}; };
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        return s;
    }

    // Declared after the monitor, panel and windows, so it is destroyed before them.
    std::unique_ptr<OwnerRequests> requests;

    RequestsFixture() {
        // The store directory must be set before the requests are built.
        WelmoStore::setDirectory(tmp / "store");
        makeRequests(services());
    }
    // Replaces any previous requests, so pointers into the old ones, such as a fake watch, no
    // longer apply.
    void makeRequests(RequestServices s) {
        requests = std::make_unique<OwnerRequests>(std::move(s), mainQueue);
        requests->attach(monitor);
        requests->setPanel(&panel);
        requests->setWindows(&windows);
    }

    void advance(double seconds) {
        // Fractional seconds work, e.g. advance(0.5) adds half a second in Clock ticks.
        now += std::chrono::duration_cast<welmo::Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // The steps of one applied sample that belong to the requests.
    void pass(const WelmoSnapshot& s) {
        // Same order every pass: file, track calm, then show quit, cleanup and uninstall requests,
        // scan, and offer.
        requests->autoSuggest(s);
        requests->trackCalm(s);
        requests->quit();
        requests->cleanup();
        requests->uninstall();
        requests->diskScan();
        requests->offer();
    }
    std::vector<WelmoStore::Action> actions() {
        // Reads at most 100 actions and reverses them, so index 0 is the earliest, as in quit_app
        // before quit_ignored.
        auto all = WelmoStore::readActions(100);
        std::reverse(all.begin(), all.end());
        return all;
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& a : actions()) {
            out.push_back(a.kind);
        }
        return out;
    }
};

} // namespace welmo::testing_requests

#pragma once
// The session host's answers to the "welmo." operations of paired devices: the load summary from
// a sampler the host keeps, quitting and stopping under the same rules as the owner's own windows
// and AI tools, and the lists and actions of the disk, cleanup, uninstall and update engines. A
// peer names only what those lists offer: a program to quit must be one of the owner's running
// programs of the latest sample, a program to uninstall one of the installed programs, a cleanup
// item one of the preview's ids.

#include "RemoteCore/RemoteOp.hpp"
#include "core/ai/AIProcessControl.hpp"
#include "core/apps/UninstallRecords.hpp"
#include "core/disk/CleanupItem.hpp"
#include "core/disk/DiskUsage.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "core/store/WelmoStore.hpp"
#include "term/gateway/ExternalTerminals.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class RemoteServices {
  public:
    // What the operations read and do; tests put stand-ins in.
    struct Sources {
        std::function<WelmoSnapshot()> sample; // one sample of a sampler that lives on
        std::function<std::string()> macName;
        std::function<WelmoConfig()> config;
        std::function<StopResult(int32_t pid, const WelmoConfig& config)> stop;
        // Asks that very program to quit (forced: kills it); false unless the process is the owner's
        // and runs from inside the bundle.
        std::function<bool(int32_t pid, const std::string& bundlePath, bool force)> quitApp;
        std::function<bool(int32_t pid, double seconds)> waitForExit;
        std::function<std::vector<WelmoStore::Action>(size_t limit)> actions;
        std::function<void(const WelmoStore::Action&)> log;
        std::function<std::vector<Cleanup::Item>()> cleanupItems;
        std::function<Cleanup::Result(const std::vector<std::string>& ids)> clean;
        std::function<std::vector<DiskUsage::Volume>()> volumes;
        std::function<std::vector<Uninstall::App>()> installedApps;
        std::function<std::vector<int32_t>(const std::string& bundlePath)> runningPids;
        std::function<Uninstall::Result(const std::string& bundlePath)> uninstall;
        std::function<RemoteUpdates()> updates;
        // How other terminal applications' tabs are listed, read and typed into.
        ExternalTerminals::Scripting external;

        // The machine's own, for the companion tool of this version and build.
        static Sources machine(std::string version, std::string build);
    };

    static constexpr size_t historyLimit = 100;
    // A sample this young answers a status without a new one.
    static constexpr std::chrono::milliseconds freshFor{2000};
    // How long a program asked to quit before its uninstall gets to go.
    static constexpr double quitWait = 6.0;

    explicit RemoteServices(Sources sources);

    // The answer to one operation, or nothing for one it does not serve. Any thread, any number
    // at once: samples are taken one at a time.
    std::optional<TermMessage> answer(const TermMessage& request);

    // The newest sample, taking one when the last is older than `maxAge`.
    WelmoSnapshot snapshot(std::chrono::milliseconds maxAge);

  private:
    RemoteResult quit(const RemoteQuit& request);
    RemoteResult stop(const RemoteStop& request);
    RemoteResult uninstall(const RemoteUninstall& request);

    Sources sources_;
    std::mutex sampleLock_;
    std::optional<WelmoSnapshot> last_;
    std::chrono::steady_clock::time_point lastAt_;
};

} // namespace welmo

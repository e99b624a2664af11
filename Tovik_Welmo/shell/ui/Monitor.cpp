/*
 * Wraps a MonitorCore for the Qt views. The constructor builds the core on the Qt main queue and a
 * dedicated sampler queue, and turns each core notification into the changed signal. It then
 * registers the monitor as the shared one and passes the core start hooks. Those hooks set up the
 * keeper timer, the quit handling and the sampling timer.
 */
#include "Tovik_Welmo/shell/ui/Monitor.hpp"

#include <QCoreApplication>

namespace welmo {

namespace {
// QPointer clears itself when the monitor is destroyed, so shared() then returns null.
QPointer<Monitor> gShared;
} // namespace

namespace {
MonitorServices withFans(MonitorServices services, Monitor::FansMaker makeFans, Scheduler& mainQueue) {
    if (makeFans) {
        services.makeFans = [makeFans = std::move(makeFans), &mainQueue] { return makeFans(mainQueue); };
    }
    return services;
}

// Keeps a raw pointer before ownership moves into the core, so startTimer can reach the queue
// later. This works because samplerQueue_ is declared before core_: its nullptr default is applied
// first, and this assignment stands.
std::unique_ptr<SerialQueue> samplerQueue(SerialQueue*& kept) {
    auto queue = std::make_unique<SerialQueue>("welmo.sampler");
    kept = queue.get();
    return queue;
}
} // namespace

Monitor::Monitor(MonitorServices services, FansMaker makeFans, QObject* parent)
    : QObject(parent), mainQueue_(this),
      core_(std::make_unique<MonitorCore>(withFans(std::move(services), std::move(makeFans), mainQueue_),
                                          mainQueue_, samplerQueue(samplerQueue_))) {
    core_->setObserver([this] { emit changed(); });
    gShared = this;

    MonitorCore::StartHooks hooks;
    hooks.scheduleKeeper = [this] {
        // After the constructor has returned: the first check, then one every 300 s.
        QTimer::singleShot(0, this, [this] {
            core_->keeperCheck();
            // kKeeperInterval is in seconds and QTimer takes milliseconds, so 300 becomes 300000.
            keeperTimer_.start(int(MonitorCore::kKeeperInterval * 1000));
        });
        connect(&keeperTimer_, &QTimer::timeout, this, [this] { core_->keeperCheck(); });
    };
    hooks.observeTermination = [this] {
        if (auto* app = QCoreApplication::instance()) {
            connect(app, &QCoreApplication::aboutToQuit, this, [this] { core_->willTerminate(); });
        }
    };
    hooks.startTimer = [this] {
        // Timed on the sampler's own thread: the main thread wakes once a sample is ready, not
        // also to ask for it.
        samplerQueue_->every(std::chrono::milliseconds(int(MonitorCore::kSampleInterval * 1000)),
                             [core = core_.get()] { core->sampleOnSamplerQueue(); });
    };
    core_->start(hooks);
}

Monitor::~Monitor() {
    keeperTimer_.stop();
}

Monitor* Monitor::shared() {
    return gShared.data();
}

} // namespace welmo

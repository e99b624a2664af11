#pragma once
// The application's one monitor as the views see it: the model's published state, a signal after
// each change, the 3-second sampling timer (on the sampler's thread) and the session-host keeper's timer.

#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace welmo {

class Monitor final : public QObject {
    Q_OBJECT

  public:
    // An application monitor: it becomes `shared()`, takes its first sample at once and then one
    // every 3 s. `makeFans` builds the fan controller on the monitor's main queue.
    using FansMaker = std::function<std::unique_ptr<FanController>(Scheduler& mainQueue)>;
    explicit Monitor(MonitorServices services, FansMaker makeFans = {}, QObject* parent = nullptr);
    ~Monitor() override;

    // The running application's monitor, or null.
    static Monitor* shared();

    MonitorCore& core() { return *core_; }
    const MonitorCore& core() const { return *core_; }

    // Starts a sample now unless one is in flight.
    void sample() { core_->sample(); }

  signals:
    // After every applied snapshot.
    void changed();

  private:
    QtScheduler mainQueue_;
    // The core's sampler queue, which runs the 3-second timer; it goes with the core.
    SerialQueue* samplerQueue_ = nullptr;
    std::unique_ptr<MonitorCore> core_;
    QTimer keeperTimer_;
};

} // namespace welmo

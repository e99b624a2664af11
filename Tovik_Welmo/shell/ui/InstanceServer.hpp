#pragma once
// The running application's side of the one-instance socket: each later start's request is read
// (bounded in size, time and number), answered and handed on.

#include "Tovik_Welmo/shell/model/StartSwitches.hpp"
#include "platform/Instance.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <vector>

namespace welmo {

class InstanceServer final : public QObject {
  public:
    using Handler = std::function<void(const std::vector<StartSwitches::Deferred>&)>;

    // Listens on the instance's socket for the life of the object.
    InstanceServer(const platform::SingleInstance& instance, Handler handler, QObject* parent = nullptr);

    // At most this many later starts are read at once; more wait in the socket's backlog.
    static constexpr int kConnections = 8;
    // A later start that says nothing for this long is let go.
    static constexpr int kDeadlineMs = 5000;

  private:
    class Connection;
    void acceptWaiting();

    const platform::SingleInstance& instance_;
    Handler handler_;
    QSocketNotifier* listening_ = nullptr;
    int open_ = 0;
};

} // namespace welmo

#pragma once
// The terminal client's connection to the session host: frames are read on a thread of the
// connection's own and handed to the main queue in order, the close after the last of them. The
// reader stops taking more while the main queue has a bounded amount of output still to handle,
// so a flood of output is parsed at the pace the application can, never dropped and never held
// without bound.

#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "core/common/Executor.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace welmo {

class TerminalHostLink final : public TerminalLink {
  public:
    // Output not yet handled on the main queue before the reader waits.
    static constexpr size_t kMaxInFlight = size_t(16) << 20;
    // How long one turn of the main queue hands out frames before it lets other work (painting,
    // input) run.
    static constexpr std::chrono::milliseconds kTurn{8};

    // A started connection, or none when no host of this user takes it.
    static std::shared_ptr<TerminalHostLink> open(const std::string& socketPath, Executor& mainQueue,
                                                  std::function<void(TermFrame)> onFrame,
                                                  std::function<void()> onClose);
    ~TerminalHostLink() override;

    void send(const TermFrame& frame) override;
    void close() override;

    struct State;

  private:
    explicit TerminalHostLink(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace welmo

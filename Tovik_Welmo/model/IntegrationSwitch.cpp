/*
 * Runs the tool-integration status and connect or disconnect calls on a background worker and
 * applies their results on the main queue. alive_ is only watched through weak pointers, so a
 * result arriving after the switch is gone touches nothing in it. connecting_ blocks a second
 * toggle until the first one's result is applied, and changed_ is called each time the status or
 * connecting_ changes.
 */
#include "Tovik_Welmo/model/IntegrationSwitch.hpp"

#include <memory>
#include <thread>

namespace welmo {

IntegrationServices IntegrationServices::application() {
    IntegrationServices s;
    s.status = [] { return Integration::status(); };
    s.connect = [](const std::string& tool) { return Integration::connect(tool); };
    s.disconnect = [] { return Integration::disconnect(); };
    s.logChange = [](bool connected, const std::vector<std::string>& lines) {
        Integration::logChange(connected, lines);
    };
    // Each request gets its own detached thread, so nothing waits for it or joins it.
    s.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return s;
}

IntegrationSwitch::IntegrationSwitch(IntegrationServices services, Executor& mainQueue,
                                     std::optional<std::string> embeddedCLI, std::function<void()> changed)
    : services_(std::move(services)), mainQueue_(mainQueue), embeddedCLI_(std::move(embeddedCLI)),
      changed_(std::move(changed)) {}

void IntegrationSwitch::refresh() {
    std::weak_ptr<int> alive = alive_;
    // Only copies and the queue reference are used on the worker; the switch itself is touched
    // only inside the posted callback after the alive check, while the main queue must outlive the
    // work.
    services_.background([this, alive, &queue = mainQueue_, read = services_.status] {
        auto status = read();
        queue.post([this, alive, status] {
            if (alive.expired()) {
                return;
            }
            status_ = status;
            if (changed_) {
                changed_();
            }
        });
    });
}

void IntegrationSwitch::toggle() {
    if (!embeddedCLI_ || connecting_) {
        return;
    }
    // Without any status read yet, a toggle connects.
    const bool disconnect = status_ && status_->claudeCodeConnected();
    connecting_ = true;
    // Called before the work starts so the view can show the connecting state at once.
    if (changed_) {
        changed_();
    }
    std::weak_ptr<int> alive = alive_;
    // The services are copied into the work, so it does not read the switch's members from the
    // other thread.
    services_.background([this, alive, disconnect, &queue = mainQueue_, tool = *embeddedCLI_, s = services_] {
        auto lines = disconnect ? s.disconnect() : s.connect(tool);
        auto status = s.status();
        queue.post([this, alive, disconnect, lines, status, log = s.logChange] {
            // The change happened: its entry is written even when the view has gone.
            log(!disconnect, lines);
            // Once the switch is gone, connecting_ and the status are left as they are.
            if (alive.expired()) {
                return;
            }
            connecting_ = false;
            status_ = status;
            if (changed_) {
                changed_();
            }
        });
    });
}

} // namespace welmo

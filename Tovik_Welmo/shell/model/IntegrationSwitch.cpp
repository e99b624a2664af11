/*
 * Connects the integration switch to the integration calls and runs its readings and changes off
 * the main queue. `refresh` and `toggle` hand work to `services_.background`; that work posts its
 * result through the way back to the main queue. There, `status_`, `connecting_` and `changed_`
 * are touched only while the way is still open. The destructor closes the way before stopping the
 * background work, so a result that arrives late touches nothing.
 */
#include "Tovik_Welmo/shell/model/IntegrationSwitch.hpp"

#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"

#include <memory>

namespace welmo {

IntegrationServices IntegrationServices::application() {
    IntegrationServices s;
    s.status = [] { return Integration::status(); };
    s.connect = [](const std::string& tool) { return Integration::connect(tool); };
    s.disconnect = [] { return Integration::disconnect(); };
    s.logChange = [](bool connected, const std::vector<std::string>& lines) {
        Integration::logChange(connected, lines);
    };
    useBackgroundThreads(s);
    return s;
}

IntegrationSwitch::IntegrationSwitch(IntegrationServices services, Executor& mainQueue,
                                     std::optional<std::string> embeddedCLI, std::function<void()> changed)
    : services_(std::move(services)), embeddedCLI_(std::move(embeddedCLI)), changed_(std::move(changed)),
      back_(mainQueue) {}

IntegrationSwitch::~IntegrationSwitch() {
    // Closing first makes any result still queued return at once; `stopBackground` then waits for
    // the work itself.
    back_.way()->close();
    if (services_.stopBackground) {
        services_.stopBackground();
    }
}

void IntegrationSwitch::refresh() {
    // The reader is captured by value, so the work off the main queue never reads `services_`
    // through `this`.
    services_.background([this, way = back_.way(), read = services_.status] {
        auto status = read();
        way->post([this, way, status] {
            if (!way->open()) {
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
    // Decided from the last reading: with no reading yet, a toggle connects.
    const bool disconnect = status_ && status_->claudeCodeConnected();
    // Set before the work is queued, so a second toggle returns until the result clears it on the
    // main queue.
    connecting_ = true;
    if (changed_) {
        changed_();
    }
    // Copies the services and the tool, so the work needs nothing from this object until its
    // result is back on the main queue.
    services_.background([this, way = back_.way(), disconnect, tool = *embeddedCLI_, s = services_] {
        auto lines = disconnect ? s.disconnect() : s.connect(tool);
        auto status = s.status();
        // The change happened: its entry is written even when the view has gone.
        bool posted = way->post([this, way, disconnect, lines, status, log = s.logChange] {
            log(!disconnect, lines);
            if (!way->open()) {
                return;
            }
            connecting_ = false;
            status_ = status;
            if (changed_) {
                changed_();
            }
        });
        // When the main queue refuses the result, the entry is logged here, on the background
        // thread.
        if (!posted) {
            s.logChange(!disconnect, lines);
        }
    });
}

} // namespace welmo

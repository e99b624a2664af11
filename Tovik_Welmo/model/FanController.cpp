/*
 * Provides the fan controller used while fan control is absent, and the text helpers that describe
 * any controller's helper state. The unavailable controller reports the given reason as its state,
 * has no message and does nothing on every request.
 */
#include "Tovik_Welmo/model/FanController.hpp"

#include "core/common/Json.hpp"

namespace welmo {

namespace {

class UnavailableFanController final : public FanController {
  public:
    explicit UnavailableFanController(std::string reason) : reason_(std::move(reason)) {}
    HelperState helper() const override { return {HelperState::Kind::unavailable, reason_}; }
    std::optional<std::string> message() const override { return std::nullopt; }
    void registerHelper() override {}
    // The completion runs at once on the calling thread, so callers see it finish before reinstall
    // returns.
    void reinstall(std::function<void()> completion) override {
        if (completion) {
            completion();
        }
    }
    void setLastFans(std::vector<FanInfo> fans) override { lastFans_ = std::move(fans); }
    void restoreAutoOnQuit() override {}

  private:
    std::string reason_;
    std::vector<FanInfo> lastFans_;
};

} // namespace

std::shared_ptr<FanController> makeUnavailableFanController(std::string reason) {
    return std::make_shared<UnavailableFanController>(std::move(reason));
}

std::string quotedLiteral(const std::string& text) {
    std::string out;
    // The text is appended to an empty string through the project's JSON string writer, so its
    // escaping is the JSON one.
    welmo::json::appendString(out, text, false);
    return out;
}

std::string helperLine(const FanController& controller) {
    auto state = controller.helper();
    std::string name;
    switch (state.kind) {
    case FanController::HelperState::Kind::unavailable:
        name = "unavailable(" + quotedLiteral(state.reason) + ")";
        break;
    case FanController::HelperState::Kind::notInstalled:
        name = "notInstalled";
        break;
    case FanController::HelperState::Kind::needsApproval:
        name = "needsApproval";
        break;
    case FanController::HelperState::Kind::ready:
        name = "ready";
        break;
    }
    // With no message the line ends in a space, as in "helper: ready ".
    return "helper: " + name + " " + controller.message().value_or("");
}

} // namespace welmo

#include "core/monitor/Session.hpp"

#include "core/monitor/Sampler.hpp"

#include <unistd.h>

namespace welmo::Session {

std::optional<int32_t> myAgent() {
    static const std::optional<int32_t> agent = [] {
        WelmoConfig config = WelmoConfig::load();
        return Classifier(std::move(config), ProcessTable::read(Sampler::kTableDeadline), int32_t(::getpid()))
            .myAgent;
    }();
    return agent;
}

} // namespace welmo::Session

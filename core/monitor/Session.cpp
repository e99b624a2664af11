#include "core/monitor/Session.hpp"

#include "core/monitor/Sampler.hpp"

#include <unistd.h>

namespace Session {

std::optional<int32_t> myAgent() {
    static const std::optional<int32_t> agent = [] {
        WelmoConfig config = WelmoConfig::load();
        Classifier::Readings table;
        for (auto& [pid, r] : ProcessTable::read(Sampler::kTableDeadline)) {
            table.emplace(pid, std::move(r));
        }
        return Classifier(std::move(config), std::move(table), int32_t(::getpid())).myAgent;
    }();
    return agent;
}

} // namespace Session

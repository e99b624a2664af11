#include "core/monitor/Session.hpp"

#include "core/monitor/Sampler.hpp"

#include <mutex>
#include <unistd.h>

namespace welmo::Session {

namespace {

struct Kept {
    std::mutex lock;
    std::optional<std::optional<int32_t>> agent;
};

Kept& kept() {
    static Kept k;
    return k;
}

} // namespace

std::optional<int32_t> myAgent() {
    auto& k = kept();
    // Held while the first caller works it out: the others wait for its value.
    std::lock_guard lock(k.lock);
    if (!k.agent) {
        WelmoConfig config = WelmoConfig::load();
        k.agent =
            Classifier(std::move(config), ProcessTable::read(Sampler::kTableDeadline), int32_t(::getpid()))
                .myAgent;
    }
    return *k.agent;
}

void settle(std::optional<int32_t> agent) {
    auto& k = kept();
    std::lock_guard lock(k.lock);
    if (!k.agent) {
        k.agent = agent;
    }
}

} // namespace welmo::Session

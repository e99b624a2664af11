// welmo-probe snapshot: one full snapshot of this machine in the store's JSON form.

#include "Probe.hpp"

#include "core/monitor/Sampler.hpp"
#include "core/store/StoreJson.hpp"
#include "core/store/WelmoStore.hpp"

#include <charconv>
#include <cstdio>

using namespace welmo;

namespace {

int run(const std::vector<std::string>& args) {
    double interval = 1.0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--interval" && i + 1 < args.size()) {
            const std::string& t = args[++i];
            auto r = std::from_chars(t.data(), t.data() + t.size(), interval);
            if (r.ec == std::errc() && r.ptr == t.data() + t.size() && interval >= 0) {
                continue;
            }
        }
        std::fprintf(stderr, "usage: welmo-probe snapshot [--interval SECONDS]\n");
        return 2;
    }
    auto snapshot = Sampler::snapshotOnce(WelmoConfig::load(), interval);
    auto text = WelmoStore::encode(snapshot);
    if (!text) {
        std::fprintf(stderr, "welmo-probe: the snapshot holds a number JSON cannot carry\n");
        return 1;
    }
    std::printf("%s\n", text->c_str());
    return 0;
}

ProbeCommand command{"snapshot", "[--interval SECONDS]", run};

} // namespace

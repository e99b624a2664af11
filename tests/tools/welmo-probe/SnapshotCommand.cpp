// welmo-probe snapshot: one full snapshot of this machine in the store's JSON form.

#include "Commands.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/store/StoreJson.hpp"
#include "core/store/WelmoStore.hpp"

#include <cstdio>

namespace welmo::probe {

int snapshot(const Args& args, const Streams& io) {
    cli::Arguments a(args, {{"--interval", cli::Option::value}});
    a.positional(0, 0);
    double interval = a.number("--interval", 0).value_or(1.0);
    auto snapshot = Sampler::snapshotOnce(WelmoConfig::load(), interval);
    auto text = WelmoStore::encode(snapshot);
    if (!text) {
        std::fprintf(io.err, "welmo-probe: the snapshot holds a number JSON cannot carry\n");
        return 1;
    }
    std::fprintf(io.out, "%s\n", text->c_str());
    return 0;
}

} // namespace welmo::probe

/*
 * Ties the owner's stop to the stored configuration, which is loaded again for every stop, and to
 * the real process control.
 */
#include "Tovik_Welmo/requests/model/OwnerStop.hpp"

namespace welmo {

OwnerStopServices OwnerStopServices::application() {
    return {[] { return WelmoConfig::load(); }, AIProcessControl::stop};
}

StopResult stopForOwner(int32_t pid, const OwnerStopServices& services) {
    return services.stop(pid, false, true, kOwnerStopReason, std::nullopt, services.loadConfig());
}

} // namespace welmo

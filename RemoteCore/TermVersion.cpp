/*
 * Fills the build's version values from compile-time definitions, absent when undefined, and
 * formats them as version text.
 */
#include "RemoteCore/TermVersion.hpp"

namespace welmo {

BundleVersions mainBundleVersions() {
    BundleVersions v;
#ifdef WELMO_SHORT_VERSION
    v.shortVersion = WELMO_SHORT_VERSION;
#endif
#ifdef WELMO_BUILD_VERSION
    v.build = WELMO_BUILD_VERSION;
#endif
    return v;
}

std::string termVersionString(const BundleVersions& v) {
    // A short version "2.0" without a build gives "2.0 (?)".
    return v.shortVersion.value_or("?") + " (" + v.build.value_or("?") + ")";
}

std::string termVersionString() {
    return termVersionString(mainBundleVersions());
}

} // namespace welmo

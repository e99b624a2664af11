/*
 * Places the session host's socket file inside the store folder.
 */
#include "RemoteCore/TermPaths.hpp"

#include "core/store/WelmoStore.hpp"

namespace welmo::TermPaths {

std::string socketPath() {
    return WelmoStore::path("term.sock");
}

} // namespace welmo::TermPaths

/*
 * Helpers shared by the remote tests: a sorted listing of a folder, a newly generated X25519
 * public key as raw bytes, and a paired device built on such a key.
 */
#include "RemoteFolder.hpp"

#include "RemoteCore/X25519.hpp"

#include <algorithm>

namespace welmo::testing {

std::vector<std::string> namesIn(const std::string& folder) {
    // A folder that can't be listed yields an empty list.
    auto names = platform::folderEntries(folder).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    return names;
}

welmo::Bytes peerKey() {
    auto key = X25519PrivateKey::generate().publicKey();
    return welmo::Bytes(key.begin(), key.end());
}

RemoteIdentity::Device pairedDevice(const std::string& name, welmo::Date added) {
    return {name, peerKey(), added, std::nullopt};
}

} // namespace welmo::testing

#include "RemoteFolder.hpp"

#include "RemoteCore/X25519.hpp"

#include <algorithm>
#include <dirent.h>

namespace welmo::testing {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (auto* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                out.push_back(n);
            }
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

welmo::Bytes peerKey() {
    auto key = X25519PrivateKey::generate().publicKey();
    return welmo::Bytes(key.begin(), key.end());
}

RemoteIdentity::Device pairedDevice(const std::string& name, welmo::Date added) {
    return {name, peerKey(), added, std::nullopt};
}

} // namespace welmo::testing

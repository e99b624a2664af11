#pragma once

#include <string>
#include <vector>

namespace welmo::platform::fake {

// The texts as the null-terminated array of C strings that exec takes; valid while the texts live.
inline std::vector<char*> cStrings(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const auto& t : texts) {
        out.push_back(const_cast<char*>(t.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

} // namespace welmo::platform::fake

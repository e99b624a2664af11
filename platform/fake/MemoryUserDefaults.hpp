/*
 * Keeps settings in a std::map owned by the object, so a read sees each earlier write and remove
 * on the same object and nothing outlives it.
 */
#pragma once

#include "platform/UserDefaults.hpp"

#include <map>

namespace welmo::platform::fake {

// Settings that live as long as the object.
class MemoryUserDefaults final : public UserDefaults {
  public:
    std::optional<std::string> read(const std::string& key) const override {
        auto it = values.find(key);
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    // Writing an existing key replaces its value.
    void write(const std::string& key, const std::string& value) override { values[key] = value; }
    void remove(const std::string& key) override { values.erase(key); }

    std::map<std::string, std::string> values;
};

} // namespace welmo::platform::fake

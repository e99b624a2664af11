#pragma once
// The owner's settings store (user defaults): texts under keys, kept between runs. Typed reads,
// defaults and change notices belong to the application's settings façade above it.

#include <optional>
#include <string>

namespace welmo::platform {

class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    // Nothing when the key holds no value.
    virtual std::optional<std::string> read(const std::string& key) const = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

} // namespace welmo::platform

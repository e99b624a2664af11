#pragma once
// The owner's settings store (user defaults): texts under keys, kept between runs. Typed reads,
// defaults and change notices belong to the application's settings façade above it.

#include <functional>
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
    // Why the owner's settings are not kept as they should be (a file that did not read, a folder
    // that cannot be written); nothing while all is well.
    virtual std::optional<std::string> problem() const { return std::nullopt; }
    // Called with each new problem, and at once with the one there is.
    virtual void onProblem(std::function<void(const std::string&)> said) { (void)said; }
};

} // namespace welmo::platform

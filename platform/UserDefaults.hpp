#pragma once
// The owner's settings store (user defaults): texts under keys, kept between runs. Typed reads,
// defaults and change notices belong to the application's settings façade above it.

#include <functional>
#include <optional>
#include <string>

namespace welmo::platform {

// Why the owner's settings are not kept as they should be.
struct SettingsProblem {
    enum class Kind {
        unreadable, // the file did not read whole; what it held is kept in `copy`, if that could be made
        unwritable, // changes cannot be written to the file
    };
    Kind kind = Kind::unwritable;
    std::string file;
    std::string copy;
    std::string text; // in the log's words
};

class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    // Nothing when the key holds no value.
    virtual std::optional<std::string> read(const std::string& key) const = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Reads the store again when something else changed it (the owner's hand in the file, another
    // program) since this one last read or wrote it; true when it did. One look at the file.
    virtual bool reloadIfChanged() { return false; }
    // Why the owner's settings are not kept as they should be (a file that did not read, a folder
    // that cannot be written); nothing while all is well.
    virtual std::optional<SettingsProblem> problem() const { return std::nullopt; }
    // Called with each new problem, and at once with the one there is; a problem of the same kind
    // with the same file is said once.
    virtual void onProblem(std::function<void(const SettingsProblem&)> said) { (void)said; }
};

} // namespace welmo::platform

#pragma once
// Small readers for sysfs and procfs files, shared by the Linux sensor, power and network services.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform::sysfs {

// The file's first line without trailing blanks; nothing when unreadable.
std::optional<std::string> readLine(const std::string& path);
// A whole decimal integer file ("42\n"); nothing when unreadable or not a number.
std::optional<int64_t> readInteger(const std::string& path);
// Names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string& path);
bool exists(const std::string& path);
// The path with links resolved; nothing when it does not exist.
std::optional<std::string> canonical(const std::string& path);
// Replaces a small file's content, as sysfs attributes are written; false when refused.
bool writeText(const std::string& path, const std::string& text);

// One process-wide service: made on first use unless a test installed one (for the controller
// client, installing nothing means the machine has none).
template <class T> class Slot {
  public:
    explicit Slot(std::function<std::shared_ptr<T>()> make) : make_(std::move(make)) {}
    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        if (!installed_) {
            value_ = make_();
            installed_ = true;
        }
        return value_;
    }
    void set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        installed_ = true;
    }

  private:
    std::mutex mutex_;
    std::function<std::shared_ptr<T>()> make_;
    std::shared_ptr<T> value_;
    bool installed_ = false;
};

} // namespace welmo::platform::sysfs

/*
 * Fakes the file manager: reveal and open record their argument under the mutex, then answer from
 * works, and open also needs a scheme that canOpen accepts.
 */
#pragma once

#include "platform/FileManager.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace welmo::platform::fake {

// Records what it is asked; `works` decides the answers, `opens` the schemes it has handlers for.
class FakeFileManager final : public FileManager {
  public:
    bool works = true;
    std::vector<std::string> opens{"file", "http", "https"};

    bool reveal(const std::string& path) const override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(path);
        return works;
    }
    bool canOpen(const std::string& url) const override {
        for (const auto& scheme : opens) {
            if (url.rfind(scheme + ":", 0) == 0) {
                return true;
            }
        }
        return false;
    }
    bool open(const std::string& url) const override {
        std::lock_guard lock(mutex_);
        // Recorded even when the answer is false.
        opened_.push_back(url);
        return works && canOpen(url);
    }
    std::vector<std::string> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> revealed_;
    mutable std::vector<std::string> opened_;
};

} // namespace welmo::platform::fake

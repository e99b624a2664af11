#pragma once

#include "platform/Sound.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace welmo::platform::fake {

// Plays nothing; every sound is recorded by its name, the beep as "beep".
class FakeSound final : public Sound {
  public:
    void play(const std::string& name) const override { add(name); }
    void beep() const override { add("beep"); }
    std::vector<std::string> played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }

  private:
    void add(const std::string& name) const {
        std::lock_guard lock(mutex_);
        played_.push_back(name);
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> played_;
};

} // namespace welmo::platform::fake

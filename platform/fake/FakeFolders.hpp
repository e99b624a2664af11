#pragma once

#include "platform/Folders.hpp"

namespace welmo::platform::fake {

// Folders rooted under one test directory: root/home, root/home/.local/share, …
class FakeFolders final : public Folders {
  public:
    explicit FakeFolders(std::string root) : root_(std::move(root)) {}
    std::string home() const override { return root_ + "/home"; }
    std::string applicationSupport() const override { return root_ + "/home/.local/share"; }
    std::string caches() const override { return root_ + "/home/.cache"; }
    std::string configuration() const override { return root_ + "/home/.config"; }
    std::string runtime() const override { return root_ + "/run"; }
    bool asksBeforeReadingUserFolders() const override { return asks; }

    bool asks = false; // a system that asks first, as some do

  private:
    std::string root_;
};

} // namespace welmo::platform::fake

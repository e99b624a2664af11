#pragma once
// Says a folder changed when the test says so (and at the first look), and counts the looks.

#include "platform/FolderWatch.hpp"

#include <vector>

namespace welmo::platform::fake {

class FakeFolderWatch final : public FolderWatch {
  public:
    explicit FakeFolderWatch(size_t folders) : changed_(folders, true), looks_(folders, 0) {}

    bool changed(size_t index) override {
        ++looks_.at(index);
        bool was = changed_.at(index);
        changed_[index] = false;
        return was;
    }
    void touch(size_t index) { changed_.at(index) = true; }
    void touchAll() { changed_.assign(changed_.size(), true); }
    int looks(size_t index) const { return looks_.at(index); }

  private:
    std::vector<bool> changed_;
    std::vector<int> looks_;
};

} // namespace welmo::platform::fake

#pragma once

#include "platform/Remover.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace welmo::platform::fake {

// The real remover, except that paths the test names fail with its text; every call is recorded.
class FakeRemover final : public Remover {
  public:
    // A path for which this gives a text fails with it and is left alone.
    std::function<std::optional<std::string>(const std::string& path)> failure;

    std::optional<std::string> removeTree(const std::string& path) const override;
    FolderListing list(const std::string& folder) const override;
    std::optional<std::string> moveToTrash(const std::string& path) const override;
    bool isMountPoint(const std::string& path) const override;

    std::vector<std::string> removed() const;
    std::vector<std::string> trashed() const;

  private:
    std::shared_ptr<const Remover> real_ = makeLinuxRemover();
    mutable std::mutex mutex_;
    mutable std::vector<std::string> removed_;
    mutable std::vector<std::string> trashed_;
};

} // namespace welmo::platform::fake

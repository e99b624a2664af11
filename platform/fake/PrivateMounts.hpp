#pragma once
// Mounts a test makes for itself: the calling thread (and every thread and child it starts later)
// moves into a mount namespace of its own, so nothing a test mounts is seen outside it or outlives
// the test process. Needs root (CI runs tests as root); `problem` tells a test what to skip with.

#include <optional>
#include <string>
#include <vector>

namespace welmo::platform::fake {

class PrivateMounts {
  public:
    // Call before starting any thread that should see the mounts.
    PrivateMounts();
    ~PrivateMounts();
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // Why no mount can be made here; nothing when mounting works.
    const std::optional<std::string>& problem() const { return problem_; }

    // A small tmpfs on the existing folder `at`; false (with `problem` set) when it fails.
    bool tmpfs(const std::string& at);
    // The file system this object mounted at `at`, made read-only.
    bool readOnly(const std::string& at);
    // The folder `from` seen again at the existing folder `at` (the same file system).
    bool bind(const std::string& from, const std::string& at);
    // An overlay of the existing folders `lower` and `upper` (with `work`, empty, on upper's file
    // system) at `at`, without inode translation: when the layers lie on two file systems, a file
    // shows its own layer's device, as on a live system's home.
    bool overlay(const std::string& lower, const std::string& upper, const std::string& work,
                 const std::string& at);

  private:
    bool mounted(int result, const std::string& at);

    std::optional<std::string> problem_;
    std::vector<std::string> mounts_;
};

} // namespace welmo::platform::fake

#pragma once
// A fresh remote folder per test (not created yet), a clock the test moves, and small readers of
// what lies on disk.

#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace welmo::testing {

class RemoteFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        use(temp / "store/remote");
        RemoteIdentity::setClock([this] { return clock; });
    }
    void TearDown() override {
        RemoteIdentity::setDirectoryOverride(std::nullopt);
        RemoteIdentity::setClock(nullptr);
    }
    void use(const std::string& folder) {
        dir = folder;
        RemoteIdentity::setDirectoryOverride(dir);
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::optional<std::string> contents(const std::string& name) const {
        return platform::readFile(file(name));
    }

    platform::fake::TempDir temp;
    std::string dir;
    // A whole second, as dates come back from the files.
    welmo::Date clock = welmo::Date(std::chrono::seconds(1'800'000'000));
};

// Permission bits of a path, or -1 when it is not there.
inline int modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder);

// A random 32-byte public key, as a peer would present it.
welmo::Bytes peerKey();

// A device paired at `added`.
RemoteIdentity::Device pairedDevice(const std::string& name, welmo::Date added);

} // namespace welmo::testing

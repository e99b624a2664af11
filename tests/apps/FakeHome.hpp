#pragma once
// The user's folders under a test's own folder, for as long as the object lives.

#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"

#include <memory>
#include <string>

namespace welmo::test {

struct FakeHome {
    explicit FakeHome(const std::string& root)
        : installed(platform::foldersSlot(), std::make_shared<platform::fake::FakeFolders>(root)) {}

    platform::ScopedOverride<const platform::Folders> installed;
};

} // namespace welmo::test

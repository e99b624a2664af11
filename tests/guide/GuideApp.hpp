#pragma once
// What the guide's view tests share: the process's Qt application (on the test's own X server when
// one can be had, else offscreen), the rich fixture snapshot, and a preview monitor on it.

#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "tests/maintenance2/XDisplay.hpp"

#include <gtest/gtest.h>

namespace welmo::test_guide {

using test::app;
using test::eventually;

inline WelmoSnapshot richSnapshot() {
    auto text = platform::readFile(std::string(WELMO_FIXTURES) + "/snapshots/rich.json");
    auto snapshot = text ? json::decode<WelmoSnapshot>(*text) : std::nullopt;
    EXPECT_TRUE(snapshot) << "the rich fixture decodes";
    return snapshot.value_or(WelmoSnapshot{});
}

// A preview monitor whose samples are the snapshot; it never sleeps.
inline std::unique_ptr<MonitorCore> previewOn(WelmoSnapshot snapshot) {
    MonitorServices services = MonitorServices::inert();
    services.sample = [snapshot] { return snapshot; };
    services.sleep = [](double) {};
    services.readActions = [](size_t) { return std::vector<WelmoStore::Action>{}; };
    return MonitorCore::preview(std::move(services));
}

} // namespace welmo::test_guide

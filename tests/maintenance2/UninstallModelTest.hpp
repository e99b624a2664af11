#pragma once
// The uninstall window's model without a display, as its tests drive it: the engines' doubles, the
// queues run by hand, the settings in memory, and the steps a test takes.

#include "ModelDoubles.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace welmo::test {

constexpr int64_t kMiB = 1 << 20;

struct UninstallModelTest : ::testing::Test {
    FakeMachine machine;
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    ManualQueue main;
    ManualQueue background;
    std::unique_ptr<UninstallModel> model;
    int changes = 0;

    void make(bool manualBackground = false) {
        model = std::make_unique<UninstallModel>(machine.services(manualBackground ? &background : nullptr),
                                                 settings, main);
        model->onChange = [this] { ++changes; };
    }
    // Background and main work, turn about, until neither has any left.
    void settle() {
        while (background.runAll() + main.runAll() > 0) {
        }
    }
    void showWith(std::vector<Uninstall::App> apps,
                  std::optional<UninstallSuggestion> request = std::nullopt) {
        machine.listed = std::move(apps);
        if (!model) {
            make();
        }
        model->prepare(request, std::nullopt, false);
        settle();
    }
    const Uninstall::App& listed(const std::string& name) {
        for (const auto& a : model->apps()) {
            if (a.name == name) {
                return a;
            }
        }
        throw std::runtime_error("not listed: " + name);
    }
    std::vector<std::string> names(const std::vector<Uninstall::App>& apps) {
        std::vector<std::string> out;
        for (const auto& a : apps) {
            out.push_back(a.name);
        }
        return out;
    }
    UninstallSuggestion request(const std::string& name) {
        auto r = UninstallSuggestion::make("frees 2 GB for the build", app(name));
        return r;
    }
};

} // namespace welmo::test

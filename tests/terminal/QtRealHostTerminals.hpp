// The application's terminals on the Qt event loop, over the real session host: the fixture of the
// pane tests that run a program in a real session.
#pragma once

#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "Tovik_Welmo/terminal/model/TerminalApplication.hpp"
#include "tests/terminal/RealHostSupport.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

namespace welmo::test_terminal {

struct QtRealHostTerminals : RealHostFolders {
    QApplication& app = qtApp();
    QObject context;
    QtScheduler queue{&context};
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    TerminalProfiles profiles{settings};
    std::shared_ptr<Terminals> terminals;

    void SetUp() override {
        RealHostFolders::SetUp();
        auto env = applicationTerminalsEnvironment(queue, windows, profiles);
        env.toolPath = [this]() -> std::optional<std::string> { return tool; };
        terminals = Terminals::make(std::move(env));
    }
    void TearDown() override {
        terminals.reset();
        RealHostFolders::TearDown();
    }
};

} // namespace welmo::test_terminal

#pragma once
// The terminal client against the real "tovwelmo term-host", on a home and store of the test's own:
// the main queue is an io_context the test turns while it waits.

#include "Tovik_Welmo/terminal/model/TerminalApplication.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/client/TermConnection.hpp"
#include "term/engine/Terminal.hpp"
#include "tests/app/SocketListens.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/terminal/TerminalFakes.hpp"

#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace welmo::test_terminal {

using namespace std::chrono_literals;

using test_app::listenerPid;

inline bool haveProgram(const char* path) {
    return ::access(path, X_OK) == 0;
}

// A home, store and runtime folder of the test's own, and the host that runs on its socket.
struct RealHostFolders : ::testing::Test {
    // HOME, the XDG folders and LANG below are this test's only.
    test_common::ScopedEnvironment environment;
    platform::fake::TempDir dir;
    std::string tool = TOVWELMO;
    std::string socket;

    void SetUp() override {
        ::mkdir((dir / "home").c_str(), 0700);
        ::mkdir((dir / "run").c_str(), 0700);
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ::setenv("LANG", "C.UTF-8", 1);
        // The store folder is worked out once per process: this test's folders must be in it.
        WelmoStore::setDirectory(platform::joinPath(platform::folders()->applicationSupport(), "TovikWelmo"));
        socket = WelmoStore::path("term.sock");
    }
    void TearDown() override { stopHost(); }
    // Kills whatever listens on the socket and waits until nothing does.
    void stopHost() {
        auto end = std::chrono::steady_clock::now() + 30s;
        while (auto pid = listenerPid(socket)) {
            ::kill(*pid, SIGKILL);
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "the host on " << socket << " does not end";
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
};

struct RealHostClient : RealHostFolders {
    boost::asio::io_context io;
    IoContextScheduler queue{io};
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
        stopHost();
    }
    // Turns the main queue until the condition holds; false after the (generous) time.
    bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            io.restart();
            io.run_for(20ms);
        }
        return true;
    }
    static bool shows(const FakePane& pane, const std::string& text) {
        return pane.screen().find(text) != std::string::npos;
    }
};

// What the host has of a session (the first unless told): the list entry and the screen a client
// that attaches now is given, rows ended by newlines. None when the host has no such session.
struct HostView {
    TermSessionInfo info;
    std::string screen;
};

inline std::optional<HostView> hostView(const std::string& socket, size_t index = 0) {
    boost::asio::io_context io;
    auto c = TermConnection::connect(socket, io.get_executor());
    if (!c) {
        return std::nullopt;
    }
    std::optional<HostView> view;
    std::unique_ptr<term::Terminal> mirror;
    c->onFrame = [&](TermFrame frame) {
        if (frame.kind == TermFrame::Kind::control && frame.message.op == "sessions") {
            if (!frame.message.sessions || frame.message.sessions->size() <= index) {
                io.stop();
                return;
            }
            view = HostView{(*frame.message.sessions)[index], {}};
            mirror = std::make_unique<term::Terminal>(int(view->info.cols), int(view->info.rows), 100);
            TermMessage attach{"attach"};
            attach.session = view->info.id;
            c->send(TermFrame::control(attach));
        } else if (frame.kind == TermFrame::Kind::output && mirror) {
            mirror->feed(
                std::string_view(reinterpret_cast<const char*>(frame.bytes.data()), frame.bytes.size()));
        }
    };
    c->onClose = [&] { io.stop(); };
    c->start();
    TermMessage hello{"hello"};
    hello.client = "test";
    c->send(TermFrame::control(hello));
    c->send(TermFrame::control(TermMessage{"list"}));
    io.run_for(1500ms);
    if (view && mirror) {
        TermMessage detach{"detach"};
        detach.session = view->info.id;
        c->send(TermFrame::control(detach));
        for (int r = 0; r < mirror->rows(); ++r) {
            view->screen += mirror->lineText(mirror->screenTop() + size_t(r)) + "\n";
        }
    }
    c->close();
    return view;
}

} // namespace welmo::test_terminal

#pragma once
// A private X server with trayer at hand and the application on its display, one test at a time,
// for the tests of the tray item under X.

#include "Tovik_Welmo/tray/ui/DockedIcon.hpp"
#include "Tovik_Welmo/tray/ui/TrayScene.hpp"
#include "platform/fake/FakeTrayBackground.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"
#include "tests/common/AloneInItsProcess.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/common/ScopedQtLook.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tests/ui/QtApp.hpp"
#include "tests/ui/XTrayProperty.hpp"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QWidget>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <xcb/xcb.h>

namespace welmo::test_ui {

using namespace welmo::test_app;

struct Tray {
    const char* name;
    const char* tint;
    int height; // of the panel; its slots are two pixels less
};

// A private X server, trayer at hand, and the application on that display for one test; the
// application goes before its server.
class TrayUnderXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        // Among other tests of one process, it runs in a process of its own: the tests' body
        // returns at once when `elsewhere` is set.
        if (test_common::ranAloneElsewhere()) {
            elsewhere = true;
            return;
        }
        x.emplace(tmp, environmentIn(tmp));
        if (!x->skipped.empty()) {
            GTEST_SKIP() << x->skipped;
        }
        ASSERT_TRUE(platform::pathExists(kTrayer)) << "trayer is missing: scripts/install-deps installs it";
        beforeTheApplication();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        environment.set("DISPLAY", x->display);
        environment.set("QT_QPA_PLATFORM", "xcb");
        app_.emplace(argc_, argv_);
    }

    // What a fixture sets up on the server before the application connects to it.
    virtual void beforeTheApplication() {}

    test_common::ScopedEnvironment environment;
    bool elsewhere = false;
    platform::fake::TempDir tmp;
    std::optional<XServer> x;

  private:
    int argc_ = 1;
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    std::optional<QApplication> app_;
};

} // namespace welmo::test_ui

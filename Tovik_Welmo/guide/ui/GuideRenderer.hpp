#pragma once
// "--render FOLDER": the guide's thirty pictures of the application's own views, drawn off screen
// from a preview monitor on a made-up computer and from the demonstration states, light, or dark
// with "--dark" anywhere among the arguments. The build draws them so; nothing of the machine that
// draws them shows. The owner's settings are read, never written.

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesModel.hpp"
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "core/ai/Integration.hpp"
#include "core/apps/UninstallRecords.hpp"
#include "core/disk/Cleanup.hpp"
#include "platform/UserDefaults.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace welmo {

class Scheduler;

// What the pictures show; tests give their own.
struct GuideRendererParts {
    // The preview monitor, with its fan controller on the main queue.
    std::function<std::unique_ptr<MonitorCore>(Scheduler& mainQueue)> monitor;
    // The owner's settings, only ever read.
    const platform::UserDefaults* owner = nullptr;
    std::function<std::vector<Cleanup::Item>()> cleanupItems;
    std::function<std::vector<Uninstall::App>()> installedApps;
    std::function<std::vector<Uninstall::Leftover>(const Uninstall::App& app,
                                                   const std::vector<Uninstall::App>& all)>
        leftovers;
    std::function<SelfUpdaterServices()> selfUpdater;
    std::function<UpdatesServices(SelfUpdater& updater)> updates;
    // What the menu panel's AI connection section shows; none leaves the section out.
    std::optional<Integration::IntegrationStatus> integration;
    std::string home;
    // How long the update check is waited for, in seconds.
    double updateWait = 300;
    // The further samples before the charts picture.
    int chartSamples = 20;
    // How long each view settles before it is captured.
    int settleMilliseconds = 400;
    // Each view just drawn, before it goes (the texts of the pictures, for tests); may be empty.
    std::function<void(const std::string& file, QWidget& view)> seen;

    // The made-up computer of the guide (GuideDemonstration): its samples, programs, items and
    // update check, a fan controller that reaches no helper, the AI connection made.
    static GuideRendererParts demonstration(const platform::UserDefaults& owner);
};

// Draws every picture into the folder, one after another, on the main thread of a running
// QApplication; gives the names of the pictures that could not be made or written (the others are
// still drawn). Pictures this machine cannot give (no sensors, no program to uninstall) are not
// among them.
std::vector<std::string> renderGuidePictures(const std::string& folder, bool dark, GuideRendererParts& parts);

// Hosts the view (taking it) off every screen on the window background with a 2-point band above and
// below, lets it settle, and writes it as NAME into the folder; false when nothing was written.
bool capturePicture(QWidget* view, const std::string& name, const std::string& folder,
                    int settleMilliseconds = 400,
                    const std::function<void(const std::string&, QWidget&)>& seen = {});

// The palette every picture is drawn in, whatever the desktop's.
void useGuideAppearance(bool dark);

// Ends the process with an "error: --render: …" line and exit code 1 when it is still alive after
// the given time, so a run that hangs can never hold up the build waiting on it. Gone with the guard.
class RenderDeadline {
  public:
    RenderDeadline(std::chrono::milliseconds limit, std::string folder);
    ~RenderDeadline();
    RenderDeadline(const RenderDeadline&) = delete;
    RenderDeadline& operator=(const RenderDeadline&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool over_ = false;
    std::thread watch_;
};

// The process's work for "--render": the Qt application (off screen without a display), the owner's
// settings made once it exists, the pictures, and the exit code: 0, or 1 with an "error: …" line
// when the folder cannot take the pictures or some could not be written.
int runGuideRenderer(int& argc, char** argv, const std::string& folder, const std::vector<std::string>& args,
                     const std::function<std::unique_ptr<platform::UserDefaults>()>& ownerDefaults);

} // namespace welmo

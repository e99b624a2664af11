#pragma once

#include "platform/Apps.hpp"
#include "platform/DesktopEntries.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace welmo::platform::fake {

// Applications that exist only here. One whose path is none of its programs is an install folder:
// every executable inside it belongs to it; otherwise only its programs do. Icons are files named
// as the application's Icon says.
class FakeDesktopEntries final : public DesktopEntries {
  public:
    void add(DesktopApp app) {
        std::lock_guard lock(mutex_);
        std::string path = app.path;
        apps_[path] = std::make_shared<const DesktopApp>(std::move(app));
    }

    std::shared_ptr<const DesktopApp> applicationOf(const std::string& executable) const override {
        std::lock_guard lock(mutex_);
        for (const auto& [path, app] : apps_) {
            bool folder = std::find(app->programs.begin(), app->programs.end(), path) == app->programs.end();
            if ((folder && liesInside(executable, path)) || app->starts(executable)) {
                return app;
            }
        }
        return nullptr;
    }
    std::shared_ptr<const DesktopApp> application(const std::string& path) const override {
        std::lock_guard lock(mutex_);
        auto it = apps_.find(path);
        return it == apps_.end() ? nullptr : it->second;
    }
    std::vector<std::shared_ptr<const DesktopApp>> applications() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<const DesktopApp>> all;
        for (const auto& [path, app] : apps_) {
            all.push_back(app);
        }
        return all;
    }
    std::optional<std::string> iconFile(const DesktopApp& app, int) const override {
        if (app.icon.empty()) {
            return std::nullopt;
        }
        return app.icon.front() == '/' ? app.icon : "/icons/" + app.icon + ".png";
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const DesktopApp>> apps_;
};

} // namespace welmo::platform::fake

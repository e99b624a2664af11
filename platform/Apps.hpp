#pragma once
// Running programs by process id, as the owner's quit actions reach them. A program is found only
// when the process is the owner's and runs from the application: its executable lies inside the
// ".app" bundle, or, for any other path, the desktop entries say the executable belongs to the
// application at that path (a program of its install folder, or the program file itself). A pid
// handed in from a request file may name anything by the time it is read. A found program is held
// by its identity, so a pid given to a later process is never signalled.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace welmo::platform {

class RunningApp {
  public:
    virtual ~RunningApp() = default;
    virtual int32_t pid() const = 0;
    // The polite quit (SIGTERM): the program may still ask about unsaved work. False when it could
    // not be sent.
    virtual bool terminate() = 0;
    // SIGKILL.
    virtual bool forceTerminate() = 0;
};

class Apps {
  public:
    virtual ~Apps() = default;
    // The process `pid` when it runs as this user from the application at `bundlePath` (an absolute
    // path without "." or ".." steps); nothing otherwise.
    virtual std::unique_ptr<RunningApp> find(int32_t pid, const std::string& bundlePath) const = 0;
    // This user's processes that run from the application at `bundlePath`, ascending.
    virtual std::vector<int32_t> pidsInside(const std::string& bundlePath) const = 0;
};

// `path` lies strictly inside `folder`, both absolute, `folder` a plain spelling.
bool liesInside(const std::string& path, const std::string& folder);

// The executable runs from the application at `appPath`: inside it when it is a ".app" bundle,
// else by the desktop entries' answer for the executable.
bool runsFrom(const std::string& executable, const std::string& appPath);

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const Apps>& appsSlot();
inline std::shared_ptr<const Apps> apps() {
    return appsSlot().get();
}

std::shared_ptr<const Apps> makeLinuxApps();

} // namespace welmo::platform

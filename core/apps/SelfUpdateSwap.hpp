#pragma once
// Replacing the installed application with the staged release: a short shell script, started as a
// process of its own, waits for the application to end, swaps the bundles by renames inside one
// folder (putting the old one back when the new one cannot move in) and starts the application
// again. The parked old bundle is deleted only once the whole new one holds the installed place;
// wherever the script is cut off, a whole copy is either in that place or parked, and the launcher
// puts a parked one back.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace welmo::SelfUpdate {

// The last line of the script: starts the bundle's executable in place of the shell.
inline constexpr const char* relaunchLine = "exec \"$1/Contents/MacOS/Tovik Welmo\"";

// The script; $1 installed bundle, $2 staged bundle, $3 pid to wait for, $4 parking place. Without
// `relaunch` every occurrence of the last line's text becomes "true".
std::string swapScript(bool relaunch);

// Starts the script with the shell in a session of its own and returns at once with its pid. A
// staged bundle that is not yet in the installed bundle's staging folder is first moved there by
// rename. Throws Failure "<folder> is not writable" when the installed bundle's folder is not
// writable by this user (nothing is started), std::system_error when the staged bundle cannot be
// renamed into the staging folder (another file system, say) or the shell cannot be started.
pid_t swapAndRelaunch(const std::string& installedApp, const std::string& stagedApp, int32_t pid,
                      bool relaunch);

} // namespace welmo::SelfUpdate

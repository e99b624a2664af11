#pragma once
// Downloading a release: the archive and its detached signature from the release host, proof that
// it is the archive the feed announced and that the maker signed it, and the application taken out
// of it and staged beside the installed one, on its file system, so that the swap only renames.
// Nothing here replaces the installed application; a parked copy goes back when it is the only one.

#include "core/apps/SelfUpdate.hpp"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace welmo::SelfUpdate {

enum class Step { downloading, verifying, ready };

// The user's update folder, where the archive is downloaded: the caches folder + "TovikWelmo/update".
std::string updateFolder();

// The staging folder of an installed bundle: a hidden folder beside it (".Tovik Welmo.app.update"
// for "Tovik Welmo.app"), so on the same file system and mount. The archive is unpacked into its
// "mount", the release staged as "new/Tovik Welmo.app", and the installed bundle parked as
// "old.app" while the swap runs. The launcher knows the same place.
std::string stagingFolder(const std::string& installedApp);

// Whether a bundle holds what starting it needs: "Contents/Info.plist" and the executable
// "Contents/MacOS/Tovik Welmo", both regular files. A copy cut short lacks one of them.
bool isWholeBundle(const std::string& bundle);

// When a swap was cut short, the parked "old.app" may be the only whole copy of the application:
// it goes back to `installedApp` when that place is empty or holds no whole bundle (what lies there
// is removed once the parked copy is back). Throws std::system_error when it cannot go back.
void restoreParkedApp(const std::string& installedApp);

// Downloads, verifies and stages the release for `installedApp` (the running application's
// bundle), reporting each step; gives the path of the staged "new/Tovik Welmo.app" in its staging
// folder. A parked copy that an interrupted swap left goes back first. The archive may hold no more
// than the feed's length, nor than the settings' ceilings. Throws Failure with the owner's message,
// UrlError for the transfer, or std::system_error for the folders and the disk (a full disk
// included).
std::string download(const Release& release, const std::function<void(Step)>& progress,
                     const std::string& installedApp, std::stop_token cancel = {});

// Checks an unpacked bundle against the release: a whole bundle whose Info.plist names this
// application and the release's version. Throws Failure.
void verifyApp(const std::string& bundle, const Release& release);

// The file's SHA-256 as 64 lower-case hexadecimal digits, read 1 MiB at a time. Throws
// std::system_error when the file cannot be read.
std::string sha256Hex(const std::string& path);

// Runs a tool (absolute path) with its output and errors on the null device and waits for it: its
// exit status, the number of the signal that ended it, or -1 when it cannot be started.
int32_t run(const std::string& tool, const std::vector<std::string>& arguments);

// True when `signature` is the maker's detached Ed25519 signature (the multi-part form, which
// hashes the file with SHA-512 as it is read) of the whole file.
bool signedByMaker(const std::string& path, std::string_view signature,
                   const std::array<uint8_t, 32>& makerKey);

} // namespace welmo::SelfUpdate

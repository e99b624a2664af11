#pragma once
// Downloading a release: the archive and its detached signature from the release host, proof that
// it is the archive the feed announced and that the maker signed it, and the application taken out
// of it and staged in the update folder. Nothing here touches the installed application.

#include "core/apps/SelfUpdate.hpp"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace welmo::SelfUpdate {

enum class Step { downloading, verifying, ready };

// The user's update folder: the caches folder + "TovikWelmo/update".
std::string updateFolder();

// When a swap was cut short, "old.app" in the update folder may hold the only copy of the
// installed application: it goes back to `installedApp` when that place is empty, before anything
// could delete it. Throws std::system_error when it cannot go back.
void restoreParkedApp(const std::string& installedApp);

// Downloads, verifies and stages the release, reporting each step; gives the path of the staged
// "new/Tovik Welmo.app". Throws Failure with the owner's message, UrlError for the transfer, or
// std::system_error for the update folder. `installedApp` is the running application's bundle:
// a parked copy that an interrupted swap left in the update folder goes back there first.
std::string download(const Release& release, const std::function<void(Step)>& progress,
                     const std::string& installedApp, std::stop_token cancel = {});

// Checks an unpacked bundle against the release: its Info.plist names this application and the
// release's version. Throws Failure.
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

#pragma once
// The application's own updates: the release feed on the maker's release host, the release it
// names, and the check whether that release is newer than the running application.

#include "core/apps/AppUpdatesFetch.hpp"
#include "core/common/Record.hpp"
#include "platform/Slot.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace welmo::SelfUpdate {

// The newest release the feed names.
struct Release {
    std::string version; // short version
    std::string build;   // "0" when the feed gives none
    std::string url;     // the archive, always https on the release host
    std::string sha256;  // 64 lower-case hexadecimal digits
    // The archive's size in bytes when the feed gives it: the download stops past it.
    std::optional<uint64_t> length;

    bool operator==(const Release&) const = default;
    // True when the release's build is newer than `build`, or else its version newer than `version`.
    bool isNewer(std::string_view version, std::string_view build) const;
};

WELMO_RECORD(Release);

// A refused step of the self-update; the message is what the owner is shown.
struct Failure : std::runtime_error {
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

inline constexpr const char* bundleID = "com.ravek.TovikWelmo";
inline constexpr const char* feedPath = "/apps/welmo/version.json";

// Where releases come from and who signs them; tests point these at their own server and key.
struct Settings {
    // The feed's address; its host is the one release host that archives may come from.
    std::string feedURL;
    // The maker's Ed25519 public key: every archive must carry its detached signature.
    std::array<uint8_t, 32> makerKey{};
    // Ceilings whatever the feed says: the archive's bytes, the bytes unpacked from it and the
    // number of its members, so a hostile or broken release cannot fill the disk.
    uint64_t archiveLimit = uint64_t(1) << 30;
    uint64_t unpackedLimit = uint64_t(1) << 30;
    uint64_t memberLimit = 100000;
};
Settings builtInSettings();
platform::Slot<const Settings>& settingsSlot();
inline std::shared_ptr<const Settings> settings() {
    return settingsSlot().get();
}

// The host of the feed's address, or "" when the address has none.
std::string releaseHost();

// The release a feed document names, or nothing when the document breaks any of its rules:
// "version", "url" and "sha256" texts; the url https on the release host; the digest 64
// hexadecimal digits; "build" a text, an integral number, or else "0"; "length", when it is a
// positive integer, the archive's size.
std::optional<Release> parseRelease(std::string_view bytes);

// Fetches the feed: the release when it is newer than the running version and build, nothing when
// it is not. A failed fetch is passed through; a refused document fails with `cannotParseResponse`.
std::optional<Release> check(std::string_view version, std::string_view build, const AppUpdates::Fetch& fetch,
                             std::stop_token cancel = {});

} // namespace welmo::SelfUpdate

template <> struct std::hash<welmo::SelfUpdate::Release> {
    size_t operator()(const welmo::SelfUpdate::Release& r) const noexcept;
};

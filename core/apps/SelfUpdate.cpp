/*
 * Reads the application's release feed and decides whether the release it names is newer than the
 * running one. parseRelease accepts a JSON object only when version, url and sha256 are texts, the
 * url is https on the configured feed's host, the digest is 64 hex digits and version and build
 * are short printable lines. check fetches the feed named by the current settings, turns a refused
 * document into a parse error and returns the release only when it is newer. Settings come from a
 * slot whose default is the built-in feed address and key.
 */
#include "core/apps/SelfUpdate.hpp"

#include "core/apps/VersionComparison.hpp"
#include "core/common/Fields.hpp"
#include "core/common/Json.hpp"
#include "core/common/Url.hpp"
#include "platform/Http.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace welmo::SelfUpdate {

namespace {

// The maker's release host. Its archives are signed with the secret half of the key below, which
// never leaves the maker's release machine.
constexpr const char* builtInReleaseHost = "ravek.com";
constexpr std::array<uint8_t, 32> builtInMakerKey = {
    0x86, 0xb6, 0xcc, 0x43, 0xbb, 0x55, 0x9b, 0x0d, 0xdb, 0x19, 0xd1, 0x0d, 0x82, 0xf6, 0x8c, 0xd0,
    0x4e, 0x8c, 0x08, 0x57, 0x0e, 0xb3, 0x88, 0x6c, 0x91, 0xab, 0xb5, 0x4b, 0x90, 0x21, 0xb8, 0x55,
};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lowerCased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

const std::string* stringMember(const json::Value& object, const char* key) {
    auto it = object.find(key);
    // The pointer refers into `object` and lives only as long as it; a member that is not text
    // counts as absent.
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A text as it stands; an integral number as its decimal text; anything else "0".
std::string buildText(const json::Value& object) {
    auto it = object.find("build");
    if (it == object.end()) {
        return "0";
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number_integer()) {
        // Unsigned and signed values are read apart so values above the int64 range print
        // correctly.
        return it->is_number_unsigned() ? std::to_string(it->get<uint64_t>())
                                        : std::to_string(it->get<int64_t>());
    }
    if (it->is_number_float()) {
        double v = it->get<double>();
        // Only values that an integer holds exactly; 2^63 itself is out of range.
        if (std::isfinite(v) && v == std::trunc(v) && v >= -9223372036854775808.0 &&
            v < 9223372036854775808.0) {
            // 42.0 gives "42"; 42.5, infinity or 1e300 fall through to "0".
            return std::to_string(int64_t(v));
        }
    }
    return "0";
}

// A positive integral "length"; anything else gives no length, and the ceiling alone holds.
std::optional<uint64_t> lengthOf(const json::Value& object) {
    auto it = object.find("length");
    // Zero and anything that is not an unsigned integer give no length.
    if (it != object.end() && it->is_number_unsigned() && it->get<uint64_t>() > 0) {
        return it->get<uint64_t>();
    }
    return std::nullopt;
}

} // namespace

bool Release::isNewer(std::string_view runningVersion, std::string_view runningBuild) const {
    // A newer build or a newer version is enough on its own; the build is tried first.
    return AppUpdates::isNewer(build, runningBuild) || AppUpdates::isNewer(version, runningVersion);
}

WELMO_FIELDS(Release, WELMO_FIELD(version), WELMO_FIELD(build), WELMO_FIELD(url), WELMO_FIELD(sha256),
             WELMO_FIELD(length))

Settings builtInSettings() {
    return {std::string("https://") + builtInReleaseHost + feedPath, builtInMakerKey};
}

platform::Slot<const Settings>& settingsSlot() {
    // Allocated with new and never deleted, so the slot stays usable during static destruction;
    // the lambda supplies the built-in settings.
    static auto& slot = *new platform::Slot<const Settings>(
        [] { return std::make_shared<const Settings>(builtInSettings()); });
    return slot;
}

std::string releaseHost() {
    auto url = Url::parse(settings()->feedURL);
    // An unparseable feed address gives "", which makes parseRelease refuse every document.
    return url ? url->host : "";
}

namespace {

// The version and build are shown to the owner as they come: a short line, nothing that moves the cursor.
bool isShownVersion(const std::string& text) {
    // Control characters below 0x20 and DEL are refused; the 64 limit counts bytes, not
    // characters.
    return !text.empty() && text.size() <= 64 &&
           std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

} // namespace

std::optional<Release> parseRelease(std::string_view bytes) {
    auto document = json::parse(bytes);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const std::string* version = stringMember(*document, "version");
    // Each member is read only when the one before was text, so a null sha256 stands for any of
    // the three missing.
    const std::string* url = version ? stringMember(*document, "url") : nullptr;
    const std::string* sha256 = url ? stringMember(*document, "sha256") : nullptr;
    if (!sha256) {
        return std::nullopt;
    }
    auto address = Url::parse(*url);
    std::string host = releaseHost();
    // The archive must come from exactly the feed's host; an empty host refuses every address.
    if (!address || address->scheme != "https" || host.empty() || address->host != host) {
        return std::nullopt;
    }
    if (sha256->size() != 64 || !std::all_of(sha256->begin(), sha256->end(), isHexDigit)) {
        return std::nullopt;
    }
    std::string build = buildText(*document);
    if (!isShownVersion(*version) || !isShownVersion(build)) {
        return std::nullopt;
    }
    // The digest is stored lower-cased so equal digests compare equal however the feed spells
    // them.
    return Release{*version, std::move(build), *url, lowerCased(*sha256), lengthOf(*document)};
}

std::optional<Release> check(std::string_view version, std::string_view build, const AppUpdates::Fetch& fetch,
                             std::stop_token cancel) {
    // The settings are read once per check; an exception from fetch passes through unchanged.
    std::string body = fetch(settings()->feedURL, std::move(cancel));
    auto release = parseRelease(body);
    if (!release) {
        throw platform::UrlError(platform::UrlError::Code::cannotParseResponse, "");
    }
    if (release->isNewer(version, build)) {
        return release;
    }
    return std::nullopt;
}

} // namespace welmo::SelfUpdate

size_t std::hash<welmo::SelfUpdate::Release>::operator()(const welmo::SelfUpdate::Release& r) const noexcept {
    std::hash<std::string> h;
    size_t seed = 0;
    // Shifting the seed makes the result depend on field order; length is mixed last, presence
    // included.
    auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    for (const std::string* field : {&r.version, &r.build, &r.url, &r.sha256}) {
        mix(h(*field));
    }
    mix(std::hash<std::optional<uint64_t>>{}(r.length));
    return seed;
}

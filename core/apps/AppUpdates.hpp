#pragma once
// The update check of installed programs: which programs can be checked (App Store receipt or an
// https appcast feed), the check of each, at most four at once, and the application's own release,
// all in one report. Nothing on disk changes.

#include "core/apps/AppUpdatesFetch.hpp"
#include "core/apps/AppUpdatesRecords.hpp"
#include "core/apps/AppUpdatesSystem.hpp"
#include "platform/Slot.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::AppUpdates {

// The application's product page, on the same web server as its release feed.
inline constexpr const char* productPage = "https://ravek.com/apps/welmo/";
// The name the application's own entry and its failed check carry.
inline constexpr const char* ownName = "Tovik Welmo";
// Never more than this many candidate checks, and so requests, at once.
inline constexpr size_t kChecksAtOnce = 4;

// Where the App Store is asked; tests point it at their own server.
struct Settings {
    // An https address whose path is "/lookup"; any other address fails every lookup unasked.
    std::string lookupEndpoint;
};
Settings builtInSettings();
platform::Slot<const Settings>& settingsSlot();
inline std::shared_ptr<const Settings> settings() {
    return settingsSlot().get();
}

// The store country: the region of the locale that LC_ALL, LC_MESSAGES or LANG names (the first
// one set), else "US".
std::string storeCountry();

// The program as a candidate: App Store when it has a receipt and a bundle identifier, else its
// feed when "SUFeedURL" is an https address; nothing otherwise.
std::optional<Candidate> candidate(const Uninstall::App& app);
std::vector<Candidate> candidates(const std::vector<Uninstall::App>& apps);

// The lookup address for a bundle identifier and country; nothing when the endpoint is unusable.
std::optional<std::string> lookupURL(std::string_view bundleID, std::string_view country);

struct LookupAnswer {
    std::string version;
    std::optional<std::string> link;
    std::optional<std::string> minimumOS;
    bool operator==(const LookupAnswer&) const = default;
};
// The first result of a lookup answer; nothing when the body is not such an answer.
std::optional<LookupAnswer> parseLookup(std::string_view body);

// Checks one candidate at its source. Never throws: a request that failed every try is `failed`.
Outcome checkCandidate(const Candidate& candidate, const std::string& country, SystemVersion system,
                       const Fetch& fetch, std::stop_token cancel = {},
                       const Sleeper& sleeper = realSleeper());

// The running application: its short version and build, and its bundle's path.
struct OwnVersion {
    std::string version;
    std::string build;
    std::string path;
};

// Checks every candidate of `apps`, at most four at once, then the application's own release when
// `own` is given. Never throws; a cancelled check still returns its report, the unfinished
// candidates counted as failed.
Report check(const std::vector<Uninstall::App>& apps, const std::optional<OwnVersion>& own,
             const std::string& country, SystemVersion system, const Fetch& fetch = defaultFetch,
             std::stop_token cancel = {}, const Sleeper& sleeper = realSleeper());

} // namespace welmo::AppUpdates

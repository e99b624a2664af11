/*
 * Checks installed programs for newer releases and collects the results in one report. check turns
 * apps into candidates, checkAll runs checkCandidate on up to kChecksAtOnce threads, and each
 * outcome lands in updates, failures or too-new names. A candidate is either looked up at the
 * configured endpoint (lookUp, parseLookup) or read from its own feed (readFeed), both through
 * fetchWithRetry. The application's own release is checked after all candidates, and every list is
 * sorted by name before return.
 */
#include "core/apps/AppUpdates.hpp"

#include "core/apps/AppcastReader.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/VersionComparison.hpp"
#include "core/common/Json.hpp"
#include "core/common/PropertyList.hpp"
#include "core/common/Url.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace welmo::AppUpdates {

namespace {

constexpr const char* builtInLookupEndpoint = "https://itunes.apple.com/lookup";

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The region of a POSIX locale name ("en_GB.UTF-8@euro" → "GB"): two letters or three digits.
std::optional<std::string> regionOf(std::string_view locale) {
    // Codeset and modifier are cut first, then the text after the last underscore is kept; e.g.
    // "pt_br" gives "BR", "es_419" gives "419", and "C" or "en_USA" gives nothing.
    locale = locale.substr(0, locale.find_first_of(".@"));
    size_t underscore = locale.rfind('_');
    if (underscore == std::string_view::npos) {
        return std::nullopt;
    }
    std::string region(locale.substr(underscore + 1));
    bool letters = region.size() == 2 && std::all_of(region.begin(), region.end(), isAsciiLetter);
    bool digits = region.size() == 3 && std::all_of(region.begin(), region.end(), isAsciiDigit);
    if (!letters && !digits) {
        return std::nullopt;
    }
    for (char& c : region) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return region;
}

Outcome lookUp(const Candidate& c, const std::string& country, SystemVersion system, const Fetch& fetch,
               std::stop_token cancel, const Sleeper& sleeper) {
    // No bundle identifier means nothing to ask, which counts as no update rather than a failure;
    // an unusable endpoint or a request that failed every try counts as failed.
    if (!c.app.bundleID) {
        return Outcome::nothing();
    }
    auto url = lookupURL(*c.app.bundleID, country);
    if (!url) {
        return Outcome::failedFor(c.app.name);
    }
    auto body = fetchWithRetry(*url, fetch, std::move(cancel), sleeper);
    if (!body) {
        return Outcome::failedFor(c.app.name);
    }
    auto answer = parseLookup(*body);
    // Compared with the listed short version, never the bundle build.
    if (!answer || !c.app.version || !isNewer(answer->version, *c.app.version)) {
        return Outcome::nothing();
    }
    // A newer release whose minimum OS is above the running system's three-part version is
    // reported as too new instead of offered.
    if (answer->minimumOS && isNewer(*answer->minimumOS, systemVersionText(system))) {
        return Outcome::tooNewFor(c.app.name);
    }
    return Outcome::found({c.app.name, c.app.path, *c.app.version, answer->version, Source::appStore,
                           answer->link, std::nullopt});
}

Outcome readFeed(const Candidate& c, SystemVersion system, const Fetch& fetch, std::stop_token cancel,
                 const Sleeper& sleeper) {
    // Only called with a feed set; the offered text is the newest item's short version when it has
    // one, else its build.
    auto body = fetchWithRetry(*c.feed, fetch, std::move(cancel), sleeper);
    if (!body) {
        return Outcome::failedFor(c.app.name);
    }
    auto item = newestItem(*body, system);
    if (!item) {
        return Outcome::nothing();
    }
    const std::string available = item->shortVersion.value_or(item->build);
    std::string installed;
    // A known installed build decides by builds alone, and the installed text shown is then the
    // short version, falling back to the build; without a build, the offered text is compared with
    // the short version, and no short version means no update.
    if (c.build) {
        if (!isNewer(item->build, *c.build)) {
            return Outcome::nothing();
        }
        installed = c.app.version.value_or(*c.build);
    } else {
        if (!c.app.version || !isNewer(available, *c.app.version)) {
            return Outcome::nothing();
        }
        installed = *c.app.version;
    }
    return Outcome::found(
        {c.app.name, c.app.path, installed, available, Source::sparkle, item->notes, std::nullopt});
}

// Runs the checks on at most four threads, each taking the next candidate in list order when its
// last check ends; the outcomes in the order the checks finished.
std::vector<Outcome> checkAll(const std::vector<Candidate>& list, const std::string& country,
                              SystemVersion system, const Fetch& fetch, std::stop_token cancel,
                              const Sleeper& sleeper) {
    std::vector<Outcome> outcomes;
    std::mutex mutex;
    std::atomic<size_t> next{0};
    // Workers claim indices from the atomic counter, so each candidate is checked once whichever
    // thread takes it; only the push into outcomes needs the mutex.
    auto work = [&] {
        for (size_t i; (i = next++) < list.size();) {
            const Candidate& c = list[i];
            // A check that would start after the cancel never asks anything.
            Outcome outcome = cancel.stop_requested()
                                  ? Outcome::failedFor(c.app.name)
                                  : checkCandidate(c, country, system, fetch, cancel, sleeper);
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
        }
    };
    std::vector<std::jthread> threads;
    try {
        // Starts min(4, list size) threads; e.g. two candidates get two threads, and an empty list
        // gets none.
        for (size_t n = std::min(kChecksAtOnce, list.size()); threads.size() < n;) {
            threads.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked only means fewer checks at once.
    }
    // When no thread started, because the list is empty or the first spawn failed, the calling
    // thread runs the loop itself; for an empty list it ends at once.
    if (threads.empty()) {
        work();
    }
    // Clearing joins every jthread, so outcomes is complete and the lambda's references are no
    // longer used when it is returned.
    threads.clear();
    return outcomes;
}

// Orders updates by name with the default locale's collator, ignoring case but not accents, and
// falls back to case-folded comparison when no collator could be made.
class NameOrder {
  public:
    NameOrder() {
        UErrorCode status = U_ZERO_ERROR;
        // The C locale's collation is code point order, which would put every capital first.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") {
            locale = icu::Locale::getRoot();
        }
        collator_.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            collator_.reset();
        } else {
            // Letters that differ only in case are equal; accents still count.
            collator_->setStrength(icu::Collator::SECONDARY);
        }
    }
    bool operator()(const Update& a, const Update& b) const {
        if (!collator_) {
            return plainLessIgnoringCase(a.name, b.name);
        }
        UErrorCode status = U_ZERO_ERROR;
        return collator_->compareUTF8(a.name, b.name, status) == UCOL_LESS;
    }

  private:
    static bool plainLessIgnoringCase(const std::string& a, const std::string& b) {
        return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b),
                                                           U_FOLD_CASE_DEFAULT) < 0;
    }
    // Shared so that any copies of the comparator use one collator.
    std::shared_ptr<icu::Collator> collator_;
};

} // namespace

std::string systemVersionText(SystemVersion v) {
    return std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion) + "." +
           std::to_string(v.patchVersion);
}

Settings builtInSettings() {
    return {builtInLookupEndpoint};
}

platform::Slot<const Settings>& settingsSlot() {
    // Created on first use and never deleted, so it stays usable during static destruction; its
    // factory yields the built-in settings.
    static auto& slot = *new platform::Slot<const Settings>(
        [] { return std::make_shared<const Settings>(builtInSettings()); });
    return slot;
}

std::string storeCountry() {
    // The first variable that is set and non-empty decides; if its locale has no usable region the
    // answer is "US" without looking further, e.g. LC_ALL=C with LANG=en_GB gives "US".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return regionOf(value).value_or("US");
        }
    }
    return "US";
}

std::optional<Candidate> candidate(const Uninstall::App& app) {
    auto plist = readPropertyList(app.path + "/Contents/Info.plist");
    // A missing Info.plist leaves the build unset but still allows the App Store path.
    std::optional<std::string> build = plist ? plist->stringFor("CFBundleVersion") : std::nullopt;
    // The receipt is only looked for, never read; a link counts by what it leads to.
    struct stat receipt {};
    // The App Store path needs both a bundle identifier and the receipt file; otherwise only an
    // https SUFeedURL makes a candidate, so http or unparsable feeds go unchecked.
    if (app.bundleID && ::stat((app.path + "/Contents/_MASReceipt/receipt").c_str(), &receipt) == 0) {
        return Candidate{app, build, Source::appStore, std::nullopt};
    }
    if (auto feed = plist ? plist->stringFor("SUFeedURL") : std::nullopt) {
        auto url = Url::parse(*feed);
        if (url && url->scheme == "https") {
            return Candidate{app, build, Source::sparkle, *feed};
        }
    }
    return std::nullopt;
}

std::vector<Candidate> candidates(const std::vector<Uninstall::App>& apps) {
    std::vector<Candidate> out;
    for (const auto& app : apps) {
        if (auto c = candidate(app)) {
            out.push_back(std::move(*c));
        }
    }
    return out;
}

std::optional<std::string> lookupURL(std::string_view bundleID, std::string_view country) {
    // Settings are read on every call, so a value placed in the slot applies to the next lookup;
    // an endpoint that is not https, lacks a host or has another path yields nothing.
    auto url = Url::parse(settings()->lookupEndpoint);
    if (!url || url->scheme != "https" || url->host.empty() || url->path != "/lookup") {
        return std::nullopt;
    }
    url->setQueryItems({{"bundleId", std::string(bundleID)}, {"country", std::string(country)}});
    url->fragment.reset();
    return url->text();
}

std::optional<LookupAnswer> parseLookup(std::string_view body) {
    auto document = json::parse(body);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    auto results = document->find("results");
    if (results == document->end() || !results->is_array() || results->empty()) {
        return std::nullopt;
    }
    // One non-object entry anywhere in results rejects the whole answer, though only the first
    // entry is read.
    for (const auto& result : *results) {
        if (!result.is_object()) {
            return std::nullopt;
        }
    }
    const json::Value& first = results->front();
    // Missing keys and non-string values both read as absent; only a missing version rejects the
    // answer.
    auto text = [&first](const char* key) -> std::optional<std::string> {
        auto it = first.find(key);
        return it != first.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    auto version = text("version");
    if (!version) {
        return std::nullopt;
    }
    return LookupAnswer{*version, text("trackViewUrl"), text("minimumOsVersion")};
}

Outcome checkCandidate(const Candidate& c, const std::string& country, SystemVersion system,
                       const Fetch& fetch, std::stop_token cancel, const Sleeper& sleeper) {
    // App Store candidates are looked up; the rest read their feed when one is set, and get no
    // update otherwise.
    try {
        if (c.source == Source::appStore) {
            return lookUp(c, country, system, fetch, std::move(cancel), sleeper);
        }
        if (c.feed) {
            return readFeed(c, system, fetch, std::move(cancel), sleeper);
        }
        return Outcome::nothing();
    } catch (...) {
        // Only running out of memory gets here; the program still counts as one that failed.
        return Outcome::failedFor(c.app.name);
    }
}

Report check(const std::vector<Uninstall::App>& apps, const std::optional<OwnVersion>& own,
             const std::string& country, SystemVersion system, const Fetch& fetch, std::stop_token cancel,
             const Sleeper& sleeper) {
    auto list = candidates(apps);
    auto outcomes = checkAll(list, country, system, fetch, cancel, sleeper);
    Report report;
    report.date = Clock::now();
    report.checked = int64_t(list.size());
    // notChecked counts programs that could not become candidates; a candidate whose check failed
    // still counts as checked.
    report.notChecked = int64_t(apps.size() - list.size());
    for (auto& outcome : outcomes) {
        switch (outcome.kind) {
        case Outcome::Kind::update:
            report.updates.push_back(std::move(*outcome.update));
            break;
        case Outcome::Kind::failed:
            report.failed.push_back(std::move(outcome.name));
            break;
        case Outcome::Kind::tooNew:
            report.tooNew.push_back(std::move(outcome.name));
            break;
        case Outcome::Kind::none:
            break;
        }
    }
    // After every candidate, never alongside them.
    if (own) {
        // The own check adds one to checked; only an exception records ownName as failed, while an
        // empty result adds nothing.
        ++report.checked;
        try {
            if (auto release = SelfUpdate::check(own->version, own->build, fetch, cancel)) {
                report.updates.push_back({ownName, own->path, own->version, release->version, Source::tovik,
                                          productPage, *release});
            }
        } catch (...) {
            report.failed.push_back(ownName);
        }
    }
    // Stable sorts keep finishing order among equal names; updates use locale collation, and the
    // name lists use Uninstall::plainLess.
    std::stable_sort(report.updates.begin(), report.updates.end(), NameOrder());
    std::stable_sort(report.failed.begin(), report.failed.end(), Uninstall::plainLess);
    std::stable_sort(report.tooNew.begin(), report.tooNew.end(), Uninstall::plainLess);
    return report;
}

} // namespace welmo::AppUpdates

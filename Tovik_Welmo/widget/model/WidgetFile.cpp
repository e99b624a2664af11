/*
 * Reads the widget's snapshot file and turns it into a state: fresh with the snapshot, or one of
 * four reasons for the placeholder with a one-line text. The checks run in order (exists, readable
 * within 1 MiB, valid JSON, decodes as a snapshot, recent enough), and the first failure returns
 * at once. A fresh state also carries the moment it turns old.
 */
#include "Tovik_Welmo/widget/model/WidgetFile.hpp"

#include "core/common/Json.hpp"
#include "core/common/Numbers.hpp"
#include "platform/Files.hpp"

#include <cmath>

namespace welmo {

namespace {

// A real file holds about two kilobytes.
constexpr size_t kFileLimit = size_t(1) << 20;

// "42 s", "12 min", "3 h", "2 days".
std::string ageText(double seconds) {
    // The sign is dropped so a date ahead of the clock is worded like one behind it; the caller
    // adds "ahead" or "old".
    seconds = std::fabs(seconds);
    if (seconds < 120) {
        return formatInteger(int64_t(seconds)) + " s";
    }
    if (seconds < 7200) {
        // Whole units cut towards zero: 7199 s gives "119 min", 7200 s gives "2 h".
        return formatInteger(int64_t(seconds / 60)) + " min";
    }
    if (seconds < 172800) {
        return formatInteger(int64_t(seconds / 3600)) + " h";
    }
    // The cap keeps the conversion to int64_t in range for absurd ages.
    return formatInteger(int64_t(std::min(seconds / 86400, 1e15))) + " days";
}

WidgetFileState problem(WidgetFileState::Kind kind, std::string text) {
    WidgetFileState s;
    s.kind = kind;
    s.problem = std::move(text);
    return s;
}

} // namespace

WidgetFileState readWidgetFile(const std::string& path, Date now) {
    using Kind = WidgetFileState::Kind;
    if (!platform::pathExists(path)) {
        return problem(Kind::missing, "no " + path + " yet: Tovik Welmo writes it while it runs");
    }
    auto bytes = platform::readRegularFile(path, kFileLimit);
    if (!bytes) {
        return problem(Kind::unreadable, "cannot read " + path +
                                             ": it is not a regular file of this user, or larger than 1 MiB");
    }
    auto parsed = json::parseChecked(*bytes);
    if (!parsed.value) {
        return problem(Kind::broken,
                       path + " is broken: " + (parsed.tooDeep ? "nested too deep" : "not valid JSON") +
                           (bytes->empty() ? " (empty)" : ""));
    }
    WidgetSnapshot snapshot;
    try {
        snapshot = json::get<WidgetSnapshot>(*parsed.value);
    } catch (const std::exception& e) {
        return problem(Kind::broken, path + " is broken: " + e.what());
    }
    double age = secondsBetween(snapshot.date, now);
    // Written as a negated comparison so a NaN age also counts as old.
    if (!(std::fabs(age) <= kWidgetMaxAge)) {
        return problem(Kind::old, path + " holds a sample of " + iso8601(snapshot.date) + ", " +
                                      ageText(age) + (age < 0 ? " ahead of the clock" : " old") +
                                      ": is Tovik Welmo running?");
    }
    WidgetFileState s;
    s.kind = Kind::fresh;
    // One second past the limit, when the absolute age first exceeds 300: a sample dated T turns
    // old at T + 301 s.
    s.goesOldAt = snapshot.date + std::chrono::seconds(int64_t(kWidgetMaxAge)) + std::chrono::seconds(1);
    s.snapshot = std::move(snapshot);
    return s;
}

} // namespace welmo

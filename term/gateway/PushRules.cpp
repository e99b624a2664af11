/*
 * Decides when gateway events become push notifications and builds their texts. Each builder
 * returns a closure that captures the figures now and takes the language flag later, so send can
 * seal each phone's copy in its own language. Load and disk notices are throttled through allow,
 * which keeps the last time sent per key, and load notices also wait for an overload to last. That
 * state is touched only under lock_.
 */
#include "term/gateway/PushRules.hpp"

#include "core/common/Numbers.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <algorithm>
#include <cmath>

namespace welmo {

// A key is allowed at most once per interval, and the time is recorded only when allowed, so
// refused calls do not extend the wait. Example: with an interval of 60 minutes and a send at
// minute 0, minute 30 is refused and minute 60 is allowed. Callers hold lock_.
bool PushRules::allow(const std::string& key, welmo::Date at, std::chrono::seconds interval) {
    auto it = lastSent_.find(key);
    if (it != lastSent_.end() && at - it->second < interval) {
        return false;
    }
    lastSent_[key] = at;
    return true;
}

std::optional<PushRules::MessageBuilder> PushRules::loadMessage(std::string_view level,
                                                                std::optional<std::string> detail,
                                                                std::optional<std::string> detailRu) {
    std::lock_guard lock(lock_);
    const welmo::Date at = now();
    // Any other level ends the overload, so the next overloaded spell is timed afresh.
    if (level != "overloaded" && level != "critical") {
        overloadedSince_.reset();
        return std::nullopt;
    }
    if (!overloadedSince_) {
        overloadedSince_ = at;
    }
    // Critical goes out at once. Overloaded goes out only once the levels have stayed overloaded
    // or critical for overloadedFor since the first such report.
    if (level == "overloaded" && at - *overloadedSince_ < overloadedFor) {
        return std::nullopt;
    }
    // Both levels share the "load" key, so a critical push within loadInterval of an overloaded
    // one is held back too.
    if (!allow("load", at, loadInterval)) {
        return std::nullopt;
    }
    std::string name = RemoteIdentity::macName();
    return [name, detail = std::move(detail), detailRu = std::move(detailRu)](bool ru) {
        if (ru) {
            return PushMessage{
                "load", name + " перегружен",
                detailRu.value_or("Откройте Tovik Welmo, чтобы посмотреть, что его нагружает."),
                std::nullopt};
        }
        return PushMessage{"load", name + " is overloaded",
                           detail.value_or("Open Tovik Welmo to see what loads it."), std::nullopt};
    };
}

std::optional<PushRules::MessageBuilder> PushRules::diskMessage(double freeGB, double thresholdGB) {
    std::lock_guard lock(lock_);
    // Written as !(a < b), so a NaN free figure counts as not low.
    if (!(freeGB < thresholdGB)) {
        return std::nullopt;
    }
    if (!allow("disk", now(), diskInterval)) {
        return std::nullopt;
    }
    std::string name = RemoteIdentity::macName();
    std::string figure = welmo::formatFixed(freeGB, 1);
    return [name, figure](bool ru) {
        if (ru) {
            return PushMessage{"disk", "На " + name + " мало места",
                               "Свободно " + figure + " ГБ. Во вкладке «Службы» можно очистить лишнее.",
                               std::nullopt};
        }
        return PushMessage{"disk", name + " is low on disk space",
                           figure + " GB free. Services → Cleanup can free some.", std::nullopt};
    };
}

PushRules::MessageBuilder PushRules::commandMessage(const CommandFinished& finished) {
    // The command is cut where charactersEnd puts the end for commandLimit; a finish without a
    // command shows its title.
    std::string text =
        finished.command ? finished.command->substr(0, welmo::charactersEnd(*finished.command, commandLimit))
                         : finished.title;
    // A duration that is no number of seconds counts as none; one past any clock as the most.
    double minutes = std::isfinite(finished.duration) ? std::round(finished.duration / 60) : 0;
    int64_t whole = int64_t(std::clamp(minutes, -9.0e18, 9.0e18));
    // A finish without an exit code counts as a success.
    bool success = !finished.exitCode || *finished.exitCode == 0;
    std::optional<int32_t> exitCode = finished.exitCode;
    std::string session = finished.session;
    return [text, whole, success, exitCode, session](bool ru) {
        std::string title = success ? (ru ? "Команда выполнена" : "Command finished")
                                    : (ru ? "Команда завершилась с ошибкой" : "Command failed");
        std::string duration = whole < 1 ? (ru ? "меньше минуты" : "under a minute")
                                         : welmo::formatInteger(whole) + (ru ? " мин" : " min");
        std::string body = text + " — " + duration;
        if (!success) {
            // exitCode is set here, since success is false only when a code is present.
            body += (ru ? ", код " : ", exit code ") + welmo::formatInteger(*exitCode);
        }
        // Only command notices carry the session; load and disk notices carry none.
        return PushMessage{"command", title, body, session};
    };
}

} // namespace welmo

/*
 * Turns entries of the action log into the log page's lines. actionSentence chooses a localized
 * sentence by the entry's kind string and rewrites details the journal keeps in English (sizes,
 * cleanup titles, connect reports) into the interface's words. actionStamp gives the time, adding
 * day and month when the entry lies outside the local day of `now`. actionText joins the two with
 * " · ", and logPageEntries keeps the newest twelve entries for the page.
 */
#include "Tovik_Welmo/panel/model/ActionText.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"
#include "core/disk/Cleanup.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

namespace welmo {

namespace {

constexpr const char* kDot = " · ";
constexpr const char* kDash = " — ";
constexpr size_t kLogLines = 12;

// Converts through time_t in the local time zone; localtime_r writes into this local tm rather
// than shared static storage.
std::tm localParts(Date date) {
    std::time_t t = Clock::to_time_t(date);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

std::string twoDigits(int n) {
    char buf[8];
    // %02d pads hours and minutes: 7 gives "07".
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// The summary that writers put before the first " · " of a detail.
std::string firstPart(const std::string& detail) {
    // With no " · " in the detail, find gives npos and the whole detail is returned.
    return detail.substr(0, detail.find(kDot));
}

bool endsWith(const std::string& text, std::string_view tail) {
    // The size check keeps the subtraction from wrapping when the tail is longer than the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A number as the journal keeps it ("1.2"), as the owner reads numbers ("1,2").
std::string readNumber(std::string number) {
    // Every dot becomes a comma, e.g. "1.2" reads "1,2", whatever the interface language.
    std::replace(number.begin(), number.end(), '.', ',');
    return number;
}

// The first part is a size the journal keeps in its own words ("1.2 GB", "300 MB"); the owner reads
// the interface's unit.
std::string sizePart(const std::string& detail) {
    std::string part = firstPart(detail);
    // "1.2 GB · …" gives "1,2 " plus unitGB(); a first part in neither unit is returned unchanged,
    // dots included.
    for (const auto& [stored, shown] : {std::pair<std::string_view, const std::string&>{" GB", unitGB()},
                                        std::pair<std::string_view, const std::string&>{" MB", unitMB()}}) {
        if (endsWith(part, stored)) {
            return readNumber(part.substr(0, part.size() - stored.size())) + " " + shown;
        }
    }
    return part;
}

// The journal keeps a cleanup target's English title; the owner reads the window's.
std::string cleanupTitle(const std::string& name) {
    return Cleanup::titleRuOf(name).value_or(name);
}

// The abbreviated month of the interface language.
const char* monthName(int month) {
    // month is tm_mon, 0 for January, so it indexes the arrays directly.
    static constexpr std::array<const char*, 12> ru{"янв.", "февр.", "мар.",  "апр.", "мая",   "июн.",
                                                    "июл.", "авг.",  "сент.", "окт.", "нояб.", "дек."};
    static constexpr std::array<const char*, 12> en{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return (uiIsRussian() ? ru : en)[size_t(month)];
}

// A connect tells in its report lines what it did and what failed. All of it done reads as the
// name connected; else the line names the parts that are in place and those that are not.
std::string connectSentence(const WelmoStore::Action& a) {
    // A report counts as said when it opens the detail or follows a "; " separator, so parts are
    // matched only at the start of a report.
    auto said = [&a](std::string_view start) {
        return a.detail.rfind(start, 0) == 0 || a.detail.find("; " + std::string(start)) != std::string::npos;
    };
    struct Part {
        const char* done;
        const char* failed;
        const char* name;
    };
    // Each part pairs the report's success and failure openings; a part whose report says neither
    // joins neither list.
    const Part parts[] = {
        {"CLI: ", "CLI link failed: ", "команда tovwelmo"},
        {"Claude Code: MCP server tovik-welmo added", "Claude Code: mcp add failed: ", "MCP"},
        {"Claude Code: hooks added to ", "Claude Code: hooks not added: ", "хуки"},
        {"Claude Desktop: MCP server added", "Claude Desktop: MCP server not added: ", "Claude Desktop"},
    };
    std::vector<std::string> done, failed;
    for (const auto& part : parts) {
        if (said(part.done)) {
            done.push_back(localized(part.name));
        } else if (said(part.failed)) {
            failed.push_back(localized(part.name));
        }
    }
    // A missing Claude Code CLI alone is enough to rule out the plain "connected" sentence.
    const bool noClaude = said("Claude Code CLI not found");
    // When every part is reported done, or none is reported at all, the line reads as the plain
    // sentence with the action's name.
    if (failed.empty() && !noClaude) {
        return localized("Подключено: ") + a.name;
    }
    std::vector<std::string> pieces;
    if (!done.empty()) {
        pieces.push_back(localized("Подключено: ") + connectionParts(done));
    }
    if (!failed.empty()) {
        pieces.push_back(localized("Не подключено: ") + connectionParts(failed));
    }
    if (noClaude) {
        pieces.push_back(mcpNotRegisteredText());
    }
    // With CLI done and hooks failed, this gives "Подключено: …. Не подключено: …", each list
    // phrased by connectionParts.
    std::string sentence;
    for (const auto& piece : pieces) {
        sentence += (sentence.empty() ? "" : ". ") + piece;
    }
    return sentence;
}

} // namespace

std::string actionStamp(Date date, Date now) {
    std::tm at = localParts(date);
    std::tm today = localParts(now);
    std::string time = twoDigits(at.tm_hour) + ":" + twoDigits(at.tm_min);
    // Compares local year and day of year, so 23:59 and 00:01 of the next day count as different
    // days.
    if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) {
        return time;
    }
    // 12 December at 14:05 reads "12 дек., 14:05" in Russian; the day is not padded.
    return std::to_string(at.tm_mday) + " " + monthName(at.tm_mon) + ", " + time;
}

std::string abbreviatedDate(Date date) {
    std::tm at = localParts(date);
    std::string day = std::to_string(at.tm_mday);
    // tm_year counts from 1900.
    std::string year = std::to_string(at.tm_year + 1900);
    if (uiIsRussian()) {
        return day + " " + monthName(at.tm_mon) + " " + year + " г.";
    }
    return std::string(monthName(at.tm_mon)) + " " + day + ", " + year;
}

std::string actionSentence(const WelmoStore::Action& a) {
    const std::string& k = a.kind;
    if (k == "stop_ai_process") {
        // Only a stop by the AI shows its reason from the detail; a stop by any other actor shows
        // the name alone.
        return a.actor == "ai" ? localized("AI остановил: ") + a.name + kDash + a.detail
                               : localized("Остановлено: ") + a.name;
    }
    if (k == "quit_app") {
        // rfind at 0 is a prefix test: any detail opening with "force" counts as a forced quit.
        return a.detail.rfind("force", 0) == 0 ? localized("Закрыто принудительно: ") + a.name
                                               : localized("Закрыто: ") + a.name;
    }
    if (k == "declined") {
        return localized("Оставлено: ") + a.name;
    }
    if (k == "suggested") {
        return localized("AI предложил закрыть: ") + a.name;
    }
    if (k == "cleanup") {
        return localized("Очищено: ") + cleanupTitle(a.name) + " (" + sizePart(a.detail) + ")";
    }
    if (k == "cleanup_suggested") {
        return localized("AI предложил очистить: ") + cleanupTitle(a.name);
    }
    if (k == "uninstall") {
        // A detail containing " deleted, " reads as removed for good; any other reads as moved to
        // the Trash.
        bool deleted = a.detail.find(" deleted, ") != std::string::npos;
        return localized(deleted ? "Удалено навсегда: " : "Удалено в Корзину: ") + a.name + " (" +
               sizePart(a.detail) + ")";
    }
    if (k == "quit_ignored") {
        return localized("Не закрылась: ") + a.name;
    }
    if (k == "self_update") {
        return localized("Tovik Welmo обновлена: ") + a.detail;
    }
    if (k == "term_host_restart") {
        return localized("Сервер сессий перезапущен: ") + a.detail;
    }
    if (k == "uninstall_suggested") {
        return localized("AI предложил удалить: ") + a.name;
    }
    if (k == "simulators_shutdown") {
        // A detail ending in "done" counts as success; otherwise the whole detail is shown as the
        // reason.
        return endsWith(a.detail, "done") ? localized("Симуляторы выключены")
                                          : localized("Симуляторы не выключились: ") + a.detail;
    }
    if (k == "connect") {
        return connectSentence(a);
    }
    if (k == "disconnect") {
        return localized("Отключено: ") + a.name;
    }
    if (k == "disk_low") {
        // The journal keeps "9.0 GB free"; the owner reads the interface's words.
        std::string_view tail = " GB free";
        // A detail not in the "<n> GB free" form shows only the disk name, without free space.
        std::string free = endsWith(a.detail, tail) ? a.detail.substr(0, a.detail.size() - tail.size()) : "";
        return localized("Мало места: ") + a.name +
               (free.empty() ? "" : localized(", свободно ") + readNumber(free) + " " + unitGB());
    }
    if (k == "trash_file") {
        // The first part of the detail is shown raw, without the unit rewriting of sizePart.
        return localized("В Корзину: ") + a.name + " (" + firstPart(a.detail) + ")";
    }
    // Kinds without a sentence of their own show as they are written.
    return k + ": " + a.name;
}

std::string actionText(const WelmoStore::Action& action, Date now) {
    return actionStamp(action.date, now) + kDot + actionSentence(action);
}

std::string actionText(const WelmoStore::Action& action) {
    return actionText(action, Clock::now());
}

std::vector<WelmoStore::Action> logPageEntries(const std::vector<WelmoStore::Action>& actions) {
    // 20 entries skip 8 and keep the last 12; with 12 or fewer, all are kept, in order.
    size_t skip = actions.size() > kLogLines ? actions.size() - kLogLines : 0;
    return {actions.begin() + std::ptrdiff_t(skip), actions.end()};
}

std::string emptyLogText() {
    return localized("Пока ничего не происходило");
}

} // namespace welmo

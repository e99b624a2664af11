/*
 * Turns an update report and its parts into what the updates window and the banner show. The
 * window texts are localized strings. The summary is a short list of lines built from the report's
 * counts and name lists. The button addresses are links that only come back when `Url::parse`
 * accepts them. The software centre's program is looked up among the desktop entries that handle
 * "appstream" links.
 */
#include "Tovik_Welmo/maintenance/model/UpdatesWindowTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SystemWords.hpp"
#include "core/common/Url.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/SchemeHandler.hpp"

namespace welmo::UpdatesWindowTexts {

namespace {

// Puts ", " only between names, so an empty list gives an empty string and {"A", "B"} gives "A,
// B".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i ? ", " : "") + names[i];
    }
    return out;
}

} // namespace

std::string windowTitle() {
    return localized("Обновления программ");
}

std::string explanation(const std::string& releaseHost) {
    return localized(
               "Проверяются программы в вашей папке, у которых есть лента обновлений, и сама Tovik Welmo. "
               "Для этого Welmo обращается на сайты разработчиков и на ") +
           releaseHost + localized(" — только когда открыто это окно. Устанавливаете вы.");
}

std::string checkingText() {
    return localized("Проверяю…");
}

std::string upToDate() {
    return localized("Все проверенные программы обновлены");
}

// Reports a failure only when nothing was found, at least one source failed, and the failures are
// at least as many as the programs checked. For example, checked 3 with 3 failed and no updates
// gives true, while checked 3 with 2 failed gives false. The size is cast to int64_t so that it
// compares as a signed number with `checked`.
bool nothingAnswered(const AppUpdates::Report& r) {
    return r.updates.empty() && !r.failed.empty() && int64_t(r.failed.size()) >= r.checked;
}

std::string nothingAnsweredText() {
    return localized("Проверить не удалось: ни одна программа не ответила");
}

// The first line is always there. With checked 12 and notChecked 4 it reads "Проверено программ:
// 12. Обновляются по-своему и не проверялись: 4.", and a line for each non-empty name list follows
// in the order shown.
std::vector<std::string> summary(const AppUpdates::Report& r) {
    std::vector<std::string> lines{localized("Проверено программ: ") + std::to_string(r.checked) +
                                   localized(". Обновляются по-своему и не проверялись: ") +
                                   std::to_string(r.notChecked) + "."};
    if (!r.tooNew.empty()) {
        lines.push_back(localized("Новая версия требует более новой версии ") + ofTheSystem() + ": " +
                        joined(r.tooNew));
    }
    if (!r.failed.empty()) {
        lines.push_back(localized("Не ответили: ") + joined(r.failed));
    }
    return lines;
}

// Only the tovik source names a host, the one passed in. A value outside the three cases gets an
// empty word.
std::string sourceWord(AppUpdates::Source source, const std::string& releaseHost) {
    switch (source) {
    case AppUpdates::Source::appStore:
        return localized("магазин программ");
    case AppUpdates::Source::sparkle:
        return localized("сайт разработчика");
    case AppUpdates::Source::tovik:
        return releaseHost;
    }
    return "";
}

// For installed "1.2", available "1.3" and the sparkle source, this gives "1.2 → 1.3 · сайт
// разработчика".
std::string versionsLine(const AppUpdates::Update& u, const std::string& releaseHost) {
    return u.installed + " → " + u.available + " · " + sourceWord(u.source, releaseHost);
}

std::string appStoreTitle() {
    return localized("Открыть в магазине программ");
}

std::optional<std::string> appStoreAddress(const std::optional<std::string>& link) {
    if (!link) {
        return std::nullopt;
    }
    std::string text = *link;
    const std::string from = "https://", to = "macappstore://";
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return Url::parse(text) ? std::optional(text) : std::nullopt;
}

std::string whatsNewTitle() {
    return localized("Что нового");
}

// The link comes back unchanged only when it parses. Otherwise the button gets no address.
std::optional<std::string> releaseNotesAddress(const std::optional<std::string>& link) {
    return link && Url::parse(*link) ? link : std::nullopt;
}

std::string openProgramTitle() {
    return localized("Открыть программу");
}

std::string openProgramTooltip() {
    return localized("Программа обновляется сама: обычно при запуске или в меню «Проверить обновления»");
}

std::string installTitle() {
    return localized("Установить и перезапустить");
}

std::string autoCheckTitle() {
    return localized("Проверять обновления Tovik Welmo автоматически (раз в день)");
}

std::string appStoreUpdatesTitle() {
    return localized("Открыть центр программ");
}

// Handler ids are tried in the order `schemeHandlers` gives them. For each id, the first matching
// entry whose program begins with '/' wins, so relative program names are skipped. When no handler
// exists, the desktop entries are never read.
std::optional<std::string> softwareCentreProgram() {
    auto ids = platform::schemeHandlers("appstream");
    if (ids.empty()) {
        return std::nullopt;
    }
    auto apps = platform::desktopEntries()->applications();
    for (const auto& id : ids) {
        for (const auto& app : apps) {
            if (app->id != id) {
                continue;
            }
            for (const auto& program : app->programs) {
                if (!program.empty() && program.front() == '/') {
                    return program;
                }
            }
        }
    }
    return std::nullopt;
}

std::string checkAgainTitle() {
    return localized("Проверить снова");
}

std::string doneTitle() {
    return localized("Готово");
}

// The version is shown as it comes in the release, after the localized prefix.
std::optional<std::string> bannerText(const std::optional<SelfUpdate::Release>& available) {
    if (!available) {
        return std::nullopt;
    }
    return localized("Доступна Tovik Welmo ") + available->version;
}

std::string bannerButton() {
    return localized("Установить…");
}

} // namespace welmo::UpdatesWindowTexts

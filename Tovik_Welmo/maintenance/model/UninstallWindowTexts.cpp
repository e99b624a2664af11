/*
 * Turns the uninstall model's state into what its window shows: localized texts filled with names,
 * counts and sizes, tints, list heights, and whether each control is enabled. Every function is a
 * pure read of its arguments or of the model's flags and holds no state of its own. The failure
 * texts follow Uninstall::Failure::Kind, and the advice texts appear only when the remembered
 * failures include the matching kind.
 */
#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/common/model/SystemWords.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>

namespace welmo::UninstallWindowTexts {

namespace {

using Kind = Uninstall::Failure::Kind;

// Builds "{n} {unit} назад", with russianPlural choosing among the three given forms by n. Each
// form is localized before it is chosen.
std::string ago(int64_t n, const char* one, const char* few, const char* many) {
    return fillIn(localized("{n} {unit} назад"),
                  {{"n", std::to_string(n)},
                   {"unit", russianPlural(n, localized(one), localized(few), localized(many))}});
}

} // namespace

std::string windowTitle() {
    return localized("Удалить программу");
}

bool showsBanner(const std::optional<UninstallSuggestion>& s) {
    return s && s->status == "pending";
}

std::string bannerTitle(const UninstallSuggestion& s) {
    return fillIn(localized("AI предлагает удалить «{appName}»"), {{"appName", s.appName}});
}

std::string removalNote(bool deleteNow) {
    return deleteNow
               ? localized("Программа и выбранные файлы удаляются сразу, минуя Корзину: вернуть их будет "
                           "нельзя.")
               : localized("Программа и выбранные файлы уходят в Корзину: до её очистки всё можно вернуть.");
}

Tint removalNoteTint(bool deleteNow) {
    return deleteNow ? Tint::orange : Tint::secondary;
}

std::string searchPlaceholder() {
    return localized("Поиск");
}

int programListHeight(bool selected) {
    // Height in points.
    return selected ? 200 : 320;
}

std::string programSize(const std::optional<int64_t>& bytes) {
    // "…" stands for a size that has not been measured yet.
    return bytes ? sizeText(*bytes) : "…";
}

std::string relativeDate(welmo::Date date, welmo::Date now) {
    // Seconds are truncated to whole numbers. A date in the future gives a negative count and so
    // reads as "сейчас".
    const int64_t seconds = int64_t(welmo::secondsBetween(date, now));
    constexpr int64_t minute = 60, hour = 3600, day = 86400;
    if (seconds < minute) {
        return localized("сейчас");
    }
    if (seconds < hour) {
        return ago(seconds / minute, "минуту", "минуты", "минут");
    }
    if (seconds < day) {
        return ago(seconds / hour, "час", "часа", "часов");
    }
    // Whole days, truncated. For example, 90 000 s is 1 day and gives "вчера".
    const int64_t days = seconds / day;
    if (days == 1) {
        return localized("вчера");
    }
    if (days == 2) {
        return localized("позавчера");
    }
    if (days < 7) {
        return ago(days, "день", "дня", "дней");
    }
    if (days < 30) {
        // Days 7–13 read as "на прошлой неделе". Days 14–29 count whole weeks, so 20 days gives 2
        // weeks.
        return days < 14 ? localized("на прошлой неделе") : ago(days / 7, "неделю", "недели", "недель");
    }
    if (days < 365) {
        // Days 30–59 read as "в прошлом месяце". From 60 on, the count is days / 30, so 100 days
        // gives 3 months and 364 gives 12.
        return days < 60 ? localized("в прошлом месяце") : ago(days / 30, "месяц", "месяца", "месяцев");
    }
    // Days 365–729 read as "в прошлом году". From 730 on, whole years are counted, so 800 days
    // gives 2 years.
    return days < 730 ? localized("в прошлом году") : ago(days / 365, "год", "года", "лет");
}

std::string detailsLine(const Uninstall::App& app, welmo::Date now) {
    std::vector<std::string> parts;
    // An empty version string is skipped like a missing one. With no parts at all, the line is
    // empty.
    if (app.version && !app.version->empty()) {
        parts.push_back(*app.version);
    }
    if (app.running) {
        parts.push_back(localized("открыта"));
    }
    if (app.lastUsed) {
        parts.push_back(localized("открывали ") + relativeDate(*app.lastUsed, now));
    }
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i) {
        line += (i ? " · " : "") + parts[i];
    }
    return line;
}

std::string closeTitle() {
    return localized("Закрыть");
}

std::string closeTooltip() {
    return localized("Закрыть программу; она может спросить о несохранённых документах");
}

std::string forceTitle() {
    return localized("Принудительно");
}

std::string forceTooltip() {
    return localized("Закрыть сразу вместе с её помощниками; несохранённые документы пропадут");
}

std::string runningNote(bool forceQuit) {
    return forceQuit ? localized("Программа открыта: Welmo закроет её принудительно, несохранённые документы "
                                 "пропадут.")
                     : localized("Программа открыта: Welmo сначала закроет её (она может спросить о "
                                 "несохранённых документах).");
}

std::string quitNowPrompt() {
    return localized("Закрыть сейчас, не удаляя:");
}

std::string forceQuitCheckbox() {
    return localized("Закрыть принудительно (если не закрывается или зависла)");
}

bool showsForceQuitCheckbox(const Uninstall::App& app, bool failed) {
    return app.running || failed;
}

std::string findingLeftovers() {
    return localized("Ищу её файлы…");
}

std::string noLeftovers() {
    return localized("Других файлов программы не нашлось.");
}

std::string emptyListNote() {
    return localized("Здесь программы, поставленные в вашу папку: файлы AppImage и программы в собственной "
                     "папке. Пакеты системы удаляйте через менеджер пакетов.");
}

std::string leftoversHeading() {
    return localized("Её файлы в вашей папке:");
}

int leftoverListHeight(size_t count) {
    // For example, 3 rows give 102 points. Five or more rows exceed the cap and stop at 170.
    return int(std::min<size_t>(kRowHeight * count, kLeftoverListMax));
}

std::string lastComponent(const std::string& path) {
    std::string p = path;
    // Trailing slashes are stripped but a lone "/" is kept. So "/a/b/" gives "b", a bare name
    // gives itself, and "/" gives an empty string.
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string leftoverFolderLine(const Uninstall::Leftover& l) {
    // Items matched only by name get the warning and the orange tint below, so the owner checks
    // them before removal.
    return l.byName ? l.folder + " · " + localized("найдено по имени, проверьте") : l.folder;
}

Tint leftoverFolderTint(const Uninstall::Leftover& l) {
    return l.byName ? Tint::orange : Tint::secondary;
}

std::string leftoverSize(const Uninstall::Leftover& l) {
    // Without a measured size, the item is described as sandbox data instead of a number.
    return l.bytes ? sizeText(*l.bytes) : localized("данные песочницы");
}

Tint messageTint(bool failed, bool itemsRemain) {
    return failed || itemsRemain ? Tint::orange : Tint::green;
}

std::string failureTitle(size_t count) {
    return localized("Не удалось удалить: ") + std::to_string(count);
}

int failureListHeight(size_t count) {
    return int(std::min<size_t>(kRowHeight * count, kFailureListMax));
}

std::string kindText(const Uninstall::Failure& f) {
    switch (f.kind) {
    case Kind::protected_:
        return localized("система защищает данные другой программы");
    case Kind::permission:
        return localized("нет прав: принадлежит системе");
    case Kind::gone:
        return localized("уже нет");
    case Kind::refused:
        return localized("вне папок программ или по ссылке: Welmo это не трогает");
    case Kind::other:
        break;
    }
    // Kind::other, and any value the cases above do not handle, shows the failure's own reason
    // through ownerErrorText.
    return ownerErrorText(f.reason);
}

std::string failureDetail(const Uninstall::Failure& f) {
    return f.app + " · " + kindText(f);
}

std::string failureTooltip(const Uninstall::Failure& f) {
    return f.path + "\n" + f.reason;
}

std::string revealTitle() {
    return localized("Показать в папке");
}

std::string revealFailed() {
    return localized("Не удалось показать: нет ни файлового менеджера, ни xdg-open");
}

std::optional<ProtectedAdvice> protectedAdvice(const std::vector<Uninstall::Failure>& remaining,
                                               const std::vector<bool>& retryable) {
    // The advice appears only if some remembered failure is protected.
    bool anyProtected = std::any_of(remaining.begin(), remaining.end(),
                                    [](const Uninstall::Failure& f) { return f.kind == Kind::protected_; });
    if (!anyProtected) {
        return std::nullopt;
    }
    // std::all_of is true for an empty `retryable` vector, so the "access now" advice is then
    // shown.
    bool all = std::all_of(retryable.begin(), retryable.end(), [](bool b) { return b; });
    if (all) {
        return ProtectedAdvice{localized("Доступ к этим файлам теперь есть: «Повторить» должен их удалить."),
                               Tint::green, false, false};
    }
    // Otherwise the text uses the ordinary ink rather than the tint. Neither result asks for the
    // settings button.
    return ProtectedAdvice{
        localized("Система не даёт удалить данные других программ. «Повторить» попробует снова, «Забыть» "
                  "уберёт их из списка."),
        Tint::secondary, true, false};
}

std::optional<std::string> permissionAdvice(const std::vector<Uninstall::Failure>& remaining) {
    // Shown only if some remembered failure is a permission failure.
    if (std::none_of(remaining.begin(), remaining.end(),
                     [](const Uninstall::Failure& f) { return f.kind == Kind::permission; })) {
        return std::nullopt;
    }
    return localized("Часть файлов принадлежит системе или другому пользователю: удалить их могут только "
                     "права администратора, например менеджер пакетов.");
}

std::string offerRetryCheckbox() {
    return localized("Самому предлагать повторить, пока удаление не завершено");
}

std::string fullDiskAccessTitle() {
    return localized("Открыть «Полный доступ к диску»");
}

std::string forgetTitle() {
    return localized("Оставить как есть");
}

std::string retryTitle() {
    return localized("Повторить");
}

std::string deleteNowCheckbox() {
    return localized("Удалять сразу, минуя Корзину");
}

std::string chosenTotal(int64_t bytes) {
    return fillIn(localized("Выбрано: {size}"), {{"size", sizeText(bytes)}});
}

std::string doneTitle() {
    return localized("Готово");
}

std::string mainButtonTitle(bool deleteNow) {
    return deleteNow ? localized("Удалить навсегда") : localized("Переместить в Корзину");
}

std::string confirmTitle(const std::optional<Uninstall::App>& selected) {
    // With no selection, the name is left blank.
    return fillIn(localized("Удалить «{name}» навсегда?"), {{"name", selected ? selected->name : ""}});
}

std::string confirmMessage() {
    return localized("Программа и выбранные файлы удаляются, минуя Корзину. Вернуть их будет нельзя.");
}

std::string confirmDelete() {
    return localized("Удалить навсегда");
}

std::string confirmCancel() {
    return localized("Отмена");
}

bool rowsEnabled(const UninstallModel& m) {
    // Program rows are locked while a removal runs.
    return !m.running();
}

bool mainButtonEnabled(const UninstallModel& m) {
    // The main button also waits until the leftover search for the selection has finished.
    return m.selected() && !m.running() && !m.findingLeftovers();
}

bool forgetEnabled(const UninstallModel& m) {
    // Forgetting is blocked only during a retry; retrying is also blocked while a removal runs.
    return !m.retrying();
}

bool retryEnabled(const UninstallModel& m) {
    return !m.retrying() && !m.running();
}

bool showsProgress(const UninstallModel& m) {
    return m.running() || m.loading();
}

} // namespace welmo::UninstallWindowTexts

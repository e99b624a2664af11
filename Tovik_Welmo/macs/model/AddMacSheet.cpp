/*
 * Holds the add-Mac sheet's link field and error message, and passes the field to `MyMacs::add`.
 */
#include "Tovik_Welmo/macs/model/AddMacSheet.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"

namespace welmo {

void AddMacSheet::pasteLink(const std::optional<std::string>& clipboard) {
    // `rfind` from position 0 is a prefix test, which is case-sensitive and does no trimming. An
    // absent clipboard or one without the prefix leaves the field as it was.
    if (clipboard && clipboard->rfind(linkPrefix, 0) == 0) {
        link = *clipboard;
    }
}

std::optional<std::string> AddMacSheet::addLink(MyMacs& macs) {
    auto result = macs.add(link);
    if (auto* peer = std::get_if<std::shared_ptr<MacPeer>>(&result)) {
        // A success clears any earlier message; a failure keeps the link so it can be edited.
        error.reset();
        return (*peer)->id();
    }
    error = localized(MyMacs::text(std::get<MyMacs::AddFailure>(result)));
    return std::nullopt;
}

std::string AddMacSheet::title() {
    return localized("Добавить компьютер");
}

std::string AddMacSheet::instructions() {
    return localized(
               "На другом компьютере откройте Tovik Welmo → Сервисы → «Доступ с телефона и компьютера», "
               "включите доступ, нажмите «Связать новое устройство…» и «Скопировать ссылку». Пришлите "
               "ссылку себе и вставьте её здесь (") +
           keyLabel(ctrlKey, "V") + ").";
}

std::string AddMacSheet::placeholder() {
    // The placeholder is the link's literal form and is not localized.
    return "tovikwelmo://pair?…";
}
std::string AddMacSheet::cancel() {
    return localized("Отмена");
}
std::string AddMacSheet::add() {
    return localized("Добавить");
}

} // namespace welmo

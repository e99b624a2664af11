/*
 * Supplies the system's display name and owner-readable error texts. systemName feeds the two
 * phrases that mention the system. One table pairing errno values with Russian keys serves both
 * lookups: errorNumberText looks up a number, and ownerErrorText searches a message for each
 * entry's strerror text.
 */
#include "Tovik_Welmo/common/model/SystemWords.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "platform/MachineInfo.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace welmo {

namespace {

// Several numbers share one text; a key goes through localized only when it is returned.
const std::pair<int, const char*> kErrorTexts[] = {
    {EBUSY, "Файл занят другой программой"},
    {ETXTBSY, "Файл занят другой программой"},
    {EACCES, "Нет прав на это действие"},
    {EPERM, "Нет прав на это действие"},
    {ENOENT, "Такого файла или папки уже нет"},
    {ENOSPC, "На диске нет места"},
    {EDQUOT, "Исчерпана квота на диске"},
    {EROFS, "Диск доступен только для чтения"},
    {EEXIST, "Такой файл уже есть"},
    {ENOTEMPTY, "Папка не пуста"},
    {EIO, "Ошибка чтения или записи на диске"},
    {ENOTDIR, "Это не папка"},
    {EISDIR, "Это папка, а не файл"},
    {EXDEV, "Нельзя перенести на другой диск"},
    {ENAMETOOLONG, "Слишком длинное имя"},
    {ELOOP, "Слишком много ссылок подряд"},
    {EMFILE, "Открыто слишком много файлов"},
    {ENOMEM, "Не хватает памяти"},
    {ETIMEDOUT, "Время ожидания истекло"},
    {ECONNREFUSED, "Соединение отклонено"},
    {EAGAIN, "Ресурс временно недоступен"},
    {EINVAL, "Недопустимое значение"},
};

} // namespace

std::optional<std::string> systemName() {
    auto info = platform::machineInfo();
    auto name = info ? info->osName() : std::nullopt;
    // An empty name counts as unknown, so the phrases never end in " ()".
    return name && !name->empty() ? name : std::nullopt;
}

std::string systemAtStart() {
    auto name = systemName();
    return localized("Система") + (name ? " (" + *name + ")" : "");
}

std::string ofTheSystem() {
    auto name = systemName();
    return localized("системы") + (name ? " (" + *name + ")" : "");
}

std::optional<std::string> errorNumberText(int error) {
    // The first entry with a matching number wins.
    for (const auto& [number, text] : kErrorTexts) {
        if (number == error) {
            return localized(text);
        }
    }
    return std::nullopt;
}

std::string ownerErrorText(const std::string& systemText) {
    // The longest matching system text wins: "Operation not permitted" must not be read inside a
    // longer one that merely contains it.
    const std::pair<int, const char*>* best = nullptr;
    size_t bestLength = 0;
    for (const auto& entry : kErrorTexts) {
        // strerror gives the C library's wording for the current locale, so a match needs the
        // message to carry that same wording. On a tie in length the earlier entry stays, because
        // only a strictly longer name replaces it.
        std::string name = std::strerror(entry.first);
        if (name.size() > bestLength && systemText.find(name) != std::string::npos) {
            best = &entry;
            bestLength = name.size();
        }
    }
    if (!best) {
        return systemText;
    }
    return localized(best->second) + " (" + systemText + ")";
}

} // namespace welmo

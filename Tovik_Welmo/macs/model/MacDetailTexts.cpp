/*
 * Prepares one computer's detail texts. Lists are cut to `kDetailRows` entries and each sentence
 * to `kDetailTextCharacters`. The language chosen for reasons and results is the other computer's
 * Russian if it sent any, else its English, else a local fallback. The overloads without a
 * `russian` flag use `uiIsRussian()`.
 */
#include "Tovik_Welmo/macs/model/MacDetailTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/macs/model/MacCards.hpp"
#include "core/monitor/CommandLineText.hpp"

#include <algorithm>

namespace welmo {

namespace {

template <class T> std::vector<T> firstRows(const std::vector<T>& all) {
    // `min` keeps the end iterator inside the vector: 20 apps give the first 12, and 5 give all 5.
    return std::vector<T>(all.begin(), all.begin() + std::ptrdiff_t(std::min(all.size(), kDetailRows)));
}

std::vector<std::string> sentences(const std::vector<std::string>& all) {
    auto shown = firstRows(all);
    for (auto& text : shown) {
        text = cutToCharacters(text, kDetailTextCharacters);
    }
    return shown;
}

} // namespace

std::vector<std::string> reasonsToShow(const RemoteStatus& status, bool russian) {
    // The computer's own words: English where it sent no Russian.
    return sentences(russian && status.reasonsRu ? *status.reasonsRu : status.reasons);
}

std::vector<RemoteApp> appsToShow(const RemoteStatus& status) {
    return firstRows(status.apps);
}

std::vector<RemoteTask> tasksToShow(const RemoteStatus& status) {
    return firstRows(status.aiTasks);
}

std::vector<std::string> reasonsToShow(const RemoteStatus& status) {
    return reasonsToShow(status, uiIsRussian());
}

std::string noticeText(const RemoteResult& result, bool russian) {
    // The order is the Russian message in a Russian window, then the plain message, then a local
    // done or not-done text.
    if (russian && result.messageRu) {
        return cutToCharacters(*result.messageRu, kDetailTextCharacters);
    }
    if (!result.message.empty()) {
        return cutToCharacters(result.message, kDetailTextCharacters);
    }
    // A computer that gave no words at all: whether the request was done, in the window's language.
    return result.ok ? localized("Запрос выполнен") : localized("Запрос не выполнен");
}

std::string noticeText(const RemoteResult& result) {
    return noticeText(result, uiIsRussian());
}

std::string usageText(double cpuPercent, int64_t memoryMB) {
    // `wholeNumber` drops the fraction, so 12.8 and 830 give "12% · 830" followed by the unit.
    return wholeNumber(cpuPercent) + "% \u00b7 " + groupedInteger(memoryMB) + " " + unitMB();
}

namespace MacDetailTexts {
std::string programs() {
    return localized("Программы");
}
std::string aiTasks() {
    return localized("Задачи AI-агентов");
}
std::string quit() {
    return localized("Закрыть");
}
std::string forceQuit() {
    return localized("Принудительно");
}
std::string stop() {
    return localized("Остановить");
}
std::string chooseMac() {
    return localized("Выберите компьютер");
}
std::string quitDetail() {
    return localized("Мои компьютеры");
}
} // namespace MacDetailTexts

} // namespace welmo

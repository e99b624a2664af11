/*
 * Drives the cleanup window and works out what its view shows. The controller makes its frame
 * through `makeFrame_` on the first `show` that has a factory, and keeps it. From then on, any
 * model change refits the frame without re-centring. Every `show` prepares the model first and
 * then centres and raises the frame. A close answers a pending request as declined unless
 * `terminating` was set first. `cleanupScreen` reads the model's suggestion, items, selection, run
 * state and result into one `CleanupScreen`, so the view needs no logic of its own.
 */
#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/common/model/SystemWords.hpp"
#include "core/common/Numbers.hpp"

namespace welmo {

CleanupWindowController::CleanupWindowController(CleanupServices services, Executor& mainQueue,
                                                 MakeFrame makeFrame)
    : model_(std::move(services), mainQueue), makeFrame_(std::move(makeFrame)) {}

void CleanupWindowController::show(const std::optional<CleanupSuggestion>& suggestion) {
    // Without a `makeFrame_` no frame is ever made, yet `show` still prepares the model.
    // `onChange` is hooked only here, once, so later shows do not stack handlers.
    if (!frame_ && makeFrame_) {
        frame_ = makeFrame_(*this);
        model_.onChange = [this] {
            if (frame_) {
                frame_->fit(false);
            }
        };
    }
    // The model is prepared before the frame is fitted, so the fit measures the content of this
    // suggestion.
    model_.prepare(suggestion);
    if (frame_) {
        frame_->fit(true);
        frame_->bringToFront();
    }
}

void CleanupWindowController::windowWillClose() {
    // The owner sets `terminating` before the application ends; otherwise every close, including
    // the owner's `closeWindow`, declines what is pending.
    if (!terminating) {
        model_.declinePending();
    }
}

void CleanupWindowController::closeWindow() {
    if (frame_) {
        frame_->close();
    }
}

std::string cleanupSize(int64_t bytes) {
    constexpr int64_t kGiB = int64_t(1) << 30;
    // One decimal of a gigabyte reads 0.0 or 0.1 for a few megabytes: those say how much.
    if (bytes <= kGiB / 10) {
        // `kGiB / 10` is 107374182 bytes. So 50 MiB (52428800) goes to whole megabytes, while 1.5
        // GiB becomes `gigabytesText(1610612736.0, 1)`. A negative count is clamped to 0 first.
        return sizeTextMBGB(uint64_t(std::max<int64_t>(bytes, 0)));
    }
    return gigabytesText(double(bytes), 1);
}

std::string cleanupPathsTooltip(const std::vector<std::string>& paths) {
    std::string text;
    // Paths are joined with newlines, with no trailing one, and at most `kCleanupTooltipPaths` are
    // used. An empty list gives an empty text; 13 paths give 12 lines and then "…".
    for (size_t i = 0; i < paths.size() && i < kCleanupTooltipPaths; ++i) {
        text += (i ? "\n" : "") + paths[i];
    }
    if (paths.size() > kCleanupTooltipPaths) {
        text += "\n…";
    }
    return text;
}

CleanupScreen cleanupScreen(const CleanupModel& m, bool russian) {
    CleanupScreen s;
    s.windowTitle = localized("Освободить место");
    // The request header appears only while a suggestion is attached, and the reason only when it
    // is non-empty.
    if (const auto& r = m.suggestion()) {
        s.requestTitle = localized("AI просит освободить место");
        if (!r->reason.empty()) {
            s.requestReason = r->reason;
        }
    }
    s.explanation = localized(
        "Удаляется только то, что восстановится само или скачается заново. Установщики уходят в Корзину.");
    if (m.items().empty()) {
        s.list = m.measuring() ? CleanupScreen::List::measuring : CleanupScreen::List::empty;
        s.listNote = m.measuring() ? localized("Считаю размеры…") : localized("Чистить нечего.");
    } else {
        s.list = CleanupScreen::List::rows;
    }
    for (const auto& item : m.items()) {
        CleanupRowScreen row;
        row.id = item.id;
        row.title = russian ? item.titleRu : item.title;
        row.size = item.bytes ? cleanupSize(*item.bytes) : "?";
        row.after = russian ? item.afterRu : item.after;
        const auto& reason = russian ? item.skippedRu : item.skipped;
        if (reason) {
            row.skipped = localized("Пропущено: ") + *reason;
        }
        // A row is checked when its `id` is in the model's selection set, whatever its `skipped`
        // state.
        row.checked = m.selected().count(item.id) > 0;
        // The English reason decides in both languages.
        row.enabled = !item.skipped && !m.running();
        row.tooltip = cleanupPathsTooltip(item.paths);
        s.rows.push_back(std::move(row));
    }
    // The consent link stands only until user folders are included.
    s.consentShown = !m.userFolders();
    s.consentEnabled = !m.measuring() && !m.running();
    s.consentLink = localized("Искать также в Загрузках, на Рабочем столе и в Документах");
    s.consentNote = localized("Старые установщики и папки сборки проектов.");
    s.uninstallLink = localized("Удалить ненужные программы…");
    if (const auto& result = m.result()) {
        std::string line = localized("Освобождено ") + cleanupSize(std::max<int64_t>(result->freedBytes, 0));
        if (!result->errors.empty()) {
            line += " · " + localized("ошибок: ") + formatInteger(int64_t(result->errors.size()));
        }
        s.resultLine = line;
        for (size_t i = 0; i < result->errors.size(); ++i) {
            // Each error gets a tooltip line of its own, in the model's order.
            s.resultTooltip += (i ? "\n" : "") + ownerErrorText(result->errors[i]);
        }
    }
    s.selectedLine = localized("Выбрано: ") + cleanupSize(m.selectedBytes());
    s.spinner = m.running();
    s.doneButton = localized("Готово");
    s.cleanButton = localized("Очистить выбранное");
    // Cleaning needs at least one selected item and a model that is neither measuring nor running.
    s.cleanEnabled = !m.selected().empty() && !m.running() && !m.measuring();
    return s;
}

} // namespace welmo

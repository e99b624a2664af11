#include "Tovik_Welmo/requests/model/FloatingPanelTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/panel/model/ActionText.hpp"
#include "Tovik_Welmo/tray/model/BarMetric.hpp"
#include "core/common/Numbers.hpp"
#include "core/disk/PathKinds.hpp"

#include <algorithm>
#include <cstdio>

namespace welmo {

// Packages the floating panels' texts as plain strings and values. The quit-suggestion functions
// read a QuitSuggestion and a snapshot; the low-disk functions read a LowDiskModel. The two
// comparable structs gather what each panel's widgets depend on, so a caller can compare them and
// rebuild only on a difference.
std::string suggestionTitle(const std::string& source) {
    return source == "ai" ? localized("AI просит освободить ресурсы") : localized("Компьютер перегружен");
}

std::string suggestionSymbol(const std::string& source) {
    return source == "ai" ? "sparkles" : "gauge.with.dots.needle.67percent";
}

std::string suggestionLoadLine(const WelmoSnapshot& s) {
    char cpu[32];
    // The CPU usage is scaled by 100 and rounded half away from zero, so a usage of 0.925 prints
    // as 93.
    std::snprintf(cpu, sizeof cpu, "%lld",
                  static_cast<long long>(welmo::roundHalfAwayFromZero(s.metrics.cpu.usage * 100)));
    return localized("Сейчас: ") + title(s.assessment.level) + localized(", процессор ") + cpu +
           localized("%, память ") + sizeTextMBGB(s.metrics.memory.usedBytes) + localized(" из ") +
           sizeTextMBGB(s.metrics.memory.totalBytes);
}

std::string suggestionQuestion() {
    return localized(
        "Закрыть эти программы? Они не связаны с AI; несохранённые документы программа спросит сама.");
}

std::string suggestionItemDetail(const QuitSuggestion::Item& item,
                                 const std::optional<WelmoSnapshot>& snapshot) {
    // Defaults are the figures stored in the suggestion item. A running group with the same bundle
    // path replaces them; the first match wins.
    double cpu = item.cpuPercent;
    uint64_t memory = item.memoryBytes;
    if (snapshot) {
        auto live = std::find_if(snapshot->apps.begin(), snapshot->apps.end(),
                                 [&](const AppGroup& g) { return g.bundlePath == item.bundlePath; });
        if (live != snapshot->apps.end()) {
            cpu = live->cpuPercent;
            memory = live->memoryBytes;
        }
    }
    char text[64];
    // cpuPercent is already a percentage, so unlike the load line it is not scaled; "%.0f" prints
    // it with no decimals.
    std::snprintf(text, sizeof text, "%.0f%% · ", cpu);
    return localized("процессор ") + text + sizeTextMBGB(memory);
}

ItemState suggestionItemState(const QuitSuggestion& s, const QuitSuggestion::Item& item) {
    auto has = [&](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), item.name) != names.end();
    };
    // The quit list is checked first, so a name found in both lists reads as quit.
    return has(s.quit) ? ItemState::quit : has(s.kept) ? ItemState::kept : ItemState::open;
}

SuggestionShape suggestionShape(const std::optional<QuitSuggestion>& suggestion, bool sampled) {
    SuggestionShape shape;
    // With no suggestion, the shape is the default one with `present` false. Two absent
    // suggestions therefore compare equal and trigger no rebuild.
    if (!suggestion) {
        return shape;
    }
    shape.present = true;
    shape.source = suggestion->source;
    shape.reason = suggestion->reason;
    shape.sampled = sampled;
    for (const auto& item : suggestion->items) {
        // Rows keep the items' order, and each row's state is found by name.
        shape.rows.push_back({item.name, item.bundlePath, suggestionItemState(*suggestion, item)});
    }
    return shape;
}

Tint lowDiskTint(int64_t free) {
    // The comparison is strict: exactly 5 GiB free is still orange.
    return free < kLowDiskCritical ? Tint::red : Tint::orange;
}

std::string lowDiskTitle() {
    return localized("Заканчивается место на диске");
}

std::string lowDiskFreeLine(const LowDiskModel& m) {
    return localized("Свободно ") + sizeText(m.free) + localized(" из ") + sizeText(m.total);
}

std::optional<std::string> lowDiskTakenLine(const LowDiskModel& m) {
    // No line appears when no earlier point is known or when free space stayed the same or grew. A
    // negative change means space was taken: a change of -3 GiB reads as "занято ещё 3 GiB".
    if (!m.change || m.change->bytes >= 0) {
        return std::nullopt;
    }
    // The most negative count has no positive twin: it is shown as the largest one.
    int64_t taken = m.change->bytes == INT64_MIN ? INT64_MAX : -m.change->bytes;
    return localized("С ") + abbreviatedDate(m.change->since) + localized(" занято ещё ") + sizeText(taken);
}

std::string lowDiskRecentHeading(const LowDiskModel& m) {
    // recentSince is set by the scan when it compared against a previous check; otherwise the
    // recent list covers the last week.
    return m.recentSince ? localized("Что выросло с прошлой проверки")
                         : localized("Что заняло место за последнюю неделю");
}

std::string lowDiskNothingFound() {
    return localized("Крупных новых файлов не нашлось: место заняли система, своп или папки, которые Welmo "
                     "не видит.");
}

std::string lowDiskRowWhat(const DiskUsage::Change& change, const std::string& home) {
    auto kind = DiskUsage::kindForPath(change.path, home);
    return uiIsRussian() ? kind.whatRu : kind.what;
}

Tint lowDiskRowTint(const DiskUsage::Change& change, const std::string& home) {
    // Only safe and review paths get a colour; keep falls through to the secondary tint.
    switch (DiskUsage::kindForPath(change.path, home).safety) {
    case DiskUsage::Safety::safe:
        return Tint::green;
    case DiskUsage::Safety::review:
        return Tint::orange;
    case DiskUsage::Safety::keep:
        break;
    }
    return Tint::secondary;
}

std::optional<std::string> lowDiskSafeLine(const LowDiskModel& m) {
    // Zero or negative safe bytes give no line.
    if (m.safeBytes < 1) {
        return std::nullopt;
    }
    return localized("Можно удалить без потерь: ") + sizeText(m.safeBytes) +
           localized(" (кэши, временные файлы, старые версии)");
}

LowDiskShown lowDiskShown(const LowDiskModel& model) {
    // The values follow LowDiskShown's member order, since this is aggregate initialisation. The
    // raw free-space change is not stored, only the line made from it, so byte-level drift that
    // leaves the texts unchanged does not count as a change.
    return {lowDiskTint(model.free),
            lowDiskFreeLine(model),
            lowDiskTakenLine(model),
            lowDiskRecentHeading(model),
            model.scanning,
            model.scanned,
            model.recent,
            lowDiskSafeLine(model)};
}

} // namespace welmo

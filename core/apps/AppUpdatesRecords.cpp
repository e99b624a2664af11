/*
 * Maps each Source to its stored text and back, declares the stored fields of Update and Report,
 * and hashes an Update over every field its equality compares.
 */
#include "core/apps/AppUpdatesRecords.hpp"

#include "core/common/Fields.hpp"

namespace welmo::AppUpdates {

namespace {
constexpr json::RawValue<Source> kSources[] = {
    {Source::appStore, "appStore"}, {Source::sparkle, "sparkle"}, {Source::tovik, "tovik"}};
} // namespace

std::string_view sourceName(Source source) {
    // The dereference relies on every enumerator having an entry in kSources.
    return *json::rawOf(kSources, source);
}

WELMO_RAW_VALUES(Source, kSources, "unknown update source")

WELMO_FIELDS(Update, WELMO_FIELD(name), WELMO_FIELD(path), WELMO_FIELD(installed), WELMO_FIELD(available),
             WELMO_FIELD(source), WELMO_FIELD(link), WELMO_FIELD(release))

WELMO_FIELDS(Report, WELMO_FIELD(date), WELMO_FIELD(updates), WELMO_FIELD(checked), WELMO_FIELD(notChecked),
             WELMO_FIELD(failed), WELMO_FIELD(tooNew))

} // namespace welmo::AppUpdates

size_t std::hash<welmo::AppUpdates::Update>::operator()(const welmo::AppUpdates::Update& u) const noexcept {
    std::hash<std::string> h;
    size_t seed = std::hash<int>()(int(u.source));
    // Each field's hash is folded into the seed with shifts of the seed itself, so the order of
    // fields changes the result.
    auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    for (const std::string* field : {&u.name, &u.path, &u.installed, &u.available}) {
        mix(h(*field));
    }
    // An absent link or release mixes a fixed 1 or 2 in place of a hash, so absence still moves
    // the seed and the two absences stay apart.
    mix(u.link ? h(*u.link) : 1);
    mix(u.release ? std::hash<welmo::SelfUpdate::Release>()(*u.release) : 2);
    return seed;
}

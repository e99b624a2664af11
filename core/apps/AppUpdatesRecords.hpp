#pragma once
// The update check's records: where a program is checked, the candidate handed to a check, the
// outcome of one check, one available update, and the report the check returns.

#include "core/apps/SelfUpdate.hpp"
#include "core/apps/UninstallRecords.hpp"
#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::AppUpdates {

// Stored as its raw text; any other text does not decode.
enum class Source { appStore, sparkle, tovik };

std::string_view sourceName(Source source);

// One installed program chosen for checking; `feed` is present exactly when `source` is sparkle.
struct Candidate {
    Uninstall::App app;
    std::optional<std::string> build; // the bundle's "CFBundleVersion" when it is a text
    Source source = Source::appStore;
    std::optional<std::string> feed;

    bool operator==(const Candidate&) const = default;
};

// One available update; identified by `path` in lists, compared by every field.
struct Update {
    std::string name;
    std::string path;
    std::string installed;
    std::string available;
    Source source = Source::appStore;
    std::optional<std::string> link;
    std::optional<SelfUpdate::Release> release; // only for the application itself

    bool operator==(const Update&) const = default;
};

// What checking one candidate gave.
struct Outcome {
    enum class Kind { update, failed, tooNew, none };
    Kind kind = Kind::none;
    std::optional<Update> update; // with `update`
    std::string name;             // the program's name with `failed` and `tooNew`

    static Outcome found(Update update) { return {Kind::update, std::move(update), {}}; }
    static Outcome failedFor(std::string name) { return {Kind::failed, std::nullopt, std::move(name)}; }
    static Outcome tooNewFor(std::string name) { return {Kind::tooNew, std::nullopt, std::move(name)}; }
    static Outcome nothing() { return {}; }

    bool operator==(const Outcome&) const = default;
};

// The result of one update check. `checked` + `notChecked` is the number of listed programs,
// plus one when the application's own release was checked.
struct Report {
    Date date{};
    std::vector<Update> updates; // by name, ignoring case as the owner's language sorts
    int64_t checked = 0;
    int64_t notChecked = 0;
    std::vector<std::string> failed; // sorted
    std::vector<std::string> tooNew; // sorted

    bool operator==(const Report&) const = default;
};

WELMO_RECORD(Source);
WELMO_RECORD(Update);
WELMO_RECORD(Report);

} // namespace welmo::AppUpdates

template <> struct std::hash<welmo::AppUpdates::Update> {
    size_t operator()(const welmo::AppUpdates::Update& u) const noexcept;
};

/*
 * Gives the uninstaller's records their JSON form through the field macros, and maps failure kinds
 * to fixed names both ways, with an extra field that keeps a non-UTF-8 path's exact bytes.
 */
#include "core/apps/UninstallRecords.hpp"

#include "core/common/Base64.hpp"
#include "core/common/Fields.hpp"
#include "core/common/PathText.hpp"

namespace welmo::Uninstall {

WELMO_FIELDS(App, WELMO_FIELD(name), WELMO_FIELD(path), WELMO_FIELD(bundleID), WELMO_FIELD(version),
             WELMO_FIELD(bytes), WELMO_FIELD(lastUsed), WELMO_FIELD(running))

namespace {
// The one table for kind names, used by kindName, kindNamed and the JSON form; it lists all five
// kinds.
constexpr json::RawValue<Failure::Kind> kKinds[] = {{Failure::Kind::protected_, "protected"},
                                                    {Failure::Kind::permission, "permission"},
                                                    {Failure::Kind::gone, "gone"},
                                                    {Failure::Kind::refused, "refused"},
                                                    {Failure::Kind::other, "other"}};
} // namespace

std::string_view kindName(Failure::Kind kind) {
    // Dereferenced unchecked: every Kind has an entry above.
    return *json::rawOf(kKinds, kind);
}

std::optional<Failure::Kind> kindNamed(std::string_view name) {
    // Reads a name back through the same table.
    return json::fromRaw(kKinds, name);
}

WELMO_RAW_VALUES(Failure::Kind, kKinds, "unknown failure kind")

// JSON text carries only UTF-8: a path that is not goes beside it by its exact bytes, so a retry
// still finds the file.
WELMO_FIELDS(Failure, WELMO_FIELD(path), WELMO_FIELD(reason), WELMO_FIELD(kind), WELMO_FIELD(app),
             ::welmo::json::custom<Self>(
                 [](json::Value& j, const Failure& f) {
                     // Only a non-UTF-8 path gets "path_base64"; the plain "path" field is written
                     // either way.
                     if (!isUTF8(f.path)) {
                         j["path_base64"] = base64Encoded(bytesOf(f.path));
                     }
                 },
                 [](const json::Value& j, Failure& f) {
                     // A missing, non-string or undecodable "path_base64" is ignored; otherwise
                     // its bytes become the path.
                     auto exact = j.find("path_base64");
                     if (exact != j.end() && exact->is_string()) {
                         if (auto bytes = base64Decoded(exact->get<std::string>())) {
                             f.path.assign(bytes->begin(), bytes->end());
                         }
                     }
                 }))

WELMO_FIELDS(Result, WELMO_FIELD(trashed), WELMO_FIELD(deleted), WELMO_FIELD(bytes), WELMO_FIELD(errors),
             WELMO_FIELD(failures))

WELMO_FIELDS(Leftover, WELMO_FIELD(path), WELMO_FIELD(folder), WELMO_FIELD(bytes), WELMO_FIELD(byName))

} // namespace welmo::Uninstall

/*
 * Ties each Removal value to its text form through one table, and lists the fields of Item and
 * Result for the record macros.
 */
#include "core/disk/CleanupItem.hpp"

#include "core/common/Fields.hpp"

namespace welmo::Cleanup {

namespace {
constexpr json::RawValue<Removal> kTexts[] = {
    {Removal::contents, "contents"},
    {Removal::delete_, "delete"},
    {Removal::trash, "trash"},
    {Removal::command, "command"},
};
} // namespace

std::string_view text(Removal removal) {
    // A value that is missing from the table is written as "contents" rather than failing.
    return json::rawOf(kTexts, removal).value_or("contents");
}

WELMO_RAW_VALUES(Removal, kTexts, "unknown removal kind")

WELMO_FIELDS(Item, WELMO_FIELD(id), WELMO_FIELD(title), WELMO_FIELD(titleRu), WELMO_FIELD(paths),
             WELMO_FIELD(bytes), WELMO_FIELD(removal), WELMO_FIELD(after), WELMO_FIELD(afterRu),
             WELMO_FIELD(recommended), WELMO_FIELD(skipped), WELMO_FIELD(skippedRu))

WELMO_FIELDS(Result, WELMO_FIELD(cleaned), WELMO_FIELD(skipped), WELMO_FIELD(freedBytes), WELMO_FIELD(errors))

} // namespace welmo::Cleanup

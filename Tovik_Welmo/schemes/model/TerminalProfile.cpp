/*
 * Maps the profile's fields to their JSON keys, and makes the default profile once per process.
 */
#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "core/common/Fields.hpp"
#include "core/common/Uuid.hpp"

namespace welmo {

WELMO_FIELDS(TerminalProfile, WELMO_FIELD(id), WELMO_FIELD(name), WELMO_FIELD(fontName),
             WELMO_FIELD(fontSize), WELMO_FIELD(scheme), WELMO_FIELD(lightScheme), WELMO_FIELD(cursor),
             WELMO_FIELD(cursorBlink), WELMO_FIELD(optionAsMeta), WELMO_FIELD(scrollbackLines),
             WELMO_FIELD(directory), WELMO_FIELD(directoryPath), WELMO_FIELD(command), WELMO_FIELD(badge),
             WELMO_FIELD(triggers))

TerminalProfile TerminalProfile::standard() {
    // Built on the first call only; each later call returns a copy with the same id, so within one
    // run the default profile keeps one id.
    static const TerminalProfile profile = [] {
        TerminalProfile p;
        p.id = uuidString();
        p.name = localized("Обычный");
        p.scheme = "Welmo Dark";
        return p;
    }();
    return profile;
}

} // namespace welmo

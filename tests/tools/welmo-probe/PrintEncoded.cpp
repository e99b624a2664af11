/*
 * Writes an encoded result and a newline to the output stream and returns 0; when encoding gave no
 * text, it writes a note to the error stream and returns 1.
 */
#include "Commands.hpp"

#include <cstdio>

namespace welmo::probe {

int printEncoded(const std::optional<std::string>& text, const Streams& io) {
    if (!text) {
        std::fprintf(io.err, "welmo-probe: the result holds a number JSON cannot carry\n");
        return 1;
    }
    std::fprintf(io.out, "%s\n", text->c_str());
    return 0;
}

} // namespace welmo::probe

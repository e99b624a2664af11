/*
 * Builds the helper's command-line tool: its name, a banner carrying the version, and five
 * subcommands, each with its usage, its description and the function that runs it.
 */
#include "Commands.hpp"

namespace welmo::fanhelper {

// The same version text is passed to the service in serveCommand, so the status line reports it
// too.
std::string helperVersion() {
    return std::string(WELMO_VERSION) + " (" + WELMO_BUILD + ")";
}

// A subcommand is a usage string, a description and a handler, in that order.
cli::Tool helperTool() {
    return {
        "tovwelmo-fan-helper",
        "tovwelmo-fan-helper " + helperVersion(),
        {
            {"serve", "[--socket PATH] [--hwmon-root SYSFS] (--allow-uid UID | --allow-gid GID)...",
             "serve the fan calls of the allowed users on the socket", serveCommand},
            {"restore", "[--socket PATH]",
             "give back the fans that the helper serving PATH took and left (run by the unit after the "
             "helper)",
             restoreCommand},
            {"install", "", "as root through pkexec: install, enable and start the helper's unit",
             installCommand},
            {"uninstall", "", "as root through pkexec: stop and remove the helper's unit", uninstallCommand},
            {"enable", "", "as root through pkexec: enable and start the installed unit", enableCommand},
        },
    };
}

} // namespace welmo::fanhelper

/*
 * Entry point of the probe tool. A table maps each subcommand name to its usage text, a one-line
 * description and the function that runs it, and cli::runMain dispatches the command line through
 * that table. Each subcommand function takes the arguments and the output and error streams and
 * returns the exit status.
 */
#include "Commands.hpp"

using namespace welmo;

int main(int argc, char** argv) {
    // The entries are kept in alphabetical order of their names; each usage string lists the
    // options of its subcommand.
    const cli::Tool tool{
        "welmo-probe",
        "",
        {
            {"apps", "[--sizes]", "the installed programs, as store JSON", probe::apps},
            {"clean", "[--no-log] ITEM-ID...",
             "removes the chosen items of a fresh cleanup preview; the result as store JSON", probe::clean},
            {"explain", "PID", "the classifier's diagnosis of one running process", probe::explain},
            {"leftovers", "BUNDLE-ID [--sizes]", "what a program left in the Library, as store JSON",
             probe::leftovers},
            {"metrics", "", "the system metrics of two readings one second apart, as store JSON",
             probe::metrics},
            {"network", "", "the live connections and total rates over about a second, as store JSON",
             probe::network},
            {"preview", "[--limit SECONDS]", "the full cleanup preview, as store JSON", probe::preview},
            {"scan", "PATH [--budget SECONDS]", "the disk report of one folder, as store JSON", probe::scan},
            {"self-update-check", "FEED-URL [--version V] [--build B] [--ca FILE]",
             "the release a feed offers over the given version and build, as store JSON",
             probe::selfUpdateCheck},
            {"sensors", "", "one sensor report over about a second, as store JSON", probe::sensors},
            {"snapshot", "[--interval SECONDS]", "one full snapshot of this machine, as store JSON",
             probe::snapshot},
            {"table", "", "every process reading of one read of the process table, as JSON", probe::table},
            {"updates", "[--version V] [--build B] [--app PATH] [--lookup URL] [--feed URL] [--ca FILE]",
             "the update check of the installed programs and, given V or B, of this application, as store "
             "JSON",
             probe::updates},
        },
    };
    // The status runMain returns becomes the process's exit status.
    return cli::runMain(tool, argc, argv);
}

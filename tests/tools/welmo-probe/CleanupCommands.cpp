// welmo-probe preview and clean: the full cleanup preview, and a cleanup run, in the store's JSON.

#include "Commands.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/store/StoreJson.hpp"
#include "core/store/WelmoStore.hpp"

#include <cstdio>

namespace welmo::probe {

namespace {

// Encodes with the store's encoder. An encoding failure prints an error and gives status 1.
template <class T> int print(const T& value, const Streams& io) {
    auto text = WelmoStore::encode(value);
    if (!text) {
        std::fprintf(io.err, "welmo-probe: the result holds a number JSON cannot carry\n");
        return 1;
    }
    std::fprintf(io.out, "%s\n", text->c_str());
    return 0;
}

} // namespace

int preview(const Args& args, const Streams& io) {
    cli::Arguments a(args, {{"--limit", cli::Option::value}});
    a.positional(0, 0, "");
    // --limit must be at least 0 and defaults to 20.
    double limit = a.number("--limit", 0).value_or(20);
    return print(Cleanup::itemsForConfig(WelmoConfig::load(), WelmoStore::userFoldersAllowed(), limit), io);
}

int clean(const Args& args, const Streams& io) {
    cli::Arguments a(args, {{"--no-log"}});
    // Any number of item ids is accepted, none included.
    auto ids = a.positional(0, SIZE_MAX, "ITEM-ID");
    // Logging is on unless --no-log is given.
    return print(Cleanup::run(ids, "owner", "welmo-probe", WelmoConfig::load(), !a.flag("--no-log")), io);
}

} // namespace welmo::probe

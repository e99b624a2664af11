#pragma once
// The uninstaller's records of one installed program and of one item it left in the Library.

#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace welmo::Uninstall {

// One installed program; its identity is `path`, equality covers every field.
struct App {
    std::string name; // last path component with every ".app" removed
    std::string path; // the ".app" bundle
    std::optional<std::string> bundleID;
    std::optional<std::string> version;
    std::optional<int64_t> bytes; // absent until measured
    std::optional<welmo::Date> lastUsed;
    bool running = false;

    bool operator==(const App&) const = default;
};

// One file or folder a program left behind; its identity is `path`.
struct Leftover {
    std::string path;
    std::string folder; // the Library folder it was found under, e.g. "Caches"
    std::optional<int64_t> bytes;
    bool byName = false; // found only through the bundle name, for the owner to check

    bool operator==(const Leftover&) const = default;
};

WELMO_RECORD(App);
WELMO_RECORD(Leftover);

} // namespace welmo::Uninstall

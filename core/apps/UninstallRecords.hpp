#pragma once
// The uninstaller's records: one installed program, one item it left in the Library, and the
// outcome of an uninstall with the items it could not remove.

#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::Uninstall {

// One installed program; its identity is `path`, equality covers every field.
struct App {
    std::string name; // a bundle's last path component with every ".app" removed; an entry's Name
    std::string path; // the ".app" bundle, or the application a desktop entry names
    std::optional<std::string> bundleID; // for a desktop application: its desktop-file id
    std::optional<std::string> version;
    std::optional<int64_t> bytes; // absent until measured
    std::optional<welmo::Date> lastUsed;
    bool running = false;
    // The desktop entry's Icon as written (a theme name or a file); not part of the records' form.
    std::optional<std::string> icon;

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

// One item an uninstall or a retry did not remove.
struct Failure {
    enum class Kind { protected_, permission, gone, refused, other };
    std::string path;
    std::string reason; // may be empty
    Kind kind = Kind::other;
    std::string app; // file name of the program without its extension

    bool operator==(const Failure&) const = default;
    // Worth offering again: anything but a data container the system still keeps us out of.
    bool isRetryable() const;
};

// The outcome of one uninstall or retry; `deleted` is always a subset of `trashed`.
struct Result {
    std::vector<std::string> trashed;
    std::vector<std::string> deleted;
    int64_t bytes = 0;
    std::vector<std::string> errors;
    std::vector<Failure> failures;
};

std::string_view kindName(Failure::Kind kind);
std::optional<Failure::Kind> kindNamed(std::string_view name);

WELMO_RECORD(App);
WELMO_RECORD(Leftover);
WELMO_RECORD(Failure::Kind);
WELMO_RECORD(Failure);
WELMO_RECORD(Result);

} // namespace welmo::Uninstall

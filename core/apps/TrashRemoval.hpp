#pragma once
// Everything the uninstaller removes goes through the Trash; deleting for good removes the
// trashed copy afterwards. Removal errors keep the system's error number for their failure kind.

#include "core/apps/UninstallRecords.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace welmo::Uninstall {

inline constexpr const char* kPosixDomain = "posix";
inline constexpr const char* kOwnDomain = "TovikWelmo";

// One failed removal: a domain and a code (an errno in kPosixDomain), and maybe the error under it.
struct RemovalError : std::runtime_error {
    struct Underlying {
        std::string domain;
        int code = 0;
    };
    RemovalError(const std::string& description, std::string domain, int code,
                 std::optional<Underlying> underlying = std::nullopt)
        : std::runtime_error(description), domain(std::move(domain)), code(code),
          underlying(std::move(underlying)) {}
    std::string domain;
    int code = 0;
    std::optional<Underlying> underlying;
};

// Removes one path; true when deleted for good, false when it is now in the Trash. Throws
// RemovalError when the item was not removed.
using Remover = std::function<bool(const std::string& path)>;

// Moves the item to the Trash of its volume. The file manager's fallback for program bundles is
// absent here, so a bundle that cannot be moved fails with the move's own error.
void moveToTrash(const std::string& path);
// Moves the item to the Trash, then removes the trashed copy; false when the copy stays there.
// Throws only when the item never reached the Trash.
bool trashThenDelete(const std::string& path);

Remover trashRemover();
Remover deleteNowRemover();
// The given remover, else the delete-now one when deleting for good, else the Trash one.
Remover chooseRemover(const std::optional<Remover>& given, bool deleteNow);

Failure::Kind failureKind(const RemovalError& error, const std::string& path);

} // namespace welmo::Uninstall

#pragma once
// Uninstalling one program with its chosen leftovers, and retrying what an earlier run left.
// Every problem is reported in the result; nothing is rolled back.

#include "core/apps/TrashRemoval.hpp"
#include "core/apps/UninstallRecords.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo::Uninstall {

Result run(const std::string& programPath, const std::vector<std::string>& chosen, const std::string& actor,
           const std::string& reason, bool deleteNow, const std::string& home,
           const std::vector<std::string>& folders, bool log,
           const std::optional<Remover>& remover = std::nullopt);

Result retry(const std::vector<Failure>& failures, bool deleteNow, const std::string& home, bool log,
             const std::optional<Remover>& remover = std::nullopt);

// Whether a retry may remove the remembered path: a program bundle that is standardised, its own
// link-free spelling, at most two levels under an application folder, neither protected nor
// running; an owner's desktop application the entries still name; or a leftover the path guard
// lets pass.
bool retryMayRemove(const std::string& path, const std::string& home);

// The size part of a log entry: "1.0 GB" from 1 GiB on in a run, whole MiB otherwise.
std::string runSizeText(int64_t bytes);

} // namespace welmo::Uninstall

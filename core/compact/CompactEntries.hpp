#pragma once
// One compact map per record: the entries AI tools see for cleanup items, installed programs,
// their leftovers and action-log entries.

#include "core/apps/UninstallRecords.hpp"
#include "core/compact/CompactJson.hpp"
#include "core/disk/CleanupItem.hpp"
#include "core/store/WelmoStore.hpp"

namespace Compact {

Value cleanupItem(const Cleanup::Item& item);
Value app(const Uninstall::App& app);
Value leftover(const Uninstall::Leftover& leftover);
Value action(const WelmoStore::Action& entry);

} // namespace Compact

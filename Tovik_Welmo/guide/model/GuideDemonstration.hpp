#pragma once
// The made-up computer the guide's pictures show: its programs, load, sensors, volumes, cleanable
// items, installed programs and their leftovers, update check, log and AI connection. Nothing here
// reads the machine that draws the pictures, so a picture never shows what runs there.

#include "core/ai/Integration.hpp"
#include "core/apps/AppUpdatesRecords.hpp"
#include "core/apps/UninstallRecords.hpp"
#include "core/common/Date.hpp"
#include "core/disk/CleanupItem.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "core/store/WelmoStore.hpp"

#include <string>
#include <vector>

namespace welmo::GuideDemonstration {

// The owner's home folder in every picture.
inline constexpr const char* kHome = "/home/user";
// The companion tool as the AI connection section finds it.
inline constexpr const char* kCompanionTool = "/usr/bin/tovwelmo";

// The computer's state at a sample: the same programs every time, their load moving a little from
// one sample to the next so that the charts have a shape.
WelmoSnapshot snapshot(int sample);

// The owner's log, newest first.
std::vector<WelmoStore::Action> actions(welmo::Date now);

std::vector<Cleanup::Item> cleanupItems();

// Programs the owner installed into the home, none of them running.
std::vector<Uninstall::App> installedApps();
std::vector<Uninstall::Leftover> leftovers(const Uninstall::App& app);

// A finished check of the installed programs: one update, the rest up to date.
AppUpdates::Report updateReport(welmo::Date now);

// Claude Code connected, the companion tool on the path.
Integration::IntegrationStatus integration();

} // namespace welmo::GuideDemonstration

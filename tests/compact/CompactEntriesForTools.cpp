#include "core/compact/CompactEntries.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using Compact::jsonText;

namespace {

Cleanup::Item itemWithPaths(size_t n) {
    Cleanup::Item c;
    c.id = "installers";
    c.title = "Old installers";
    c.titleRu = "Старые установщики";
    c.removal = Cleanup::Removal::trash;
    c.after = "gone for good";
    c.afterRu = "не вернутся";
    for (size_t i = 0; i < n; ++i) {
        c.paths.push_back("/d/" + std::to_string(i));
    }
    return c;
}

} // namespace

TEST(CompactEntries, CleanupItemListsFivePathsAndCountsTheRest) {
    EXPECT_EQ(
        jsonText(Compact::cleanupItem(itemWithPaths(5))),
        R"({"after":"gone for good","id":"installers","path_list":["/d/0","/d/1","/d/2","/d/3","/d/4"],)"
        R"("paths":5,"recommended":false,"removal":"trash","size_gb":null,"title":"Old installers"})");
    auto six = Compact::cleanupItem(itemWithPaths(6));
    EXPECT_EQ(six["path_list"].size(), 6u);
    EXPECT_EQ(six["path_list"][5], "\u2026 1 more");
    auto eight = itemWithPaths(8);
    eight.bytes = 3221225472;
    eight.skipped = "Installer is running";
    auto m = Compact::cleanupItem(eight);
    EXPECT_EQ(m["path_list"][5], "\u2026 3 more");
    EXPECT_EQ(jsonText(m["size_gb"]), "3");
    EXPECT_EQ(m["skipped"], "Installer is running");
    EXPECT_EQ(m["paths"], 8);
    EXPECT_EQ(jsonText(m).find("Ru"), std::string::npos);
}

TEST(CompactEntries, InstalledProgramNullsAndOmissions) {
    Uninstall::App u{
        "Notes", "/Applications/Notes.app", "com.example.Notes", std::nullopt, std::nullopt, std::nullopt,
        true};
    EXPECT_EQ(
        jsonText(Compact::app(u)),
        R"({"bundle_id":"com.example.Notes","last_used":null,"name":"Notes","path":"/Applications/Notes.app",)"
        R"("running":true,"size_gb":null})");
    u.version = "4.1";
    u.bytes = 1610612736;
    u.lastUsed = *welmo::parseISO8601("2026-12-01T08:00:00Z");
    auto m = Compact::app(u);
    EXPECT_EQ(m["version"], "4.1");
    EXPECT_EQ(jsonText(m["size_gb"]), "1.5");
    EXPECT_EQ(m["last_used"], "2026-12-01T08:00:00Z");
}

TEST(CompactEntries, LeftoverSizeOrSandboxText) {
    Uninstall::Leftover o{"/home/o/Library/Containers/com.example.Notes", "Containers", std::nullopt, false};
    EXPECT_EQ(
        jsonText(Compact::leftover(o)),
        R"({"folder":"Containers","path":"/home/o/Library/Containers/com.example.Notes","preselected":true,)"
        R"("size_mb":"sandbox data, not measured"})");
    o.bytes = 1572864;
    o.byName = true;
    auto m = Compact::leftover(o);
    EXPECT_EQ(jsonText(m["size_mb"]), "1.5");
    EXPECT_EQ(m["preselected"], false);
}

TEST(CompactEntries, ActionEntry) {
    WelmoStore::Action a{*welmo::parseISO8601("2026-12-12T13:05:00Z"), "ai", "stop", 812, "node", "SIGTERM"};
    EXPECT_EQ(
        jsonText(Compact::action(a)),
        R"({"actor":"ai","detail":"SIGTERM","kind":"stop","name":"node","pid":812,"time":"2026-12-12T13:05:00Z"})");
}

/*
 * Round-trips the cleanup item, the uninstalled app and its leftover records through the JSON
 * encoder and decoder. Optional fields that hold nothing are left out of the text and read back as
 * empty. An explicit null reads back the same way. A missing required key, or a removal text not
 * spelled exactly as the encoder writes it, makes decoding fail. Equality compares whole records,
 * so every round trip must give back the value it started from.
 */
#include "core/apps/UninstallRecords.hpp"
#include "core/common/Json.hpp"
#include "core/disk/CleanupItem.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Every optional field here is empty, which the first test needs in order to see their keys left
// out.
Cleanup::Item item() {
    return {"npm-cache",
            "npm cache",
            "Кэш npm",
            {"/home/o/.npm/_cacache"},
            std::nullopt,
            Cleanup::Removal::contents,
            "packages are downloaded again on install",
            "пакеты скачаются при установке",
            true,
            std::nullopt,
            std::nullopt};
}

} // namespace

TEST(CleanupItemJson, UnmeasuredItemLeavesOptionalKeysOutAndReadsBack) {
    auto text = welmo::json::encode(item());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("bytes"), std::string::npos);
    EXPECT_EQ(text->find("skipped"), std::string::npos);
    // Removal is written as lower-case text: "contents" here, and "delete" for delete_ below.
    EXPECT_NE(text->find(R"("removal":"contents")"), std::string::npos);
    EXPECT_EQ(welmo::json::decode<Cleanup::Item>(*text), item());

    auto measured = item();
    // 5368709120 bytes is 5 GiB, beyond the 32-bit range, and the count must survive the round
    // trip intact.
    measured.bytes = 5368709120;
    measured.skipped = "npm is running";
    measured.skippedRu = "сейчас работает npm";
    measured.removal = Cleanup::Removal::delete_;
    auto again = welmo::json::encode(measured);
    EXPECT_NE(again->find(R"("removal":"delete")"), std::string::npos);
    EXPECT_EQ(welmo::json::decode<Cleanup::Item>(*again), measured);
}

TEST(CleanupItemJson, RemovalTextMustBeOneOfTheFour) {
    auto j = welmo::json::toValue(item());
    // Spellings are compared exactly. A capitalised name, a name that isn't a removal, and the
    // empty string all make decoding fail.
    for (const char* bad : {"Trash", "TRASH", "remove", ""}) {
        j["removal"] = bad;
        EXPECT_FALSE(welmo::json::decode<Cleanup::Item>(welmo::json::write(j))) << bad;
    }
    j["removal"] = "trash";
    auto trash = welmo::json::decode<Cleanup::Item>(welmo::json::write(j));
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->removal, Cleanup::Removal::trash);
    // recommended is required, and without it the record doesn't decode.
    j.erase("recommended");
    EXPECT_FALSE(welmo::json::decode<Cleanup::Item>(welmo::json::write(j)));
}

TEST(UninstallRecordsJson, AppWithoutPlistFieldsAndItsNullSize) {
    Uninstall::App app{
        "Notes", "/Applications/Notes.app", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
    auto text = welmo::json::encode(app);
    // Empty optionals are left out, and this encoder writes each forward slash as \/.
    EXPECT_EQ(*text, R"({"name":"Notes","path":"\/Applications\/Notes.app","running":false})");
    EXPECT_EQ(welmo::json::decode<Uninstall::App>(*text), app);
    // An explicit null for bytes reads back as empty, while a missing running key makes decoding
    // fail.
    EXPECT_EQ(welmo::json::decode<Uninstall::App>(
                  R"({"name":"Notes","path":"/Applications/Notes.app","running":true,"bytes":null})")
                  ->bytes,
              std::nullopt);
    EXPECT_FALSE(welmo::json::decode<Uninstall::App>(R"({"name":"Notes","path":"/Applications/Notes.app"})"));

    auto measured = app;
    measured.bytes = 1024;
    // Equality compares the whole record, so one measured field makes two records of the same app
    // unequal.
    EXPECT_NE(measured, app); // same identity, other record
    measured.lastUsed = *welmo::parseISO8601("2026-12-01T08:00:00Z");
    measured.bundleID = "com.example.Notes";
    EXPECT_EQ(welmo::json::decode<Uninstall::App>(*welmo::json::encode(measured)), measured);
}

TEST(UninstallRecordsJson, LeftoverRoundTripsAndNeedsByName) {
    Uninstall::Leftover o{"/home/o/Library/Caches/com.example.Notes", "Caches", 1572864, true};
    EXPECT_EQ(welmo::json::decode<Uninstall::Leftover>(*welmo::json::encode(o)), o);
    // byName is required and bytes is not. Without bytes, the leftover still decodes with bytes
    // empty.
    EXPECT_FALSE(welmo::json::decode<Uninstall::Leftover>(R"({"path":"/x","folder":"Caches"})"));
    auto unsized =
        welmo::json::decode<Uninstall::Leftover>(R"({"path":"/x","folder":"Caches","byName":false})");
    ASSERT_TRUE(unsized);
    EXPECT_EQ(unsized->bytes, std::nullopt);
}

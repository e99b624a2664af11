// The update records as the store keeps them, and what the check takes from the machine's locale and
// system version.

#include "core/apps/AppUpdates.hpp"
#include "core/store/StoreJson.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

using namespace welmo;
using AppUpdates::Source;
using AppUpdates::Update;

// The first record leaves both optional fields empty. Its expected text has no key for either of
// them, and the slash in the path is written escaped as "\/".
TEST(UpdateRecords, EncodeWithTheirKeysAndRefuseWhatTheyCannotRead) {
    Update plain{"Editor",    "/Applications/Editor.app", "1.0", "1.1", Source::sparkle, std::nullopt,
                 std::nullopt};
    EXPECT_EQ(WelmoStore::encode(plain),
              R"({"available":"1.1","installed":"1.0","name":"Editor","path":"\/Applications\/Editor.app",)"
              R"("source":"sparkle"})");
    Update own{"Tovik Welmo",
               "/Applications/Tovik Welmo.app",
               "1.0",
               "2.0",
               Source::tovik,
               AppUpdates::productPage,
               SelfUpdate::Release{"2.0", "200", "https://ravek.com/rel/a.tar", std::string(64, 'a')}};
    // The release is stored as one nested object of four fields. Comparing the decoded record with
    // `own` checks that the product page and every release field survive the round trip.
    auto ownText = WelmoStore::encode(own).value();
    auto ownJson = json::parse(ownText).value();
    EXPECT_EQ(ownJson["release"].size(), 4u);
    EXPECT_EQ(ownJson["source"], "tovik");
    EXPECT_EQ(WelmoStore::decode<Update>(ownText), own);

    AppUpdates::Report report{wholeSeconds(Clock::now()), {own, plain}, 3, 2, {"Broken"}, {"Later"}};
    auto text = WelmoStore::encode(report).value();
    EXPECT_EQ(WelmoStore::decode<AppUpdates::Report>(text), report);
    // Each pass starts from a fresh parse of the whole report and removes a single key. A report
    // missing any one of these six keys decodes to nothing, not to a default value.
    for (const char* key : {"date", "updates", "checked", "notChecked", "failed", "tooNew"}) {
        auto missing = json::parse(text).value();
        missing.erase(key);
        EXPECT_EQ(WelmoStore::decode<AppUpdates::Report>(json::write(missing)), std::nullopt) << key;
    }
    // Each of the three source names decodes. A name outside them, put below into the report's
    // second update only, makes the whole report fail to decode.
    for (const char* source : {"appStore", "sparkle", "tovik"}) {
        auto j = json::parse(WelmoStore::encode(plain).value()).value();
        j["source"] = source;
        EXPECT_TRUE(WelmoStore::decode<Update>(json::write(j))) << source;
    }
    auto unknown = json::parse(text).value();
    unknown["updates"][1]["source"] = "homebrew";
    EXPECT_EQ(WelmoStore::decode<AppUpdates::Report>(json::write(unknown)), std::nullopt);
    // The two records differ in every field, and they hash differently.
    EXPECT_NE(std::hash<Update>()(own), std::hash<Update>()(plain));
}

TEST(UpdateCheck, TheStoreCountryIsTheRegionOfTheLocale) {
    // The fields are LC_ALL, LC_MESSAGES and LANG, then the expected country. The cases show
    // LC_ALL winning over LC_MESSAGES and LC_MESSAGES over LANG, an empty value treated as unset,
    // and "US" returned for "C", for a bare language and for a malformed region.
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        const char* country;
    } cases[] = {
        {nullptr, nullptr, "en_GB.UTF-8", "GB"},
        {nullptr, nullptr, "de_at@euro", "AT"},
        {nullptr, "fr_CA.UTF-8", "en_GB.UTF-8", "CA"},
        {"ru_RU.UTF-8", "fr_CA.UTF-8", "en_GB.UTF-8", "RU"},
        {"", "", "es_419.UTF-8", "419"},
        {nullptr, nullptr, "C.UTF-8", "US"},
        {"C", nullptr, "en_GB.UTF-8", "US"},
        {nullptr, nullptr, "ru", "US"},
        {nullptr, nullptr, "en_Gb1", "US"},
        {nullptr, nullptr, nullptr, "US"},
    };
    // A null value unsets the variable, so a case can stand for a variable that is absent, not
    // just empty.
    auto set = [](const char* name, const char* value) {
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    // The three variables are saved before the cases change them and restored afterwards, so later
    // tests in the process see the environment as it was.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    for (const auto& c : cases) {
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        EXPECT_EQ(AppUpdates::storeCountry(), c.country) << (c.lang ? c.lang : "(none)");
    }
    for (const auto& [name, value] : saved) {
        set(name.c_str(), value ? value->c_str() : nullptr);
    }
}

// The configured system version is expected to read "15.0.0".
TEST(UpdateCheck, TheSystemVersionTextJoinsItsThreeNumbers) {
    EXPECT_EQ(AppUpdates::systemVersionText({14, 5, 0}), "14.5.0");
    EXPECT_EQ(AppUpdates::systemVersionText({10, 13, 6}), "10.13.6");
    EXPECT_EQ(AppUpdates::systemVersionText(AppUpdates::kConfiguredSystemVersion), "15.0.0");
}

// Profiles, schemes and triggers as the store keeps them: which keys are written, which are required,
// and the default profile and built-in schemes everything falls back to.
#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "Tovik_Welmo/schemes/model/TerminalTrigger.hpp"
#include "core/common/Json.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace welmo {
namespace {

// Every field is moved off its default: a Cyrillic name, a fractional font size, a set light
// scheme, and two triggers, one enabled with notify and one disabled with send and the parameter
// ls. A field that fails to round-trip therefore shows up as a difference.
TerminalProfile sampleProfile() {
    TerminalProfile p = TerminalProfile::standard();
    p.name = "Работа";
    p.fontName = "DejaVu Sans Mono";
    p.fontSize = 14.5;
    p.lightScheme = "Welmo Light";
    p.cursor = TerminalCursorShape::bar;
    p.cursorBlink = false;
    p.optionAsMeta = true;
    p.scrollbackLines = 250000;
    p.directory = StartDirectory::path;
    p.directoryPath = "~/src";
    p.command = "htop";
    p.badge = "\\(user)@\\(host)";
    p.triggers = {{"2D1D54C8-5F54-4E43-9E0B-3A3FBC2D4A10", "error|failed", "notify", "", true},
                  {"5D2E6A0C-8C39-4B0A-8E8C-0E5C6B7F9A21", "^\\$ $", "send", "ls", false}};
    return p;
}

// Tests turn records into json::Value so that keys can be counted, removed or retyped before
// decoding.
json::Value objectOf(const auto& record) {
    return json::toValue(record);
}

TEST(ProfileRecords, DefaultProfileHasTheDocumentedValues) {
    TerminalProfile p = TerminalProfile::standard();
    // The id must be an uppercase UUID of 36 characters; lowercase hex digits fail the match.
    EXPECT_TRUE(
        std::regex_match(p.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << p.id;
    // These are the defaults that loading falls back to when nothing usable is stored.
    EXPECT_EQ(p.name, "Обычный");
    EXPECT_EQ(p.fontName, "");
    EXPECT_EQ(p.fontSize, 13);
    EXPECT_EQ(p.scheme, "Welmo Dark");
    EXPECT_FALSE(p.lightScheme);
    EXPECT_EQ(p.cursor, "block");
    EXPECT_TRUE(p.cursorBlink);
    EXPECT_FALSE(p.optionAsMeta);
    EXPECT_EQ(p.scrollbackLines, 10000);
    EXPECT_EQ(p.directory, "home");
    EXPECT_EQ(p.directoryPath, "");
    EXPECT_EQ(p.command, "");
    EXPECT_EQ(p.badge, "");
    EXPECT_TRUE(p.triggers.empty());
    // One id for the whole run, so panes bound before the first save still find their profile.
    EXPECT_EQ(TerminalProfile::standard().id, p.id);
}

TEST(ProfileRecords, ProfilesRoundTripThroughJson) {
    // Both a fully default profile and the changed sample must come back equal, alone and inside a
    // list, where order is kept.
    for (const TerminalProfile& p : {TerminalProfile::standard(), sampleProfile()}) {
        auto text = json::encode(p);
        ASSERT_TRUE(text);
        auto back = json::decode<TerminalProfile>(*text);
        ASSERT_TRUE(back) << *text;
        EXPECT_EQ(*back, p);
    }
    auto list = json::encode(std::vector<TerminalProfile>{TerminalProfile::standard(), sampleProfile()});
    ASSERT_TRUE(list);
    auto back = json::decode<std::vector<TerminalProfile>>(*list);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at(1), sampleProfile());
}

TEST(ProfileRecords, AbsentOptionalsAreLeftOut) {
    json::Value profile = objectOf(TerminalProfile::standard());
    EXPECT_FALSE(profile.contains("lightScheme"));
    // Fourteen keys are written because lightScheme is the only optional field and it is unset in
    // the standard profile.
    EXPECT_EQ(profile.size(), 14u); // every other field is always written
    EXPECT_TRUE(profile["fontSize"].is_number());
    // scrollbackLines must be written as an integer, while fontSize only needs to be a number,
    // matching the fractional 14.5 of the sample.
    EXPECT_TRUE(profile["scrollbackLines"].is_number_integer());
    EXPECT_TRUE(profile["triggers"].is_array());

    // A built-in scheme writes six keys; license and source are left out while unset.
    json::Value scheme = objectOf(TerminalScheme::builtIn().front());
    EXPECT_FALSE(scheme.contains("license"));
    EXPECT_FALSE(scheme.contains("source"));
    EXPECT_EQ(scheme.size(), 6u);

    TerminalScheme library = TerminalScheme::builtIn().front();
    library.license = "MIT";
    library.source = "https://example.org/scheme";
    EXPECT_EQ(objectOf(library)["license"], "MIT");
    // Once license and source are set, both are written and the scheme decodes back equal.
    EXPECT_EQ(json::decode<TerminalScheme>(*json::encode(library)), library);
}

TEST(ProfileRecords, EveryProfileKeyButTheLightSchemeIsRequired) {
    const json::Value full = objectOf(sampleProfile());
    // Each key is removed in turn from a full profile. Only lightScheme may be missing, and it
    // then decodes as unset.
    for (const auto& [key, value] : full.items()) {
        json::Value without = full;
        without.erase(key);
        auto decoded = json::decode<TerminalProfile>(json::write(without));
        if (key == "lightScheme") {
            ASSERT_TRUE(decoded);
            EXPECT_FALSE(decoded->lightScheme);
        } else {
            EXPECT_FALSE(decoded) << "decoded without " << key;
        }
    }
    json::Value nullLight = full;
    // An explicit null for lightScheme is read as unset, not as a type error.
    nullLight["lightScheme"] = nullptr;
    auto decoded = json::decode<TerminalProfile>(json::write(nullLight));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->lightScheme);
}

TEST(ProfileRecords, WrongTypesFailTheWholeList) {
    const json::Value full = objectOf(sampleProfile());
    struct Case {
        const char* key;
        json::Value value;
    };
    // Each case gives one key a wrong JSON type: a numeric string, a fraction for an integer, 1
    // for a bool, null for a text, and so on.
    const Case cases[] = {
        {"fontSize", "13"},       {"scrollbackLines", 10.5},
        {"cursorBlink", 1},       {"lightScheme", 5},
        {"triggers", "none"},     {"name", nullptr},
        {"optionAsMeta", "true"}, {"badge", json::Value::array()},
    };
    for (const Case& c : cases) {
        json::Value bad = full;
        bad[c.key] = c.value;
        // The bad profile comes second, after a valid one, and decoding the list must fail as a
        // whole rather than drop just that entry.
        json::Value list = json::Value::array({objectOf(TerminalProfile::standard()), bad});
        EXPECT_FALSE(json::decode<std::vector<TerminalProfile>>(json::write(list))) << c.key;
    }
    // A whole-number font size and keys that are no field are fine.
    json::Value lenient = full;
    // The integer 12 is accepted for the fractional fontSize, and the unknown key is ignored on
    // decoding.
    lenient["fontSize"] = 12;
    lenient["futureKey"] = "ignored";
    auto decoded = json::decode<TerminalProfile>(json::write(lenient));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fontSize, 12);
}

TEST(ProfileRecords, TriggersNeedAllFiveKeys) {
    // added gives a trigger with the listed defaults and a new 36-character id on each call, so
    // two added triggers never share an id.
    TerminalTrigger t = TerminalTrigger::added();
    EXPECT_EQ(t.pattern, "error|failed");
    EXPECT_EQ(t.action, "notify");
    EXPECT_EQ(t.parameter, "");
    EXPECT_TRUE(t.enabled);
    EXPECT_EQ(t.id.size(), 36u);
    EXPECT_NE(TerminalTrigger::added().id, t.id);

    const json::Value full = objectOf(t);
    // Exactly five keys are written, and the loop below shows each of them is required.
    EXPECT_EQ(full.size(), 5u);
    EXPECT_EQ(json::decode<TerminalTrigger>(json::write(full)), t);
    for (const auto& [key, value] : full.items()) {
        json::Value without = full;
        without.erase(key);
        EXPECT_FALSE(json::decode<TerminalTrigger>(json::write(without))) << key;
    }
}

TEST(ProfileRecords, SchemesNeedTheirColoursButTakeAnyPalette) {
    // Index 2 is Solarized Dark, whose keys serve as the full record here.
    const json::Value full = objectOf(TerminalScheme::builtIn()[2]);
    for (const char* key : {"name", "ansi", "foreground", "background", "cursor", "selection"}) {
        json::Value without = full;
        without.erase(key);
        EXPECT_FALSE(json::decode<TerminalScheme>(json::write(without))) << key;
    }
    json::Value odd = full;
    // The ansi list may have any length and any texts, license may be null, and foreground is not
    // checked as a colour.
    odd["ansi"] = json::Value::array({"#123456", "zz"});
    odd["license"] = nullptr;
    odd["foreground"] = "not a colour";
    auto decoded = json::decode<TerminalScheme>(json::write(odd));
    ASSERT_TRUE(decoded);
    // Texts are kept as they are; reading them as colours is the consumer's rule.
    EXPECT_EQ(decoded->ansi, (std::vector<std::string>{"#123456", "zz"}));
    EXPECT_EQ(decoded->foreground, "not a colour");
    EXPECT_FALSE(decoded->license);
}

TEST(ProfileRecords, BuiltInSchemesComeInOrderAndSharePalettes) {
    const auto& b = TerminalScheme::builtIn();
    // There are five built-ins in a fixed order. Each has 16 ansi entries of six uppercase hex
    // digits without '#', and each light and dark pair shares one palette.
    ASSERT_EQ(b.size(), 5u);
    const char* names[] = {"Welmo Dark", "Welmo Light", "Solarized Dark", "Solarized Light", "Dracula"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b[i].name, names[i]);
        EXPECT_EQ(b[i].ansi.size(), 16u);
        EXPECT_FALSE(b[i].license);
        EXPECT_FALSE(b[i].source);
        for (const auto& c : b[i].ansi) {
            EXPECT_TRUE(std::regex_match(c, std::regex("[0-9A-F]{6}"))) << c;
        }
    }
    EXPECT_EQ(b[0].ansi, b[1].ansi);
    EXPECT_EQ(b[2].ansi, b[3].ansi);
    EXPECT_NE(b[0].ansi, b[2].ansi);
    EXPECT_NE(b[2].ansi, b[4].ansi);

    // These spot values pin particular colours, so a table edit that shifts an entry is caught.
    EXPECT_EQ(b[0].background, "1E1E1E");
    EXPECT_EQ(b[0].selection, "3A5A8C");
    EXPECT_EQ(b[1].selection, "B4D5FE");
    EXPECT_EQ(b[3].background, "FDF6E3");
    EXPECT_EQ(b[3].cursor, "586E75");
    EXPECT_EQ(b[4].selection, "44475A");
    EXPECT_EQ(b[0].ansi[1], "C23621");
    EXPECT_EQ(b[0].ansi[15], "E9EBEB");
    EXPECT_EQ(b[2].ansi[8], "002B36");
    EXPECT_EQ(b[4].ansi[0], "21222C");
    EXPECT_EQ(b[4].ansi[12], "D6ACFF");
}

TEST(ProfileRecords, ColourTextsReadAsHexNumbers) {
    struct Case {
        const char* text;
        term::Rgb color;
    };
    // A text is read as one hex number with at most one leading '+', and any value up to FFFFFFFF
    // is kept. Only the low three bytes count, filled from the blue end: "ABC" is 0x000ABC, giving
    // red 0, green 0x0A and blue 0xBC. Leading zeros beyond eight digits pass, because the limit
    // is on the value. '#', "0x", '-', spaces, a trailing newline or an empty text give the
    // value-initialised colour.
    const Case cases[] = {
        {"3A5A8C", {0x3A, 0x5A, 0x8C}},
        {"3a5a8c", {0x3A, 0x5A, 0x8C}},
        {"+1E1E1E", {0x1E, 0x1E, 0x1E}},
        {"FF1E1E1E", {0x1E, 0x1E, 0x1E}}, // the top byte is ignored
        {"00000000001E1E1E", {0x1E, 0x1E, 0x1E}},
        {"FF", {0, 0, 0xFF}},
        {"ABC", {0, 0x0A, 0xBC}},
        {"#3A5A8C", {}},
        {"-1", {}},
        {"", {}},
        {"+", {}},
        {"1E 1E 1E", {}},
        {" 1E1E1E", {}},
        {"1E1E1E\n", {}},
        {"100000000", {}}, // above FFFFFFFF
        {"0x1E1E1E", {}},
        {"++1E", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexColor(c.text), c.color) << '"' << c.text << '"';
    }
}

} // namespace
} // namespace welmo

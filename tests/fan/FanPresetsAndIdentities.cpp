// The presets' texts and targets, and the helper's fixed identities.

#include "core/common/Json.hpp"
#include "core/fan/FanHelperIDs.hpp"
#include "core/fan/FanPreset.hpp"

#include <gtest/gtest.h>

using namespace welmo;

// Only the exact lower-case texts parse, so trailing spaces, capitals and "manual" give nothing.
// allFanPresets yields auto, boost and max in that order, each round-trips through JSON as its raw
// string, and decoding "Boost" throws.
TEST(FanPresetText, OnlyTheExactLowerCaseTextsMakeAPreset) {
    const std::vector<std::pair<std::string, std::optional<FanPreset>>> rows = {
        {"auto", FanPreset::automatic}, {"boost", FanPreset::boost}, {"max", FanPreset::max},
        {"Boost", std::nullopt},        {"", std::nullopt},          {"manual", std::nullopt},
        {"auto ", std::nullopt},        {"MAX", std::nullopt},
    };
    for (const auto& [text, preset] : rows) {
        EXPECT_EQ(fanPresetFromRaw(text), preset) << '"' << text << '"';
    }
    std::vector<std::string> raw;
    for (FanPreset p : allFanPresets) {
        raw.push_back(rawValue(p));
        EXPECT_EQ(json::write(json::toValue(p)), "\"" + std::string(rawValue(p)) + "\"");
        EXPECT_EQ(json::get<FanPreset>(json::Value(rawValue(p))), p);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"auto", "boost", "max"}));
    EXPECT_THROW(json::get<FanPreset>(json::Value("Boost")), json::DecodeError);
}

// Boost is min + 0.6 × (max − min): 1200 + 0.6 × 4800 = 4080, and 0 + 0.6 × 5000 = 3000. Max gives
// the maximum, and automatic gives no target. When the maximum is below the minimum, both presets
// give the minimum.
TEST(FanPresetTarget, SixtyPercentOfTheRangeOrTheTopWithinTheFansLimits) {
    struct Row {
        FanPreset preset;
        double min, max;
        std::optional<double> target;
    };
    const Row rows[] = {
        {FanPreset::boost, 1200, 6000, 4080},
        {FanPreset::max, 1200, 6000, 6000},
        {FanPreset::automatic, 1200, 6000, std::nullopt},
        {FanPreset::boost, 0, 5000, 3000},
        {FanPreset::max, 0, 0, 0},
        {FanPreset::boost, 2000, 2000, 2000},
        {FanPreset::boost, 2000, 1500, 2000}, // a maximum below the minimum gives the minimum
        {FanPreset::max, 2000, 1500, 2000},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(targetRPM(r.preset, r.min, r.max), r.target)
            << rawValue(r.preset) << " " << r.min << "-" << r.max;
    }
}

// A speed above the maximum drops to it and one below the minimum rises to it. A minimum of 0 or
// −1 still caps at the maximum, and −10 with minimum 0 gives 0. With both limits 0 the speed is
// returned unchanged.
TEST(FanPresetClamp, HoldsASpeedInsideTheRangeEvenWithoutAMinimum) {
    struct Row {
        double rpm, min, max, result;
    };
    const Row rows[] = {
        {9000, 1200, 6000, 6000},
        {6000, 1200, 6000, 6000},
        {500, 1200, 6000, 1200},
        {3000, 1200, 6000, 3000},
        {-10, 0, 5000, 0},
        {0, 0, 5000, 0},
        {2500, 0, 5000, 2500},
        // Beyond a known maximum also when the fan reports no minimum.
        {9000, 0, 5000, 5000},
        {9000, -1, 5000, 5000},
        // With no range at all the rule has nothing to hold to; the engine refuses such fans.
        {9000, 0, 0, 9000},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(clampRPM(r.rpm, r.min, r.max), r.result) << r.rpm << " in " << r.min << "-" << r.max;
    }
}

// Each code-signing requirement joins an identifier, the generic anchor and the team's
// organisational unit. appRequirement() returns the same object on every call.
TEST(FanHelperIDs, RequirementsJoinTheIdentifierAnchorAndTeam) {
    EXPECT_STREQ(FanHelperIDs::machService, "com.ravek.TovikWelmo.FanHelper");
    EXPECT_STREQ(FanHelperIDs::plistName, "com.ravek.TovikWelmo.FanHelper.plist");
    EXPECT_EQ(FanHelperIDs::appRequirement(),
              "identifier \"com.ravek.TovikWelmo\" and anchor apple generic and "
              "certificate leaf[subject.OU] = \"K7W2ZQ4N8T\"");
    EXPECT_EQ(FanHelperIDs::helperRequirement(),
              "identifier \"com.ravek.TovikWelmo.FanHelper\" and anchor apple generic and certificate "
              "leaf[subject.OU] = \"K7W2ZQ4N8T\"");
    EXPECT_EQ(&FanHelperIDs::appRequirement(), &FanHelperIDs::appRequirement()); // built once, kept
}

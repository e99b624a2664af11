#include "Tovik_Welmo/shell/model/InstanceRequest.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using Kind = StartSwitches::Deferred::Kind;
using std::chrono::milliseconds;

TEST(InstanceRequest, SwitchesGoOverAsTheyWereGivenAndRunAtOnce) {
    const std::vector<std::vector<StartSwitches::Deferred>> cases = {
        {},
        {{Kind::myMacs, "", milliseconds(1500)}},
        {{Kind::newTerminal, "", milliseconds(1000)},
         {Kind::addMac, "welmo://pair?k=a b\n\"c\"", milliseconds(1000)},
         {Kind::attachTerminal, "s-42", milliseconds(1000)}},
    };
    for (const auto& deferred : cases) {
        auto back = parseInstanceRequest(instanceRequest(deferred));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->size(), deferred.size());
        for (size_t i = 0; i < deferred.size(); ++i) {
            EXPECT_EQ((*back)[i].kind, deferred[i].kind);
            EXPECT_EQ((*back)[i].value, deferred[i].value);
            EXPECT_EQ((*back)[i].delay, milliseconds(0));
        }
    }
    // A value that is not UTF-8 still goes over.
    auto odd = parseInstanceRequest(instanceRequest({{Kind::addMac, "a\xff", milliseconds(1000)}}));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->size(), 1u);
}

TEST(InstanceRequest, AnythingElseIsRefused) {
    for (const char* text :
         {"", "show", "{}", "[]", "{\"show\":{}}", "{\"show\":[1]}",
          "{\"show\":[{\"switch\":\"render\",\"value\":\"/tmp\"}]}", "{\"show\":[{\"switch\":\"add-mac\"}]}",
          "{\"show\":[{\"switch\":\"add-mac\",\"value\":3}]}", "{\"show\":[]"}) {
        EXPECT_FALSE(parseInstanceRequest(text)) << text;
    }
}

// A request comes from any process of the user: one that names a switch many times, or is longer
// than the running instance reads, is no start's request and is not acted on.
TEST(InstanceRequest, ARequestNoStartMakesIsRefused) {
    auto many = [](const std::string& item, size_t times) {
        std::string list;
        for (size_t i = 0; i < times; ++i) {
            list += (i ? "," : "") + item;
        }
        return "{\"show\":[" + list + "]}";
    };
    const std::string terminal = "{\"switch\":\"new-terminal\",\"value\":\"\"}";
    const std::string macs = "{\"switch\":\"my-macs\",\"value\":\"\"}";
    for (const auto& text :
         {many(terminal, 2), many(terminal, 100000), many(macs + "," + terminal, 2),
          "{\"show\":[],\"pad\":\"" + std::string(platform::kInstanceRequestLimit, 'x') + "\"}"}) {
        EXPECT_FALSE(parseInstanceRequest(text)) << text.substr(0, 80);
    }
    // Every switch once, with the longest link a start reads, still goes over.
    std::vector<StartSwitches::Deferred> all = {
        {Kind::newTerminal, "", milliseconds(0)},
        {Kind::addMac, std::string(StartSwitches::maxLinkBytes, 'k'), milliseconds(0)},
        {Kind::myMacs, "", milliseconds(0)},
        {Kind::attachTerminal, "s-42", milliseconds(0)},
    };
    auto back = parseInstanceRequest(instanceRequest(all));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all);
}

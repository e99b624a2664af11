#include "core/common/Url.hpp"

#include <gtest/gtest.h>
#include <random>

using welmo::Url;

namespace {

TEST(UrlParse, RefusesAmbiguousHosts) {
    const char* refused[] = {
        "wss://relay.example:443:444/api/", // a second port
        "wss://a:1:2/",
        "wss://[::1/api/", // unbalanced brackets
        "wss://::1]/api/",
        "wss://[[::1]]/",
        "wss://[]/",
        "wss://re]lay/",
        "wss://rel\xc3\xa4y.example/", // raw bytes above ASCII in the host
        "wss://\xff/",
        "wss://[::1]x/",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(Url::parse(text).has_value()) << text;
    }
    auto v6 = Url::parse("ws://[::1]:9000/relay/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "[::1]");
    EXPECT_EQ(v6->port, 9000);
}

// Whatever the parser accepts, written back, reads as the same address.
TEST(UrlParse, EveryAcceptedAddressSurvivesWritingBack) {
    const std::string pieces[] = {"ws", "://", "h",   "[", "]",    ":",    "1",   "99999",
                                  "/",  "?",   "#",   "@", "%",    "%41",  "%zz", "a",
                                  ".",  "::",  "x=y", "&", "\xc3", "\xa4", " ",   "//"};
    std::mt19937 random(27);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 9);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = "wss://";
        for (int i = length(random); i > 0; --i) {
            text += pieces[pick(random)];
        }
        auto url = Url::parse(text);
        if (!url) {
            continue;
        }
        ++accepted;
        auto again = Url::parse(url->text());
        ASSERT_TRUE(again) << text << " -> " << url->text();
        EXPECT_EQ(*again, *url) << text << " -> " << url->text();
    }
    EXPECT_GT(accepted, 100);
}

} // namespace

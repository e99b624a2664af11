/*
 * Tests for choosing the newest installable appcast item: `newestItem` reads a Sparkle-style RSS
 * feed, given as raw text, and returns the chosen item or nothing. The helpers build small feeds
 * in place, and `chosenBuild` reduces a choice to its build string so that one table can check
 * many item rules. Other tests cover malformed feeds, refused document types, and the size and
 * depth limits. The last test covers the cost of a choice with one very long build.
 */
#include "core/apps/AppcastReader.hpp"
#include "platform/Files.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using AppUpdates::SparkleItem;

namespace {

// The system version passed to `newestItem` by default, so minimum-version cases are judged
// against 14.5.0.
const AppUpdates::SystemVersion sonoma{14, 5, 0};

std::string fixture(const std::string& name) {
    // `.value()` throws when the fixture cannot be read, so a missing file fails the test instead
    // of passing an empty feed.
    return platform::readFile(std::string(WELMO_FIXTURES) + "/appcast/" + name).value();
}

// A feed around the given items.
std::string feed(const std::string& items) {
    // The feed's own elements (rss, channel, title) take up the first two nesting levels above any
    // item that the tests add.
    return R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:sparkle="https://example.com/s">)"
           "<channel><title>Changes</title>" +
           items + "</channel></rss>";
}

std::string item(const std::string& build, const std::string& more = "") {
    // `more` follows the version element, so a second `sparkle:version` or enclosure in `more`
    // comes later in document order.
    return "<item><sparkle:version>" + build + "</sparkle:version>" + more + "</item>";
}

std::optional<std::string> chosenBuild(const std::string& data, AppUpdates::SystemVersion system = sonoma) {
    auto chosen = AppUpdates::newestItem(data, system);
    // Keeps only the build, so a case can compare against "7" without building a whole
    // SparkleItem.
    return chosen ? std::optional(chosen->build) : std::nullopt;
}

} // namespace

TEST(Appcast, ChoosesTheHighestBuildAmongItemsThisSystemMayInstall) {
    // 100, 120, 110; a beta channel's 200 and a 150 that needs a newer system are left out.
    auto chosen =
        AppUpdates::newestItem(fixture("builds-100-120-110.xml"), AppUpdates::kConfiguredSystemVersion);
    EXPECT_EQ(chosen, (SparkleItem{"120", "1.2", "https://example.com/notes/1.2.html", "10.13"}));
}

TEST(Appcast, ChoiceFollowsTheItemRules) {
    struct Case {
        const char* what;
        std::string data;
        std::optional<std::string> build;
    } cases[] = {
        {"a tie keeps the first", feed(item("7", "<title>first</title>") + item("7.0")), "7"},
        {"a channel is never chosen",
         feed(item("900", "<sparkle:channel>beta</sparkle:channel>") + item("5")), "5"},
        {"an empty channel element still counts", feed(item("5") + item("900", "<sparkle:channel/>")), "5"},
        {"minimum 15.0 on 14.5.0 is skipped",
         feed(item("300", "<sparkle:minimumSystemVersion>15.0</sparkle:minimumSystemVersion>") + item("200")),
         "200"},
        {"minimum 14.5 stays",
         feed(item("300", "<sparkle:minimumSystemVersion>14.5</sparkle:minimumSystemVersion>") + item("200")),
         "300"},
        {"minimum 10.13 stays",
         feed(item("300", "<sparkle:minimumSystemVersion>10.13</sparkle:minimumSystemVersion>") +
              item("200")),
         "300"},
        {"white space only leaves the build as it was",
         feed("<item><sparkle:version>40</sparkle:version><sparkle:version> \n\t </sparkle:version></item>"),
         "40"},
        {"an item without a build is skipped", feed("<item><title>no build</title></item>" + item("3")), "3"},
        {"no item has a build",
         feed("<item><sparkle:shortVersionString>9</sparkle:shortVersionString></item>"), std::nullopt},
        {"a version in the channel is ignored", feed("<sparkle:version>999</sparkle:version>" + item("4")),
         "4"},
        {"no items", feed(""), std::nullopt},
        {"a value only in CDATA stays unset",
         feed("<item><sparkle:version><![CDATA[500]]></sparkle:version></item>"), std::nullopt},
        {"an element after the enclosure wins",
         feed(R"(<item><enclosure sparkle:version="1"/><sparkle:version>2</sparkle:version></item>)"), "2"},
        {"an enclosure after the element wins",
         feed(R"(<item><sparkle:version>2</sparkle:version><enclosure sparkle:version="1"/></item>)"), "1"},
        {"an enclosure outside an item is ignored", feed(R"(<enclosure sparkle:version="8"/>)" + item("6")),
         "6"},
        {"names are matched with their case",
         feed(item("6") + "<item><Sparkle:Version>9</Sparkle:Version></item>"), "6"},
        {"an item left open is dropped by the next",
         feed("<item><sparkle:version>9</sparkle:version>" + item("2") + "</item>"), "2"},
        {"entities of the language are read", feed(item("1&#48;&#x30;")), "100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosenBuild(c.data), c.build) << c.what;
    }
}

TEST(Appcast, EnclosureAttributesReadLikeElements) {
    auto chosen = AppUpdates::newestItem(fixture("enclosure-attributes.xml"), sonoma);
    // Attribute values are taken as written, not trimmed.
    EXPECT_EQ(chosen, (SparkleItem{"310", "3.1 ", std::nullopt, std::nullopt}));
}

TEST(Appcast, TrimsUnicodeWhiteSpaceFromElementTexts) {
    auto chosen = AppUpdates::newestItem(
        feed(item("\xC2\xA0 12\xE2\x80\x83\n", "<sparkle:shortVersionString>\xE3\x80\x80"
                                               "1.2</sparkle:shortVersionString>")),
        sonoma);
    EXPECT_EQ(chosen, (SparkleItem{"12", "1.2", std::nullopt, std::nullopt}));
}

TEST(Appcast, ABrokenFeedHasNoItemEvenAfterCompleteOnes) {
    EXPECT_EQ(AppUpdates::readAppcast(fixture("cut-off.xml")), std::nullopt);
    EXPECT_EQ(chosenBuild(fixture("cut-off.xml")), std::nullopt);
    // Text after the root element, an undefined entity, non-XML text and empty input each make the
    // whole feed fail, not just the item they touch.
    EXPECT_EQ(chosenBuild(feed(item("3")) + "<extra/>"), std::nullopt);
    EXPECT_EQ(chosenBuild(feed(item("3&undefined;"))), std::nullopt);
    EXPECT_EQ(chosenBuild("not xml at all"), std::nullopt);
    EXPECT_EQ(chosenBuild(""), std::nullopt);
}

TEST(Appcast, RefusesDocumentTypesAndEveryEntityTheyCouldDeclare) {
    // Each of these would read as a feed with build 300 if its declarations were let through.
    for (const char* name :
         {"billion-laughs.xml", "external-entity.xml", "parameter-entity.xml", "external-doctype.xml"}) {
        EXPECT_EQ(AppUpdates::readAppcast(fixture(name)), std::nullopt) << name;
    }
}

TEST(Appcast, RefusesFeedsOverTheSizeLimit) {
    const std::string base = feed(item("2"));
    // The feed padded with a comment to `total` bytes.
    auto padded = [&base](size_t total) {
        std::string data = base;
        // "<!--" and "-->" add 7 bytes, so for a base of B bytes, padding with total - B - 7
        // spaces makes exactly `total` bytes. The limit itself is accepted, and one byte more is
        // refused.
        data.insert(data.find("<channel>"), "<!--" + std::string(total - base.size() - 7, ' ') + "-->");
        return data;
    };
    std::string atLimit = padded(AppUpdates::kMaxAppcastBytes);
    ASSERT_EQ(atLimit.size(), AppUpdates::kMaxAppcastBytes);
    EXPECT_EQ(chosenBuild(atLimit), "2");
    EXPECT_EQ(chosenBuild(padded(AppUpdates::kMaxAppcastBytes + 1)), std::nullopt);
}

TEST(Appcast, RefusesNestingBeyondTheDepthLimit) {
    auto nested = [](size_t depth) {
        // rss, channel and item are three levels; the rest are elements inside the item.
        std::string open, close;
        // For a depth of 10 this adds seven `<d>` pairs inside the item.
        for (size_t i = 3; i < depth; ++i) {
            open += "<d>";
            close += "</d>";
        }
        return feed("<item><sparkle:version>5</sparkle:version>" + open + close + "</item>");
    };
    EXPECT_EQ(chosenBuild(nested(AppUpdates::kMaxAppcastDepth)), "5");
    EXPECT_EQ(chosenBuild(nested(AppUpdates::kMaxAppcastDepth + 1)), std::nullopt);
    // A very deep document must be refused as well, not only one just past the limit.
    EXPECT_EQ(chosenBuild(nested(100000)), std::nullopt);
}

TEST(Appcast, VersionsWithoutNumbersNeverWinAgainstTheChoice) {
    // A build with no number is never newer, and nothing is newer than it: the first such item
    // stays the choice, as the version rule says; the check then finds it no newer than anything.
    EXPECT_EQ(chosenBuild(feed(item("beta") + item("120"))), "beta");
    EXPECT_EQ(chosenBuild(feed(item("120") + item("beta") + item("1.2½") + item("１２３"))), "120");
    // Of two twelve-digit builds, the first stays, so builds like these are not ordered by their
    // digits.
    EXPECT_EQ(chosenBuild(feed(item("999999999123") + item("999999999456"))), "999999999123");
}

TEST(Appcast, AFeedAtTheSizeLimitWithOneHugeBuildIsReadInOnePass) {
    // A hostile feed: a first build of 8 MiB digits, then small items up to the size limit. Each
    // build is read once; reading the choice again for every later item would hold the check for
    // hours.
    const std::string huge(size_t(8) << 20, '9');
    std::string items = item(huge);
    const std::string small = item("1");
    // The 200 bytes leave room for the feed's own wrapper text, which the ASSERT_LE below
    // confirms.
    while (items.size() + small.size() + 200 < AppUpdates::kMaxAppcastBytes) {
        items += small;
    }
    const std::string data = feed(items);
    ASSERT_LE(data.size(), AppUpdates::kMaxAppcastBytes);
    EXPECT_EQ(chosenBuild(data), huge);
}

/*
 * Tests how the self-update code reads its release feed: parseRelease turns a JSON document into
 * an optional Release, check fetches the configured feed URL and decides whether that release is
 * newer, and a Release record round-trips through json encoding and hashing. FeedAt puts settings
 * with a chosen feed URL in place, and the cases expect the download URL to be https on that same
 * host, so each parsing or checking test creates one first. feed builds documents with the
 * required keys and leaves build out when it is given an empty string.
 */
#include "core/apps/SelfUpdate.hpp"
#include "core/common/Json.hpp"
#include "platform/Http.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using SelfUpdate::Release;

namespace {

// A well-formed digest is 64 hexadecimal characters; the 63-, 65- and non-hex cases below are all
// refused.
const std::string digest(64, 'a');

// Fills the settings slot, through the override it holds, with Settings whose feed URL is the
// given one and whose other member is empty.
struct FeedAt {
    explicit FeedAt(const std::string& feedURL)
        : over(SelfUpdate::settingsSlot(),
               std::make_shared<SelfUpdate::Settings>(SelfUpdate::Settings{feedURL, {}})) {}
    platform::ScopedOverride<const SelfUpdate::Settings> over;
};

// build is inserted raw, not quoted, so callers pass "\"210\"" for a string and "42" or "true" for
// other JSON types. For example, feed("2.1", u, d, "42") ends with ,"build":42}. The version is
// inserted unescaped too, which is how "2.1\\nrun this" becomes a JSON line-break escape.
std::string feed(const std::string& version, const std::string& url, const std::string& sha256,
                 const std::string& build) {
    return R"({"version":")" + version + R"(","url":")" + url + R"(","sha256":")" + sha256 + "\"" +
           (build.empty() ? "" : ",\"build\":" + build) + "}";
}

} // namespace

TEST(ReleaseFeed, IsOnTheMakersHostByDefault) {
    auto built = SelfUpdate::builtInSettings();
    EXPECT_EQ(built.feedURL.substr(0, 8), "https://");
    EXPECT_EQ(built.feedURL.substr(built.feedURL.size() - 24), "/apps/welmo/version.json");
}

TEST(ReleaseFeed, AcceptsOnlyDocumentsThatKeepEveryRule) {
    FeedAt feedAt("https://releases.example/apps/welmo/version.json");
    const std::string url = "https://releases.example/apps/welmo/TovikWelmo-2.1.tar";
    struct Case {
        const char* what;
        std::string document;
        std::optional<Release> release;
    } cases[] = {
        {"all four keys", feed("2.1", url, digest, "\"210\""), Release{"2.1", "210", url, digest}},
        {"integer build", feed("2.1", url, digest, "42"), Release{"2.1", "42", url, digest}},
        {"integral float build", feed("2.1", url, digest, "42.0"), Release{"2.1", "42", url, digest}},
        {"fractional build", feed("2.1", url, digest, "4.5"), Release{"2.1", "0", url, digest}},
        {"Boolean build", feed("2.1", url, digest, "true"), Release{"2.1", "0", url, digest}},
        {"no build", feed("2.1", url, digest, ""), Release{"2.1", "0", url, digest}},
        {"upper-case digest", feed("2.1", url, std::string(64, 'F'), ""),
         Release{"2.1", "0", url, std::string(64, 'f')}},
        {"other keys ignored",
         R"({"x":[1],"version":"2.1","url":")" + url + R"(","sha256":")" + digest + "\"}",
         Release{"2.1", "0", url, digest}},
        {"plain http", feed("2.1", "http://releases.example/a.tar", digest, ""), std::nullopt},
        {"upper-case scheme", feed("2.1", "HTTPS://releases.example/a.tar", digest, ""), std::nullopt},
        {"other host", feed("2.1", "https://mirror.example/a.tar", digest, ""), std::nullopt},
        {"host in other case", feed("2.1", "https://Releases.example/a.tar", digest, ""), std::nullopt},
        {"host as user name", feed("2.1", "https://releases.example@evil.example/a.tar", digest, ""),
         std::nullopt},
        {"not a URL", feed("2.1", "releases.example/a.tar", digest, ""), std::nullopt},
        {"63 digits", feed("2.1", url, std::string(63, 'a'), ""), std::nullopt},
        {"65 digits", feed("2.1", url, std::string(65, 'a'), ""), std::nullopt},
        {"not hexadecimal", feed("2.1", url, std::string(63, 'a') + "g", ""), std::nullopt},
        {"version a number", R"({"version":2,"url":")" + url + R"(","sha256":")" + digest + "\"}",
         std::nullopt},
        {"no url", R"({"version":"2.1","sha256":")" + digest + "\"}", std::nullopt},
        // The version and build are shown in the banner: a feed cannot put a page of text there.
        {"empty version", feed("", url, digest, ""), std::nullopt},
        {"version of 65 characters", feed(std::string(65, '9'), url, digest, ""), std::nullopt},
        {"version with a line break", feed("2.1\\nrun this", url, digest, ""), std::nullopt},
        {"build of 65 characters", feed("2.1", url, digest, "\"" + std::string(65, '1') + "\""),
         std::nullopt},
        {"version of 64 characters", feed(std::string(64, '9'), url, digest, ""),
         Release{std::string(64, '9'), "0", url, digest}},
        {"array", "[" + feed("2.1", url, digest, "") + "]", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"with its length",
         R"({"version":"2.1","length":52428800,"url":")" + url + R"(","sha256":")" + digest + "\"}",
         Release{"2.1", "0", url, digest, 52428800}},
    };
    // The case name is streamed into the failure message so a failing row can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(SelfUpdate::parseRelease(c.document), c.release) << c.what;
    }
}

// The optional length key is kept only when it is a JSON integer from 1 up to UINT64_MAX. Zero,
// negative, fractional, quoted, null and exponent forms leave length empty, but the release itself
// is still accepted.
TEST(ReleaseFeed, TakesOnlyAPositiveWholeLength) {
    FeedAt feedAt("https://releases.example/apps/welmo/version.json");
    const std::string url = "https://releases.example/apps/welmo/TovikWelmo-2.1.tar";
    const std::pair<std::string, std::optional<uint64_t>> cases[] = {
        {"1", 1},     {"18446744073709551615", UINT64_MAX},
        {"0", {}},    {"-5", {}},
        {"1.5", {}},  {"\"1000\"", {}},
        {"null", {}}, {"1e3", {}},
    };
    for (const auto& [length, expected] : cases) {
        auto release = SelfUpdate::parseRelease(R"({"version":"2.1","url":")" + url + R"(","sha256":")" +
                                                digest + R"(","length":)" + length + "}");
        // ASSERT ends the test here if a document is refused, because dereferencing release below
        // would be undefined.
        ASSERT_TRUE(release) << length;
        EXPECT_EQ(release->length, expected) << length;
    }
}

// An offer is made when the feed's build is greater or else its version is greater. For example,
// 2.1 with build 90 is still offered over 2.0 with build 100. There is no offer for an equal
// version and build, for an equal version with no build, or for 1.9 with build 99.
TEST(ReleaseFeed, OffersANewerBuildOrElseANewerVersion) {
    FeedAt feedAt("https://releases.example/apps/welmo/version.json");
    struct Case {
        const char* version;
        const char* build;
        const char* feedVersion;
        const char* feedBuild; // "" for none
        bool offered;
    } cases[] = {
        {"2.0", "100", "2.0", "\"101\"", true},  {"2.0", "100", "2.1", "\"90\"", true},
        {"2.0", "100", "2.0", "\"100\"", false}, {"2.0", "100", "2.1", "", true},
        {"2.0", "100", "2.0", "", false},        {"2.0", "100", "1.9", "\"99\"", false},
    };
    for (const auto& c : cases) {
        std::string document = feed(c.feedVersion, "https://releases.example/a.tar", digest, c.feedBuild);
        std::vector<std::string> asked;
        // The fake fetch records each URL it is asked for, so the test can check that exactly one
        // request went to the configured feed, whether or not a release is offered.
        AppUpdates::Fetch fetch = [&](const std::string& url, std::stop_token) {
            asked.push_back(url);
            return document;
        };
        auto release = SelfUpdate::check(c.version, c.build, fetch);
        EXPECT_EQ(release.has_value(), c.offered) << c.feedVersion << " " << c.feedBuild;
        EXPECT_EQ(asked, std::vector<std::string>{"https://releases.example/apps/welmo/version.json"});
    }
}

// An exception thrown by fetch reaches the caller as the same type (Offline). A document that
// parseRelease refuses instead becomes a platform::UrlError with code cannotParseResponse.
TEST(ReleaseFeed, CheckFailsWithTheFetchsErrorOrCannotParseResponse) {
    FeedAt feedAt("https://releases.example/apps/welmo/version.json");
    struct Offline : std::runtime_error {
        Offline() : std::runtime_error("offline") {}
    };
    AppUpdates::Fetch failing = [](const std::string&, std::stop_token) -> std::string { throw Offline(); };
    EXPECT_THROW(SelfUpdate::check("1", "1", failing), Offline);
    AppUpdates::Fetch http = [](const std::string&, std::stop_token) -> std::string {
        return R"({"version":"9","url":"http://releases.example/a.tar","sha256":")" + digest + "\"}";
    };
    try {
        SelfUpdate::check("1", "1", http);
        // This is reached only if check returned without throwing.
        ADD_FAILURE() << "a feed with a plain http address was accepted";
    } catch (const platform::UrlError& e) {
        EXPECT_EQ(e.code, platform::UrlError::Code::cannotParseResponse);
    }
}

// Encoding writes the keys in sorted order and escapes each slash as \/, and a document without
// sha256 decodes to nullopt. When length is set, it survives the round trip and changes the hash;
// a different build changes the hash as well.
TEST(ReleaseRecord, RoundTripsItsFourKeysAndRefusesAMissingOne) {
    Release release{"2.1", "210", "https://releases.example/a.tar", digest};
    auto text = json::encode(release);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"build":"210","sha256":")" + digest +
                         R"(","url":"https:\/\/releases.example\/a.tar","version":"2.1"})");
    EXPECT_EQ(json::decode<Release>(*text), release);
    EXPECT_EQ(json::decode<Release>(R"({"build":"210","url":"u","version":"2.1"})"), std::nullopt);
    Release sized = release;
    sized.length = 4096;
    EXPECT_EQ(json::decode<Release>(*json::encode(sized)), sized);
    EXPECT_NE(std::hash<Release>{}(sized), std::hash<Release>{}(release));
    EXPECT_EQ(std::hash<Release>{}(release), std::hash<Release>{}(Release(release)));
    EXPECT_NE(std::hash<Release>{}(release),
              std::hash<Release>{}(Release{"2.1", "211", release.url, digest}));
}

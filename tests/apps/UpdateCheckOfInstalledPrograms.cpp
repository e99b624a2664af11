/*
 * Tests how installed programs are picked and checked for updates. Fixture bundles are written
 * into a temporary folder and read back through Uninstall::appInfo, and AppUpdates::candidate
 * picks the App Store or an appcast feed for each one. checkCandidate and check then fetch through
 * an Answers fake, which serves bodies by URL and records every URL asked under a mutex, because
 * fetches may run on several threads at once. Endpoints points the settings slots at the test's
 * addresses for as long as it lives, and FakeSleeper records the waits between tries. CountingHttp
 * replaces the HTTP slot to measure how many requests are open at the same time.
 */
#include "UpdateTestDoubles.hpp"
#include "core/apps/AppUpdates.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/fake/TempDir.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

using namespace welmo;
using namespace std::chrono_literals;
using AppUpdates::Candidate;
using AppUpdates::Outcome;
using AppUpdates::Source;
using AppUpdates::Update;
using platform::UrlError;
namespace fs = std::filesystem;

namespace {

// The running system version passed to every check. Its minimums are compared against it: "14.5"
// counts as equal to it and "15.0" as newer.
const AppUpdates::SystemVersion sonoma{14, 5, 0};
const std::string lookupEndpoint = "https://store.test/lookup";
const std::string releaseFeed = "https://release.test/apps/welmo/version.json";

// Parent folders are created first because the stream does not create them. A failed write is not
// reported here.
void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// One bundle of a fixture tree: the Info.plist keys given, a receipt when asked.
struct Bundle {
    std::string name;
    std::optional<std::string> id;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> feed;
    // When true, add also writes Contents/_MASReceipt/receipt, the file the candidate tests treat
    // as the mark of a store program.
    bool receipt = false;
};

// Programs as fixture bundles in a folder of the test's own, listed as the listing reads them.
struct Programs {
    platform::fake::TempDir tmp;

    // The plist holds only the keys whose optional is set, with extraKeys placed first so a test
    // can add a key of another type. value() throws if the listing cannot read the bundle, which
    // fails the test.
    Uninstall::App add(const Bundle& b, const std::string& extraKeys = "") const {
        std::string path = tmp / (b.name + ".app");
        std::string keys = extraKeys;
        // A nullopt adds nothing, so the plist has no such key at all rather than an empty string.
        auto key = [&keys](const char* name, const std::optional<std::string>& value) {
            if (value) {
                keys += "<key>" + std::string(name) + "</key><string>" + *value + "</string>";
            }
        };
        key("CFBundleIdentifier", b.id);
        key("CFBundleShortVersionString", b.version);
        key("CFBundleVersion", b.build);
        key("SUFeedURL", b.feed);
        writeText(path + "/Contents/Info.plist",
                  R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + keys +
                      "</dict></plist>");
        if (b.receipt) {
            writeText(path + "/Contents/_MASReceipt/receipt", "receipt");
        }
        return Uninstall::appInfo(path, {}).value();
    }
    // Programs "App0" … from the App Store, each at version 1.0.
    std::vector<Uninstall::App> fromTheStore(int count) const {
        std::vector<Uninstall::App> apps;
        for (int i = 0; i < count; ++i) {
            std::string n = std::to_string(i);
            // Each one has a receipt, a distinct id and no build or feed, so all are store
            // candidates with different lookup URLs.
            apps.push_back(add({"App" + n, "com.maker.app" + n, "1.0", std::nullopt, std::nullopt, true}));
        }
        return apps;
    }
};

// Bodies by URL; any other URL fails as a 404 would. Notes every request.
struct Answers {
    std::map<std::string, std::string> bodies;
    // These are mutable because fetch() is const and the returned lambda still records into them.
    mutable std::mutex mutex;
    mutable std::vector<std::string> asked;

    AppUpdates::Fetch fetch() const {
        // The lambda captures this, so the Answers object must outlive every use of the Fetch it
        // returns.
        return [this](const std::string& url, std::stop_token cancel) -> std::string {
            {
                std::lock_guard lock(mutex);
                // The URL is recorded before the cancel check, so a cancelled request still shows
                // up in asked.
                asked.push_back(url);
            }
            if (cancel.stop_requested()) {
                throw UrlError(UrlError::Code::cancelled, "");
            }
            auto it = bodies.find(url);
            if (it == bodies.end()) {
                // The tests expect this error to be tried three times in all before the program
                // counts as failed.
                throw UrlError(UrlError::Code::badServerResponse, "status 404");
            }
            return it->second;
        };
    }
};

// The App Store and the release feed at addresses of the test.
struct Endpoints {
    // Each override lasts as long as the Endpoints object. The release settings take the release
    // feed and an empty second field.
    platform::ScopedOverride<const AppUpdates::Settings> store{
        AppUpdates::settingsSlot(),
        std::make_shared<const AppUpdates::Settings>(AppUpdates::Settings{lookupEndpoint})};
    platform::ScopedOverride<const SelfUpdate::Settings> release{
        SelfUpdate::settingsSlot(),
        std::make_shared<const SelfUpdate::Settings>(SelfUpdate::Settings{releaseFeed, {}})};
};

std::string lookupOf(const std::string& id, const std::string& country = "US") {
    return lookupEndpoint + "?bundleId=" + id + "&country=" + country;
}

// 64 characters, the length of a hex SHA-256 digest.
const std::string releaseDigest(64, 'c');
// releaseDocument("2.0", 200) yields {"version":"2.0","build":200,...}. The build is a JSON
// number, yet the expected Release holds it as the text "200".
std::string releaseDocument(const std::string& version, int build) {
    return R"({"version":")" + version + R"(","build":)" + std::to_string(build) +
           R"(,"url":"https://release.test/rel/welmo.tar","sha256":")" + releaseDigest + "\"}";
}

// The order of the updates is kept, so tests can check how the report sorts them.
std::vector<std::string> names(const std::vector<Update>& updates) {
    std::vector<std::string> out;
    for (const auto& u : updates) {
        out.push_back(u.name);
    }
    return out;
}

} // namespace

// A receipt with an id wins even over an https feed ("Both"). A receipt without an id falls back
// to the feed. A feed counts only when its scheme is lowercase https and the URL parses, so http,
// file, "HTTPS" and a URL with a space give no candidate.
TEST(UpdateCandidates, AreChosenByReceiptThenByHttpsFeed) {
    Programs p;
    struct Case {
        Bundle bundle;
        std::optional<Source> source;
        std::optional<std::string> feed;
        std::optional<std::string> build;
    } cases[] = {
        {{"Store", "com.maker.store", "1.0", "77", std::nullopt, true}, Source::appStore, std::nullopt, "77"},
        {{"Both", "com.maker.both", "1.0", std::nullopt, "https://feeds.test/both.xml", true},
         Source::appStore,
         std::nullopt,
         std::nullopt},
        {{"ReceiptNoId", std::nullopt, "1.0", "5", "https://feeds.test/a.xml", true},
         Source::sparkle,
         "https://feeds.test/a.xml",
         "5"},
        {{"ReceiptNoIdNoFeed", std::nullopt, "1.0", "5", std::nullopt, true}, std::nullopt, {}, {}},
        {{"Feed", "com.maker.feed", "2.0", "200", "https://feeds.test/feed.xml?x=1"},
         Source::sparkle,
         "https://feeds.test/feed.xml?x=1",
         "200"},
        {{"PlainHttp", "com.maker.http", "1.0", "1", "http://feeds.test/a.xml"}, std::nullopt, {}, {}},
        {{"FileFeed", "com.maker.file", "1.0", "1", "file:///tmp/a.xml"}, std::nullopt, {}, {}},
        {{"UpperScheme", "com.maker.upper", "1.0", "1", "HTTPS://feeds.test/a.xml"}, std::nullopt, {}, {}},
        {{"Unparsable", "com.maker.bad", "1.0", "1", "https://feeds.test/a b.xml"}, std::nullopt, {}, {}},
        {{"Nothing", "com.maker.nothing", "1.0", "1"}, std::nullopt, {}, {}},
    };
    // All bundles go into one folder, and their distinct names keep the paths apart.
    for (const auto& c : cases) {
        auto chosen = AppUpdates::candidate(p.add(c.bundle));
        ASSERT_EQ(chosen.has_value(), c.source.has_value()) << c.bundle.name;
        if (chosen) {
            EXPECT_EQ(chosen->source, *c.source) << c.bundle.name;
            EXPECT_EQ(chosen->feed, c.feed) << c.bundle.name;
            EXPECT_EQ(chosen->build, c.build) << c.bundle.name;
            EXPECT_EQ(chosen->app.path, p.tmp / (c.bundle.name + ".app")) << c.bundle.name;
        }
    }
}

TEST(UpdateCandidates, NeedTheBuildAsTextAndNoPropertyListForTheStore) {
    Programs p;
    // The Bundle has no build, so the only CFBundleVersion is the integer one from extraKeys. The
    // expected empty build shows that only a string is taken.
    auto numeric =
        AppUpdates::candidate(p.add({"Numeric", "com.maker.n", "1.0", std::nullopt, std::nullopt, true},
                                    "<key>CFBundleVersion</key><integer>12</integer>"));
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->build, std::nullopt);

    // The receipt is enough for the store even when the property list is gone.
    std::string bare = p.tmp / "Bare.app";
    writeText(bare + "/Contents/_MASReceipt/receipt", "");
    // This program is listed by hand, and its folder holds only the receipt with no Info.plist.
    // The store candidate is still formed from the listed id.
    Uninstall::App listed{"Bare", bare, "com.maker.bare", "3.0", {}, {}, false};
    EXPECT_EQ(AppUpdates::candidate(listed),
              (Candidate{listed, std::nullopt, Source::appStore, std::nullopt}));
    // Without an id, the receipt alone gives no candidate.
    listed.bundleID.reset();
    EXPECT_EQ(AppUpdates::candidate(listed), std::nullopt);

    // candidates keeps the list order and drops the programs that have no candidate. Here "listed"
    // is dropped because its id is now gone.
    std::vector<Uninstall::App> apps{p.add({"A", "a", "1", "1", "https://f.test/a"}), listed,
                                     p.add({"B", "b", "1", "1", std::nullopt, true})};
    auto chosen = AppUpdates::candidates(apps);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].app.name, "A");
    EXPECT_EQ(chosen[1].app.name, "B");
}

TEST(UpdateCandidates, AReceiptLinkCountsOnlyWhenItLeadsToAFile) {
    Programs p;
    // The bundle is added without a receipt, and the receipt path is then made a symlink to
    // target.
    auto linked = [&p](const std::string& name, const std::string& target) {
        auto app = p.add({name, "com.maker." + name, "1.0"});
        fs::create_directories(app.path + "/Contents/_MASReceipt");
        fs::create_symlink(target, app.path + "/Contents/_MASReceipt/receipt");
        return AppUpdates::candidate(app);
    };
    std::string real = p.tmp / "receipt";
    writeText(real, "receipt");
    auto kept = linked("Linked", real);
    ASSERT_TRUE(kept);
    // A link that reaches a regular file counts like the file itself.
    EXPECT_EQ(kept->source, Source::appStore);
    // A link to nothing is no receipt.
    EXPECT_EQ(linked("Dangling", p.tmp / "gone"), std::nullopt);
}

// The id is percent-encoded: a space becomes %20, & becomes %26, = becomes %3D, / becomes %2F, and
// é becomes its UTF-8 bytes %C3%A9.
TEST(AppStoreLookup, AsksForTheBundleInTheCountryOnEveryTry) {
    Endpoints endpoints;
    EXPECT_EQ(AppUpdates::lookupURL("com.maker.app", "GB"), lookupOf("com.maker.app", "GB"));
    EXPECT_EQ(AppUpdates::lookupURL("a b&c=d/é", "US"), lookupOf("a%20b%26c%3Dd%2F%C3%A9"));

    Programs p;
    Candidate c{
        p.add({"Gone", "com.maker.gone", "1.0", std::nullopt, std::nullopt, true}), {}, Source::appStore, {}};
    Answers answers;
    test::FakeSleeper sleeper;
    // No body is served, so each try fails. The expected run is three requests to the same DE URL,
    // with waits of 3 s and then 6 s between them and none after the last.
    EXPECT_EQ(AppUpdates::checkCandidate(c, "DE", sonoma, answers.fetch(), {}, sleeper),
              Outcome::failedFor("Gone"));
    EXPECT_EQ(answers.asked, std::vector<std::string>(3, lookupOf("com.maker.gone", "DE")));
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{3s, 6s}));
}

// Each endpoint is rejected: not https, a path other than /lookup, ftp, no host, or not an address
// at all.
TEST(AppStoreLookup, AnEndpointThatIsNotHttpsLookupIsNeverAsked) {
    for (const char* endpoint : {"http://store.test/lookup", "https://store.test/search",
                                 "ftp://store.test/lookup", "https:///lookup", "not an address"}) {
        platform::ScopedOverride store(
            AppUpdates::settingsSlot(),
            std::make_shared<const AppUpdates::Settings>(AppUpdates::Settings{endpoint}));
        EXPECT_EQ(AppUpdates::lookupURL("com.maker.app", "US"), std::nullopt) << endpoint;
        Answers answers;
        // No sleeper is passed. Since nothing is fetched, no wait between tries can happen, and
        // the path /A.app need not exist.
        Candidate c{{"App", "/A.app", "com.maker.app", "1.0", {}, {}, false}, {}, Source::appStore, {}};
        EXPECT_EQ(AppUpdates::checkCandidate(c, "US", sonoma, answers.fetch()), Outcome::failedFor("App"))
            << endpoint;
        EXPECT_TRUE(answers.asked.empty()) << endpoint;
    }
}

TEST(AppStoreLookup, AnswersGiveUpdatesTooNewOrNothing) {
    Endpoints endpoints;
    const std::string page = R"("trackViewUrl":"https://apps.test/app/id1")";
    // The installed "1.0" comes from the listed version and the link from trackViewUrl. The last
    // field stays empty because only the application's own release carries one.
    auto update = [](const std::string& available, std::optional<std::string> link) {
        return Outcome::found({"Editor", "/Applications/Editor.app", "1.0", available, Source::appStore,
                               std::move(link), std::nullopt});
    };
    // Only a strictly newer first result is an update. A page or minimum that is not text is
    // ignored, and a minimum above the system gives tooNewFor. Malformed answers give nothing
    // rather than a failure, and a non-object anywhere in results voids even a newer first result.
    struct Case {
        const char* what;
        std::string body;
        Outcome outcome;
    } cases[] = {
        {"the same version", R"({"results":[{"version":"1.0",)" + page + "}]}", Outcome::nothing()},
        {"an older version", R"({"results":[{"version":"0.9"}]})", Outcome::nothing()},
        {"a newer version", R"({"resultCount":1,"results":[{"version":"1.1",)" + page + "}]}",
         update("1.1", "https://apps.test/app/id1")},
        {"no page", R"({"results":[{"version":"1.1"}]})", update("1.1", std::nullopt)},
        {"a page that is no text", R"({"results":[{"version":"1.1","trackViewUrl":7}]})",
         update("1.1", std::nullopt)},
        {"minimum equal to the system", R"({"results":[{"version":"1.1","minimumOsVersion":"14.5.0"}]})",
         update("1.1", std::nullopt)},
        {"minimum with fewer numbers", R"({"results":[{"version":"1.1","minimumOsVersion":"14.5"}]})",
         update("1.1", std::nullopt)},
        {"minimum newer than the system", R"({"results":[{"version":"1.1","minimumOsVersion":"15.0"}]})",
         Outcome::tooNewFor("Editor")},
        {"a minimum that is no text", R"({"results":[{"version":"1.1","minimumOsVersion":15}]})",
         update("1.1", std::nullopt)},
        {"only the first result counts", R"({"results":[{"version":"1.0"},{"version":"9.0"}]})",
         Outcome::nothing()},
        {"no results", R"({"resultCount":0,"results":[]})", Outcome::nothing()},
        {"a result that is no object", R"({"results":[{"version":"2.0"},3]})", Outcome::nothing()},
        {"a version that is no text", R"({"results":[{"version":2.0}]})", Outcome::nothing()},
        {"no version", R"({"results":[{"trackViewUrl":"https://apps.test/x"}]})", Outcome::nothing()},
        {"an array", R"([{"version":"2.0"}])", Outcome::nothing()},
        {"not JSON", "<html>busy</html>", Outcome::nothing()},
    };
    // The candidate has listed version 1.0 and neither a build nor a feed.
    Candidate c{{"Editor", "/Applications/Editor.app", "com.maker.editor", "1.0", {}, {}, false},
                {},
                Source::appStore,
                {}};
    // A fresh Answers for each case, so only that case's body is served.
    for (const auto& k : cases) {
        Answers answers;
        answers.bodies[lookupOf("com.maker.editor", "US")] = k.body;
        EXPECT_EQ(AppUpdates::checkCandidate(c, "US", sonoma, answers.fetch()), k.outcome) << k.what;
    }
    // Without a listed version nothing is newer.
    Answers answers;
    answers.bodies[lookupOf("com.maker.editor", "US")] = R"({"results":[{"version":"9.0"}]})";
    // Even 9.0 in the answer is no update now.
    c.app.version.reset();
    EXPECT_EQ(AppUpdates::checkCandidate(c, "US", sonoma, answers.fetch()), Outcome::nothing());
}

TEST(AppcastCheck, ComparesBuildsWhenTheBundleHasOneElseShortVersions) {
    const std::string url = "https://feeds.test/appcast.xml";
    // The build goes into sparkle:version and the short version is added only when given. Every
    // item carries the same release-notes link.
    auto feedWith = [](const std::string& build, const std::string& shortVersion) {
        std::string s = shortVersion.empty()
                            ? ""
                            : "<sparkle:shortVersionString>" + shortVersion + "</sparkle:shortVersionString>";
        return R"(<rss xmlns:sparkle="https://example.com/s"><channel><item><sparkle:version>)" + build +
               "</sparkle:version>" + s +
               "<sparkle:releaseNotesLink>https://feeds.test/notes.html</sparkle:releaseNotesLink>"
               "</item></channel></rss>";
    };
    // The release-notes link is expected as the update's link.
    auto update = [](const std::string& installed, const std::string& available) {
        return Outcome::found({"Viewer", "/Applications/Viewer.app", installed, available, Source::sparkle,
                               "https://feeds.test/notes.html", std::nullopt});
    };
    // With a bundle build, builds are compared: the same 200 gives nothing whatever the short
    // version. The available side shows the short version, or else the feed build, and the
    // installed side shows the listed version, or else the bundle build. Without a bundle build
    // the listed version is compared against the short version (3.0 against 2.0 gives nothing
    // despite build 900), or against the feed build when there is no short version.
    struct Case {
        const char* what;
        std::optional<std::string> listed;
        std::optional<std::string> build;
        std::string feed;
        Outcome outcome;
    } cases[] = {
        {"same build, other short version", "1.0", "200", feedWith("200", "2.5"), Outcome::nothing()},
        {"newer build", "1.5", "150", feedWith("200", "2.0"), update("1.5", "2.0")},
        {"newer build, no listed version", std::nullopt, "150", feedWith("200", "2.0"), update("150", "2.0")},
        {"newer build without a short version", "1.5", "150", feedWith("200", ""), update("1.5", "200")},
        {"no bundle build, newer short version", "1.0", std::nullopt, feedWith("5", "1.1"),
         update("1.0", "1.1")},
        {"no bundle build, short version compared", "3.0", std::nullopt, feedWith("900", "2.0"),
         Outcome::nothing()},
        {"no bundle build, the build stands in", "1.0", std::nullopt, feedWith("2", ""), update("1.0", "2")},
        {"no bundle build and no listed version", std::nullopt, std::nullopt, feedWith("900", "9.0"),
         Outcome::nothing()},
        {"a build without numbers", "1.0", "100", feedWith("nightly", "9.0"), Outcome::nothing()},
        {"a broken feed", "1.0", "100", "<rss><channel><item>", Outcome::nothing()},
    };
    for (const auto& k : cases) {
        // The bundle build comes from the candidate, not from the listed app.
        Candidate c{{"Viewer", "/Applications/Viewer.app", "com.maker.viewer", k.listed, {}, {}, false},
                    k.build,
                    Source::sparkle,
                    url};
        Answers answers;
        answers.bodies[url] = k.feed;
        EXPECT_EQ(AppUpdates::checkCandidate(c, "US", sonoma, answers.fetch()), k.outcome) << k.what;
    }
}

TEST(AppcastCheck, NeverSaysTooNewAndFailsOnlyWhenUnreachable) {
    const std::string url = "https://feeds.test/appcast.xml";
    Candidate c{{"Viewer", "/V.app", {}, "1.0", {}, {}, false}, "100", Source::sparkle, url};
    Answers answers;
    // Build 200 is newer than 100, but the item asks for 15.0 and the expected outcome is nothing
    // rather than tooNewFor.
    answers.bodies[url] =
        R"(<rss><channel><item><sparkle:version>200</sparkle:version>)"
        "<sparkle:minimumSystemVersion>15.0</sparkle:minimumSystemVersion></item></channel></rss>";
    EXPECT_EQ(AppUpdates::checkCandidate(c, "US", sonoma, answers.fetch()), Outcome::nothing());

    // No bodies at all, so three tries are made and the outcome is failedFor. The fake sleeper
    // keeps the waits from being real.
    Answers none;
    test::FakeSleeper sleeper;
    EXPECT_EQ(AppUpdates::checkCandidate(c, "US", sonoma, none.fetch(), {}, sleeper),
              Outcome::failedFor("Viewer"));
    EXPECT_EQ(none.asked.size(), 3u);
}

TEST(UpdateCheck, WithNothingToCheckGivesAnEmptyReport) {
    Answers answers;
    // Taken before the call, so the report date is shown to be set during the check.
    auto before = Clock::now();
    auto report = AppUpdates::check({}, std::nullopt, "US", sonoma, answers.fetch());
    EXPECT_GE(report.date, before);
    EXPECT_EQ(report.checked, 0);
    EXPECT_EQ(report.notChecked, 0);
    EXPECT_TRUE(report.updates.empty());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_TRUE(report.tooNew.empty());
    EXPECT_TRUE(answers.asked.empty());
}

TEST(UpdateCheck, CountsTheApplicationsOwnRelease) {
    Endpoints endpoints;
    Answers answers;
    answers.bodies[releaseFeed] = releaseDocument("2.0", 200);
    // The own version counts as one checked program, and an equal release gives no update.
    auto current =
        AppUpdates::check({}, AppUpdates::OwnVersion{"2.0", "200", "/Applications/Tovik Welmo.app"}, "US",
                          sonoma, answers.fetch());
    EXPECT_EQ(current.checked, 1);
    EXPECT_EQ(current.notChecked, 0);
    EXPECT_TRUE(current.updates.empty());
    EXPECT_TRUE(current.failed.empty());

    auto older = AppUpdates::check({}, AppUpdates::OwnVersion{"1.0", "100", "/Applications/Tovik Welmo.app"},
                                   "US", sonoma, answers.fetch());
    // The expected Release is built from releaseDocument, with the numeric build 200 read back as
    // "200".
    SelfUpdate::Release release{"2.0", "200", "https://release.test/rel/welmo.tar", releaseDigest};
    EXPECT_EQ(older.updates, (std::vector<Update>{{"Tovik Welmo", "/Applications/Tovik Welmo.app", "1.0",
                                                   "2.0", Source::tovik, AppUpdates::productPage, release}}));
    EXPECT_EQ(older.checked, 1);
}

// Seven store programs plus the own release are checked, which makes 8. Unchecked (no receipt, no
// feed) and Plain (http feed) make the 2 not checked. The expected lists pin the order, with
// "alpha" before "Ältere" before "Zed".
TEST(UpdateCheck, FilesEveryOutcomeAndSortsTheLists) {
    Endpoints endpoints;
    Programs p;
    Answers answers;
    auto newer = [](const std::string& version) { return R"({"results":[{"version":")" + version + "\"}]}"; };
    std::vector<Uninstall::App> apps{
        p.add({"Zed", "com.maker.zed", "1.0", std::nullopt, std::nullopt, true}),
        p.add({"alpha", "com.maker.alpha", "1.0", std::nullopt, std::nullopt, true}),
        p.add({"Zulu", "com.maker.zulu", "1.0", std::nullopt, std::nullopt, true}),
        p.add({"beta", "com.maker.beta", "1.0", std::nullopt, std::nullopt, true}),
        p.add({"Current", "com.maker.current", "1.0", std::nullopt, std::nullopt, true}),
        p.add({"Later", "com.maker.later", "1.0", std::nullopt, std::nullopt, true}),
        p.add({"Ältere", "com.maker.older", "1.0", std::nullopt, std::nullopt, true}),
        p.add({"Unchecked", "com.maker.unchecked", "1.0"}),
        p.add({"Plain", std::nullopt, "1.0", "1", "http://feeds.test/plain.xml"}),
    };
    // newer builds an answer whose only field is the version.
    answers.bodies[lookupOf("com.maker.zed")] = newer("2.0");
    answers.bodies[lookupOf("com.maker.alpha")] = newer("2.0");
    answers.bodies[lookupOf("com.maker.older")] = newer("2.0");
    answers.bodies[lookupOf("com.maker.current")] = newer("1.0");
    // A minimum of "26" lies above the system version, so Later is filed as too new.
    answers.bodies[lookupOf("com.maker.later")] = R"({"results":[{"version":"3","minimumOsVersion":"26"}]})";
    // Zulu and beta are not answered, nor is the release feed.
    test::FakeSleeper sleeper;
    // The sleeper is passed so the retries for Zulu, beta and the release feed do not wait.
    auto report = AppUpdates::check(apps, AppUpdates::OwnVersion{"1.0", "1", "/T.app"}, "US", sonoma,
                                    answers.fetch(), {}, sleeper);
    EXPECT_EQ(names(report.updates), (std::vector<std::string>{"alpha", "Ältere", "Zed"}));
    EXPECT_EQ(report.failed, (std::vector<std::string>{"Tovik Welmo", "Zulu", "beta"}));
    EXPECT_EQ(report.tooNew, std::vector<std::string>{"Later"});
    EXPECT_EQ(report.checked, 8);
    EXPECT_EQ(report.notChecked, 2);
    EXPECT_EQ(report.checked + report.notChecked, int64_t(apps.size()) + 1);
}

TEST(UpdateCheck, JudgesAListedCopyOfTheApplicationLikeAnyProgram) {
    Endpoints endpoints;
    Programs p;
    Answers answers;
    answers.bodies[releaseFeed] = releaseDocument("2.0", 200);
    // The listing leaves the application out; a list handed in may still hold it.
    auto self = p.add({"Tovik Welmo", std::nullopt, "1.0", "100", "https://feeds.test/welmo.xml"});
    // The bundle was added without an id, and the application's own id is set afterwards.
    self.bundleID = SelfUpdate::bundleID;
    answers.bodies["https://feeds.test/welmo.xml"] =
        R"(<rss><channel><item><sparkle:version>150</sparkle:version></item></channel></rss>)";
    auto report = AppUpdates::check({self}, AppUpdates::OwnVersion{"1.0", "100", self.path}, "US", sonoma,
                                    answers.fetch());
    // One update comes from the listed copy's feed (100 to 150) and one from the own release (1.0
    // to 2.0).
    ASSERT_EQ(report.updates.size(), 2u);
    EXPECT_EQ(report.updates[0].source, Source::sparkle);
    EXPECT_EQ(report.updates[1].source, Source::tovik);
    EXPECT_EQ(report.checked, 2);
    // The release feed is asked after every program's check.
    EXPECT_EQ(answers.asked.back(), releaseFeed);
}

namespace {

// An HTTPS client that notes how many requests were open at once. The first four are held until
// all four are open, so that a fifth started alongside them would show.
class CountingHttp final : public platform::Http {
  public:
    // Each of the first four requests holds the lock-guarded count until four are open. If a fifth
    // could start alongside them, the peak would rise above 4. The 20 ms sleep keeps requests
    // overlapping, and every lookup answers with the newer version 2.0.
    platform::HttpResponse get(const platform::HttpRequest&, std::stop_token) const override {
        {
            std::unique_lock lock(mutex_);
            ++open_;
            most_ = std::max(most_, open_);
            size_t number = ++started_;
            changed_.notify_all();
            if (number <= 4) {
                // The timeout keeps a limit below four from hanging the test; most then stays
                // under 4 and the assertion fails instead.
                changed_.wait_for(lock, 5s, [this] { return open_ >= 4; });
            }
        }
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mutex_);
        --open_;
        return {200, R"({"results":[{"version":"2.0"}]})"};
    }
    // Any call ends with an error, since the update check only needs get.
    int download(const platform::HttpRequest&, const std::string&, std::stop_token) const override {
        throw UrlError(UrlError::Code::unknown, "not here");
    }
    int most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }
    size_t started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    // All state is mutable because get is const, and every access holds mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int open_ = 0;
    mutable int most_ = 0;
    mutable size_t started_ = 0;
};

} // namespace

TEST(UpdateCheck, NeverHasMoreThanFourRequestsInFlight) {
    Endpoints endpoints;
    Programs p;
    auto apps = p.fromTheStore(10);
    auto http = std::make_shared<CountingHttp>();
    platform::ScopedOverride use(platform::httpSlot(), std::shared_ptr<const platform::Http>(http));
    // No Fetch is given here, so the requests reach the overridden HTTP slot, as the counts
    // asserted below show.
    auto report = AppUpdates::check(apps, std::nullopt, "US", sonoma);
    EXPECT_EQ(http->most(), 4);
    EXPECT_EQ(http->started(), 10u);
    EXPECT_EQ(report.updates.size(), 10u);
    EXPECT_EQ(report.checked, 10);
}

TEST(UpdateCheck, ACancelledCheckStillReportsWithTheUnfinishedProgramsFailed) {
    Endpoints endpoints;
    Programs p;
    auto apps = p.fromTheStore(6);
    std::stop_source stop;
    std::atomic<int> calls{0};
    // The counter is atomic because several checks call this fetch at the same time.
    AppUpdates::Fetch failing = [&](const std::string&, std::stop_token) -> std::string {
        ++calls;
        stop.request_stop(); // the owner closes the window while the first answers fail
        // A timeout is retried, but the stop already requested must cut both the retries and the
        // waits short.
        throw UrlError(UrlError::Code::timedOut, "");
    };
    // The real sleeper: a wait between tries must end at once.
    auto report = AppUpdates::check(apps, AppUpdates::OwnVersion{"1.0", "1", "/T.app"}, "US", sonoma, failing,
                                    stop.get_token());
    EXPECT_LE(calls.load(), 5); // at most the four started checks and the own release
    // All six store programs plus the own release end up failed, and each one is still counted as
    // checked.
    EXPECT_EQ(report.failed.size(), 7u);
    EXPECT_EQ(report.checked, 7);
}

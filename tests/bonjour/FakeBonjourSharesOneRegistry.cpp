// The in-memory service discovery: what one side advertises the other finds and resolves, and its
// callbacks keep the promises of the real one (own thread, none after the handle went).

#include "platform/fake/FakeBonjour.hpp"
#include "tests/bonjour/Inbox.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace welmo;
using namespace welmo::platform;
using platform::fake::FakeBonjour;
using testing_bonjour::Inbox;

namespace {

// The service type that every test advertises and browses. Instances of other types, such as
// "_ipp._tcp", must never appear in lists delivered for it.
const std::string kType = "_tovikwelmo._tcp";
using List = std::vector<BonjourResult>;

// Reduces a browse list to its instance names in list order, so a test can check both which
// instances appear and in what order.
std::vector<std::string> names(const List& list) {
    std::vector<std::string> out;
    for (const auto& result : list) {
        out.push_back(result.endpoint.name);
    }
    return out;
}

// Builds an injectable result on the fake's interface with domain "local" and family AF_INET. A
// nullopt txt models an instance whose TXT record the browser cannot read.
BonjourResult instance(const std::string& name, std::optional<BonjourTxt> txt) {
    return {{name, kType, "local", FakeBonjour::kInterface, AF_INET}, std::move(txt)};
}

// A no-op error callback for calls whose failures the test does not examine.
auto ignoreError = [](const std::string&) {};

} // namespace

TEST(FakeBonjour, WhatIsAdvertisedIsBrowsedWithItsTxtAndResolvesToItsPort) {
    FakeBonjour bonjour;
    auto ad = bonjour.advertise("Studio", kType, 4242, {{"id", "mac-1"}}, ignoreError);
    ASSERT_TRUE(ad.handle) << ad.error;

    Inbox<List> lists;
    auto browse = bonjour.browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    ASSERT_TRUE(browse.handle);
    // The advertisement exists before the browse starts, so one delivery is enough. back() takes
    // the newest list in case more than one has arrived.
    ASSERT_TRUE(lists.waitForCount(1));
    auto found = lists.items().back();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].endpoint.name, "Studio");
    EXPECT_EQ(found[0].endpoint.type, kType);
    EXPECT_EQ(found[0].txt, (BonjourTxt{{"id", "mac-1"}}));

    Inbox<std::pair<std::optional<BonjourAddress>, std::string>> answers;
    // The resolve answer arrives asynchronously with an address and an error text. The pair keeps
    // both, so a failed assertion can print the error.
    auto resolve = bonjour.resolve(found[0].endpoint, [&](auto address, const std::string& error) {
        answers.put({address, error});
    });
    ASSERT_TRUE(answers.waitForCount(1));
    auto [address, error] = answers.items()[0];
    ASSERT_TRUE(address) << error;
    // An advertised instance resolves to the loopback host with the exact port passed to
    // advertise.
    EXPECT_EQ(address->host, "127.0.0.1");
    EXPECT_EQ(address->port, 4242);
}

TEST(FakeBonjour, BrowseFollowsInstancesAsTheyComeAndGo) {
    FakeBonjour bonjour;
    Inbox<List> lists;
    auto browse = bonjour.browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    // Printer is advertised under another type and must not cause a delivery to this browse.
    auto other = bonjour.advertise("Printer", "_ipp._tcp", 631, {}, ignoreError);
    auto first = bonjour.advertise("Studio", kType, 1, {{"id", "a"}}, ignoreError);
    auto second = bonjour.advertise("Laptop", kType, 2, {{"id", "b"}}, ignoreError);
    ASSERT_TRUE(lists.waitForCount(2));
    EXPECT_EQ(names(lists.items()[1]), (std::vector<std::string>{"Studio", "Laptop"}));

    // The test does not inspect the first list; only the second must already hold both instances,
    // in the order they were advertised.
    first.handle.reset(); // the advertisement is withdrawn with its handle
    ASSERT_TRUE(lists.waitForCount(3));
    EXPECT_EQ(names(lists.items()[2]), (std::vector<std::string>{"Laptop"}));
    // settle drains pending deliveries before the count is checked. Exactly three lists means the
    // Printer advertisement added none.
    bonjour.settle();
    EXPECT_EQ(lists.size(), 3u) << "another type's instances change nothing";
}

TEST(FakeBonjour, InjectedInstancesCarryAnyTxtOrNone) {
    FakeBonjour bonjour;
    // Injected instances show up like advertised ones. Only "Other Mac" gets an address, and the
    // id that inject returns for it is later passed to withdraw.
    bonjour.inject(instance("No id", BonjourTxt{{"name", "x"}}));
    int other = bonjour.inject(instance("Other Mac", BonjourTxt{{"id", "someone-else"}}),
                               BonjourAddress{"10.0.0.9", 7});
    bonjour.inject(instance("Unreadable", std::nullopt));

    Inbox<List> lists;
    auto browse = bonjour.browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    // All three were injected before the browse started, so the first list holds them in injection
    // order.
    ASSERT_TRUE(lists.waitForCount(1));
    auto list = lists.items()[0];
    ASSERT_EQ(names(list), (std::vector<std::string>{"No id", "Other Mac", "Unreadable"}));
    // txt is dereferenced without a check because these two instances were injected with a record.
    // Only list[2] has none.
    EXPECT_FALSE(list[0].txt->contains("id"));
    EXPECT_EQ(list[1].txt->at("id"), "someone-else");
    EXPECT_FALSE(list[2].txt);

    Inbox<std::optional<BonjourAddress>> answers;
    auto a =
        bonjour.resolve(list[1].endpoint, [&](auto address, const std::string&) { answers.put(address); });
    auto b =
        bonjour.resolve(list[0].endpoint, [&](auto address, const std::string&) { answers.put(address); });
    // The test relies on the answers arriving in the order the resolves were started, so the
    // instance with an address answers first.
    ASSERT_TRUE(answers.waitForCount(2));
    ASSERT_TRUE(answers.items()[0]);
    EXPECT_EQ(answers.items()[0]->host, "10.0.0.9");
    EXPECT_FALSE(answers.items()[1]) << "an injected instance without an address does not resolve";

    // Withdrawing by id removes that instance and triggers a new list without it.
    bonjour.withdraw(other);
    ASSERT_TRUE(lists.waitForCount(2));
    EXPECT_EQ(names(lists.items()[1]), (std::vector<std::string>{"No id", "Unreadable"}));
}

TEST(FakeBonjour, ResolvingWhatNobodyPublishesFails) {
    FakeBonjour bonjour;
    Inbox<std::string> errors;
    // The endpoint was never published, and -1 fills the interface and family. Start still returns
    // a handle. The failure comes later through the callback, with no address and a non-empty
    // error.
    auto r = bonjour.resolve({"Gone", kType, "local", -1, -1}, [&](auto address, const std::string& error) {
        EXPECT_FALSE(address);
        errors.put(error);
    });
    ASSERT_TRUE(r.handle);
    ASSERT_TRUE(errors.waitForCount(1));
    EXPECT_FALSE(errors.items()[0].empty());
}

TEST(FakeBonjour, ASecondAdvertisementOfTheSameNameIsRenamed) {
    FakeBonjour bonjour;
    auto a = bonjour.advertise("Studio", kType, 1, {}, ignoreError);
    auto b = bonjour.advertise("Studio", kType, 2, {}, ignoreError);
    auto c = bonjour.advertise("Studio", "_other._tcp", 3, {}, ignoreError);
    // Renaming applies only within one type. The second kType "Studio" becomes "Studio #2", while
    // the "_other._tcp" one keeps its plain name.
    EXPECT_EQ(names(bonjour.published()), (std::vector<std::string>{"Studio", "Studio #2", "Studio"}));
}

TEST(FakeBonjour, BadNamesAndTypesAreRefusedAtOnce) {
    FakeBonjour bonjour;
    struct Case {
        std::string name, type;
    };
    // Three refused cases: an empty name, a type without the underscore-and-protocol form, and a
    // protocol part of "_sctp" instead of "_tcp".
    for (const auto& c :
         {Case{"", kType}, Case{"Studio", "tovikwelmo"}, Case{"Studio", "_tovikwelmo._sctp"}}) {
        auto start = bonjour.advertise(c.name, c.type, 1, {}, ignoreError);
        EXPECT_FALSE(start.handle) << c.name << " " << c.type;
        EXPECT_FALSE(start.error.empty());
    }
    // Refused starts leave nothing running in the fake.
    EXPECT_EQ(bonjour.runningHandles(), 0u);
}

TEST(FakeBonjour, AnUnavailableDaemonFailsEveryCallAndEndsWhatRuns) {
    FakeBonjour bonjour;
    Inbox<std::string> failures;
    auto ad =
        bonjour.advertise("Studio", kType, 1, {}, [&](const std::string& e) { failures.put("ad " + e); });
    auto browse = bonjour.browse(
        kType, [](const List&) {}, [&](const std::string& e) { failures.put("browse " + e); });

    // Going unavailable sends "unavailable" to each running operation's error callback and
    // withdraws the advertisement. The failures are sorted because the two callbacks may come in
    // either order.
    bonjour.setAvailable(false);
    ASSERT_TRUE(failures.waitForCount(2));
    auto got = failures.items();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"ad unavailable", "browse unavailable"}));
    EXPECT_TRUE(bonjour.published().empty());

    int calls = 0;
    auto a = bonjour.advertise("Studio", kType, 1, {}, [&](const std::string&) { ++calls; });
    auto b = bonjour.browse(
        kType, [&](const List&) { ++calls; }, [&](const std::string&) { ++calls; });
    // While the daemon is unavailable, every start fails at once with no handle and the error
    // "unavailable". settle then shows that none of their callbacks ran.
    auto r = bonjour.resolve({"Studio", kType, "", -1, -1}, [&](auto, const std::string&) { ++calls; });
    for (const auto* start : {&a, &b, &r}) {
        EXPECT_FALSE(start->handle);
        EXPECT_EQ(start->error, "unavailable");
    }
    bonjour.settle();
    EXPECT_EQ(calls, 0);

    bonjour.setAvailable(true);
    // Once availability is restored, new advertisements succeed again.
    EXPECT_TRUE(bonjour.advertise("Studio", kType, 1, {}, ignoreError).handle);
}

TEST(FakeBonjour, FailingAllReportsTheTextAndWithdrawsTheAdvertisements) {
    FakeBonjour bonjour;
    Inbox<std::string> failures;
    auto ad = bonjour.advertise("Studio", kType, 1, {}, [&](const std::string& e) { failures.put(e); });
    // failAll passes its text unchanged to error callbacks and withdraws advertisements. Unlike
    // setAvailable(false), later calls still succeed.
    bonjour.failAll("Local name collision");
    ASSERT_TRUE(failures.waitForCount(1));
    EXPECT_EQ(failures.items()[0], "Local name collision");
    EXPECT_TRUE(bonjour.published().empty());
    EXPECT_TRUE(bonjour.advertise("Later", kType, 1, {}, ignoreError).handle) << "the daemon itself stays";
}

TEST(FakeBonjour, CallbacksRunOnTheFakesOwnThread) {
    FakeBonjour bonjour;
    auto ad = bonjour.advertise("Studio", kType, 1, {}, ignoreError);
    Inbox<int> calls;
    auto browse = bonjour.browse(
        kType, [&](const List&) { calls.put(1); }, ignoreError);
    auto resolve =
        bonjour.resolve({"Studio", kType, "local", -1, -1}, [&](auto, const std::string&) { calls.put(2); });
    ASSERT_TRUE(calls.waitForCount(2));
    // Inbox records the calling thread of each put, so every delivery is checked against the
    // test's own thread.
    for (auto thread : calls.threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST(FakeBonjour, NoCallbackRunsOnceItsHandleIsGone) {
    FakeBonjour bonjour;
    std::atomic<bool> inside = false;
    std::atomic<int> calls = 0;
    Inbox<int> entered;
    auto browse = bonjour.browse(
        kType,
        [&](const List&) {
            inside = true;
            entered.put(1);
            // The sleep keeps the callback running while the test thread drops the handle. reset
            // must block until the callback returns, which the false `inside` afterwards proves.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ++calls;
            inside = false;
        },
        ignoreError);
    auto ad = bonjour.advertise("Studio", kType, 1, {}, ignoreError);
    ASSERT_TRUE(entered.waitForCount(1));
    browse.handle.reset(); // waits for the callback that runs now
    EXPECT_FALSE(inside);
    // This advertisement would produce a new list for a live browse. calls staying at 1 after
    // settle shows nothing reached the dropped one.
    auto more = bonjour.advertise("Laptop", kType, 2, {}, ignoreError);
    bonjour.settle();
    EXPECT_EQ(calls, 1);
}

TEST(FakeBonjour, AHandleMayBeDroppedInsideItsOwnCallback) {
    FakeBonjour bonjour;
    Inbox<int> calls;
    BonjourStart browse;
    browse = bonjour.browse(
        kType,
        [&](const List&) {
            // Dropping the handle from inside its own callback must not wait on itself. After
            // that, the next advertisement brings no further call.
            browse.handle.reset();
            calls.put(1);
        },
        ignoreError);
    auto a = bonjour.advertise("Studio", kType, 1, {}, ignoreError);
    ASSERT_TRUE(calls.waitForCount(1));
    auto b = bonjour.advertise("Laptop", kType, 2, {}, ignoreError);
    bonjour.settle();
    EXPECT_EQ(calls.size(), 1u);
    // The two advertisements a and b remain running; the browse handle is gone.
    EXPECT_EQ(bonjour.runningHandles(), 2u);
}

TEST(FakeBonjour, AHandleMayOutliveTheFake) {
    BonjourHandle kept;
    {
        FakeBonjour bonjour;
        kept = bonjour.advertise("Studio", kType, 1, {}, ignoreError).handle;
    }
    // The fake has already been destroyed, and resetting the surviving handle must neither crash
    // nor hang.
    kept.reset();
}

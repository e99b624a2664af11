// The Avahi implementation against a real avahi-daemon that each test starts for itself, on its
// own bus and in its own network namespace; without a daemon every call is "unavailable".

#include "platform/Bonjour.hpp"
#include "platform/OwnedFd.hpp"
#include "platform/fake/PrivateAvahi.hpp"
#include "tests/bonjour/Inbox.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::platform;
using testing_bonjour::Inbox;

namespace {

// This is the service type every test advertises and browses. The neighbour's service file in one
// test names the same type.
const std::string kType = "_tovikwelmo._tcp";
using List = std::vector<BonjourResult>;
using Answer = std::pair<std::optional<BonjourAddress>, std::string>;

// Declares a PrivateAvahi under the given name in the test's own scope. If it gives a skip reason,
// the test is skipped with that reason; otherwise the test fails at once unless the daemon is
// running, showing its error. It must be the first statement of a test, since it declares a
// variable and may return.
#define START_AVAHI(avahi)                                                                                   \
    platform::fake::PrivateAvahi avahi;                                                                      \
    if (!avahi.skipReason().empty()) {                                                                       \
        GTEST_SKIP() << avahi.skipReason();                                                                  \
    }                                                                                                        \
    ASSERT_TRUE(avahi.running()) << avahi.error()

// A listening loopback socket, so the advertised port is one this machine really gave out.
struct Listener {
    // The descriptor is owned, so the socket closes when the Listener goes.
    OwnedFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    uint16_t port = 0;
    // Binding loopback with port zero lets the kernel pick a free port, and getsockname reads that
    // port back. If any of the three calls fails, port stays 0, which the tests assert against.
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd.get(), 1) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
};

// Returns true only when the host parses as an IPv4 address and a TCP connection to it succeeds.
// This shows that the resolved address reaches a socket that really listens.
bool connects(const BonjourAddress& address) {
    OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(address.port);
    return ::inet_pton(AF_INET, address.host.c_str(), &to.sin_addr) == 1 &&
           ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Returns a pointer into the given list, or null when no result has that name. The pointer is only
// as good as the list it points into.
const BonjourResult* named(const List& list, const std::string& name) {
    for (const auto& result : list) {
        if (result.endpoint.name == name) {
            return &result;
        }
    }
    return nullptr;
}

// Used for failure callbacks whose messages the test does not check.
auto ignoreError = [](const std::string&) {};

} // namespace

TEST(AvahiBonjour, AdvertisedServiceIsBrowsedWithItsTxtAndResolvesToItsPort) {
    START_AVAHI(avahi);
    Listener listener;
    ASSERT_NE(listener.port, 0);
    auto bonjour = makeLinuxBonjour();
    Inbox<std::string> adFailures;
    // Advertising failures are collected here and must stay empty to the end.
    auto ad = bonjour->advertise("Studio Mac", kType, listener.port, {{"id", "mac-1"}},
                                 [&](const std::string& e) { adFailures.put(e); });
    ASSERT_TRUE(ad.handle) << ad.error;

    Inbox<List> lists;
    auto browse = bonjour->browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    ASSERT_TRUE(browse.handle) << browse.error;
    // The predicate sees every list delivered so far. Browsing may report lists without the
    // instance first, so only the latest list is checked.
    ASSERT_TRUE(lists.waitFor([](const auto& all) {
        return !all.empty() && named(all.back(), "Studio Mac");
    })) << avahi.log();
    // The result is copied out, so it no longer depends on the list it was found in.
    BonjourResult found = *named(lists.items().back(), "Studio Mac");
    EXPECT_EQ(found.endpoint.type, kType);
    EXPECT_EQ(found.endpoint.domain, "local");
    EXPECT_EQ(found.endpoint.protocol, AF_INET);
    EXPECT_GE(found.endpoint.interfaceIndex, 0);
    ASSERT_TRUE(found.txt) << "an instance is reported once its TXT record was read";
    EXPECT_EQ(*found.txt, (BonjourTxt{{"id", "mac-1"}}));

    Inbox<Answer> answers;
    // The callback receives an optional address and an error text; it is expected to be called
    // exactly once.
    auto resolve = bonjour->resolve(found.endpoint, [&](auto address, const std::string& e) {
        answers.put({address, e});
    });
    ASSERT_TRUE(resolve.handle) << resolve.error;
    ASSERT_TRUE(answers.waitForCount(1));
    auto [address, error] = answers.items()[0];
    ASSERT_TRUE(address) << error;
    EXPECT_EQ(address->port, listener.port);
    EXPECT_EQ(address->host, "127.0.0.1");
    // A successful connect shows that the resolved host and port lead to the listener.
    EXPECT_TRUE(connects(*address));

    // Every list was delivered on a thread other than the test's own.
    for (auto thread : lists.threads()) {
        EXPECT_NE(thread, std::this_thread::get_id()) << "callbacks run on the service's thread";
    }
    EXPECT_EQ(adFailures.size(), 0u);
}

TEST(AvahiBonjour, BrowseSeesAnAdvertisementGoWithItsHandle) {
    START_AVAHI(avahi);
    auto bonjour = makeLinuxBonjour();
    Inbox<List> lists;
    auto browse = bonjour->browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    ASSERT_TRUE(browse.handle) << browse.error;
    // The advertisement starts after browsing has begun, so the instance has to appear in a later
    // list.
    auto ad = bonjour->advertise("Going", kType, 9, {{"id", "g"}}, ignoreError);
    ASSERT_TRUE(ad.handle) << ad.error;
    ASSERT_TRUE(lists.waitFor([](const auto& all) { return !all.empty() && named(all.back(), "Going"); }));
    // Resetting the handle withdraws the advertisement, and a later list no longer contains
    // "Going".
    ad.handle.reset();
    EXPECT_TRUE(lists.waitFor([](const auto& all) { return !all.empty() && !named(all.back(), "Going"); }));
}

// Both advertisements of one name succeed. The browse then sees two instances with distinct names,
// one of them still "Twin", and their TXT ids tell them apart.
TEST(AvahiBonjour, ASecondAdvertisementOfTheSameNameIsRenamed) {
    START_AVAHI(avahi);
    auto bonjour = makeLinuxBonjour();
    auto first = bonjour->advertise("Twin", kType, 1, {{"id", "one"}}, ignoreError);
    auto second = bonjour->advertise("Twin", kType, 2, {{"id", "two"}}, ignoreError);
    ASSERT_TRUE(first.handle) << first.error;
    ASSERT_TRUE(second.handle) << second.error;
    Inbox<List> lists;
    auto browse = bonjour->browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    ASSERT_TRUE(lists.waitFor([](const auto& all) { return !all.empty() && all.back().size() == 2; }))
        << avahi.log();
    std::set<std::string> ids;
    std::set<std::string> names;
    auto last = lists.items().back();
    for (const auto& result : last) {
        ASSERT_TRUE(result.txt) << result.endpoint.name;
        ids.insert(result.txt->at("id"));
        names.insert(result.endpoint.name);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"one", "two"}));
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(names.contains("Twin"));
}

TEST(AvahiBonjour, ANameAnotherMachineHoldsIsRenamed) {
    START_AVAHI(avahi);
    // A neighbour publishes "Twin" first, and the test waits until browsing sees it. Only then is
    // the same name advertised, so the conflict exists before our advertisement starts.
    ASSERT_TRUE(avahi.startNeighbour(
        "<?xml version=\"1.0\" standalone='no'?>\n"
        "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
        "<service-group><name>Twin</name><service><type>_tovikwelmo._tcp</type>"
        "<port>7</port><txt-record>id=neighbour</txt-record></service></service-group>\n"));
    auto bonjour = makeLinuxBonjour();
    Inbox<List> lists;
    auto browse = bonjour->browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    ASSERT_TRUE(lists.waitFor([](const auto& all) { return !all.empty() && named(all.back(), "Twin"); }))
        << avahi.log();

    Inbox<std::string> failures;
    auto ad = bonjour->advertise("Twin", kType, 8, {{"id", "mine"}},
                                 [&](const std::string& e) { failures.put(e); });
    ASSERT_TRUE(ad.handle) << ad.error;
    // Maps each TXT id to its instance name, skipping results that lack a TXT record or an id.
    auto both = [](const List& list) {
        std::map<std::string, std::string> nameOf;
        for (const auto& result : list) {
            if (result.txt && result.txt->contains("id")) {
                nameOf[result.txt->at("id")] = result.endpoint.name;
            }
        }
        return nameOf;
    };
    ASSERT_TRUE(lists.waitFor([&](const auto& all) { return !all.empty() && both(all.back()).size() == 2; }))
        << avahi.log();
    auto names = both(lists.items().back());
    EXPECT_EQ(names["neighbour"], "Twin");
    EXPECT_NE(names["mine"], "Twin");
    // Our advertisement took a name starting with "Twin", the neighbour kept "Twin", and the
    // failure callback never ran: renaming is not a failure.
    EXPECT_TRUE(names["mine"].starts_with("Twin")) << names["mine"];
    EXPECT_EQ(failures.size(), 0u);
}

TEST(AvahiBonjour, TheDaemonsRefusalIsTheError) {
    START_AVAHI(avahi);
    auto bonjour = makeLinuxBonjour();
    int calls = 0;
    // An invalid type is refused when the call is made. The handle is empty and the error is the
    // daemon's own text, not "unavailable". No callback of either call ever runs.
    auto ad = bonjour->advertise("Studio", "not a type", 1, {}, [&](const std::string&) { ++calls; });
    EXPECT_FALSE(ad.handle);
    EXPECT_FALSE(ad.error.empty());
    EXPECT_NE(ad.error, "unavailable");
    auto browse = bonjour->browse(
        "not a type", [&](const List&) { ++calls; }, [&](const std::string&) { ++calls; });
    EXPECT_FALSE(browse.handle);
    EXPECT_NE(browse.error, "unavailable");
    EXPECT_EQ(calls, 0);
}

TEST(AvahiBonjour, LosingTheDaemonFailsWhatRunsAndWhatStarts) {
    START_AVAHI(avahi);
    auto bonjour = makeLinuxBonjour();
    Inbox<std::string> failures;
    auto ad =
        bonjour->advertise("Studio", kType, 1, {}, [&](const std::string& e) { failures.put("ad " + e); });
    auto browse = bonjour->browse(
        kType, [](const List&) {}, [&](const std::string& e) { failures.put("browse " + e); });
    ASSERT_TRUE(ad.handle && browse.handle);

    // Stopping the daemon sends one "unavailable" failure to each of the two running calls. The
    // messages are sorted because the order between the two callbacks is not fixed.
    avahi.stopAvahi();
    ASSERT_TRUE(failures.waitForCount(2));
    auto got = failures.items();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"ad unavailable", "browse unavailable"}));

    // Once the daemon is gone, a new advertisement fails at once with "unavailable".
    auto again = bonjour->advertise("Studio", kType, 1, {}, ignoreError);
    EXPECT_FALSE(again.handle);
    EXPECT_EQ(again.error, "unavailable");
}

TEST(AvahiBonjour, ResolvingAnInstanceNobodyPublishesFails) {
    START_AVAHI(avahi);
    auto bonjour = makeLinuxBonjour();
    Inbox<Answer> answers;
    // Starting a resolve of an unpublished instance still succeeds. The failure arrives later
    // through the callback, with no address and a non-empty error. The wait allows up to thirty
    // seconds for it.
    auto resolve =
        bonjour->resolve({"Nobody", kType, "local", -1, AF_INET}, [&](auto address, const std::string& e) {
            answers.put({address, e});
        });
    ASSERT_TRUE(resolve.handle) << resolve.error;
    ASSERT_TRUE(answers.waitForCount(1, std::chrono::seconds(30)));
    EXPECT_FALSE(answers.items()[0].first);
    EXPECT_FALSE(answers.items()[0].second.empty());
}

TEST(AvahiBonjour, AHandleMayBeDroppedInsideItsOwnCallback) {
    START_AVAHI(avahi);
    auto bonjour = makeLinuxBonjour();
    Inbox<int> calls;
    BonjourStart browse;
    // The callback locks the same mutex that is held while the handle is assigned. This means its
    // reset cannot run until `browse` holds the handle it is resetting.
    std::mutex handleMutex;
    {
        std::lock_guard lock(handleMutex);
        browse = bonjour->browse(
            kType,
            [&](const List&) {
                std::lock_guard lock(handleMutex);
                browse.handle.reset();
                calls.put(1);
            },
            ignoreError);
    }
    ASSERT_TRUE(browse.handle) << browse.error;
    auto first = bonjour->advertise("First", kType, 1, {}, ignoreError);
    ASSERT_TRUE(calls.waitForCount(1));
    auto second = bonjour->advertise("Second", kType, 2, {}, ignoreError);
    // The second advertisement is seen by a fresh browse, never by the dropped one.
    Inbox<List> lists;
    auto check = bonjour->browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    ASSERT_TRUE(lists.waitFor([](const auto& all) { return !all.empty() && named(all.back(), "Second"); }));
    // Only one call was recorded, although "Second" was advertised and seen by a fresh browse. The
    // handle dropped inside its own callback was never called again.
    EXPECT_EQ(calls.size(), 1u);
}

TEST(AvahiBonjour, DroppingAHandleWaitsForItsRunningCallbackAndEndsTheRest) {
    START_AVAHI(avahi);
    auto bonjour = makeLinuxBonjour();
    std::atomic<bool> inside = false;
    std::atomic<int> calls = 0;
    Inbox<int> entered;
    auto browse = bonjour->browse(
        kType,
        [&](const List&) {
            inside = true;
            entered.put(1);
            // The sleep keeps the callback running while the test thread resets the handle.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ++calls;
            inside = false;
        },
        ignoreError);
    ASSERT_TRUE(browse.handle) << browse.error;
    auto first = bonjour->advertise("First", kType, 1, {}, ignoreError);
    ASSERT_TRUE(entered.waitForCount(1));
    // The reset returns only after the running callback has finished, so `inside` is already
    // false.
    browse.handle.reset();
    EXPECT_FALSE(inside);
    int seen = calls;
    auto second = bonjour->advertise("Second", kType, 2, {}, ignoreError);
    Inbox<List> lists;
    auto check = bonjour->browse(
        kType, [&](const List& list) { lists.put(list); }, ignoreError);
    ASSERT_TRUE(lists.waitFor([](const auto& all) { return !all.empty() && named(all.back(), "Second"); }));
    // The count taken just after the reset has not grown, although "Second" reached a fresh
    // browse.
    EXPECT_EQ(calls, seen);
}

TEST(AvahiBonjour, WithoutADaemonEveryCallIsUnavailable) {
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    // The private bus's address with no bus there: the D-Bus library keeps the first address a
    // process used, and the other tests of this program use that one.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", platform::fake::PrivateAvahi::processBusAddress().c_str(), 1);
    auto bonjour = makeLinuxBonjour();
    int calls = 0;
    auto ad = bonjour->advertise("Studio", kType, 1, {{"id", "x"}}, [&](const std::string&) { ++calls; });
    auto browse = bonjour->browse(
        kType, [&](const List&) { ++calls; }, [&](const std::string&) { ++calls; });
    auto resolve =
        bonjour->resolve({"Studio", kType, "local", -1, -1}, [&](auto, const std::string&) { ++calls; });
    if (saved) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // All three calls fail at once with "unavailable", and none of their callbacks runs.
    for (const auto* start : {&ad, &browse, &resolve}) {
        EXPECT_FALSE(start->handle);
        EXPECT_EQ(start->error, "unavailable");
    }
    EXPECT_EQ(calls, 0);
}

// The client library is loaded at the first call; where it cannot be loaded every call is
// "unavailable", as without a daemon, and nothing is ever called back.
TEST(AvahiBonjour, WithoutTheClientLibraryEverythingIsUnavailable) {
    // The first name matches no library file. The second is the C library, which loads but is not
    // the client library. Both are expected to give the same outcome.
    for (const char* library : {"libwelmo-no-such-avahi-client.so.3", "libc.so.6"}) {
        auto bonjour = makeLinuxBonjour(library);
        int calls = 0;
        auto ad = bonjour->advertise("Studio", kType, 1, {}, [&](const std::string&) { ++calls; });
        auto browse = bonjour->browse(
            kType, [&](const List&) { ++calls; }, [&](const std::string&) { ++calls; });
        auto resolve = bonjour->resolve({"Studio", kType, "local", -1, AF_INET},
                                        [&](auto, const std::string&) { ++calls; });
        for (const auto* start : {&ad, &browse, &resolve}) {
            EXPECT_FALSE(start->handle) << library;
            EXPECT_EQ(start->error, "unavailable") << library;
        }
        EXPECT_EQ(calls, 0) << library;
    }
}

#include "platform/Network.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace welmo;

namespace {

// The exit code of a check that cannot make a network namespace of its own here.
constexpr int kNoNamespace = 77;

using Family = platform::InterfaceAddress::Family;

const platform::InterfaceAddress* find(const std::vector<platform::InterfaceAddress>& list,
                                       const std::string& name, Family family) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const auto& a) { return a.name == name && a.family == family; });
    return it == list.end() ? nullptr : &*it;
}

bool setLoopbackUp(bool up) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = short(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
        ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    if (s >= 0) {
        ::close(s);
    }
    return ok;
}

bool sendToLoopback() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char bytes[1000] = {};
    bool ok = s >= 0 && ::sendto(s, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
    if (s >= 0) {
        ::close(s);
    }
    return ok;
}

// What a listing says apart from the byte counts: each entry's name, family and flags.
std::vector<std::tuple<std::string, Family, unsigned>>
shape(const std::vector<platform::InterfaceAddress>& list) {
    std::vector<std::tuple<std::string, Family, unsigned>> out;
    for (const auto& a : list) {
        out.emplace_back(a.name, a.family, a.flags);
    }
    return out;
}

// In a network of its own, where only the loopback link exists: its state as each listing gives
// it. The exit code names the first step that went wrong, kNoNamespace without one.
int listingsInANetworkOfItsOwn() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return kNoNamespace;
    }
    auto net = platform::makeLinuxNetwork("/sys", "/proc");
    auto down = net->addresses();
    if (!down || !find(*down, "lo", Family::link) || (find(*down, "lo", Family::link)->flags & IFF_UP) ||
        find(*down, "lo", Family::ipv4)) {
        return 1;
    }
    // Listed again at once: the change is the kernel's news, not something a timer finds later.
    if (!setLoopbackUp(true)) {
        return 2;
    }
    auto up = net->addresses();
    if (!up || !find(*up, "lo", Family::link) || !(find(*up, "lo", Family::link)->flags & IFF_UP) ||
        !find(*up, "lo", Family::ipv4)) {
        return 3;
    }
    // Nothing about the link changes, its byte counts do.
    const uint64_t before = find(*up, "lo", Family::link)->sentBytes;
    if (!sendToLoopback()) {
        return 4;
    }
    auto counted = net->addresses();
    if (!counted || !find(*counted, "lo", Family::link) ||
        find(*counted, "lo", Family::link)->sentBytes <= before) {
        return 5;
    }
    if (!setLoopbackUp(false)) {
        return 6;
    }
    auto again = net->addresses();
    if (!again || !find(*again, "lo", Family::link) || (find(*again, "lo", Family::link)->flags & IFF_UP) ||
        shape(*again) != shape(*platform::makeLinuxNetwork("/sys", "/proc")->addresses())) {
        return 7;
    }
    return 0;
}

// Adds or removes the default route through the loopback link, with its metric.
bool defaultRoute(bool add, short metric) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    rtentry route{};
    auto any = [](sockaddr* a) {
        auto* in = reinterpret_cast<sockaddr_in*>(a);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = INADDR_ANY;
    };
    any(&route.rt_dst);
    any(&route.rt_genmask);
    any(&route.rt_gateway);
    route.rt_flags = RTF_UP;
    route.rt_metric = short(metric + 1); // the old interface counts from one
    char device[] = "lo";
    route.rt_dev = device;
    bool ok = s >= 0 && ::ioctl(s, add ? SIOCADDRT : SIOCDELRT, &route) == 0;
    if (s >= 0) {
        ::close(s);
    }
    return ok;
}

// The list a caller with counters of its own takes, as the loopback link comes up and goes down.
// The exit code names the first step that went wrong, kNoNamespace without one.
int uncountedListingsInANetworkOfItsOwn() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return kNoNamespace;
    }
    auto net = platform::makeLinuxNetwork("/sys", "/proc");
    auto fresh = [] { return shape(*platform::makeLinuxNetwork("/sys", "/proc")->addresses()); };
    auto down = net->addressesWithoutCounts();
    if (!down || shape(*down) != fresh() || find(*down, "lo", Family::ipv4)) {
        return 1;
    }
    if (!setLoopbackUp(true)) {
        return 2;
    }
    auto up = net->addressesWithoutCounts();
    if (!up || shape(*up) != fresh() || !find(*up, "lo", Family::ipv4)) {
        return 3;
    }
    if (!setLoopbackUp(false)) {
        return 4;
    }
    auto again = net->addressesWithoutCounts();
    if (!again || shape(*again) != fresh() || (find(*again, "lo", Family::link)->flags & IFF_UP)) {
        return 5;
    }
    return 0;
}

// The default route's interface as each call gives it, in a network of its own while routes come
// and go. The exit code names the first step that went wrong, kNoNamespace without one.
int primaryInterfaceInANetworkOfItsOwn() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return kNoNamespace;
    }
    auto net = platform::makeLinuxNetwork("/sys", "/proc");
    if (net->primaryInterface() || net->primaryInterface()) {
        return 1;
    }
    if (!setLoopbackUp(true) || !defaultRoute(true, 5)) {
        return 2;
    }
    if (net->primaryInterface() != "lo" || net->primaryInterface() != "lo") {
        return 3;
    }
    // Another route with the same metric: nothing a reader sees changes, the table has.
    if (!defaultRoute(false, 5) || !defaultRoute(true, 9)) {
        return 4;
    }
    if (net->primaryInterface() != "lo") {
        return 5;
    }
    if (!defaultRoute(false, 9)) {
        return 6;
    }
    if (net->primaryInterface()) {
        return 7;
    }
    // A link that goes down takes its routes along without announcing them one by one.
    if (!defaultRoute(true, 5) || net->primaryInterface() != "lo" || !setLoopbackUp(false)) {
        return 8;
    }
    if (net->primaryInterface()) {
        return 9;
    }
    return 0;
}

// What a child that makes its own network namespace ends with: the step that failed, 0 when none
// did, kNoNamespace where none can be made; -1 when the child could not be run or did not exit.
int exitCodeInAChild(int (*steps)()) {
    pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        ::_exit(steps());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

// The default route is kept between samples; a route added or removed, or a link taken down with
// its routes, shows in the very next call.
TEST(InterfaceList, TheDefaultRouteFollowsTheKernel) {
    const int code = exitCodeInAChild(primaryInterfaceInANetworkOfItsOwn);
    if (code == kNoNamespace) {
        GTEST_SKIP() << "no network namespace of its own can be made here (needs root)";
    }
    EXPECT_EQ(code, 0)
        << "1: a route where there is none; 2, 4, 6: the test's own steps; 3: the route added not "
           "seen; 5: the route replaced lost; 7: the route removed still seen; 8: the route added "
           "again not seen; 9: the routes gone with the link still seen";
}

// The list without fresh counts is the same kept list: a link that comes up or goes down shows in
// the very next call.
TEST(InterfaceList, TheListWithoutCountsFollowsTheKernelToo) {
    const int code = exitCodeInAChild(uncountedListingsInANetworkOfItsOwn);
    if (code == kNoNamespace) {
        GTEST_SKIP() << "no network namespace of its own can be made here (needs root)";
    }
    EXPECT_EQ(code, 0) << "1: the first list not what a fresh one says; 2, 4: the test's own steps; "
                          "3: the link brought up not seen; 5: the link taken down not seen";
}

// The interface list is kept between samples; a link that comes up or goes down, an address that
// comes or goes, shows in the very next listing, and the byte counts are always those of now.
TEST(InterfaceList, FollowsTheKernelFromOneListingToTheNext) {
    const int code = exitCodeInAChild(listingsInANetworkOfItsOwn);
    if (code == kNoNamespace) {
        GTEST_SKIP() << "no network namespace of its own can be made here (needs root)";
    }
    EXPECT_EQ(code, 0) << "1: the link down at first; 2, 4, 6: the test's own steps; 3: the link "
                          "brought up not seen; 5: the byte counts not of now; 7: the link taken "
                          "down not seen, or the kept listing not what a fresh one says";
}

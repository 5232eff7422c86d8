// The fake resolver behaves as the interface promises; the system resolver fails cleanly
// and quickly without a daemon.
#include "dnssd/ServiceResolver.h"
#include "testdnssd/PrivateMdns.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora::dnssd;
using namespace std::chrono_literals;

namespace {

// Checks service look-up and browsing against a fake resolver, against the system resolver with no
// daemon, and against a real daemon on a private network. The real-daemon check takes two tests:
// the outer one starts this binary again inside new namespaces, and the inner one does the
// resolving there and skips itself anywhere else. The fake's tests fill it with services built by
// this helper, which vary only in name and addresses.
ResolvedService printer(const std::string& name, std::vector<ServiceAddress> addresses) {
    ResolvedService service;
    service.name = name;
    service.type = "_printer._tcp";
    service.domain = "local";
    service.hostName = "corvano.local";
    service.port = 515;
    service.addresses = std::move(addresses);
    return service;
}

TEST(FakeResolver, ResolvesByNameTypeAndDomainWithOrWithoutDots) {
    FakeResolver fake;
    fake.addService(printer("Velmora Corvano K305 fw (1)", {{AF_INET6, "fe80::5", 3}, {AF_INET, "192.0.2.5", 3}}));
    ResolvedService out;
    ASSERT_EQ(fake.resolve("Velmora Corvano K305 fw (1)", "_printer._tcp.", "local.", 1s, out), Status::Ok);
    ASSERT_EQ(out.addresses.size(), 2u);
    EXPECT_EQ(out.addresses[0].interfaceIndex, 3u);
    EXPECT_EQ(out.port, 515);
    EXPECT_EQ(fake.resolve("Velmora Corvano K305 fw (1)", "_printer._tcp", "local", 1s, out), Status::Ok);
    // An unknown name, or a known name under another type, ends as a time-out, just as when no
    // answer comes from the network.
    EXPECT_EQ(fake.resolve("Other", "_printer._tcp.", "local.", 1s, out), Status::TimedOut);
    EXPECT_EQ(fake.resolve("Velmora Corvano K305 fw (1)", "_pdl-datastream._tcp", "local.", 1s, out),
              Status::TimedOut);
    // The call log keeps the arguments as passed, trailing dots included, although matching
    // ignores the dots.
    EXPECT_EQ(fake.calls().front(), "resolve Velmora Corvano K305 fw (1) _printer._tcp. local.");
}

TEST(FakeResolver, BrowseStopsWhenTheCallerSaysSo) {
    FakeResolver fake;
    for (const char* name : {"A", "B", "C"})
        fake.addService(printer(name, {{AF_INET, "192.0.2.1", 1}}));
    std::vector<std::string> seen;
    // The callback answers true after A, when one name is seen, and false after B, when two are; C
    // is never delivered, and stopping early still counts as Ok.
    EXPECT_EQ(fake.browse("_printer._tcp.", "local.", 1s, [&](const BrowsedService& s) {
        seen.push_back(s.name);
        return seen.size() < 2;
    }), Status::Ok);
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));

    // A set status wins over the stored services: the three are still there, yet the callback is
    // not called.
    fake.setStatus(Status::NotRunning);
    seen.clear();
    EXPECT_EQ(fake.browse("_printer._tcp.", "local.", 1s, [&](const BrowsedService& s) {
        seen.push_back(s.name);
        return true;
    }), Status::NotRunning);
    EXPECT_TRUE(seen.empty());
}

TEST(SystemResolver, WithoutADaemonEveryCallFailsAtOnce) {
    // With a daemon present the calls could succeed, so the expectations below would not hold.
    if (access("/run/avahi-daemon/pid", F_OK) == 0 || access("/var/run/avahi-daemon/pid", F_OK) == 0)
        GTEST_SKIP() << "an mDNS daemon runs on this machine; the no-daemon path cannot be shown";
    auto resolver = makeSystemResolver();
    ASSERT_TRUE(resolver);
    const auto start = std::chrono::steady_clock::now();
    ResolvedService out;
    EXPECT_EQ(resolver->resolve("Velmora Corvano K305 fw", "_printer._tcp.", "local.", 5s, out),
              Status::NotRunning);
    bool called = false;
    EXPECT_EQ(resolver->browse("_printer._tcp.", "local.", 5s, [&](const BrowsedService&) {
        called = true;
        return true;
    }), Status::NotRunning);
    EXPECT_FALSE(called);
    // Both calls allow 5 seconds each, so finishing together in under 2 shows that neither sat out
    // its time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no waiting for a daemon that is not there";
}

TEST(SystemResolver, ResolvesAndBrowsesARealDaemon) {
    // Keeps the inner run from starting yet another one if its filter ever matched this test.
    if (velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "this is the run inside the private network";
    if (const std::string missing = velmora::testing::privateMdnsMissing(); !missing.empty())
        GTEST_SKIP() << "a private mDNS network needs " << missing;
    std::string output;
    // The filter picks only the inner suite. Zero means it ran and passed, since a skipped or
    // empty run is turned into 98; the inner output is shown on failure.
    EXPECT_EQ(velmora::testing::runInPrivateNetwork("SystemResolverInPrivateNetwork.*", &output), 0) << output;
}

// Runs only inside ResolvesAndBrowsesARealDaemon's private network namespace.
TEST(SystemResolverInPrivateNetwork, ResolveAndBrowse) {
    // A plain run of the whole binary also reaches this test, without the network it needs.
    if (!velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "runs inside SystemResolver.ResolvesAndBrowsesARealDaemon";
    // Declared before the resolver, so the resolver is destroyed first, while the bus and daemon
    // still run. start() must also come before makeSystemResolver(), as it sets the bus address.
    velmora::testing::PrivateMdns mdns;
    std::string error;
    ASSERT_TRUE(mdns.start(&error)) << error;
    const std::string name = "VELMORA Corvano K305 fw (4a1)";
    ASSERT_TRUE(mdns.publish(name, "_printer._tcp", 515, &error)) << error;
    auto resolver = makeSystemResolver();

    ResolvedService out;
    ASSERT_EQ(resolver->resolve(name, "_printer._tcp.", "local.", 5s, out), Status::Ok) << mdns.daemonLog();
    EXPECT_EQ(out.name, name);
    EXPECT_EQ(out.port, 515);
    EXPECT_FALSE(out.hostName.empty());
    ASSERT_FALSE(out.addresses.empty());
    EXPECT_EQ(out.addresses[0].family, AF_INET6);
    // v0 also carries fe80::4:1; the global address is expected first.
    EXPECT_EQ(out.addresses[0].address, "2001:db8::4:1");
    EXPECT_EQ(out.addresses[0].interfaceIndex, if_nametoindex("v0")) << "the scope is kept";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(resolver->resolve("Nobody here", "_printer._tcp.", "local.", 1000ms, out), Status::Ok);
    // The 1000 ms limit plus 1500 ms of slack for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "the wait is bounded";

    std::vector<std::string> seen;
    // The callback never asks to stop, so the browse has to end by itself, with the one published
    // name seen exactly once.
    EXPECT_EQ(resolver->browse("_printer._tcp.", "local.", 5s, [&](const BrowsedService& s) {
        seen.push_back(s.name);
        return true;
    }), Status::Ok);
    EXPECT_EQ(seen, std::vector<std::string>{name}) << "browsing ends when the daemon knows no more";
}

TEST(ServiceNames, TrailingDotIsDropped) {
    EXPECT_EQ(withoutTrailingDot("_printer._tcp."), "_printer._tcp");
    EXPECT_EQ(withoutTrailingDot("local"), "local");
    // Empty text has no last character to look at and must come back empty.
    EXPECT_EQ(withoutTrailingDot(""), "");
}

} // namespace

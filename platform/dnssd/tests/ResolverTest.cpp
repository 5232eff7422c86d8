// The fake resolver behaves as the interface promises; the system resolver fails cleanly
// and quickly without a daemon.
#include "dnssd/ServiceResolver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora::dnssd;
using namespace std::chrono_literals;

namespace {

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
    EXPECT_EQ(fake.resolve("Other", "_printer._tcp.", "local.", 1s, out), Status::TimedOut);
    EXPECT_EQ(fake.resolve("Velmora Corvano K305 fw (1)", "_pdl-datastream._tcp", "local.", 1s, out),
              Status::TimedOut);
    EXPECT_EQ(fake.calls().front(), "resolve Velmora Corvano K305 fw (1) _printer._tcp. local.");
}

TEST(FakeResolver, BrowseStopsWhenTheCallerSaysSo) {
    FakeResolver fake;
    for (const char* name : {"A", "B", "C"})
        fake.addService(printer(name, {{AF_INET, "192.0.2.1", 1}}));
    std::vector<std::string> seen;
    EXPECT_EQ(fake.browse("_printer._tcp.", "local.", 1s, [&](const BrowsedService& s) {
        seen.push_back(s.name);
        return seen.size() < 2;
    }), Status::Ok);
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));

    fake.setStatus(Status::NotRunning);
    seen.clear();
    EXPECT_EQ(fake.browse("_printer._tcp.", "local.", 1s, [&](const BrowsedService& s) {
        seen.push_back(s.name);
        return true;
    }), Status::NotRunning);
    EXPECT_TRUE(seen.empty());
}

TEST(SystemResolver, WithoutADaemonEveryCallFailsAtOnce) {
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no waiting for a daemon that is not there";
}

TEST(ServiceNames, TrailingDotIsDropped) {
    EXPECT_EQ(withoutTrailingDot("_printer._tcp."), "_printer._tcp");
    EXPECT_EQ(withoutTrailingDot("local"), "local");
    EXPECT_EQ(withoutTrailingDot(""), "");
}

} // namespace

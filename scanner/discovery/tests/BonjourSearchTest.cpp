// DNS-SD search through the fake resolver: which services are resolved and which address
// reaches the callback.
#include "scandiscovery/NetworkDiscovery.h"
#include "testdnssd/PrivateMdns.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace velmora::scan;
using namespace velmora::dnssd;

namespace {

// Runs the DNS-SD browse against a scripted resolver and, in a private network, against the real
// daemon, and checks which addresses reach the callback. add() loads services into the fake, run()
// browses and collects callback addresses and console lines, and resolves() then counts the
// resolve calls the fake has logged, so services must be added before run(). The last IPv6 address
// seen that is not global is kept in process-wide globals, which is why the fixture resets them
// before and after its tests.
class BonjourSearch : public ::testing::Test {
protected:
    void SetUp() override { resetDiscoveryGlobals(); }
    void TearDown() override { resetDiscoveryGlobals(); }

    // Only the name and the addresses vary. Type and domain are stored without the trailing dot
    // that run() passes, so the tests also rely on "_printer._tcp." finding "_printer._tcp".
    void add(const std::string& name, std::vector<ServiceAddress> addresses) {
        ResolvedService service;
        service.name = name;
        service.type = "_printer._tcp";
        service.domain = "local";
        service.port = 515;
        service.addresses = std::move(addresses);
        m_fake.addService(service);
    }
    bool run() {
        DiscoveryOptions options;
        options.console = [this](bool, const std::string& line) { m_console.push_back(line); };
        return StartBrowsingForServices(m_fake, "_printer._tcp.", "local.",
                                        [this](const char* address, int, void* context) {
                                            // The search must hand back the context pointer it was
                                            // given, here the fixture itself.
                                            EXPECT_EQ(context, this);
                                            m_found.push_back(address);
                                            return true;
                                        },
                                        this, options);
    }
    int resolves() const {
        int n = 0;
        // rfind with position 0 can only match at the start of the string, so it is a prefix test;
        // its bool adds 0 or 1.
        for (const std::string& call : m_fake.calls())
            n += call.rfind("resolve ", 0) == 0;
        return n;
    }

    FakeResolver m_fake;
    std::vector<std::string> m_found;
    std::vector<std::string> m_console;
};

// Three addresses, three outcomes: the IPv4 one is dropped, fe80::8 goes to the global and
// 2001:db8::8 goes to the callback.
TEST_F(BonjourSearch, GlobalIpv6AddressOfTheModelIsReported) {
    add("VELMORA Corvano K305 fw (3c9a21)",
        {{AF_INET, "192.0.2.8", 2}, {AF_INET6, "fe80::8", 2}, {AF_INET6, "2001:db8::8", 2}});
    ASSERT_TRUE(run());
    EXPECT_EQ(m_found, (std::vector<std::string>{"2001:db8::8"}));
    EXPECT_EQ(discoveryGlobals().g_BonjourIPV6, "fe80::8");
}

TEST_F(BonjourSearch, LinkLocalOnlyNeverReachesTheCallback) {
    // fd00::1 overwrites fe80::1, and the IPv4 address after them leaves the global alone.
    add("VELMORA Corvano K305 fw (1)", {{AF_INET6, "fe80::1", 3}, {AF_INET6, "fd00::1", 3}, {AF_INET, "192.0.2.1", 3}});
    ASSERT_TRUE(run());
    EXPECT_TRUE(m_found.empty());
    EXPECT_EQ(discoveryGlobals().g_BonjourIPV6, "fd00::1") << "the last non-global address";
}

// The name test ignores case but needs the "fw" part: the second name passes in mixed case, while
// the third lacks "fw" and is not even resolved.
TEST_F(BonjourSearch, OnlyServicesNamingTheModelAreResolved) {
    add("Office laser", {{AF_INET6, "2001:db8::1", 1}});
    add("velmora corvano k305 FW upstairs", {{AF_INET6, "2001:db8::2", 1}});
    add("VELMORA Corvano K305", {{AF_INET6, "2001:db8::3", 1}});
    ASSERT_TRUE(run());
    EXPECT_EQ(resolves(), 1);
    EXPECT_EQ(m_found, (std::vector<std::string>{"2001:db8::2"}));
}

TEST_F(BonjourSearch, BrowseThatCannotStartSaysSo) {
    m_fake.setStatus(Status::NotRunning);
    EXPECT_FALSE(run());
    ASSERT_EQ(m_console.size(), 1u);
    EXPECT_NE(m_console[0].find("returned (domain = "), std::string::npos);
    EXPECT_TRUE(m_found.empty());
}

TEST(BonjourSearchLive, RealDaemonInAPrivateNetwork) {
    if (velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "this is the run inside the private network";
    if (const std::string missing = velmora::testing::privateMdnsMissing(); !missing.empty())
        GTEST_SKIP() << "a private mDNS network needs " << missing;
    std::string output;
    EXPECT_EQ(velmora::testing::runInPrivateNetwork("BonjourSearchInPrivateNetwork.*", &output), 0) << output;
}

// Runs only inside RealDaemonInAPrivateNetwork's namespace: the browse resolves while it
// browses, through the same system resolver.
TEST(BonjourSearchInPrivateNetwork, FindsTheModelsGlobalAddress) {
    if (!velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "runs inside BonjourSearchLive.RealDaemonInAPrivateNetwork";
    resetDiscoveryGlobals();
    velmora::testing::PrivateMdns mdns;
    std::string error;
    ASSERT_TRUE(mdns.start(&error)) << error;
    // A decoy of the same type, so the single address expected below also shows the name filter at
    // work with the real resolver.
    ASSERT_TRUE(mdns.publish("Office laser", "_printer._tcp", 515, &error)) << error;
    ASSERT_TRUE(mdns.publish("VELMORA Corvano K305 fw (4a1)", "_printer._tcp", 515, &error)) << error;
    auto resolver = makeSystemResolver();
    std::vector<std::string> found;
    DiscoveryOptions options;
    options.console = [](bool, const std::string&) {};
    ASSERT_TRUE(StartBrowsingForServices(*resolver, "_printer._tcp.", "local.",
                                         [&found](const char* address, int, void*) {
                                             found.push_back(address);
                                             return true;
                                         },
                                         nullptr, options));
    EXPECT_EQ(found, std::vector<std::string>{"2001:db8::4:1"}) << mdns.daemonLog();
}

} // namespace

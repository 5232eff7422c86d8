// Test support: a real mDNS daemon in a private network namespace that only the test sees.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing {

// Runs this test program again inside new network and mount namespaces, with only the tests
// matching filter and VELMORA_PRIVATE_MDNS=1 set. Answers its exit status (-1 when it could
// not be started, 98 when it ran no test or skipped one); its output goes to output.
int runInPrivateNetwork(const std::string& filter, std::string* output);

// True inside such a run.
bool inPrivateNetwork();

// Empty when the tools a private mDNS network needs are installed, else what is missing.
std::string privateMdnsMissing();

// Inside the private network: a veth pair v0/v1, v0 with IPv6 addresses (global 2001:db8::4:1
// and link-local fe80::4:1), IPv4 10.4.0.1/24 and the default route, a private message bus
// and an mDNS daemon on it. Nothing sent there can leave the namespace. Stopped on
// destruction, with every service it published.
class PrivateMdns {
public:
    PrivateMdns() = default;
    PrivateMdns(const PrivateMdns&) = delete;
    PrivateMdns& operator=(const PrivateMdns&) = delete;
    ~PrivateMdns();

    // Only the network: v0 with the addresses above, v1 (its peer) without IPv6, lo up.
    bool startNetwork(std::string* error);
    // The network, the bus and the daemon.
    bool start(std::string* error);
    // Publishes a service until the daemon stops.
    bool publish(const std::string& name, const std::string& type, int port, std::string* error);
    std::string daemonLog() const;

private:
    std::string m_dir;
    std::vector<pid_t> m_children;
};

} // namespace velmora::testing

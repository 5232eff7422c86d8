// The address-book link to a device on the network: a TCP stream to the device's raw port with
// finite time-outs and a cancel that ends any wait.
#pragma once

#include "ablink/PrinterLink.h"
#include "ablink/ServiceResolver.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sockaddr;

namespace velmora::ab {

class NetPrinter : public PrinterLink {
public:
    struct Options {
        unsigned connectTimeoutMs = 35000;  // the link's own connection and the test connections
        unsigned ioTimeoutMs = 30000;       // a read or write that sees no progress this long ends
        unsigned resolveTimeoutMs = 10000;  // one Bonjour pass
        unsigned passDelayMs = 1000;        // between Bonjour passes
        uint16_t port = 9100;               // the device's raw port; a socket URI may name another
        std::shared_ptr<ServiceResolver> resolver = systemServiceResolver();  // none: Bonjour URIs find no address
        std::function<int()> localAddressMode;      // none: GetIPAddress()
    };

    NetPrinter();
    explicit NetPrinter(Options options);
    ~NetPrinter() override;

    bool openPrinter(const std::string& uri) override;
    void closePrinter() override;
    bool isPrinterOpen() const override;
    _IOResult readDataToBuffer(uint8_t* buffer, uint32_t length) override;
    _IOResult writeDataOfBuffer(const uint8_t* buffer, uint32_t length) override;
    int cancel() override;

    // Steps of the open, public for tests.
    // The address to connect to: the host of a socket, ipp or lpd URI (brackets removed), or
    // the first Bonjour address whose test connection succeeded, a link-local IPv6 address
    // with its scope ("fe80::1%2").
    std::optional<std::string> getAddressFromURL(const std::string& uri);
    // 0 none, 4 IPv4 only, 6 IPv6 only, 10 both: which local addresses other than loopback and
    // the FE and 00 IPv6 ranges the machine has.
    static int GetIPAddress();
    bool getAddressFromIPv4(const std::string& address);
    bool getAddressFromIPv6(const std::string& address, uint32_t scopeId);
    // 0 or an errno value; the link is closed on failure.
    int openSockFamily(int family, int socktype, int protocol);
    // 0, or -1 with errno set (ETIMEDOUT after the connect time-out, ECANCELED after cancel()).
    int connectWithAddr(const sockaddr* address, unsigned length);
    // Mode 1 readable, 2 writable, 0 either. 0, ECANCELED, ETIMEDOUT or an errno value.
    int selectWithMode(int mode, bool* dataPresent);

    int bFinishIPv4() const { return m_bFinishIPv4; }
    int bFinishIPv6() const { return m_bFinishIPv6; }
    const std::string& ipAddress4() const { return m_ipAddress4; }
    const std::string& ipAddress6() const { return m_ipAddress6; }
    bool didCancel() const { return m_didCancel; }
    // The connection's socket, -1 while closed; for tests that watch the connection's state.
    int socketDescriptor() const { return m_sock; }

private:
    std::optional<std::string> lookUpService(const std::string& host);
    _IOResult transfer(uint8_t* buffer, uint32_t length, bool writing);
    // A throw-away connection that shows the address answers; 0 or an errno value (ECANCELED
    // after cancel()).
    int testConnect(const sockaddr* address, unsigned length);
    // The cancel pair exists from the start of an open, so that cancel() also ends the Bonjour
    // test connections and the pause between passes; 0 or an errno value.
    int ensureCancelPair();
    // Waits `ms`, or less when cancel() comes; false when cancelled.
    bool pauseUnlessCancelled(unsigned ms);

    Options m_options;
    int m_sock = -1;
    int m_sndCancel = -1;  // guarded by m_cancelMutex: cancel() may come from another thread
    int m_rcvCancel = -1;
    int m_maxFD = -1;
    int m_bFinishIPv4 = 0;
    int m_bFinishIPv6 = 0;
    std::atomic<bool> m_didCancel{false};
    std::string m_ipAddress4;
    std::string m_ipAddress6;
    std::mutex m_cancelMutex;
};

} // namespace velmora::ab

// The address-book link over TCP: non-blocking socket, poll() with the cancel pair, finite waits.
#include "ablink/NetPrinter.h"

#include "ablink/DeviceUri.h"
#include "addressbook/Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace velmora::ab {

namespace {

using Clock = std::chrono::steady_clock;

// Diagnostics go to the console (the system log); text from outside loses its line breaks first.
void consoleLog(std::string line) {
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    // The line is passed as an argument, not as the format, because URIs may contain percent
    // signs.
    Log::console("%s", line.c_str());
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed lookup does not reach
// freeaddrinfo().
struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// *error receives a getaddrinfo() code, to be read with gai_strerror() and not as errno. The
// stream hint avoids a separate entry per socket type for the same address.
AddrInfoPtr resolve(const std::string& host, const std::string& port, int family, int* error) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    *error = getaddrinfo(host.c_str(), port.c_str(), &hints, &raw);
    if (*error != 0)
        raw = nullptr;
    return AddrInfoPtr(raw);
}

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that was given the same number.
void closeFd(int& fd) {
    if (fd != -1)
        ::close(fd);
    fd = -1;
}

// Answers 0 once the deadline has passed, so poll() just looks and returns. It must not go
// negative, since poll() takes that as waiting forever; the cap keeps the value within int.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Connects a non-blocking socket, waiting at most `timeoutMs`; a readable `cancelFd` ends the
// wait. 0 or an errno value.
int connectWithin(int fd, const sockaddr* address, socklen_t length, unsigned timeoutMs, int cancelFd) {
    if (::connect(fd, address, length) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    // The deadline is fixed once, so restarting after a signal does not lengthen the wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN | POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ETIMEDOUT;
        // Cancel is looked at before the socket, so it wins when both are ready. The byte is left
        // unread here, as in the other waits, and keeps ending later ones.
        if (cancelFd >= 0 && fds[1].revents)
            return ECANCELED;
        if (!fds[0].revents)
            return EIO;
        // Readiness only says that the attempt has finished. SO_ERROR holds how: 0 when connected,
        // or for example ECONNREFUSED.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            return errno;
        return soError;
    }
}

// The kernel's name and release ("Linux 6.1.0-18-amd64").
std::string systemVersionString() {
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return std::string(names.sysname) + " " + names.release;
}

std::string numericHost(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

} // namespace

NetPrinter::NetPrinter() : NetPrinter(Options{}) {}

NetPrinter::NetPrinter(Options options) : m_options(std::move(options)) {}

NetPrinter::~NetPrinter() {
    // closePrinter() runs even when the link is not open, because a service lookup can create the
    // cancel pair without a connection.
    if (isPrinterOpen())
        cancel();
    closePrinter();
}

bool NetPrinter::isPrinterOpen() const {
    // m_maxFD is set last in openSockFamily(), so a cancel pair made early for a lookup does not
    // count as open. The answer is already true while the connection is still being made.
    return m_sock != -1 && m_sndCancel != -1 && m_rcvCancel != -1 && m_maxFD >= m_sock &&
           m_maxFD >= m_sndCancel && m_maxFD >= m_rcvCancel;
}

void NetPrinter::closePrinter() {
    closeFd(m_sock);
    {
        // cancel() sends on this descriptor under the same mutex; without the lock it could write
        // to a descriptor that was just closed and reused.
        std::scoped_lock lock(m_cancelMutex);
        closeFd(m_sndCancel);
    }
    closeFd(m_rcvCancel);
    m_maxFD = -1;
    // The unread cancel byte went away with the pair, so clearing the flag lets a later open start
    // uncancelled.
    m_didCancel = false;
}

int NetPrinter::cancel() {
    std::scoped_lock lock(m_cancelMutex);
    // One byte is enough, since no wait consumes it; a repeated cancel has nothing to add.
    if (m_didCancel)
        return 0;
    // Set first, so that a transfer about to start sees it even before the byte lands.
    m_didCancel = true;
    // No pair yet: the flag alone records the cancel, and ensureCancelPair() sends the byte when
    // it makes the pair.
    if (m_sndCancel == -1)
        return 0;
    uint8_t byte = 0;
    if (::send(m_sndCancel, &byte, 1, MSG_NOSIGNAL) != 1)
        return errno;
    return 0;
}

int NetPrinter::openSockFamily(int family, int socktype, int protocol) {
    if (isPrinterOpen())
        closePrinter();
    // errno is saved before closePrinter(), whose close() calls may overwrite it.
    auto fail = [this] {
        int e = errno;
        closePrinter();
        return e;
    };
    // Drops a socket left from a partial open, for which isPrinterOpen() answers false. The cancel
    // pair stays, so a cancel during the lookup still ends the connect.
    closeFd(m_sock);
    m_sock = ::socket(family, socktype | SOCK_CLOEXEC, protocol);
    if (m_sock == -1)
        return fail();
    // Non-blocking mode makes connect, send and recv return at once, so that waiting happens in
    // poll(), where the cancel pair is watched too. The other file flags are preserved.
    int flags = fcntl(m_sock, F_GETFL);
    if (flags == -1 || fcntl(m_sock, F_SETFL, flags | O_NONBLOCK) == -1)
        return fail();
    if (ensureCancelPair() != 0)
        return fail();
    m_maxFD = std::max({m_sock, m_sndCancel, m_rcvCancel});
    return 0;
}

int NetPrinter::ensureCancelPair() {
    if (m_rcvCancel != -1)
        return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return errno;
    // Publishing the pair and checking the flag share one lock with cancel(). A cancel therefore
    // either finds the pair and sends its own byte, or has already set the flag and gets the byte
    // sent below.
    std::scoped_lock lock(m_cancelMutex);
    m_sndCancel = pair[0];
    m_rcvCancel = pair[1];
    // A cancel that came before the pair existed still ends the first wait.
    if (m_didCancel) {
        uint8_t byte = 0;
        (void)::send(m_sndCancel, &byte, 1, MSG_NOSIGNAL);
    }
    return 0;
}

bool NetPrinter::pauseUnlessCancelled(unsigned ms) {
    // Without a pair nothing can interrupt the sleep; a cancel shows only after the full pause.
    if (m_rcvCancel == -1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return !m_didCancel;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd fd{m_rcvCancel, POLLIN, 0};
        int n = ::poll(&fd, 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        // A readable pair means cancelled. A poll() error counts as a finished pause unless the
        // flag is set.
        return n <= 0 && !m_didCancel;
    }
}

int NetPrinter::connectWithAddr(const sockaddr* address, unsigned length) {
    int e = connectWithin(m_sock, address, socklen_t(length), m_options.connectTimeoutMs, m_rcvCancel);
    if (e == 0)
        return 0;
    // The socket is closed before errno is set, because close() may change errno. The cancel pair
    // stays open until the caller runs closePrinter().
    closeFd(m_sock);
    errno = e;
    return -1;
}

int NetPrinter::selectWithMode(int mode, bool* dataPresent) {
    short events = mode == 1 ? POLLIN : mode == 2 ? POLLOUT : short(POLLIN | POLLOUT);
    // The time-out covers this one wait. transfer() calls again after each stall, so a long
    // transfer may take longer in total as long as bytes keep moving.
    auto deadline = Clock::now() + std::chrono::milliseconds(m_options.ioTimeoutMs);
    for (;;) {
        pollfd fds[2] = {{m_sock, events, 0}, {m_rcvCancel, POLLIN, 0}};
        int n = ::poll(fds, 2, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (fds[1].revents)
            return ECANCELED;
        if (n == 0)
            return ETIMEDOUT;
        // Error and hang-up events count as present too; the next send or recv then reports the
        // actual condition. Mode 0 leaves *dataPresent untouched.
        if (dataPresent && (mode == 1 || mode == 2))
            *dataPresent = fds[0].revents != 0;
        return 0;
    }
}

// Tries the socket first and waits only when it would block, until the full length has moved. If
// the device sends 10 of 16 bytes and closes, a read answers EPIPE with count 10. A length of 0
// succeeds on an open link without touching the socket.
_IOResult NetPrinter::transfer(uint8_t* buffer, uint32_t length, bool writing) {
    if (!isPrinterOpen())
        return MakeIOResult(kIOReturnNoDevice, 0);
    uint32_t done = 0;
    while (done < length) {
        // Checked before each piece, because a socket that stays ready would never enter the wait
        // that notices a cancel.
        if (m_didCancel)
            return MakeIOResult(ECANCELED, int32_t(done));
        // A device that went away must answer EPIPE on a write, not end the process with SIGPIPE.
        ssize_t n = writing ? ::send(m_sock, buffer + done, length - done, MSG_NOSIGNAL)
                            : ::recv(m_sock, buffer + done, length - done, 0);
        if (n > 0) {
            done += uint32_t(n);
        } else if (n == 0) {
            // For a read: the device closed the connection.
            return MakeIOResult(EPIPE, int32_t(done));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (int e = selectWithMode(writing ? 2 : 1, nullptr))
                return MakeIOResult(e, int32_t(done));
        } else if (errno != EINTR) {
            // EINTR falls through and repeats the call; other errors end the transfer with the
            // bytes moved so far.
            return MakeIOResult(errno, int32_t(done));
        }
    }
    return MakeIOResult(0, int32_t(done));
}

_IOResult NetPrinter::readDataToBuffer(uint8_t* buffer, uint32_t length) { return transfer(buffer, length, false); }

_IOResult NetPrinter::writeDataOfBuffer(const uint8_t* buffer, uint32_t length) {
    // send() only reads the buffer; one loop serves both directions.
    return transfer(const_cast<uint8_t*>(buffer), length, true);
}

bool NetPrinter::openPrinter(const std::string& uri) {
    if (uri.empty())
        return false;
    DeviceUri parsed = parseDeviceUri(uri);
    // A link that is still open is cancelled and closed first; closePrinter() also clears the
    // cancel flag, so the new open is not ended by it.
    if (isPrinterOpen()) {
        cancel();
        closePrinter();
    }
    std::optional<std::string> address = getAddressFromURL(uri);
    consoleLog("IP address = " + address.value_or("") + ", URL = " + uri);
    if (!address)
        return false;
    // A socket URI may name the device's port; for ipp and lpd the URI's port is that
    // protocol's and the raw port is used.
    unsigned port = m_options.port;
    if (schemeIs(parsed, "socket") && parsed.port)
        port = *parsed.port;
    int error = 0;
    // A scoped address such as "fe80::1%2" goes through getaddrinfo(), which puts the scope into
    // the socket address. A host name is looked up here too and may give several addresses.
    AddrInfoPtr results = resolve(*address, std::to_string(port), AF_UNSPEC, &error);
    if (!results) {
        consoleLog(gai_strerror(error));
        return false;
    }
    // Addresses are tried in the order given until one connects; a family the machine cannot open
    // a socket for is skipped.
    for (addrinfo* r = results.get(); r; r = r->ai_next) {
        if (openSockFamily(r->ai_family, r->ai_socktype, r->ai_protocol) != 0)
            continue;
        if (connectWithAddr(r->ai_addr, unsigned(r->ai_addrlen)) == 0) {
            consoleLog("Open printer OK!");
            return true;
        }
        // Read before closePrinter(), which may change errno and clears the cancel flag. After a
        // cancel the remaining addresses are not tried.
        bool cancelled = errno == ECANCELED;
        closePrinter();
        if (cancelled)
            break;
    }
    consoleLog("Open printer fail!");
    closePrinter();
    return false;
}

std::optional<std::string> NetPrinter::getAddressFromURL(const std::string& uri) {
    DeviceUri parsed = parseDeviceUri(uri);
    std::optional<std::string> answer;
    if (schemeIs(parsed, "socket") || schemeIs(parsed, "ipp") || schemeIs(parsed, "lpd")) {
        if (!parsed.host.empty())
            answer = parsed.host;
    } else if (schemeIs(parsed, "mdns") || schemeIs(parsed, "dnssd")) {
        answer = lookUpService(parsed.host);
    }
    consoleLog("ip = " + answer.value_or(""));
    return answer;
}

int NetPrinter::testConnect(const sockaddr* address, unsigned length) {
    int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd == -1)
        return errno;
    // No data is sent; a completed connection is proof enough. If no cancel pair exists,
    // m_rcvCancel is -1 and only the time-out bounds the wait.
    int e = connectWithin(fd, address, socklen_t(length), m_options.connectTimeoutMs, m_rcvCancel);
    ::close(fd);
    return e;
}

bool NetPrinter::getAddressFromIPv4(const std::string& address) {
    consoleLog("getAddressFromIPv4 start");
    int error = 0;
    AddrInfoPtr results = resolve(address, std::to_string(m_options.port), AF_UNSPEC, &error);
    if (!results) {
        consoleLog(gai_strerror(error));
        return false;
    }
    // Only the first result is tested, on the configured raw port and not on the port the service
    // reported.
    int e = testConnect(results->ai_addr, unsigned(results->ai_addrlen));
    if (e != 0) {
        consoleLog(e == ETIMEDOUT ? "Oxel2: Fail, IPv4 can not open printer!!!!"
                                  : "Oxel1: Fail, IPv4 can not open printer!!!!");
        // 2 records a failed test and 4 a successful one. A text that does not resolve returns
        // earlier and leaves the earlier value.
        m_bFinishIPv4 = 2;
        return false;
    }
    consoleLog("Oxel, IPv4 can open printer!!!!");
    m_bFinishIPv4 = 4;
    consoleLog("getAddressFromIPv4 end");
    return true;
}

bool NetPrinter::getAddressFromIPv6(const std::string& address, uint32_t scopeId) {
    consoleLog("getAddressFromIPv6 start");
    bool connected = false;
    // Two attempts at most: with the default 35-second time-out, an address that never answers
    // takes up to 70 seconds. A failure leaves m_bFinishIPv6 as it was.
    for (int attempt = 0; attempt < 2 && !connected && !m_didCancel; ++attempt) {
        int error = 0;
        AddrInfoPtr results = resolve(address, std::to_string(m_options.port), AF_UNSPEC, &error);
        if (!results) {
            consoleLog(gai_strerror(error));
            return false;
        }
        // The resolver's address text carries no scope, so it is written into the socket address
        // before connecting.
        if (results->ai_family == AF_INET6 && scopeId != 0)
            reinterpret_cast<sockaddr_in6*>(results->ai_addr)->sin6_scope_id = scopeId;
        int e = testConnect(results->ai_addr, unsigned(results->ai_addrlen));
        if (e == 0) {
            consoleLog("Oxel, IPv6 can open printer!!!!");
            m_bFinishIPv6 = 6;
            connected = true;
        } else {
            consoleLog(std::string(e == ETIMEDOUT ? "Oxel2" : "Oxel1") + ": Fail, IPv6(" + address +
                       ") can not open printer!!!!");
        }
    }
    consoleLog("getAddressFromIPv6 end");
    return connected;
}

// Asks the resolver for the service's addresses and returns the first one that accepts a test
// connection. Families the machine has no suitable local address for are passed over.
std::optional<std::string> NetPrinter::lookUpService(const std::string& host) {
    if (!m_options.resolver)
        return std::nullopt;
    ensureCancelPair();
    int mode = m_options.localAddressMode ? m_options.localAddressMode() : GetIPAddress();
    // The host arrives percent-decoded. "Office._pdl-datastream._tcp.local." gives the name
    // "Office" and, below, the type "_pdl-datastream._tcp."; the domain asked is "local." whatever
    // the URI says.
    std::string name = host.substr(0, host.find('.'));
    // The URI names the service type after the instance name ("Name._pdl-datastream._tcp.local.");
    // without one the device's printer service is asked for.
    std::string type = "_printer._tcp.";
    if (size_t dot = host.find('.'); dot != std::string::npos) {
        std::string rest = host.substr(dot + 1);
        size_t tcp = rest.find("._tcp");
        if (!rest.empty() && rest.front() == '_' && tcp != std::string::npos)
            type = rest.substr(0, tcp + 5) + ".";
    }
    std::optional<std::string> answer;
    // Another pass follows only when addresses came but none was of a usable family. The counter
    // then climbs from 0 to 5, which makes six lookups with five pauses at most.
    for (int pass = 0;;) {
        consoleLog("name = " + name);
        std::vector<ResolvedAddress> addresses =
            m_options.resolver->resolve(name, type, "local.", m_options.resolveTimeoutMs);
        consoleLog("count = " + std::to_string(addresses.size()) + ", ipMode = " + std::to_string(mode));
        for (const ResolvedAddress& a : addresses) {
            if (a.family == AF_INET && (mode == 4 || mode == 10)) {
                m_ipAddress4 = a.address;
                consoleLog("IPv4 = " + a.address);
                if (getAddressFromIPv4(a.address)) {
                    answer = a.address;
                    break;
                }
                if (m_didCancel)
                    return std::nullopt;
                // Makes this the last pass, since the check below stops above 4. The remaining
                // addresses of the current list are still tried.
                pass = 5;
            } else if (a.family == AF_INET6 && (mode == 6 || mode == 10)) {
                m_ipAddress6 = a.address;
                if (!a.address.empty()) {
                    consoleLog("IPv6 = " + a.address);
                    // The scope comes from the interface the resolver found the device on; a
                    // link-local address means nothing without it.
                    if (getAddressFromIPv6(a.address, a.interfaceIndex)) {
                        // The scope is appended so that openPrinter() can reach the same address:
                        // "fe80::1" found on interface 2 becomes "fe80::1%2".
                        answer = a.interfaceIndex ? a.address + "%" + std::to_string(a.interfaceIndex) : a.address;
                        break;
                    }
                    if (m_didCancel)
                        return std::nullopt;
                }
                pass = 5;
            }
        }
        {
            // The pass ends as it did where this line was first written: the pass counter and
            // whether the system's version string holds "10.4".
            std::string version = systemVersionString();
            consoleLog("Service Release, j = " + std::to_string(pass) + ", length = " +
                       std::to_string(version.find("10.4") != std::string::npos ? 4 : 0) + ", " + version);
        }
        // An empty list ends the lookup at once, without another pass.
        if (answer || pass > 4 || addresses.empty())
            return answer;
        ++pass;
        if (!pauseUnlessCancelled(m_options.passDelayMs))
            return std::nullopt;
        consoleLog("** --j = " + std::to_string(pass) + " ** --");
    }
}

int NetPrinter::GetIPAddress() {
    ifaddrs* raw = nullptr;
    // A failed query answers 0, the same as a machine without suitable addresses; lookUpService()
    // then tests no address.
    if (getifaddrs(&raw) != 0)
        return 0;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    int v4 = 0, v6 = 0;
    for (ifaddrs* i = raw; i; i = i->ifa_next) {
        // getifaddrs() may list interfaces with a null address.
        if (!i->ifa_addr)
            continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            std::string text = numericHost(i->ifa_addr);
            if (text.rfind("127", 0) != 0) {
                v4 = 4;
                consoleLog("local ipv4 = " + text);
            }
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr.s6_addr;
            if (b[0] != 0x00 && b[0] != 0xFE) {
                v6 = 6;
                consoleLog("local ipv6 = " + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                           std::to_string(b[2]) + "." + std::to_string(b[3]));
            }
        }
    }
    return v4 + v6;
}

} // namespace velmora::ab

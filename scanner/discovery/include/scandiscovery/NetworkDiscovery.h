// Finding the scanners of this model on the network: SNMPv1 search over IPv4 broadcast and
// IPv6 all-nodes, DNS-SD browsing, and NetBIOS names by node-status query.
#pragma once

#include "dnssd/ServiceResolver.h"
#include "snmp/UdpSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::scan {

// Called for each device found with (address text, 0, context); its answer is not read.
using FindCallback = std::function<bool(const char* address, int flag, void* context)>;

// The model's system object identifier (what the device answers for sysObjectID.0): an OID
// under the device firm's enterprise number, 48621. The SNMP searches look for it.
inline constexpr const char* oidSNMP = "1.3.6.1.4.1.48621.1.5";

// The model's name as it appears in its DNS-SD service names.
inline constexpr const char* g_strModelName = "VELMORA Corvano K305 fw";
// A second model name to look for; none in this system.
inline constexpr const char* g_strModelName1 = "";

// The read community used when none or an empty one is given.
inline constexpr const char* kDefaultCommunity = "garnet";

// What the searches learn for later ones and for the device search that appends the interface
// suffix to link-local addresses. Guarded: any thread may read a snapshot.
struct DiscoveryGlobals {
    uint32_t g_scope_id = 0;  // scope of the interface the IPv6 search first got an answer on
    std::string g_ifsName;    // "%" and that interface's name
    std::string g_BonjourIPV6; // last non-global IPv6 address the DNS-SD resolution saw
};
DiscoveryGlobals discoveryGlobals();
void setDiscoveryGlobals(const DiscoveryGlobals& globals);
// Changes the globals in one step under their lock.
void updateDiscoveryGlobals(const std::function<void(DiscoveryGlobals&)>& change);
// Back to the start state: scope 0, the first interface that is up and not loopback as suffix
// ("%lo" when there is none), no DNS-SD address.
void resetDiscoveryGlobals();

// One network interface with a link-level address.
struct IfsInfo {
    char name[16] = {};
    uint32_t index = 0;
};
// The system's interfaces with a link-level address and an index other than 0, in the
// system's order.
std::vector<IfsInfo> get_ifs_info();

// Where and how long the searches go; the defaults are the real ones. Tests point them at
// loopback addresses and shorten the waits.
struct DiscoveryOptions {
    uint16_t snmpPort = 161;
    uint16_t netbiosPort = 137;
    std::chrono::milliseconds receiveTimeout{1000};
    // No search listens longer than this, however many replies keep coming.
    std::chrono::milliseconds maxSearchTime{10000};
    int maxV6Passes = 21;
    // Address the IPv6 search of DevMon_FindNetworkDevice goes to.
    std::string ipv6Address = "ff02::1";
    // Scopes the IPv6 passes use while none is known; unset: the system's interfaces.
    std::function<std::vector<IfsInfo>()> interfaces;
    // Console lines (found and tried addresses on standard output, failures on standard
    // error); unset: written there.
    std::function<void(bool isError, const std::string& line)> console;
    // DNS-SD browse and resolve times.
    std::chrono::milliseconds browseTime{11000};
    std::chrono::milliseconds resolveTimeout{5000};
    // NetBIOS name query tries and the wait for each.
    int netbiosTries = 3;
    std::chrono::milliseconds netbiosWait{1000};
};

// Encodes dotted OID text into output (at most capacity bytes). Bytes written; 0 when the text
// holds other characters than digits and dots, is not a valid OID, is longer than 127
// characters or does not fit; -1 for a missing argument. An empty text writes nothing.
int oidEncode(const char* text, uint8_t* output, size_t capacity = 32);

// A datagram socket with a cancel pipe: a wait ends when data arrives, the time-out passes or
// another thread cancels.
class CSocket {
public:
    CSocket();
    ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    bool open(int family);
    void close();
    int fd() const { return m_socket; }
    // Safe from any thread; ends the current and every later wait.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }
    // True when the socket is readable within the time-out; false on time-out or cancel.
    bool waitReadable(std::chrono::milliseconds timeout);

private:
    int m_socket = -1;
    int m_cancelRead = -1;
    int m_cancelWrite = -1;
    std::atomic<bool> m_cancelled{false};
};

// One discovery: its socket and the two identifiers a device may answer with.
class CNetIO {
public:
    CNetIO() = default;
    ~CNetIO() { m_socket.cancel(); m_socket.close(); }

    // Encodes both target identifiers (an empty or bad text leaves its target empty).
    void InitTargetOID(const char* oid1, const char* oid2);

    // SNMPv1 GetRequest for sysObjectID.0 to address (port options.snmpPort); each reply whose
    // identifier matches a target calls back with the sender's address. 1 done (also when the
    // address cannot be resolved), 0 not sent.
    int FindSnmpAgent(const char* community, const char* address, const char* oid,
                      const FindCallback& callback, void* context, bool broadcast,
                      const DiscoveryOptions& options = {});
    int FindSnmpAgentV6(const char* community, const char* address, const char* oid,
                        const FindCallback& callback, void* context, bool broadcast,
                        const DiscoveryOptions& options = {});

    // True when the datagram is a well-formed response (a GetResponse, or one tagged as a
    // SetRequest) whose sysObjectID value is one of the targets, whole.
    bool parseForOID(const uint8_t* datagram, size_t length);

    // Ends a running search from another thread.
    void cancel() { m_socket.cancel(); }

private:
    enum class Sent { Ok, NoSocket, NotSent };
    // Opens the socket for the peer's family and sends the request; on NotSent the socket is
    // closed again.
    Sent sendRequest(const std::vector<uint8_t>& request, const snmp::Endpoint& peer, bool broadcast,
                     const DiscoveryOptions& options);
    int receiveReplies(const FindCallback& callback, void* context, const DiscoveryOptions& options,
                       bool ipv6, const std::vector<IfsInfo>* interfaces);

    CSocket m_socket;
    uint8_t m_target1[32] = {};
    uint8_t m_target2[32] = {};
    size_t m_target1Length = 0; // 0: not set
    size_t m_target2Length = 0;
    uint8_t m_sysObjId[128] = {};
    int m_sysObjIdLen = 0;
};

// The sysObjectID.0 GetRequest with the community (default when null or empty); empty when
// the community is longer than 95 bytes.
std::vector<uint8_t> buildSysObjectIdRequest(const char* community);

// The whole discovery: SNMP over IPv4 to address and, with alsoIPv6, over IPv6 to
// options.ipv6Address. Always -1; each match calls back.
int DevMon_FindNetworkDevice(const char* address, const char* targetOid, const FindCallback& callback,
                             void* context, bool alsoIPv6, const char* community,
                             const DiscoveryOptions& options = {});

// Browses DNS-SD for the type in the domain; each service whose name holds the model name is
// resolved, and its global IPv6 address (if any) is called back. Answers whether the browse ran.
bool StartBrowsingForServices(dnssd::ServiceResolver& resolver, const char* type, const char* domain,
                              const FindCallback& callback, void* context,
                              const DiscoveryOptions& options = {});

// The NetBIOS server name of an IPv4 host by node-status query. 0 and the name in output
// (cut to size - 1 bytes), -1 when none came.
int MarloNetworkGetPrinterName(const char* host, int flag, char* output, size_t size,
                               const DiscoveryOptions& options = {});

// The node-status request for "*" with the transaction id, and the server name from a reply
// (the unique name of type 0x20, else the unique workstation name); empty when the reply is
// not a sound answer to that transaction.
std::vector<uint8_t> buildNodeStatusRequest(uint16_t transactionId);
std::string parseNodeStatusReply(const uint8_t* reply, size_t length, uint16_t transactionId);

// The rule the IPv6 search applies to its first reply: learn the reply's scope and, when an
// interface has that index, its name.
void noteFirstIPv6Reply(uint32_t replyScope, const std::vector<IfsInfo>& interfaces);

} // namespace velmora::scan

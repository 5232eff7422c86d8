// A private Net-SNMP agent for tests: loopback only, own folder, stopped on destruction.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing {

// One object the agent answers with a fixed value ("override OID TYPE VALUE").
struct SnmpdObject {
    std::string oid;           // dotted, e.g. "1.3.6.1.2.1.1.2.0"
    std::string type;          // "octet_str", "object_id", "integer"
    std::string value;         // written in double quotes for octet_str
};

class Snmpd {
public:
    Snmpd() = default;
    Snmpd(const Snmpd&) = delete;
    Snmpd& operator=(const Snmpd&) = delete;
    ~Snmpd() { stop(); }

    // Path of snmpd, or empty when it is not installed (tests then skip).
    static std::string program();

    // Starts the agent on UDP address:port ("127.0.4.x", or "::1" for IPv6) answering the
    // community from loopback, and waits until it answers. False with a reason in error.
    bool start(const std::string& address, uint16_t port, const std::string& community,
               const std::vector<SnmpdObject>& objects, std::string* error);
    void stop();
    bool running() const { return m_pid > 0; }
    // Text the agent logged so far (for failure messages).
    std::string log() const;

private:
    pid_t m_pid = -1;
    std::filesystem::path m_dir;
};

// A UDP port on ::1 that nothing holds at the moment of asking.
uint16_t freeUdpPortV6();

} // namespace velmora::testing

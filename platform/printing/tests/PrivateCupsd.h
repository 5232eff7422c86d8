// A private cupsd for tests: own ServerRoot in a temporary folder, listening on one loopback
// address, stopped when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing {

class PrivateCupsd {
public:
    // Starts cupsd on `address`:`port` (loopback only). ok() tells whether it answers.
    PrivateCupsd(const std::string& address, int port);
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    bool ok() const { return m_pid > 0 && m_ready; }
    const std::string& error() const { return m_error; }
    // "address:port", the value for CUPS_SERVER.
    std::string server() const { return m_address + ":" + std::to_string(m_port); }
    const std::filesystem::path& folder() const { return m_dir; }

    // lpadmin -p name -E -v uri -m raw (or -P ppd) -D info, against this server.
    bool addQueue(const std::string& name, const std::string& deviceURI,
                  const std::string& makeAndModel, const std::string& info = {});

private:
    bool run(const std::vector<std::string>& argv);
    std::string m_address;
    int m_port;
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    bool m_ready = false;
    std::string m_error;
};

} // namespace velmora::testing

// Starts and stops a private snmpd for one test.
#include "testsnmpd/Snmpd.h"

#include "snmp/SnmpClient.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs snmpd as a child process with its own configuration, log and pid file in a temporary
// folder. start writes the configuration, spawns the agent and polls it with the project's SNMP
// client until it answers. The state shared by the methods is the child's pid and the folder. stop
// ends the child before it deletes the folder, and a failed start goes through stop too, so it
// leaves neither behind.
extern char** environ;

namespace velmora::testing {

std::string Snmpd::program() {
    for (const char* candidate : {"/usr/sbin/snmpd", "/usr/local/sbin/snmpd"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

bool Snmpd::start(const std::string& address, uint16_t port, const std::string& community,
                  const std::vector<SnmpdObject>& objects, std::string* error) {
    // The log is read into the message before stop deletes the folder that holds it.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why + (m_dir.empty() ? std::string() : "\n" + log());
        stop();
        return false;
    };
    const std::string snmpd = program();
    if (snmpd.empty())
        return fail("snmpd is not installed");
    // Only an IPv6 address contains colons; it then needs brackets to keep it apart from the port.
    const bool v6 = address.find(':') != std::string::npos;

    char templ[] = "/tmp/velmora-snmpd-XXXXXX";
    if (!mkdtemp(templ))
        return fail("no temporary folder");
    m_dir = templ;
    {
        // The enclosing block closes the file, and so flushes it, before the agent is started.
        std::ofstream conf(m_dir / "snmpd.conf");
        if (v6) {
            conf << "agentAddress udp6:[" << address << "]:" << port << "\n";
            conf << "rocommunity6 " << community << " ::1\n";
        } else {
            conf << "agentAddress udp:" << address << ":" << port << "\n";
            // Requests leave from 127.0.0.1 whatever loopback address they go to.
            conf << "rocommunity " << community << " 127.0.0.0/8\n";
        }
        for (const SnmpdObject& object : objects) {
            conf << "override ." << object.oid << " " << object.type << " ";
            if (object.type == "octet_str")
                conf << '"' << object.value << '"';
            else
                conf << object.value;
            conf << "\n";
        }
        if (!conf)
            return fail("cannot write snmpd.conf");
    }

    const std::string confPath = (m_dir / "snmpd.conf").string();
    const std::string logPath = (m_dir / "snmpd.log").string();
    const std::string pidPath = (m_dir / "snmpd.pid").string();
    // -f keeps snmpd in the foreground, so the spawned pid is the agent itself and waitpid and
    // kill reach it. -C keeps it from reading the system's configuration files besides the one
    // given with -c.
    std::vector<std::string> args = {snmpd, "-f", "-C", "-c", confPath, "-Lf", logPath,
                                      "-p", pidPath};
    // These pointers refer to the strings in args, so args must not change before the spawn. The
    // list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // This is the child's whole environment; nothing is inherited from the test process. The
    // agent's persistent files land in the private folder and go with it.
    std::vector<std::string> env = {"MIBS=:", "SNMP_PERSISTENT_DIR=" + m_dir.string(),
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, snmpd.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return fail("cannot start snmpd");
    // From here on a failure also has a child to end, which stop finds through m_pid.
    m_pid = pid;

    // Ready once it answers a plain system object over the very address the test uses.
    auto agents = snmp::resolveEndpoints(address, port, AF_UNSPEC, true);
    if (agents.empty())
        return fail("bad agent address " + address);
    snmp::RequestOptions options;
    options.timeout = std::chrono::milliseconds(100);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has exited is reaped by this call, so m_pid is cleared to keep stop from
        // signalling a pid that may already belong to another process.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return fail("snmpd exited at start");
        }
        if (snmp::request(agents.front(), community, "1.3.6.1.2.1.1.3.0", options))
            return true;
    }
    return fail("snmpd did not answer within 10 s");
}

// Can be called repeatedly, since both members are reset once handled. The agent gets SIGTERM and
// up to 50 * 20 ms = 1 s to leave, then SIGKILL.
void Snmpd::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If the loop already reaped the child, waitpid answers -1 here, not 0, and the kill is
        // skipped.
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        // The overload with an error code does not throw on a file system error, which matters
        // because the destructor runs this.
        std::filesystem::remove_all(m_dir, ec);
        m_dir.clear();
    }
}

// Gives an empty text when the agent has not created its log yet.
std::string Snmpd::log() const {
    std::ifstream in(m_dir / "snmpd.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binding to port 0 lets the system choose a free port. The socket is closed on return so that the
// agent can bind the port itself; 0 means failure.
uint16_t freeUdpPortV6() {
    auto socket = snmp::UdpSocket::open(AF_INET6);
    if (!socket)
        return 0;
    auto any = snmp::resolveEndpoints("::1", 0, AF_INET6, true);
    if (any.empty() || !socket->bind(any.front()))
        return 0;
    auto local = socket->localEndpoint();
    return local ? local->port() : 0;
}

} // namespace velmora::testing

// A private mDNS network for tests: namespaces, a veth pair, a message bus and avahi-daemon.
#include "testdnssd/PrivateMdns.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::testing {

namespace {

// Runs chosen gtest cases again in a child process with its own network and mount namespaces, and
// builds a small mDNS network there. The outer test run calls runInPrivateNetwork, which starts
// this same binary under unshare and marks it through an environment variable; the inner run sees
// the mark and uses PrivateMdns. There start() must succeed before publish(), since both use the
// folder, message bus and daemon that start() sets up. Started processes are recorded in
// m_children and their logs go to m_dir; readiness is read from those logs, and the destructor
// undoes both.
constexpr const char* kFlag = "VELMORA_PRIVATE_MDNS";

bool executable(const char* path) { return access(path, X_OK) == 0; }

// Starts argv[0] with the arguments given; output to logPath (or the parent's when empty).
// The child dies with the test process.
pid_t startProcess(const std::vector<std::string>& args, const std::string& logPath) {
    // The pointers borrow from args, and the vector is filled before the fork so the child has
    // nothing left to allocate before execv.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // A failed execv does not show in the returned pid: the child then exits with 127, so callers
    // learn of it from the exit status or from a log that never shows the expected text.
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!logPath.empty()) {
            // O_CLOEXEC closes only this descriptor at execv; the copies dup2 makes on 1 and 2
            // stay open for the new program. If the open fails, output goes where the parent's
            // goes.
            int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    return pid;
}

// Runs a command to its end; true for exit status 0.
bool runCommand(const std::vector<std::string>& args) {
    pid_t pid = startProcess(args, "");
    if (pid < 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Asks with SIGTERM and polls 100 times at 20 ms, so about 2 seconds, before SIGKILL. Both ways
// end in waitpid, so no zombie is left.
void stopProcess(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A file that does not exist or cannot be opened gives an empty string, which lets the polling
// loops below start before the log is written.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

bool inPrivateNetwork() {
    const char* flag = std::getenv(kFlag);
    return flag && std::strcmp(flag, "1") == 0;
}

// Answers the first thing lacking, worded to follow "needs" in a skip message; an empty string
// means the private network can be tried.
std::string privateMdnsMissing() {
    for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/ip", "/usr/sbin/sysctl", "/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon",
                             "/usr/bin/avahi-publish"})
        if (!executable(tool))
            return tool;
    if (geteuid() != 0)
        return "root (for network namespaces)";
    return {};
}

int runInPrivateNetwork(const std::string& filter, std::string* output) {
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the size less one keep the last byte
    // NUL.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    char templ[] = "/tmp/velmora-mdns-run-XXXXXX";
    const int fd = mkstemp(templ);
    if (fd < 0)
        return -1;
    // Only the unique name is needed: startProcess opens the file again by path in the child.
    close(fd);
    // Set before the fork so the child inherits it; it is taken back below, so inPrivateNetwork()
    // stays false in the outer run.
    setenv(kFlag, "1", 1);
    // libdbus takes its internal locks in both orders on one thread, which ThreadSanitizer's
    // deadlock check reports; the inner run is single-threaded where it talks to the bus.
    const char* oldTsan = std::getenv("TSAN_OPTIONS");
    // Copied because the setenv below may invalidate the pointer getenv gave; afterwards oldTsan
    // is only tested for null. An existing "halt_on_error=1" becomes
    // "halt_on_error=1:detect_deadlocks=0".
    const std::string savedTsan = oldTsan ? oldTsan : "";
    setenv("TSAN_OPTIONS", (savedTsan.empty() ? std::string("detect_deadlocks=0") : savedTsan + ":detect_deadlocks=0").c_str(), 1);
    // Without a fork option unshare replaces itself with the test binary, so the pid waited for is
    // the inner run and its exit status arrives directly. Private propagation keeps mounts made
    // inside from reaching the outer system.
    pid_t pid = startProcess({"/usr/bin/unshare", "--net", "--mount", "--propagation", "private", self,
                              "--gtest_filter=" + filter},
                             templ);
    unsetenv(kFlag);
    if (oldTsan)
        setenv("TSAN_OPTIONS", savedTsan.c_str(), 1);
    else
        unsetenv("TSAN_OPTIONS");
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string text = readFile(templ);
    unlink(templ);
    // Handed over before the status is judged, so the caller can print it for failed runs too.
    if (output)
        *output = text;
    if (!WIFEXITED(status))
        return -1;
    // A run that matched nothing, or skipped, proves nothing: count it as failed.
    if (WEXITSTATUS(status) == 0 &&
        (text.find("[  PASSED  ]") == std::string::npos || text.find("[  SKIPPED ]") != std::string::npos ||
         text.find("[==========] 0 tests") != std::string::npos))
        return 98;
    return WEXITSTATUS(status);
}

bool PrivateMdns::startNetwork(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why + "\n" + daemonLog();
        return false;
    };
    if (!inPrivateNetwork())
        return fail("only inside runInPrivateNetwork");
    char templ[] = "/tmp/velmora-mdns-XXXXXX";
    if (!mkdtemp(templ))
        return fail("no temporary folder");
    // Set only once the folder exists; the destructor and daemonLog() take an empty m_dir to mean
    // there is nothing to read or remove.
    m_dir = templ;

    // Order matters: the veth pair must exist before its ends are configured, and IPv6 is turned
    // off on v1 before it comes up so that it gets no link-local address. "nodad" makes the v0
    // addresses usable at once, without duplicate address detection. The failure message prints
    // the first four words, so each entry needs at least four.
    const std::vector<std::vector<std::string>> network = {
        {"/usr/sbin/ip", "link", "set", "lo", "up"},
        {"/usr/sbin/ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"},
        {"/usr/sbin/ip", "link", "set", "v0", "multicast", "on"},
        {"/usr/sbin/sysctl", "-q", "-w", "net.ipv6.conf.v1.disable_ipv6=1"},
        {"/usr/sbin/ip", "link", "set", "v1", "up"},
        {"/usr/sbin/ip", "link", "set", "v0", "up"},
        {"/usr/sbin/ip", "-6", "addr", "add", "fe80::4:1/64", "dev", "v0", "nodad"},
        {"/usr/sbin/ip", "-6", "addr", "add", "2001:db8::4:1/64", "dev", "v0", "nodad"},
        {"/usr/sbin/ip", "addr", "add", "10.4.0.1/24", "dev", "v0"},
        {"/usr/sbin/ip", "route", "add", "default", "dev", "v0"},
    };
    for (const auto& command : network)
        if (!runCommand(command))
            return fail("failed: " + command[0] + " " + command[1] + " " + command[2] + " " + command[3]);
    return true;
}

// Each stage needs the one before: network, pid folder, bus, then daemon. On failure it returns at
// once and leaves what was started for the destructor.
bool PrivateMdns::start(std::string* error) {
    if (!startNetwork(error))
        return false;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why + "\n" + daemonLog();
        return false;
    };
    // The daemon's pid file has a fixed place: give this namespace its own.
    mkdir("/run/avahi-daemon", 0755);
    if (mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0)
        return fail(std::string("mount: ") + std::strerror(errno));

    const std::string bus = m_dir + "/bus";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // dbus-daemon reads it.
    std::ofstream(m_dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path=" << bus << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    std::ofstream(m_dir + "/avahi-daemon.conf")
        << "[server]\nuse-ipv4=no\nuse-ipv6=yes\nallow-interfaces=v0\nenable-dbus=yes\n"
           "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";

    pid_t busPid = startProcess({"/usr/bin/dbus-daemon", "--config-file=" + m_dir + "/bus.conf", "--nofork",
                                 "--nopidfile"}, m_dir + "/bus.log");
    if (busPid < 0)
        return fail("cannot start dbus-daemon");
    // Recorded before the wait, so the destructor stops the process even when a later step fails.
    m_children.push_back(busPid);
    if (!waitForFile(bus, std::chrono::seconds(5)))
        return fail("message bus did not come up");
    // Set after the bus is up and before the next fork: avahi-daemon, avahi-publish and D-Bus
    // clients in this process then use the private bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);

    pid_t avahiPid = startProcess({"/usr/sbin/avahi-daemon", "-f", m_dir + "/avahi-daemon.conf", "--no-drop-root",
                                   "--no-chroot", "--no-rlimits", "--no-proc-title"}, m_dir + "/avahi.log");
    if (avahiPid < 0)
        return fail("cannot start avahi-daemon");
    m_children.push_back(avahiPid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(m_dir + "/avahi.log").find("Server startup complete") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return fail("avahi-daemon did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// avahi-publish keeps the service registered only while it runs, so it stays in m_children and the
// service lasts until the destructor. Success means its log showed "Established" within 10
// seconds.
bool PrivateMdns::publish(const std::string& name, const std::string& type, int port, std::string* error) {
    // The number is the count of children so far: after start() has added two, the first log is
    // publish2.log.
    const std::string log = m_dir + "/publish" + std::to_string(m_children.size()) + ".log";
    pid_t pid = startProcess({"/usr/bin/avahi-publish", "-s", name, type, std::to_string(port)}, log);
    if (pid < 0) {
        if (error)
            *error = "cannot start avahi-publish";
        return false;
    }
    m_children.push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(log).find("Established") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            if (error)
                *error = "service not established: " + readFile(log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string PrivateMdns::daemonLog() const {
    return m_dir.empty() ? std::string() : readFile(m_dir + "/avahi.log");
}

PrivateMdns::~PrivateMdns() {
    // Newest first, so publishers end before the daemon and the daemon before the bus they talk
    // over.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        stopProcess(*it);
    if (!m_dir.empty()) {
        // MNT_DETACH takes the mount out of the tree even if something still holds it open.
        umount2("/run/avahi-daemon", MNT_DETACH);
        for (const char* file : {"bus", "bus.conf", "bus.log", "avahi-daemon.conf", "avahi.log"})
            unlink((m_dir + "/" + file).c_str());
        for (size_t i = 0; i < 8; ++i)
            unlink((m_dir + "/publish" + std::to_string(i) + ".log").c_str());
        rmdir(m_dir.c_str());
    }
}

} // namespace velmora::testing

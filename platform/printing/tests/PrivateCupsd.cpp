// Private cupsd for tests.
#include "PrivateCupsd.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts a cupsd with its own configuration in a temporary folder, waits until it accepts
// connections, and adds queues to it by running lpadmin. The constructor reports trouble through
// m_error and m_ready instead of throwing, so a test has to check ok() before adding queues. The
// daemon and the tools go through the same spawn helper, which sends their output to log files in
// that folder. The destructor stops the daemon first and removes the folder afterwards.
extern char** environ;

namespace velmora::testing {

namespace {
// Starts a program found through PATH and returns its pid, or -1 when it could not be started. The
// caller has to wait for the child.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which stay alive until posix_spawnp returns; the
    // list must end with a null pointer.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // This has to follow the open: standard error becomes a duplicate of the log now at descriptor
    // 1, so both streams append to one file.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// A completed TCP connect is taken as the sign of life; no request is sent.
bool answers(const std::string& address, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}
} // namespace

PrivateCupsd::PrivateCupsd(const std::string& address, int port) : m_address(address), m_port(port) {
    char templ[] = "/tmp/velmora-cupsd-XXXXXX";
    if (!mkdtemp(templ)) {
        m_error = "mkdtemp failed";
        return;
    }
    m_dir = templ;
    // mkdtemp creates the folder for its owner alone, but cupsd runs its filters as lp, which must
    // be able to enter it.
    std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "ppd", "ssl"})
        std::filesystem::create_directories(m_dir / sub);
    {
        // The inner scope closes both streams, so the files are complete on disk before cupsd
        // starts and reads them.
        std::ofstream conf(m_dir / "cupsd.conf");
        conf << "Listen " << address << ":" << port << "\n"
             << "Listen " << (m_dir / "cups.sock").string() << "\n"
             << "Browsing Off\nBrowseLocalProtocols none\nWebInterface No\nLogLevel info\n"
             << "DefaultAuthType None\n"
             << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
             << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
             << "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n"
             << "  </Limit>\n</Policy>\n";
        std::ofstream files(m_dir / "cups-files.conf");
        files << "ServerRoot " << m_dir.string() << "\n"
              << "RequestRoot " << (m_dir / "spool").string() << "\n"
              << "TempDir " << (m_dir / "spool/tmp").string() << "\n"
              << "CacheDir " << (m_dir / "cache").string() << "\n"
              << "StateDir " << (m_dir / "state").string() << "\n"
              << "ErrorLog " << (m_dir / "log/error_log").string() << "\n"
              << "AccessLog " << (m_dir / "log/access_log").string() << "\n"
              << "PageLog " << (m_dir / "log/page_log").string() << "\n"
              << "User lp\nGroup lp\nSystemGroup root\n";
    }
    // The -f option keeps cupsd in the foreground, so m_pid is the daemon itself and not a parent
    // that exits at once.
    m_pid = spawn({"cupsd", "-f", "-c", (m_dir / "cupsd.conf").string(), "-s",
                   (m_dir / "cups-files.conf").string()},
                  m_dir / "log/cupsd.out");
    if (m_pid <= 0) {
        m_error = "cannot start cupsd";
        return;
    }
    // Up to 100 tries with 50 ms between them give the daemon about five seconds to come up.
    for (int i = 0; i < 100 && !m_ready; ++i) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child has been reaped here, so its pid is forgotten and the destructor will not
            // signal a number that may belong to another process.
            m_pid = -1;
            m_error = "cupsd exited at start; see " + (m_dir / "log").string();
            return;
        }
        m_ready = answers(address, port);
        if (!m_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!m_ready)
        m_error = "cupsd did not answer on " + server();
}

PrivateCupsd::~PrivateCupsd() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Allows about two seconds (100 times 20 ms) for a clean stop; a pid still set after the
        // loop means the daemon is running on and gets SIGKILL.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    // The path is empty when mkdtemp failed. The error_code overload keeps a failed removal from
    // throwing out of the destructor.
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

// Blocks until the tool ends. Only a normal exit with status 0 counts as success, so a tool killed
// by a signal is a failure.
bool PrivateCupsd::run(const std::vector<std::string>& argv) {
    pid_t pid = spawn(argv, m_dir / "log/tools.out");
    if (pid <= 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PrivateCupsd::addQueue(const std::string& name, const std::string& deviceURI,
                            const std::string& makeAndModel, const std::string& info) {
    // A raw queue has no make and model of its own; a tiny PPD carries the one we want.
    std::filesystem::path ppd = m_dir / (name + ".ppd");
    {
        // The scope closes the file before lpadmin reads it.
        std::ofstream out(ppd);
        out << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
            << "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
            << "*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n"
            << "*ModelName: \"" << makeAndModel << "\"\n*ShortNickName: \"" << makeAndModel
            << "\"\n*NickName: \"" << makeAndModel << "\"\n*PSVersion: \"(3010.000) 0\"\n"
            << "*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
            << "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n"
            << "*TTRasterizer: Type42\n*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n"
            << "*PageSize A4/A4: \"\"\n*CloseUI: *PageSize\n*OpenUI *PageRegion: PickOne\n"
            << "*DefaultPageRegion: A4\n*PageRegion A4/A4: \"\"\n*CloseUI: *PageRegion\n"
            << "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
            << "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n";
    }
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, while ahead
    // of -p it would ask for an encrypted connection.
    std::vector<std::string> argv = {"lpadmin", "-h", server(), "-p", name, "-E", "-v", deviceURI,
                                     "-P", ppd.string()};
    if (!info.empty()) {
        argv.push_back("-D");
        argv.push_back(info);
    }
    return run(argv);
}

} // namespace velmora::testing

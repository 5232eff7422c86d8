// The private cupsd: configuration, staged ServerBin, start and stop, queues and jobs.
#include "testcupsd/PrivateCupsd.h"

#include <cups/cups.h>
#include <cups/ipp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Builds a complete CUPS server folder under /tmp, runs cupsd on it as a child process and drives
// it with the CUPS command line tools and libcups. start() lays out the folder, writes both
// configuration files, spawns the daemon and polls its port; queues and jobs come after that. The
// tools go through runTool(), which leaves their output in the log folder, while waitForJob()
// talks IPP to the daemon directly. The methods share m_dir, m_pid and the address in m_options,
// and stop() ends the process before it removes the folder, so logs have to be read before it.
extern char** environ;

namespace velmora::testing {
namespace fs = std::filesystem;

namespace {

bool writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return bool(out);
}

// A file that cannot be opened reads as empty text, so a log that does not exist yet is no error.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The address has to be numeric IPv4, since inet_pton resolves no names. An accepted connection is
// all that counts; nothing is sent.
bool canConnect(const std::string& address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// The child's pid, or -1 with the reason posix_spawnp gave in `why` (an errno value).
pid_t spawn(const std::vector<std::string>& args, const std::string& outputPath, const std::vector<std::string>& env,
            int* why = nullptr) {
    // posix_spawnp takes pointers to writable characters, hence the copies. Pointers are collected
    // only once their vector of strings is complete, as a later growth would move the strings and
    // leave them dangling.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the open of descriptor 1: standard error then joins standard output in the
    // same file, and a failed tool's message is found there.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    // A machine at its limit of processes or memory (a sanitizer run of the whole suite) refuses
    // a new process for a moment: that is tried again for a while, anything else is final.
    int rc = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // posix_spawnp returns the error number itself and does not report through errno, so rc is
    // what is tested here and handed out through `why`.
    while ((rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data())) == EAGAIN ||
           rc == ENOMEM || rc == EINTR) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    posix_spawn_file_actions_destroy(&fa);
    if (why)
        *why = rc;
    return rc == 0 ? pid : -1;
}

// Mirrors a system folder of CUPS programs entry by entry, so our own filters can sit beside
// the system's in a folder of our own.
void mirrorFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    std::error_code ec;
    // With the error code given, a source folder that does not exist yields no entries instead of
    // throwing, and the target folder stays empty.
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        fs::path target = to / entry.path().filename();
        // symlink_status looks at the link itself, so a dangling link also counts as present and
        // is left alone.
        if (!fs::exists(fs::symlink_status(target)))
            fs::create_symlink(entry.path(), target, ec);
    }
}

} // namespace

PrivateCupsd::~PrivateCupsd() { stop(); }

bool PrivateCupsd::start(const CupsdOptions& options, std::string& error) {
    m_options = options;
    if (options.address.rfind("127.", 0) != 0) {
        error = "a private cupsd listens on loopback only";
        return false;
    }
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array. The
    // folder it makes is open to its owner only, and the chmod below lets the lp user pass through
    // it.
    char pattern[] = "/tmp/velmora-cupsd-XXXXXX";
    if (!mkdtemp(pattern)) {
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    m_dir = pattern;
    ::chmod(m_dir.c_str(), 0755);
    const fs::path serverBin = m_dir / "serverbin";
    for (const char* sub : {"backend", "cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
        mirrorFolder(fs::path("/usr/lib/cups") / sub, serverBin / sub);
    std::error_code ec;
    for (const auto& filter : options.filters) {
        fs::path target = serverBin / "filter" / filter.filename();
        // The mirror may already hold a link of this name to the system's filter. Removing it
        // drops the link and not the system's file, and copy_file, which does not overwrite here,
        // would fail if it stayed.
        fs::remove(target, ec);
        if (!fs::copy_file(filter, target, ec)) {
            error = "cannot stage " + filter.string() + ": " + ec.message();
            return false;
        }
        ::chmod(target.c_str(), 0755);
    }
    fs::path root = m_dir / "root";
    // Made even when no suite root is given, because VELMORA_ROOT is set to this folder in any
    // case.
    fs::create_directories(root / "lib");
    if (!options.velmoraRoot.empty()) {
        for (const auto& entry : fs::directory_iterator(options.velmoraRoot / "lib", ec))
            if (entry.path().extension() == ".so")
                fs::copy_file(entry.path(), root / "lib" / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
    }
    if (!options.modelDir.empty()) {
        const fs::path data = m_dir / "data";
        fs::create_directories(data / "model");
        // Everything but "model" is linked to the system's data, so the model folder made above
        // stays our own and holds just the links to modelDir's entries.
        for (const auto& entry : fs::directory_iterator("/usr/share/cups", ec))
            if (entry.path().filename() != "model")
                fs::create_symlink(entry.path(), data / entry.path().filename(), ec);
        for (const auto& entry : fs::directory_iterator(options.modelDir, ec))
            fs::create_symlink(entry.path(), data / "model" / entry.path().filename(), ec);
    }
    // "log" has to exist before the daemon is spawned: its output is opened there, and opening a
    // file creates no folders.
    for (const char* sub : {"spool", "tmp", "cache", "state", "log", "ppd"})
        fs::create_directories(m_dir / sub);
    // Folders the daemon's lp user writes to.
    for (const char* sub : {"spool", "tmp", "cache", "state"}) {
        ::chown((m_dir / sub).c_str(), 0, 7);
        ::chmod((m_dir / sub).c_str(), 01770);
    }
    // Every folder on the way to the filters must be root-owned and not writable by others,
    // whatever the umask made of them.
    for (auto it = fs::recursive_directory_iterator(m_dir, ec); it != fs::recursive_directory_iterator(); ++it) {
        // is_directory follows links, so the link test is needed: a chmod through a mirrored link
        // would change the system's own folder.
        if (it->is_symlink() || !it->is_directory())
            continue;
        auto name = it->path().filename();
        // Only direct children of m_dir are exempt. A folder called "tmp" deeper in the tree still
        // gets 0755.
        bool lpWritable = it->path().parent_path() == m_dir &&
                          (name == "spool" || name == "tmp" || name == "cache" || name == "state");
        if (!lpWritable)
            ::chmod(it->path().c_str(), 0755);
    }

    const std::string listen = options.address + ":" + std::to_string(options.port);
    // Access is open to all without authentication, so lpadmin and lp need no password; the
    // loopback check above limits who can reach it. With abort-job a failing backend ends its job,
    // which gives waitForJob() a final state, and MaxLogSize 0 turns log rotation off, so
    // errorLog() finds the whole log in one file.
    std::string conf = "LogLevel " + options.logLevel + "\n" +
                       "Listen " + listen + "\n"
                       "Listen " + (m_dir / "cups.sock").string() + "\n"
                       "Browsing Off\nBrowseLocalProtocols none\nWebInterface No\nDefaultAuthType None\n"
                       "MaxLogSize 0\nJobRetryLimit 0\nErrorPolicy abort-job\n"
                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n";
    std::string files = "ServerRoot " + m_dir.string() + "\n" +
                        "RequestRoot " + (m_dir / "spool").string() + "\n" +
                        "TempDir " + (m_dir / "tmp").string() + "\n" +
                        "CacheDir " + (m_dir / "cache").string() + "\n" +
                        "StateDir " + (m_dir / "state").string() + "\n" +
                        "ServerBin " + serverBin.string() + "\n" +
                        "ErrorLog " + (m_dir / "log/error_log").string() + "\n" +
                        "AccessLog " + (m_dir / "log/access_log").string() + "\n" +
                        "PageLog " + (m_dir / "log/page_log").string() + "\n" +
                        "User lp\nGroup lp\nSystemGroup root\nSandboxing Relaxed\n"
                        "SetEnv VELMORA_ROOT " + root.string() + "\n";
    if (!options.modelDir.empty())
        files += "DataDir " + (m_dir / "data").string() + "\n";
    std::vector<std::string> environment = options.environment;
    if (options.suppressLibcupsLeaks) {
        const fs::path suppressions = m_dir / "lsan.supp";
        if (!writeText(suppressions, "leak:libcups.so.2\n")) {
            error = "cannot write the leak suppressions";
            return false;
        }
        ::chmod(suppressions.c_str(), 0644);
        environment.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
    }
    // cupsd gives its filters a clean environment: a ThreadSanitizer run's options (its
    // suppressions and exit code) reach our filters only this way. The filters run as lp,
    // which may not read the checkout (a private temporary folder): they get a copy of the
    // suppressions file in cupsd's own folder.
    if (const char* tsan = std::getenv("TSAN_OPTIONS"); tsan && *tsan) {
        std::string options = tsan;
        const std::string key = "suppressions=";
        const size_t at = options.find(key);
        // The character before the match must be a separator or the start of the text, so a longer
        // option such as print_suppressions= is not taken for this one. Otherwise the options are
        // passed on unchanged.
        if (at != std::string::npos && (at == 0 || options[at - 1] == ':' || options[at - 1] == ' ')) {
            // For "halt_on_error=1:suppressions=/a/t.supp:exitcode=66", at is 16, from 29 and end
            // 38, so original is "/a/t.supp". Those 9 characters are replaced below and the
            // options around them stay.
            const size_t from = at + key.size();
            const size_t end = options.find_first_of(": ", from);
            const fs::path original = options.substr(from, end == std::string::npos ? std::string::npos : end - from);
            const fs::path copy = m_dir / "tsan.supp";
            std::error_code copyError;
            fs::copy_file(original, copy, fs::copy_options::overwrite_existing, copyError);
            if (copyError) {
                error = "cannot copy the ThreadSanitizer suppressions " + original.string() + ": " + copyError.message();
                return false;
            }
            ::chmod(copy.c_str(), 0644);
            options.replace(from, original.string().size(), copy.string());
        }
        environment.push_back("TSAN_OPTIONS=" + options);
    }
    for (const auto& pair : environment) {
        // Splits at the first '=' only: "LSAN_OPTIONS=suppressions=/x" becomes the name
        // LSAN_OPTIONS with the value "suppressions=/x". An entry without '=' is left out.
        auto eq = pair.find('=');
        if (eq != std::string::npos)
            files += "SetEnv " + pair.substr(0, eq) + " " + pair.substr(eq + 1) + "\n";
    }
    if (!writeText(m_dir / "cupsd.conf", conf) || !writeText(m_dir / "cups-files.conf", files)) {
        error = "cannot write the configuration";
        return false;
    }
    int why = 0;
    // -f keeps cupsd in the foreground, so this pid is the daemon itself and not a parent that
    // exits at once; the waitpid calls and the signals in stop() rely on that.
    m_pid = spawn({"/usr/sbin/cupsd", "-f", "-c", (m_dir / "cupsd.conf").string(), "-s",
                   (m_dir / "cups-files.conf").string()},
                  (m_dir / "log/cupsd.out").string(), {}, &why);
    if (m_pid < 0) {
        error = std::string("cannot start cupsd: ") + std::strerror(why);
        return false;
    }
    // Bounded by time, not by turns: a loaded machine starts cupsd more slowly.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
        if (canConnect(options.address, options.port))
            return true;
        int status = 0;
        // A daemon that died, for instance over its configuration, is noticed here without waiting
        // out the deadline. The call has reaped it, so m_pid is reset to keep stop() from
        // signalling a number the system may have given to another process.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            error = "cupsd ended: " + readText(m_dir / "log/cupsd.out") + readText(m_dir / "log/error_log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The process may still be running here. m_pid and m_dir stay set, so stop() or the destructor
    // cleans up.
    error = "cupsd does not answer on " + listen;
    return false;
}

// May be called repeatedly, and after a start() that failed halfway: without a pid or a folder the
// matching part is skipped.
void PrivateCupsd::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Grants about 3 seconds, 100 turns of 30 ms, for a clean end. The loop stops as soon as
        // waitpid returns something other than 0.
        for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // If the loop has already reaped the daemon, this call returns -1 and not 0, so SIGKILL
        // goes only to a child that is still running.
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    // With VELMORA_KEEP_CUPSD set, whatever its value, the folder stays on disk for inspection,
    // though this object forgets it.
    if (!m_dir.empty() && !std::getenv("VELMORA_KEEP_CUPSD")) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    m_dir.clear();
}

std::string PrivateCupsd::server() const { return m_options.address + ":" + std::to_string(m_options.port); }

std::string PrivateCupsd::errorLog() const { return readText(m_dir / "log/error_log"); }

std::string PrivateCupsd::errorLogTail(size_t bytes) const {
    const std::string log = errorLog();
    // For a log of 10000 bytes and the default of 4000 the text starts at offset 6000; a shorter
    // log comes back whole.
    return log.substr(log.size() > bytes ? log.size() - bytes : 0);
}

void splitServer(const std::string& text, std::string& address, uint16_t& port) {
    const auto colon = text.find(':');
    address = text.substr(0, colon);
    if (colon != std::string::npos)
        port = static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1));
}

const char* jobStateName(int state) {
    // Every other value reads as a time-out, matching the 0 that waitForJob() answers.
    return state == 9 ? "completed" : state == 8 ? "aborted" : state == 7 ? "canceled" : "timed out";
}

std::string whyNoPrivateCupsd() {
    // Root is needed for the chown of the spool folders and for cupsd to run its filters as
    // another user.
    if (geteuid() == 0 && fs::exists("/usr/sbin/cupsd") && fs::exists("/usr/bin/gs"))
        return {};
    return "a private cupsd with filters run as lp needs root, cupsd and Ghostscript";
}

bool PrivateCupsd::runTool(const std::vector<std::string>& argv, std::string* output, std::string& error) {
    // Each call truncates and reuses this file, so calls on one object must not overlap.
    fs::path out = m_dir / "log/tool.out";
    int why = 0;
    pid_t pid = spawn(argv, out.string(), {"CUPS_SERVER=" + server()}, &why);
    if (pid < 0) {
        error = "cannot run " + argv[0] + ": " + std::strerror(why);
        return false;
    }
    int status = 0;
    // A signal may interrupt the wait; giving up then would leave the child unreaped and status
    // unset.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string text = readText(out);
    // Handed out before the exit status is judged, so the caller has the tool's text on failure as
    // well.
    if (output)
        *output = text;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = argv[0] + " failed: " + text;
        return false;
    }
    return true;
}

bool PrivateCupsd::addQueue(const std::string& queue, const std::string& deviceUri, const fs::path& ppd,
                            std::string& error, const std::vector<std::string>& options) {
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, while before
    // it lpadmin would take it as a demand for encryption.
    std::vector<std::string> argv = {"lpadmin", "-h", server(), "-p", queue, "-E", "-v", deviceUri, "-P", ppd.string()};
    for (const auto& o : options) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    return runTool(argv, nullptr, error);
}

bool PrivateCupsd::addQueueWithModel(const std::string& queue, const std::string& deviceUri, const std::string& model,
                                     std::string& error) {
    return runTool({"lpadmin", "-h", server(), "-p", queue, "-E", "-v", deviceUri, "-m", model}, nullptr, error);
}

bool PrivateCupsd::listModels(std::string& models, std::string& error) {
    return runTool({"lpinfo", "-h", server(), "-m"}, &models, error);
}

int PrivateCupsd::printFile(const std::string& queue, const fs::path& file, std::string& error,
                            const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"lp", "-h", server(), "-d", queue};
    for (const auto& o : options) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    argv.push_back(file.string());
    std::string output;
    if (!runTool(argv, &output, error))
        return 0;
    // "request id is QUEUE-N (1 file(s))"
    std::string marker = "request id is " + queue + "-";
    // The marker holds the full queue name, so dashes in the name do no harm. For queue "a-b",
    // "request id is a-b-12 (1 file(s))" leaves "12 (1 file(s))", and atoi stops at the space and
    // answers 12.
    auto at = output.find(marker);
    if (at == std::string::npos) {
        error = "lp said: " + output;
        return 0;
    }
    return std::atoi(output.c_str() + at + marker.size());
}

// Polls the job over one connection, roughly every 100 ms. A connection that cannot be made also
// answers 0, so the caller sees it as a time-out.
int PrivateCupsd::waitForJob(int jobId, std::chrono::milliseconds timeout, std::string* reasons) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    http_t* http = httpConnect2(m_options.address.c_str(), m_options.port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                                5000, nullptr);
    if (!http)
        return 0;
    int state = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        std::string uri = "ipp://" + server() + "/jobs/" + std::to_string(jobId);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        // cupsDoRequest frees the request, so a new one is built each turn; the response is ours
        // to delete. A failed request is not final, and the loop asks again until the deadline.
        ipp_t* response = cupsDoRequest(http, request, "/");
        if (!response && std::getenv("VELMORA_CUPSD_DEBUG"))
            fprintf(stderr, "Get-Job-Attributes: %s\n", cupsLastErrorString());
        if (response) {
            ipp_attribute_t* s = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
            int value = s ? ippGetInteger(s, 0) : 0;
            // The states rise from pending (3) through stopped (6) to canceled (7), aborted (8)
            // and completed (9), so this accepts 7 to 9. A stopped job may still go on and is
            // waited for.
            if (value >= IPP_JSTATE_STOPPED && value != IPP_JSTATE_STOPPED) {
                state = value;
                if (reasons) {
                    reasons->clear();
                    // Several reasons are joined with commas and no spaces. They are taken from
                    // the same response as the state, so the two belong together.
                    if (ipp_attribute_t* r = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD))
                        for (int i = 0; i < ippGetCount(r); ++i)
                            *reasons += std::string(i ? "," : "") + ippGetString(r, i, nullptr);
                }
            }
            ippDelete(response);
            if (state)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    httpClose(http);
    return state;
}

} // namespace velmora::testing

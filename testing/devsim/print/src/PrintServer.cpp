// Print side of the device simulator: one job per connection, decoded with the job-stream
// decoder into job-N/page-M.png and job-N/summary.json.
#include "devsim/PrintServer.h"

#include "jobstream/JobStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace velmora::devsim {

namespace {

// Serves print jobs one at a time: listen() opens the socket, then serve() accepts a connection,
// readJob() gathers its bytes in memory and finishJob() decodes them into a numbered folder. Both
// waits also poll the read end of a wake-up pipe, which is how stop() reaches a serve() blocked in
// another thread. A job that breaks off is still numbered, decoded as far as possible and
// reported, but with decoded false and the read error. listen() must have succeeded before serve()
// takes jobs.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    // Marks the descriptor as closed, so a second call does nothing and cannot close a number that
    // has been reused since.
    fd = -1;
}

// Closes an accepted connection on every path.
struct Connection {
    int fd;
    ~Connection() { closeFd(fd); }
};

} // namespace

PrintServer::PrintServer()
{
    // On failure both ends are -1, which listen() reports since a constructor has no result. The
    // non-blocking mode keeps stop() from hanging on a full pipe.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

PrintServer::~PrintServer()
{
    closeFd(m_listenFd);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
}

bool PrintServer::listen(const PrintServerOptions &options, std::string &error)
{
    m_options = options;
    if (m_wake[0] < 0) {
        error = "cannot make the wake-up pipe";
        return false;
    }
    if (options.outDir.empty()) {
        error = "no output folder";
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &sa.sin_addr) != 1) {
        error = "not a numeric IPv4 address: " + options.address;
        return false;
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Lets a restarted server bind while connections of the previous one still linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::listen(m_listenFd, 4) != 0) {
        // The message is built before closeFd(), as close() may change errno.
        error = "cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
                std::strerror(errno);
        closeFd(m_listenFd);
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&sa), &len);
    // With port 0 the system picks the port, so the real one is read back from the socket.
    m_port = ntohs(sa.sin_port);
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (ec) {
        error = "cannot create " + options.outDir + ": " + ec.message();
        return false;
    }
    return true;
}

void PrintServer::stop()
{
    // The byte is not read back in this class, so the pipe stays readable: it ends readJob(), then
    // serve(), and a later serve() returns without taking a job. A failed write on a full pipe
    // needs no handling for the same reason.
    if (m_wake[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    }
}

// Returns true only when the sender closes its side. On false, data keeps what had arrived by
// then.
bool PrintServer::readJob(int fd, std::string &data, std::string &error)
{
    char buf[65536];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The timeout starts anew with each wait, so it limits silence and not the length of a
        // job.
        const int r = ::poll(p, 2, static_cast<int>(m_options.idleTimeout.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (r == 0) {
            error = "sender fell silent";
            return false;
        }
        // Looked at before the job's data, so a sender that never pauses cannot hold off a stop.
        if (p[1].revents) {
            error = "stopped while receiving";
            return false;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        // Checked before appending, so data never passes the limit: with a limit of 100, 90 bytes
        // held and 20 read, the job fails and keeps 90.
        if (data.size() + size_t(n) > m_options.maxJobBytes) {
            error = "job larger than " + std::to_string(m_options.maxJobBytes) + " bytes";
            return false;
        }
        data.append(buf, size_t(n));
    }
}

ServedJob PrintServer::finishJob(const std::string &data, const std::string &readError)
{
    ServedJob job;
    // Counts over all serve() calls of this object, so a second call goes on with new folders;
    // served in serve() starts at 0 each time.
    job.number = ++m_jobs;
    job.bytes = data.size();
    job.folder = m_options.outDir + "/job-" + std::to_string(job.number);
    std::filesystem::create_directories(job.folder);
    if (m_options.keepRaw) {
        std::ofstream raw(job.folder + "/job.bin", std::ios::binary | std::ios::trunc);
        raw.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    jobstream::DecodeResult result;
    std::string error;
    // Runs even after a read error, so pages that arrived whole can still be written.
    job.decoded = jobstream::decodeToFolder(reinterpret_cast<const uint8_t *>(data.data()),
                                            data.size(), job.folder, m_options.writePngs, result,
                                            error);
    // A broken connection is reported before whatever the decoder made of the rest.
    job.error = readError.empty() ? error : readError;
    if (!readError.empty())
        job.decoded = false;
    return job;
}

size_t PrintServer::serve(void (*onJob)(const ServedJob &, void *), void *user)
{
    if (m_listenFd < 0)
        return 0;
    size_t served = 0;
    while (m_options.maxJobs == 0 || served < m_options.maxJobs) {
        pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || p[1].revents)
            break;
        // Closed at the end of each turn, so the sender sees the close only after its job is
        // decoded and onJob has returned.
        Connection conn{::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC)};
        if (conn.fd < 0)
            continue;
        std::string data, readError;
        const bool complete = readJob(conn.fd, data, readError);
        const ServedJob job = finishJob(data, complete ? std::string() : readError);
        ++served;
        if (onJob)
            onJob(job, user);
        // Compares with the text readJob() sets on a stop. The partial job has already been
        // counted and reported.
        if (!complete && readError == "stopped while receiving")
            break;
    }
    return served;
}

} // namespace velmora::devsim

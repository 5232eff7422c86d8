// The device simulator's print side: takes jobs on a TCP port and decodes each to a folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::devsim {

struct PrintServerOptions {
    std::string address = "127.0.0.1"; // numeric IPv4 address to listen on
    uint16_t port = 9100;              // 0: any free port (see PrintServer::port)
    std::string outDir;                // job-N/ folders are made here
    size_t maxJobs = 0;                // 0: until stopped
    bool writePngs = true;
    bool keepRaw = false;              // also keep job-N/job.bin as received
    size_t maxJobBytes = size_t(1) << 30;
    std::chrono::milliseconds idleTimeout{30000}; // a silent sender ends its job
};

// One job as the server finished it.
struct ServedJob {
    size_t number = 0;
    std::string folder;
    size_t bytes = 0;
    bool decoded = false;
    std::string error;
};

class PrintServer {
public:
    PrintServer();
    ~PrintServer();
    PrintServer(const PrintServer &) = delete;
    PrintServer &operator=(const PrintServer &) = delete;

    // Binds and listens; false with error set on failure.
    bool listen(const PrintServerOptions &options, std::string &error);
    uint16_t port() const { return m_port; }

    // Takes jobs one after another (as the device does) until maxJobs were served or stop()
    // was called. A job is everything one connection sends until it closes. Answers the number
    // of jobs served; onJob, when given, sees each.
    size_t serve(void (*onJob)(const ServedJob &, void *) = nullptr, void *user = nullptr);

    // Ends serve() soon; safe from a signal handler and from other threads.
    void stop();

private:
    bool readJob(int fd, std::string &data, std::string &error);
    ServedJob finishJob(const std::string &data, const std::string &readError);

    PrintServerOptions m_options;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    size_t m_jobs = 0;
};

} // namespace velmora::devsim

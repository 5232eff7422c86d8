// The print simulator on loopback (127.0.2.x): jobs in, decoded folders out, clean stops.
#include "devsim/PrintServer.h"
#include "jobstream/StreamBuilder.h"
#include "testsupport/Loopback.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

namespace {

namespace devsim = velmora::devsim;
namespace jobstream = velmora::jobstream;
namespace support = velmora::testing;
namespace fs = std::filesystem;

// The ink callback splits the 512 columns into four bands of 128, each inked by one plane: x = 300
// gives 300 / 128 = 2, so only plane 2 prints there. The same page goes in twice, which is why the
// tests look for page-1.png and page-2.png.
std::string goodJob()
{
    jobstream::BuildPage page;
    page.width = 512;
    page.lines = 30;
    page.colour = true;
    page.ink = [](int plane, uint32_t x, uint32_t) { return int(x / 128) == plane; };
    jobstream::StreamBuilder b;
    b.begin().pjl("@PJL SET JOBATTR=USER:carol").jobRecord().page(page).page(page).end();
    return b.bytes();
}

bool sendJob(const std::string &address, const std::string &data)
{
    // The port is fixed, so the simulator under test has to listen on 9100. True means only that
    // the bytes were sent; whether they decode shows later in the job's folder.
    auto fd = support::connectLoopback(address, 9100);
    return fd && support::sendAll(fd.get(), data);
}

// Waits until the simulator has said it listens (a probe connection would be a job).
bool waitForListening(const fs::path &stdoutFile)
{
    // This relies on the tool flushing stdout right after its listening line. Output redirected to
    // a file is block buffered, so without that flush the text would not appear while the tool
    // waits for jobs.
    return velmora::testing::waitUntil(
        [&] { return support::readFile(stdoutFile).find("listening on") != std::string::npos; });
}

TEST(DevsimPrint, DecodesEachJobAndExitsAfterTheCount)
{
    support::TempDir dir;
    support::ChildProcess sim;
    support::RunOptions run;
    run.stdoutPath = (dir / "stdout.txt").string();
    // With --jobs 2 the process ends by itself, so the test sends no signal; --keep-raw is what
    // makes job.bin appear for the byte comparison.
    ASSERT_TRUE(sim.start({DEVSIM_PRINT, "--listen", "127.0.2.1:9100", "--jobs", "2", "--out",
                           (dir / "out").string(), "--keep-raw"},
                          run));
    ASSERT_TRUE(waitForListening(dir / "stdout.txt"));
    const std::string job = goodJob();
    ASSERT_TRUE(sendJob("127.0.2.1", job));
    // Half a stream cannot decode, yet it must count as the second job, or the wait below would
    // not see the process end.
    ASSERT_TRUE(sendJob("127.0.2.1", job.substr(0, job.size() / 2)));
    // Files are read only after the exit, when both folders and the log are complete.
    EXPECT_EQ(sim.wait(), 0);

    const fs::path first = dir / "out" / "job-1";
    EXPECT_TRUE(fs::exists(first / "page-1.png"));
    EXPECT_TRUE(fs::exists(first / "page-2.png"));
    EXPECT_EQ(support::readFile(first / "job.bin"), job);
    const std::string summary = support::readFile(first / "summary.json");
    EXPECT_NE(summary.find("\"ok\": true"), std::string::npos) << summary;
    EXPECT_NE(summary.find("[\"USER\", \"carol\"]"), std::string::npos);

    // A job that fails to decode still gets a folder and a summary, whose error tells the byte
    // where decoding stopped.
    const std::string broken = support::readFile(dir / "out" / "job-2" / "summary.json");
    EXPECT_NE(broken.find("\"ok\": false"), std::string::npos) << broken;
    EXPECT_NE(broken.find("at byte"), std::string::npos);
    const std::string log = support::readFile(dir / "stdout.txt");
    EXPECT_NE(log.find("job 1: " + std::to_string(job.size()) + " bytes, decoded"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("job 2:"), std::string::npos);
}

TEST(DevsimPrint, EndsCleanlyOnSigterm)
{
    support::TempDir dir;
    support::ChildProcess sim;
    support::RunOptions run;
    run.stdoutPath = (dir / "stdout.txt").string();
    // No port is given, so the default 9100 must apply, and without --jobs only the signal ends
    // the run.
    ASSERT_TRUE(sim.start({DEVSIM_PRINT, "--listen", "127.0.2.2", "--out", (dir / "out").string()},
                          run));
    ASSERT_TRUE(waitForListening(dir / "stdout.txt"));
    EXPECT_NE(support::readFile(dir / "stdout.txt").find("127.0.2.2:9100"), std::string::npos);
    ASSERT_TRUE(sendJob("127.0.2.2", goodJob()));
    // The job is taken before the stop: its summary exists once the process has ended.
    velmora::testing::waitUntil([&] { return fs::exists(dir / "out" / "job-1" / "summary.json"); });
    ASSERT_TRUE(sim.signal(SIGTERM));
    // Exit code 0 shows that the handler made serve() return and main() finish; SIGTERM's default
    // action would have killed the process instead.
    EXPECT_EQ(sim.wait(std::chrono::milliseconds(5000)), 0);
    EXPECT_TRUE(fs::exists(dir / "out" / "job-1" / "page-2.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "job-2"));
}

TEST(DevsimPrint, RefusesBadArguments)
{
    support::TempDir dir;
    EXPECT_EQ(support::runProgram({DEVSIM_PRINT}), 2);
    EXPECT_EQ(support::runProgram({DEVSIM_PRINT, "--out", dir.path().string(), "--listen",
                                   "127.0.2.3:99999"}),
              2);
    // The address splits cleanly at the colon, so parsing passes and listen() is what refuses the
    // host name: code 1, where the two usage errors above give 2.
    EXPECT_EQ(support::runProgram({DEVSIM_PRINT, "--out", dir.path().string(), "--listen",
                                   "localhost:9100"}),
              1);
}

// `user` must point to a ServedJob that outlives serve(). The caller reads it only after joining
// the serving thread, so the copy needs no lock.
void keep(const devsim::ServedJob &job, void *user) { *static_cast<devsim::ServedJob *>(user) = job; }

TEST(PrintServer, SilentSenderEndsItsJobWithAReason)
{
    support::TempDir dir;
    devsim::PrintServerOptions options;
    options.address = "127.0.2.4";
    options.outDir = dir.path().string();
    options.maxJobs = 1;
    options.idleTimeout = std::chrono::milliseconds(200);
    devsim::PrintServer server;
    std::string error;
    // Listening starts before the thread does, so the connection below is accepted by the system
    // even if serve() has not begun yet.
    ASSERT_TRUE(server.listen(options, error)) << error;
    EXPECT_EQ(server.port(), 9100);
    devsim::ServedJob seen;
    std::thread t([&] { EXPECT_EQ(server.serve(keep, &seen), 1u); });
    const std::string job = goodJob();
    // The descriptor has to stay open until after the join: closing it would end the job by end of
    // stream, not by the 200 ms of silence under test.
    auto fd = support::connectLoopback("127.0.2.4", 9100);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(support::sendAll(fd.get(), job.substr(0, 100)));
    t.join(); // the server gives up on the open, silent connection
    EXPECT_EQ(seen.number, 1u);
    EXPECT_EQ(seen.bytes, 100u);
    EXPECT_FALSE(seen.decoded);
    EXPECT_EQ(seen.error, "sender fell silent");
    EXPECT_TRUE(fs::exists(dir / "job-1" / "summary.json"));
}

TEST(PrintServer, StopEndsServingFromAnotherThread)
{
    support::TempDir dir;
    devsim::PrintServerOptions options;
    options.address = "127.0.2.5";
    options.port = 0;
    options.outDir = dir.path().string();
    devsim::PrintServer server;
    std::string error;
    ASSERT_TRUE(server.listen(options, error)) << error;
    EXPECT_NE(server.port(), 0);
    std::thread t([&] { EXPECT_EQ(server.serve(), 0u); });
    // Nothing waits for the thread to enter serve(), so the stop may come first. serve() must
    // return 0 in either order, or the join would hang.
    server.stop();
    t.join();
}

} // namespace

// The driver run in-process: keep-alive records from the timer thread and the status query.
#include "support/FilterHarness.h"

#include <filtercommon/JobStream.h>
#include <printfilter/PrintDriver.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace velmora::printtest;
using velmora::printfilter::DriverEnvironment;
using velmora::printfilter::rastertokwprn;

namespace {

RasterPage inkedPage(bool colour = false) {
    RasterPage p;
    p.colour = colour;
    p.height = 64;
    p.pixel = [](uint32_t x, uint32_t) { return x < 32 ? Rgb{0, 0, 0} : Rgb{}; };
    return p;
}

struct InProcessRun {
    int status = -1;
    velmora::jobstream::Job job;
};

// True once the stream so far holds a keep-alive record after its `pages`-th page end record.
bool keepAliveAfterPage(const std::string& stream, size_t pages) {
    const auto end = velmora::filters::pageEndRecord(false);
    const auto keep = velmora::filters::keepAliveRecord();
    auto at = stream.begin();
    for (size_t i = 0; i < pages; ++i) {
        at = std::search(at, stream.end(), end.begin(), end.end());
        if (at == stream.end())
            return false;
        at += end.size();
    }
    return std::search(at, stream.end(), keep.begin(), keep.end()) != stream.end();
}

// Feeds `pages` through a pipe, pausing `pause` after each page, with keep-alives every
// `interval`; the stream goes to a file and is parsed. With `awaitKeepAlive` the feeder, after
// its pause, goes on waiting (within a generous bound) until a keep-alive follows the page,
// so a loaded machine cannot make the pause too short to see one.
InProcessRun runInProcess(const std::vector<RasterPage>& pages, const std::string& options,
                          std::chrono::milliseconds interval, std::chrono::milliseconds pause,
                          velmora::printfilter::StatusQuery status = {}, bool awaitKeepAlive = false) {
    velmora::testing::TempDir dir("driver-");
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int out = ::open((dir / "out.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::thread feeder([&] {
        writeRaster(fds[1], pages, [&](size_t page, uint32_t y) {
            if (y + 1 != pages[page].height)
                return;
            std::this_thread::sleep_for(pause);
            if (!awaitKeepAlive || page + 1 == pages.size())
                return;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!keepAliveAfterPage(velmora::testing::readFile(dir / "out.bin"), page + 1) &&
                   std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        ::close(fds[1]);
    });
    DriverEnvironment env;
    env.arguments = {"rastertokwprn", "7", "anna", "title", "1", options};
    env.inputFd = fds[0];
    env.outputFd = out;
    env.ppdPath = ppdPath().string();
    env.keepAliveInterval = interval;
    env.readStatus = std::move(status);
    InProcessRun run;
    run.status = rastertokwprn(env);
    feeder.join();
    ::close(fds[0]);
    ::close(out);
    std::string error;
    EXPECT_TRUE(decodeJob(velmora::testing::readFile(dir / "out.bin"), run.job, error)) << error;
    return run;
}

} // namespace

TEST(KeepAlive, RecordsStandBetweenPagesOfASimplexJobOnly) {
    InProcessRun run = runInProcess({inkedPage(), inkedPage(), inkedPage()}, "", std::chrono::milliseconds(5),
                                    std::chrono::milliseconds(60), {}, true);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.job.pages.size(), 3u);
    // The decoder takes a keep-alive record only between records: inside a page the stream
    // would not decode. Between pages, where the feeder paused, there must be some.
    EXPECT_GT(run.job.pages[1].keepAlivesBefore, 0u);
    EXPECT_GT(run.job.pages[2].keepAlivesBefore, 0u);
}

TEST(KeepAlive, NoneDuringTheCollatedRepetitionOrManualDuplex) {
    std::vector<RasterPage> pages = {inkedPage(), inkedPage()};
    for (auto& p : pages)
        p.numCopies = 3;
    InProcessRun collated = runInProcess(pages, "Collate=True", std::chrono::milliseconds(1), std::chrono::milliseconds(20));
    EXPECT_EQ(collated.status, 0);
    ASSERT_EQ(collated.job.pages.size(), 6u);
    // From the third page on the filter repeats the spooled copy: no keep-alive in between,
    // nor after the last page.
    size_t beforeRepeat = 0;
    for (size_t i = 0; i < collated.job.pages.size(); ++i) {
        if (i <= 2)
            beforeRepeat += collated.job.pages[i].keepAlivesBefore;
        else
            EXPECT_EQ(collated.job.pages[i].keepAlivesBefore, 0u) << "page record " << i;
    }
    EXPECT_EQ(collated.job.keepAlives, beforeRepeat);

    InProcessRun duplex = runInProcess({inkedPage(), inkedPage()}, "DrvDuplex=DrvDuplexNoTumble",
                                       std::chrono::milliseconds(1), std::chrono::milliseconds(20));
    EXPECT_EQ(duplex.status, 0);
    EXPECT_EQ(duplex.job.keepAlives, 0u);
}

TEST(StatusQuery, AskedForColourPagesOnly) {
    int asked = 0;
    auto query = [&](uint8_t* block) {
        ++asked;
        block[0] = 40;
        return true;
    };
    InProcessRun run = runInProcess({inkedPage(false), inkedPage(true), inkedPage(false), inkedPage(true)}, "",
                                    std::chrono::milliseconds(25000), std::chrono::milliseconds(0), query);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.job.pages.size(), 4u);
    EXPECT_EQ(asked, 2);
}

TEST(Output, AReaderThatGoesAwayIsAFailureNotASuccess) {
    signal(SIGPIPE, SIG_IGN);
    velmora::testing::TempDir dir("driver-");
    auto raster = writeRasterFile(dir / "job.ras", {inkedPage(true), inkedPage(true), inkedPage(true)});
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    DriverEnvironment env;
    env.arguments = {"rastertokwprn", "7", "anna", "title", "1", "", raster.string()};
    env.outputFd = fds[1];
    env.ppdPath = ppdPath().string();
    EXPECT_EQ(rastertokwprn(env), 1);
    ::close(fds[1]);
}

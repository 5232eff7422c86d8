// The job-stream writer's keep-alive state and the timer thread's whole-unit writes.
#include "filtercommon/JobOutput.h"

#include "filtercommon/JobStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora::filters;

namespace {
// Checks the writer through real descriptors: a temporary file whose length shows how many records
// were written, and a pipe whose content is taken apart again into units and keep-alive records.
// This helper collects bytes until read reports the end or an error. On a pipe, the end comes only
// when the write end is closed.
std::vector<uint8_t> drain(int fd) {
    std::vector<uint8_t> all;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        all.insert(all.end(), buf, buf + n);
    return all;
}
} // namespace

TEST(JobOutput, KeepAliveOnlyAfterJobStartedAndBetweenPages) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    JobOutput out(fileno(f));
    EXPECT_FALSE(out.sendKeepAlive()) << "no job record yet";
    out.setJobStarted();
    // This succeeds without a call to setBetweenPages, so a new JobOutput counts as being between
    // pages.
    EXPECT_TRUE(out.sendKeepAlive());
    out.setBetweenPages(false);
    EXPECT_FALSE(out.sendKeepAlive()) << "inside a page";
    out.setBetweenPages(true);
    EXPECT_TRUE(out.sendKeepAlive());
    // Two accepted records of 8 bytes make 16; the two refused calls added nothing.
    EXPECT_EQ(lseek(fileno(f), 0, SEEK_END), 16);
    fclose(f);
}

TEST(JobOutput, TimerRecordsNeverSplitAUnit) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> received;
    // The reader must run alongside the writer: 40 units are 4,000,000 bytes, far more than a pipe
    // normally holds, so the writes would block.
    std::thread reader([&] { received = drain(fds[0]); });
    {
        JobOutput out(fds[1]);
        out.setJobStarted();
        // Declared after out, the timer is destroyed first, and its thread has ended before the
        // descriptor is closed.
        KeepAliveTimer timer(out, std::chrono::milliseconds(1));
        // Units of 100000 'A' bytes: a keep-alive record may only stand between them.
        std::vector<uint8_t> unit(100000, 'A');
        for (int i = 0; i < 40; ++i) {
            out.write(unit);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    // Without this close the reader would never see the end, and the join would hang.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    auto keep = keepAliveRecord();
    size_t units = 0, keeps = 0;
    for (size_t i = 0; i < received.size();) {
        // The first byte decides the kind, as a keep-alive record begins with 0x1B.
        if (received[i] == 'A') {
            ASSERT_LE(i + 100000, received.size());
            for (size_t k = 0; k < 100000; ++k)
                ASSERT_EQ(received[i + k], 'A') << "unit " << units << " broken at " << k;
            i += 100000;
            ++units;
        } else {
            ASSERT_TRUE(std::equal(keep.begin(), keep.end(), received.begin() + i)) << "at " << i;
            i += keep.size();
            ++keeps;
        }
    }
    EXPECT_EQ(units, 40u);
    // The 40 pauses last at least 12 ms in total, against an interval of 1 ms, so some records are
    // expected.
    EXPECT_GT(keeps, 0u);
}

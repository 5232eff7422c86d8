// The print filter run as CUPS runs it: arguments, pages, planes, copies, duplex, cancel.
#include "support/FilterHarness.h"

#include <filtercommon/HelpWindowTable.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/shm.h>
#include <thread>

using namespace velmora::printtest;
using velmora::filters::getLE32;
using velmora::testing::TempDir;

namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

RasterPage grayPage(std::function<Rgb(uint32_t, uint32_t)> pixel = {}) {
    RasterPage p;
    p.colour = false;
    p.pixel = std::move(pixel);
    return p;
}

RasterPage colourPage(std::function<Rgb(uint32_t, uint32_t)> pixel = {}) {
    RasterPage p;
    p.pixel = std::move(pixel);
    return p;
}

// A page marked with a black bar whose height tells the page apart: page n has n ink lines.
RasterPage numberedPage(int n) {
    return grayPage([n](uint32_t x, uint32_t y) { return (x < 64 && y < uint32_t(n) * 8) ? kBlack : kWhite; });
}

class PrintFilter : public testing::Test {
protected:
    // Runs the filter on `pages` with `options`; parses the stream (failing the test if malformed).
    RunResult run(const std::vector<RasterPage>& pages, const std::string& options, ParsedJob& job,
                  const std::string& user = "anna") {
        auto file = writeRasterFile(m_dir / "job.ras", pages);
        RunResult r = runFilter(jobArgs(options, file.string(), user));
        std::string error;
        EXPECT_TRUE(parseJob(r.out, job, error)) << error << "\nstderr:\n" << r.err;
        return r;
    }
    // The bar height (in lines of ink in column 0..63) of a numbered gray page.
    int pageNumber(const ParsedPage& page) {
        Plane k;
        std::string error;
        EXPECT_TRUE(decodePlane(page, 0, k, error)) << error;
        uint32_t lines = 0;
        for (uint32_t y = 0; y < k.height; ++y)
            lines += k.ink(10, y) ? 1 : 0;
        return static_cast<int>(lines / 8);
    }
    TempDir m_dir{"printfilter-"};
};

} // namespace

TEST_F(PrintFilter, GrayPageCarriesKPlaneAloneWithTheSinglePixel) {
    ParsedJob job;
    RunResult r = run({grayPage([](uint32_t x, uint32_t y) { return x == 100 && y == 50 ? kBlack : kWhite; })}, "", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    const ParsedPage& page = job.pages[0];
    EXPECT_EQ(job.headerValue("@PJL SET RENDERMODE="), "GRAYSCALE\r\n");
    EXPECT_EQ(page.streams.size(), 1u);
    EXPECT_EQ(page.u32(4), 1024u);
    EXPECT_EQ(page.u32(8), 600u);
    EXPECT_EQ(page.u32(12), 1024u / 8 * 600);
    EXPECT_EQ(page.u32(16), page.u32(38));
    for (size_t b = 26; b < 38; ++b)
        EXPECT_EQ(page.start[b], 0) << b;
    Plane k;
    std::string error;
    ASSERT_TRUE(decodePlane(page, 0, k, error)) << error;
    EXPECT_EQ(k.width, 1024u);
    EXPECT_EQ(k.height, 600u);
    EXPECT_TRUE(k.ink(100, 50));
    EXPECT_EQ(k.inkCount(), 1u);
    EXPECT_NE(r.err.find("PAGE: 1 1\n"), std::string::npos);
    EXPECT_NE(r.err.find("INFO: Ready to print.\n"), std::string::npos);
    EXPECT_EQ(job.trailer, "\x1b%-12345X@PJL EOJ\r\n");
}

struct PrimaryCase {
    const char* name;
    Rgb colour;
    bool y, m, c, k;  // which planes get ink
};

class ColourPlanes : public PrintFilter, public testing::WithParamInterface<PrimaryCase> {};

TEST_P(ColourPlanes, SaturatedColourInksThePredictedPlanes) {
    const PrimaryCase& pc = GetParam();
    ParsedJob job;
    // A 64 x 64 square of the colour at (128, 128).
    RunResult r = run({colourPage([&](uint32_t x, uint32_t y) {
                          return (x >= 128 && x < 192 && y >= 128 && y < 192) ? pc.colour : kWhite;
                      })},
                      "", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    const ParsedPage& page = job.pages[0];
    ASSERT_EQ(page.streams.size(), 4u);
    EXPECT_EQ(page.start[22], 1);
    EXPECT_EQ(page.u32(16), page.u32(26) + page.u32(30) + page.u32(34) + page.u32(38));
    const bool expected[4] = {pc.y, pc.m, pc.c, pc.k};
    const char* names = "YMCK";
    for (size_t i = 0; i < 4; ++i) {
        Plane plane;
        std::string error;
        ASSERT_TRUE(decodePlane(page, i, plane, error)) << error;
        size_t inside = 0;
        for (uint32_t y = 128; y < 192; ++y)
            for (uint32_t x = 128; x < 192; ++x)
                inside += plane.ink(x, y);
        if (expected[i]) {
            EXPECT_EQ(inside, 64u * 64u) << names[i];
        } else {
            EXPECT_EQ(inside, 0u) << names[i];
        }
        EXPECT_EQ(plane.inkCount(), inside) << names[i] << " has ink outside the square";
    }
}

INSTANTIATE_TEST_SUITE_P(All, ColourPlanes,
                         testing::Values(PrimaryCase{"Red", {255, 0, 0}, true, true, false, false},
                                         PrimaryCase{"Green", {0, 255, 0}, true, false, true, false},
                                         PrimaryCase{"Blue", {0, 0, 255}, false, true, true, false},
                                         PrimaryCase{"Black", {0, 0, 0}, false, false, false, true},
                                         PrimaryCase{"White", {255, 255, 255}, false, false, false, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A PDF printed with lp through a private cupsd reaches the device simulator as a page.
#include "support/FilterHarness.h"

#include <testcupsd/PrintSystem.h>
#include <testsupport/Process.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora::printtest;
using velmora::testing::TempDir;

namespace {

constexpr const char* kDeviceAddress = "127.0.10.20";
constexpr const char* kCupsdAddress = "127.0.10.21";

// A one-page colour PDF made here from PostScript, so nothing is fetched.
std::filesystem::path makePdf(const TempDir& dir) {
    const auto ps = dir.write("page.ps", R"PS(%!PS
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 40 scalefont setfont
1 0 0 setrgbcolor 72 720 moveto (Velmora test page) show
0 0 1 setrgbcolor 72 400 200 200 rectfill
0 setgray 300 400 moveto 500 600 lineto 8 setlinewidth stroke
showpage
)PS");
    return velmora::testing::pdfFromPostScript(ps);
}

} // namespace

TEST(EndToEnd, PdfThroughCupsdReachesTheDevice) {
    if (const std::string why = velmora::testing::whyNoPrivateCupsd(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("e2e-");
    auto pdf = makePdf(dir);
    ASSERT_FALSE(pdf.empty());

    // The device's SNMP side: the filter asks it for the toner state of the colour page.
    velmora::testing::PrintSystem system;
    std::string error;
    ASSERT_TRUE(system.start({.device = {.address = kDeviceAddress, .outDir = dir / "device"},
                              .tonerLevel = 30,
                              .cupsd = {.address = kCupsdAddress,
                                        .filters = {filterPath()},
                                        .velmoraRoot = std::getenv("VELMORA_ROOT"),
                                        .suppressLibcupsLeaks = true},
                              .queue = "k305",
                              .ppd = ppdPath()},
                             error))
        << error;
    velmora::testing::PrivateCupsd& cupsd = system.cupsd();
    int job = cupsd.printFile("k305", pdf, error);
    ASSERT_GT(job, 0) << error;
    const auto end = system.waitForJob(job, std::chrono::seconds(60));
    EXPECT_EQ(end.state, 9) << end.reasons << "\n" << cupsd.errorLog();
    EXPECT_EQ(end.reasons.find("completed-with-errors"), std::string::npos) << end.reasons << "\n" << cupsd.errorLog();
    const velmora::devsim::ServedJob served = end.served.value_or(velmora::devsim::ServedJob{});
    EXPECT_TRUE(served.decoded) << served.error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(served.folder) / "page-1.png")) << served.folder;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(served.folder) / "page-2.png"));
    // The page the device got is the one printed: A4, colour, a large blue square (cyan and
    // magenta), red text (magenta and yellow, much less of it) and a black line.
    auto decoded = velmora::jobstream::decodeJobStream(end.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.job.pages.size(), 1u);
    const auto& page = decoded.job.pages[0];
    EXPECT_TRUE(page.colour);
    EXPECT_EQ(page.paperCode, 1u);
    EXPECT_EQ(page.resolution, 600u);
    ASSERT_EQ(page.planes.size(), 4u);
    const size_t square = 200u * 600 / 72 * (200u * 600 / 72);
    const size_t y = page.planes[0].inkPixels, m = page.planes[1].inkPixels, c = page.planes[2].inkPixels,
                 k = page.planes[3].inkPixels;
    EXPECT_GT(c, square * 9 / 10);
    EXPECT_GT(m, c);
    EXPECT_GT(y, 0u);
    EXPECT_LT(y, c / 4);
    EXPECT_GT(k, 0u);
    EXPECT_EQ(system.device()->statusAgent().answered(), 1u) << "the colour page's status query did not reach the device";
}

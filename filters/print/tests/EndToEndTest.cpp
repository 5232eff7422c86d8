// A PDF printed with lp through a private cupsd reaches the device simulator as a page.
#include "support/FilterHarness.h"

#include <devsim/PrintServer.h>
#include <devsim/StatusAgent.h>
#include <testcupsd/PrivateCupsd.h>
#include <testsupport/Process.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmora::printtest;
using velmora::testing::TempDir;

namespace {

constexpr const char* kDeviceAddress = "127.0.10.20";
constexpr const char* kCupsdAddress = "127.0.10.21";

// A one-page colour PDF made here from PostScript, so nothing is fetched.
std::filesystem::path makePdf(const TempDir& dir) {
    auto ps = dir.write("page.ps", R"PS(%!PS
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 40 scalefont setfont
1 0 0 setrgbcolor 72 720 moveto (Velmora test page) show
0 0 1 setrgbcolor 72 400 200 200 rectfill
0 setgray 300 400 moveto 500 600 lineto 8 setlinewidth stroke
showpage
)PS");
    auto pdf = dir / "page.pdf";
    int rc = velmora::testing::runProgram({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                           "-sOutputFile=" + pdf.string(), ps.string()});
    return rc == 0 ? pdf : std::filesystem::path();
}

} // namespace

TEST(EndToEnd, PdfThroughCupsdReachesTheDevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd with filters run as lp needs root";
    if (!std::filesystem::exists("/usr/sbin/cupsd") || !std::filesystem::exists("/usr/bin/gs"))
        GTEST_SKIP() << "cupsd or Ghostscript is not installed";
    TempDir dir("e2e-");
    auto pdf = makePdf(dir);
    ASSERT_FALSE(pdf.empty());

    velmora::devsim::PrintServer device;
    velmora::devsim::PrintServerOptions deviceOptions;
    deviceOptions.address = kDeviceAddress;
    deviceOptions.outDir = (dir / "device").string();
    deviceOptions.maxJobs = 1;
    deviceOptions.keepRaw = true;
    deviceOptions.idleTimeout = std::chrono::milliseconds(20000);
    std::string error;
    ASSERT_TRUE(device.listen(deviceOptions, error)) << error;
    // The device's SNMP side: the filter asks it for the toner state of the colour page.
    velmora::devsim::StatusAgent statusAgent;
    velmora::devsim::StatusAgentOptions agentOptions;
    agentOptions.address = kDeviceAddress;
    agentOptions.tonerLevel = 30;
    ASSERT_TRUE(statusAgent.start(agentOptions, error)) << error;
    velmora::devsim::ServedJob served;
    std::thread serving([&] {
        device.serve([](const velmora::devsim::ServedJob& job, void* user) {
            *static_cast<velmora::devsim::ServedJob*>(user) = job;
        }, &served);
    });

    velmora::testing::PrivateCupsd cupsd;
    velmora::testing::CupsdOptions options;
    options.address = kCupsdAddress;
    options.filters = {filterPath()};
    options.velmoraRoot = std::getenv("VELMORA_ROOT");
    // libcups loses a few bytes while it maps IPP job attributes (print-color-mode, sides)
    // onto the PPD; a sanitized filter would fail on that leak of the library, not of ours.
    auto suppressions = dir.write("lsan.supp", "leak:libcups.so.2\n");
    ::chmod(dir.path().c_str(), 0755);
    options.environment = {"LSAN_OPTIONS=suppressions=" + suppressions.string()};
    bool started = cupsd.start(options, error);
    if (!started) {
        device.stop();
        serving.join();
        FAIL() << error;
    }
    ASSERT_TRUE(cupsd.addQueue("k305", std::string("socket://") + kDeviceAddress + ":9100/?snmp=false", ppdPath(), error))
        << error;
    int job = cupsd.printFile("k305", pdf, error);
    ASSERT_GT(job, 0) << error;
    std::string reasons;
    int state = cupsd.waitForJob(job, std::chrono::seconds(60), &reasons);
    if (state != 9)
        device.stop();
    serving.join();
    EXPECT_EQ(state, 9) << reasons << "\n" << cupsd.errorLog();
    EXPECT_EQ(reasons.find("completed-with-errors"), std::string::npos) << reasons << "\n" << cupsd.errorLog();
    EXPECT_TRUE(served.decoded) << served.error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(served.folder) / "page-1.png")) << served.folder;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(served.folder) / "page-2.png"));
    // The page the device got is the one printed: A4, colour, a large blue square (cyan and
    // magenta), red text (magenta and yellow, much less of it) and a black line.
    auto decoded = velmora::jobstream::decodeJobStream(
        velmora::testing::readFile(std::filesystem::path(served.folder) / "job.bin"));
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
    EXPECT_EQ(statusAgent.answered(), 1u) << "the colour page's status query did not reach the device";
}

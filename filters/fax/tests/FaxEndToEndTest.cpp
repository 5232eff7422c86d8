// A PostScript page faxed through a private cupsd fax queue, the fax options added through the CUPS API as
// the fax panel writes them, reaches the device simulator with the fax header it asked for.
#include "support/FaxHarness.h"

#include <FaxRun.h>
#include <testcupsd/PrintSystem.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora::faxtest;
using velmora::testing::TempDir;

namespace {

constexpr const char* kDeviceAddress = "127.0.5.3";
constexpr const char* kCupsdAddress = "127.0.5.4";
constexpr int kCupsdPort = 8631;

// CUPS's own chain turns PostScript into the fax raster, with the queue's resolution.
constexpr const char* kPage = R"PS(%!PS
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 40 scalefont setfont
72 720 moveto (Velmora fax page) show
72 400 200 200 rectfill
showpage
)PS";

} // namespace

TEST(FaxEndToEnd, PanelOptionsThroughCupsdReachTheDeviceHeader) {
    if (const std::string why = velmora::testing::whyNoPrivateCupsd(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("fax-e2e-");
    auto page = dir.write("fax.ps", kPage);

    velmora::testing::PrintSystem system;
    std::string error;
    ASSERT_TRUE(system.start({.device = {.address = kDeviceAddress, .outDir = dir / "device"},
                              .cupsd = {.address = kCupsdAddress,
                                        .port = kCupsdPort,
                                        .filters = {faxFilterPath()},
                                        .velmoraRoot = std::getenv("VELMORA_ROOT")},
                              .queue = "fax",
                              .ppd = faxPpdPath()},
                             error))
        << error;
    velmora::testing::PrivateCupsd& cupsd = system.cupsd();

    velmora::faxrun::FaxRequest request;
    request.numbers = {"5550100", "5550101", "5550102"};
    // A name long enough for the panel's Base64 to span lines, and one with a line feed.
    request.names = {"Ann\nLee", "", "Bartholomew Featherstonehaugh-Cholmondeley Esq."};
    request.delay = "21:30";
    request.password = "1234";
    request.extra = {"MMSI=All", "Resolution=203x196dpi"};
    cups_option_t* jobOptions = nullptr;
    int count = velmora::faxrun::addPanelOptions(request, 0, &jobOptions);
    int job = velmora::faxrun::submitFax(kCupsdAddress, kCupsdPort, "fax", page.string(), "Quarterly report", count,
                                         jobOptions, error);
    cupsFreeOptions(count, jobOptions);
    ASSERT_GT(job, 0) << error;
    const auto end = system.waitForJob(job, std::chrono::seconds(60));
    ASSERT_EQ(end.state, 9) << end.reasons << "\n" << cupsd.errorLog();
    EXPECT_EQ(end.reasons.find("completed-with-errors"), std::string::npos) << end.reasons << "\n" << cupsd.errorLog();
    ASSERT_TRUE(end.served && end.served->decoded) << (end.served ? end.served->error : "no job");

    auto decoded = velmora::jobstream::decodeJobStream(end.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const auto& j = decoded.job;
    EXPECT_TRUE(j.fax);
    std::vector<std::pair<std::string, std::string>> attributes = j.attributes;
    std::erase_if(attributes, [](const auto& kv) { return kv.first == "HOST" || kv.first == "USER" || kv.first == "OWNR"; });
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DELY", "Yes"},     {"HOUR", "21"},       {"MINU", "30"},
        {"RCPT", "Ann Lee"}, {"PHON", "5550100"},  {"RCPT", "<NONAME>"},
        {"PHON", "5550101"}, {"RCPT", "Bartholomew Featherstonehaugh-Cholmondeley Esq."},
        {"PHON", "5550102"}, {"COMP", ""},         {"PASS", "MTIzNA=="},
        {"DOCU", "Quarterly report"}, {"MMSI", "ON"},    {"MMTY", "0"}};
    EXPECT_EQ(attributes, expected);
    EXPECT_EQ(j.variable("RESOLUTION"), "203");
    EXPECT_EQ(j.variable("QTY"), "1");
    ASSERT_EQ(j.pages.size(), 1u);
    EXPECT_EQ(j.pages[0].width, 1728u);
    EXPECT_EQ(j.pages[0].paperCode, 1);
    EXPECT_EQ(j.pages[0].resolution, 1);
    EXPECT_EQ(j.pages[0].cancelled, 0);
    // The filter's status lines land in cupsd's log: the password must not. (At debug level
    // cupsd and CUPS's other filters log the options they are started with, password included.)
    std::string log = cupsd.errorLog();
    EXPECT_NE(log.find("[Job " + std::to_string(job) + "]"), std::string::npos) << log;
    EXPECT_EQ(log.find("MTIzNA=="), std::string::npos) << log;
}

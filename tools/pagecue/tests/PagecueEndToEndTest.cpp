// A manual-duplex job printed through a private cupsd raises the help request in a private
// table, and the staged Pagecue shows the window and frees the slot.
#include "filtercommon/HelpWindowTable.h"

#include <testcupsd/PrintSystem.h>
#include <testsupport/Process.h>
#include <testsupport/Stage.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/shm.h>

using velmora::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDeviceAddress = "127.0.22.2";
constexpr const char* kCupsdAddress = "127.0.22.1";

fs::path twoPagePdf(const TempDir& dir) {
    const auto ps = dir.write("pages.ps", "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                                          "/Helvetica findfont 40 scalefont setfont\n"
                                          "72 720 moveto (Side one) show showpage\n"
                                          "72 720 moveto (Side two) show showpage\n");
    return velmora::testing::pdfFromPostScript(ps);
}

} // namespace

TEST(PagecueEndToEnd, ManualDuplexJobRaisesTheRequestAndPagecueServesIt) {
    if (const std::string why = velmora::testing::whyNoPrivateCupsd(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("pagecue-e2e-");
    auto pdf = twoPagePdf(dir);
    ASSERT_FALSE(pdf.empty());

    // The private table: the filter (through cupsd) and the program both attach this key.
    std::random_device rd;
    const std::string key = std::to_string(0x31000000 | (rd() & 0x00ffffff));
    ASSERT_EQ(setenv("VELMORA_HELP_TABLE_KEY", key.c_str(), 1), 0);
    auto table = velmora::filters::HelpWindowTable::attach(velmora::filters::helpTableKey(velmora::filters::K305fw_key));
    ASSERT_NE(table, nullptr);
    struct Remove {
        int id;
        ~Remove() { shmctl(id, IPC_RMID, nullptr); }
    } remove{table->shmId()};

    const fs::path root = std::getenv("VELMORA_ROOT");
    const fs::path cups = velmora::testing::stagedCups();
    velmora::testing::PrintSystem system;
    std::string error;
    ASSERT_TRUE(system.start({.device = {.address = kDeviceAddress,
                                         .outDir = dir / "device",
                                         .keepRaw = false,
                                         .writePngs = false},
                              .cupsd = {.address = kCupsdAddress,
                                        .port = 8633,
                                        .filters = {cups / "filter/rastertokwprn"},
                                        .velmoraRoot = root,
                                        .environment = {"VELMORA_HELP_TABLE_KEY=" + key},
                                        .suppressLibcupsLeaks = true},
                              .queue = "k305",
                              .ppd = cups / "model/velmora/Corvano-K305fw.ppd"},
                             error))
        << error;
    velmora::testing::PrivateCupsd& cupsd = system.cupsd();

    // The pop-up, waiting before the job starts; it saves a picture of its window and ends
    // once it has served the request.
    const fs::path picture = dir / "pagecue.png";
    velmora::testing::ChildProcess pagecue;
    ASSERT_TRUE(pagecue.start({(root / "bin/pagecue").string(), "--screenshot", picture.string()}));

    int job = cupsd.printFile("k305", pdf, error, {"DrvDuplex=DrvDuplexNoTumble"});
    ASSERT_GT(job, 0) << error;
    const auto end = system.waitForJob(job, std::chrono::seconds(90));
    EXPECT_EQ(end.state, 9) << end.reasons << "\n" << cupsd.errorLog();
    EXPECT_EQ(pagecue.wait(std::chrono::seconds(60)), 0) << "Pagecue did not serve the request";
    EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 1000u);
    EXPECT_TRUE(end.served && end.served->decoded) << (end.served ? end.served->error : "no job came");
    // Served and freed: no slot holds a request any more.
    for (int i = 0; i < velmora::filters::kHelpSlots; ++i) {
        EXPECT_EQ(table->slot(i)->inUse, 0) << i;
        EXPECT_EQ(table->slot(i)->Shown, 0) << i;
    }
    unsetenv("VELMORA_HELP_TABLE_KEY");
}

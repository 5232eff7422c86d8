// A manual-duplex job printed through a private cupsd raises the help request in a private
// table, and the staged Pagecue shows the window and frees the slot.
#include "filtercommon/HelpWindowTable.h"

#include <devsim/PrintServer.h>
#include <testcupsd/PrivateCupsd.h>
#include <testsupport/Process.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/shm.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using velmora::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDeviceAddress = "127.0.22.2";
constexpr const char* kCupsdAddress = "127.0.22.1";

fs::path twoPagePdf(const TempDir& dir) {
    auto ps = dir.write("pages.ps", "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                                    "/Helvetica findfont 40 scalefont setfont\n"
                                    "72 720 moveto (Side one) show showpage\n"
                                    "72 720 moveto (Side two) show showpage\n");
    auto pdf = dir / "pages.pdf";
    int rc = velmora::testing::runProgram({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                           "-sOutputFile=" + pdf.string(), ps.string()});
    return rc == 0 ? pdf : fs::path();
}

} // namespace

TEST(PagecueEndToEnd, ManualDuplexJobRaisesTheRequestAndPagecueServesIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd with filters run as lp needs root";
    if (!fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/bin/gs"))
        GTEST_SKIP() << "cupsd or Ghostscript is not installed";
    TempDir dir("pagecue-e2e-");
    ::chmod(dir.path().c_str(), 0755);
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

    velmora::devsim::PrintServer device;
    velmora::devsim::PrintServerOptions deviceOptions;
    deviceOptions.address = kDeviceAddress;
    deviceOptions.outDir = (dir / "device").string();
    deviceOptions.maxJobs = 1;
    deviceOptions.writePngs = false;
    std::string error;
    ASSERT_TRUE(device.listen(deviceOptions, error)) << error;
    velmora::devsim::ServedJob served;
    std::thread serving([&] {
        device.serve([](const velmora::devsim::ServedJob& job, void* user) {
            *static_cast<velmora::devsim::ServedJob*>(user) = job;
        }, &served);
    });
    struct Join {
        velmora::devsim::PrintServer& device;
        std::thread& thread;
        ~Join() {
            device.stop();
            thread.join();
        }
    } join{device, serving};

    const fs::path root = std::getenv("VELMORA_ROOT");
    const fs::path cups = std::getenv("VELMORA_STAGE_CUPS");
    velmora::testing::PrivateCupsd cupsd;
    velmora::testing::CupsdOptions options;
    options.address = kCupsdAddress;
    options.port = 8633;
    options.filters = {cups / "filter/rastertokwprn"};
    options.velmoraRoot = root;
    auto suppressions = dir.write("lsan.supp", "leak:libcups.so.2\n");
    options.environment = {"VELMORA_HELP_TABLE_KEY=" + key, "LSAN_OPTIONS=suppressions=" + suppressions.string()};
    ASSERT_TRUE(cupsd.start(options, error)) << error;
    ASSERT_TRUE(cupsd.addQueue("k305", std::string("socket://") + kDeviceAddress + ":9100/?snmp=false",
                               cups / "model/velmora/Corvano-K305fw.ppd", error))
        << error;

    // The pop-up, waiting before the job starts; it saves a picture of its window and ends
    // once it has served the request.
    const fs::path picture = dir / "pagecue.png";
    velmora::testing::ChildProcess pagecue;
    ASSERT_TRUE(pagecue.start({(root / "bin/pagecue").string(), "--screenshot", picture.string()}));

    int job = cupsd.printFile("k305", pdf, error, {"DrvDuplex=DrvDuplexNoTumble"});
    ASSERT_GT(job, 0) << error;
    std::string reasons;
    EXPECT_EQ(cupsd.waitForJob(job, std::chrono::seconds(90), &reasons), 9) << reasons << "\n" << cupsd.errorLog();
    EXPECT_EQ(pagecue.wait(std::chrono::seconds(60)), 0) << "Pagecue did not serve the request";
    EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 1000u);
    EXPECT_TRUE(served.decoded) << served.error;
    // Served and freed: no slot holds a request any more.
    for (int i = 0; i < velmora::filters::kHelpSlots; ++i) {
        EXPECT_EQ(table->slot(i)->inUse, 0) << i;
        EXPECT_EQ(table->slot(i)->Shown, 0) << i;
    }
    unsetenv("VELMORA_HELP_TABLE_KEY");
}

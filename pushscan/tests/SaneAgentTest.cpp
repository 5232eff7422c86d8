// The agent with the real data source, headless over SANE's test backend, from a stored
// button packet: every format checked by the reference tools.
#include "AgentHarness.h"
#include "ImageReaders.h"

#include "pushscan/AppDelegate.h"

#include "foundation/Spawn.h"
#include "foundation/UserDefaults.h"
#include "sanefixture/SaneTestConfig.h"
#include "twaindsm/DSM.h"

#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmora::pushscan {
namespace {

namespace fs = std::filesystem;
using imageio::testing::readTiffPages;
using imageio::testing::runTool;

const fs::path kAgentBundle = "Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources/"
                              "Kestrel Scan Desk-Qform.app";

class SaneAgent : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(velmora::testing::useSaneTestBackend(&error)) << error;
        // One preferences folder for these tests, made with the build and never emptied: the
        // scanner's token semaphores are keyed on its files' inodes, and a fresh folder's files
        // may reuse the inode of another test's deleted token file whose semaphore (at 0, as
        // an open counter rests) is still there, which would keep the data source waiting.
        // The tests take turns through a lock on that folder.
        lock = ::open(PUSHSCAN_SANE_CONFIG "/velmora/.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        config.emplace("XDG_CONFIG_HOME", PUSHSCAN_SANE_CONFIG);
        device.emplace("VELMORA_SANE_DEVICE", "test:0");
        fs::create_directories(out);
    }

    // The packet the button reader stores: 300 dpi, colour, the format, glass or feeder.
    void press(uint8_t format, bool feeder = false) {
        UserDefaults domain(kAgentDomain);
        domain.setInteger("LocationID", 0);
        domain.setData("EventData", {0x48, 0x44, 3, 2, 0, format, 0, 0, 0, 0, uint8_t(feeder ? 1 : 0), 0});
        domain.setString("DestPath", out.string());
    }

    // The agent in this process, as the data source's host with the agent's identifier.
    void runAgent() {
        const std::string product = AppDelegate::getDSProductName(rootPath() / kAgentBundle);
        ASSERT_FALSE(product.empty());
        DSM_SetMainBundleIdentifier(kAgentDomain);
        harness.run(product, home / "Desktop");
        DSM_SetMainBundleIdentifier(nullptr);
    }

    static fs::path rootPath() { return std::getenv("VELMORA_ROOT"); }

    // A private folder for the run, removed afterwards (the SANE fixture brings its own
    // environment helper, so the generic test support is not linked beside it).
    struct Home {
        Home() {
            char name[] = "/tmp/velmora-pushscan-sane-XXXXXX";
            path = ::mkdtemp(name) ? name : "";
        }
        ~Home() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
        fs::path operator/(const char* rel) const { return path / rel; }
        fs::path path;
    } home;
    void TearDown() override {
        if (lock >= 0)
            ::close(lock);
    }

    int lock = -1;
    std::optional<velmora::testing::ScopedEnv> config, device;
    fs::path out = home / "out";
    testing::AgentHarness harness;
};

TEST_F(SaneAgent, EveryFormatFromTheGlassPassesItsTool) {
    struct Case {
        uint8_t format;
        const char* file;
        std::vector<std::string> tool;
        const char* says;
    };
    const Case cases[] = {
        {1, "img-260305090702-001.tiff", {"tiffinfo"}, "Image Width: 2480"},
        {2, "img-260305090702-001.jpeg", {"djpeg", "-outfile", "/dev/null"}, ""},
        {2, "img-260305090702-001.jpeg", {"file", "-b"}, "density 300x300"},
        {3, "img-260305090702.pdf", {"pdfinfo"}, "Pages:           1"},
        {3, "img-260305090702.pdf", {"qpdf", "--check"}, "No syntax or stream encoding errors"},
        {4, "img-260305090702.tiff", {"tiffinfo"}, "Resolution: 300, 300 pixels/inch"},
        {5, "img-260305090702-001.bmp", {"file", "-b"}, "PC bitmap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(out);
        fs::create_directories(out);
        press(c.format);
        runAgent();
        ASSERT_TRUE(fs::exists(out / c.file));
        auto argv = c.tool;
        argv.push_back((out / c.file).string());
        bool ok = false;
        const std::string said = runTool(argv, &ok);
        EXPECT_TRUE(ok) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    EXPECT_TRUE(harness.alerts.empty());
}

TEST_F(SaneAgent, TheFeederFillsOneMultiPageTiff) {
    press(4, true);
    runAgent();
    auto pages = readTiffPages(out / "img-260305090702.tiff");
    EXPECT_EQ(pages.size(), 10u); // the test backend's feeder holds ten sheets
    for (const auto& p : pages) {
        EXPECT_EQ(p.samplesPerPixel, 3);
        EXPECT_EQ(p.compression, 5);
    }
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(out))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"img-260305090702.tiff"});
}

TEST_F(SaneAgent, TheInstalledAgentScansFromItsOwnBundle) {
    press(2);
    SpawnOptions o;
    o.captureStdout = o.captureStderr = true;
    o.timeout = std::chrono::seconds(60);
    // Under the sanitizers: SANE unloads its test backend before the program ends, so a leak
    // of the backend's reaches the leak check without a module to name or suppress. The
    // agent's own code is leak-checked by the tests above, which keep the backend loaded.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.environment.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"});
    const auto agent = rootPath() / kAgentBundle / "Contents" / "Kestrel Scan Desk";
    auto r = runProgram({agent.string()}, o);
    ASSERT_TRUE(r.succeeded()) << r.error << r.standardError;
    std::vector<fs::path> made;
    for (auto& e : fs::directory_iterator(out))
        made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].extension(), ".jpeg");
    bool ok = false;
    runTool({"djpeg", "-outfile", "/dev/null", made[0].string()}, &ok);
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace velmora::pushscan

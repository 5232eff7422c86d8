// The whole road as a host sees it: twainhost -> the source manager -> kwscn2btwn -> the
// scanner layer -> SANE's test backend, each run a program of its own.
#include "PrivateIpc.h"

#include "foundation/Root.h"
#include "foundation/Spawn.h"
#include "sanefixture/SaneTestConfig.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

struct HostRun {
    velmora::SpawnResult result;
    std::filesystem::path out;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        twaintest::usePrivateIpcNamespace();
        std::string error;
        ASSERT_TRUE(velmora::testing::useSaneTestBackend(&error)) << error;
    }
    HostRun host(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
        HostRun run;
        run.out = temp.path() / ("out" + std::to_string(++runs));
        std::vector<std::string> argv = {velmora::rootPath("bin/twainhost").string(), "--out", run.out.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        velmora::SpawnOptions options;
        options.captureStdout = options.captureStderr = true;
        options.timeout = std::chrono::seconds(30);
        options.environment = {{"SANE_CONFIG_DIR", velmora::testing::saneConfigDir()},
                               {"VELMORA_SANE_DEVICE", "test:0"},
                               {"VELMORA_SANE_OPTIONS", "test-picture=Grid"},
                               // In a sanitizer build SANE's test backend leaves a copy of its
                               // configuration folder's name behind when it is unloaded, which
                               // no report can attribute; the source's own memory is checked by
                               // the in-process tests.
                               {"ASAN_OPTIONS", "detect_leaks=0"}};
        for (auto& e : env) {
            auto same = std::find_if(options.environment.begin(), options.environment.end(),
                                     [&](const auto& have) { return have.first == e.first; });
            if (same != options.environment.end())
                same->second = e.second;
            else
                options.environment.push_back(e);
        }
        run.result = velmora::runProgram(argv, options);
        return run;
    }
    static int lines(const std::string& text) {
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    velmora::testing::TempDir temp;
    int runs = 0;
};

// Width, height, bit depth and colour type of a PNG; zeros when it is not one.
struct PngInfo {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = -1;
};

PngInfo readPng(const std::filesystem::path& path) {
    PngInfo info;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return info;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pi = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, pi);
        png_get_IHDR(png, pi, &info.width, &info.height, &info.depth, &info.colour, nullptr, nullptr, nullptr);
    }
    png_destroy_read_struct(&png, &pi, nullptr);
    std::fclose(f);
    return info;
}

} // namespace

// A session without a window loads neither the source's window layer nor the window toolkit:
// the loader's own account of the files it opened says so.
TEST_F(EndToEnd, HeadlessSessionLoadsNoWindowLayer) {
    auto run = host({"--resolution", "75", "--area", "0,0,1,1"}, {{"LD_DEBUG", "files"}});
    ASSERT_TRUE(run.result.succeeded()) << run.result.standardError.substr(0, 2000);
    // Every object the loader really loads gets its "calling init" line (a look-up whether the
    // toolkit is already there is mentioned too, but loads nothing).
    std::string loaded;
    std::istringstream lines(run.result.standardError);
    for (std::string line; std::getline(lines, line);)
        if (line.find("calling init:") != std::string::npos)
            loaded += line + "\n";
    EXPECT_NE(loaded.find("kwscn2btwn.so"), std::string::npos) << "no account of the loaded files";
    EXPECT_EQ(loaded.find("kwscn2btwnui.so"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("libQt6"), std::string::npos) << loaded;
}

TEST_F(EndToEnd, GlassPageByMemoryTransfer) {
    HostRun run = host({"--resolution", "100", "--mode", "gray"});
    ASSERT_TRUE(run.result.succeeded()) << run.result.standardError;
    EXPECT_EQ(lines(run.result.standardOutput), 1) << run.result.standardOutput;
    PngInfo png = readPng(run.out / "scan-1.png");
    EXPECT_EQ(png.width, 827u);
    EXPECT_EQ(png.height, 1169u);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour, PNG_COLOR_TYPE_GRAY);
}

TEST_F(EndToEnd, ColourPageByNativeTransferAsTiff) {
    HostRun run = host({"--resolution", "75", "--transfer", "native", "--format", "tiff", "--area", "0,0,4,2"});
    ASSERT_TRUE(run.result.succeeded()) << run.result.standardError;
    ASSERT_TRUE(std::filesystem::exists(run.out / "scan-1.tif"));
    auto info = velmora::runProgram({"tiffinfo", (run.out / "scan-1.tif").string()}, [] {
        velmora::SpawnOptions o;
        o.captureStdout = o.captureStderr = true;
        return o;
    }());
    EXPECT_NE(info.standardOutput.find("Image Width: 300 Image Length: 150"), std::string::npos) << info.standardOutput;
    EXPECT_NE(info.standardOutput.find("Samples/Pixel: 3"), std::string::npos);
}

TEST_F(EndToEnd, FeederPagesUntilItIsEmpty) {
    HostRun run = host({"--source", "feeder", "--resolution", "75", "--mode", "bw", "--area", "0,0,2,2"});
    ASSERT_TRUE(run.result.succeeded()) << run.result.standardError;
    // The test backend's feeder holds ten pages.
    EXPECT_EQ(lines(run.result.standardOutput), 10) << run.result.standardOutput;
    EXPECT_TRUE(std::filesystem::exists(run.out / "scan-10.png"));
    EXPECT_FALSE(std::filesystem::exists(run.out / "scan-11.png"));
    PngInfo png = readPng(run.out / "scan-10.png");
    EXPECT_EQ(png.depth, 1);
    EXPECT_EQ(png.width, 150u);
}

TEST_F(EndToEnd, AnEditorThatIsToldOfEveryFeederPage) {
    // This host gets each next page's transfer-ready notice inside ENDXFER.
    HostRun run = host({"--identity", "com.adobe.Photoshop", "--source", "feeder", "--resolution", "75",
                        "--area", "0,0,1,1", "--pages", "3"});
    ASSERT_TRUE(run.result.succeeded()) << run.result.standardError;
    EXPECT_EQ(lines(run.result.standardOutput), 3) << run.result.standardOutput;
}

TEST_F(EndToEnd, PushScanHostWithoutAButtonEventScansTheDefaults) {
    HostRun run = host({"--identity", "com.VELMORA.Presswatch", "--resolution", "75"});
    ASSERT_TRUE(run.result.succeeded()) << run.result.standardError;
    PngInfo png = readPng(run.out / "scan-1.png");
    // A4 from the feeder table (210 x 297 mm) at 75 dpi.
    EXPECT_EQ(png.width, 620u);
    EXPECT_EQ(png.height, 877u);
}

TEST_F(EndToEnd, HostCancelsInTheMiddleOfAPage) {
    HostRun run = host({"--resolution", "100", "--cancel-after", "50", "--buffer", "16384"});
    ASSERT_TRUE(run.result.started);
    EXPECT_EQ(run.result.exitStatus, 2) << run.result.standardError;
    EXPECT_NE(run.result.standardError.find("cancelled"), std::string::npos) << run.result.standardError;
    EXPECT_FALSE(std::filesystem::exists(run.out / "scan-1.png"));
}

TEST_F(EndToEnd, JamInTheFeederReachesTheHostAsPaperJam) {
    HostRun run = host({"--source", "feeder", "--resolution", "75", "--area", "0,0,2,2"},
                   {{"VELMORA_SANE_OPTIONS", "read-return-value=SANE_STATUS_JAMMED"}});
    ASSERT_TRUE(run.result.started);
    EXPECT_EQ(run.result.exitStatus, 2) << run.result.standardError;
    EXPECT_NE(run.result.standardError.find("TWCC_PAPERJAM"), std::string::npos) << run.result.standardError;
}

TEST_F(EndToEnd, RefusedValuesAreClearErrors) {
    HostRun run = host({"--source", "feeder", "--resolution", "1200"});
    EXPECT_EQ(run.result.exitStatus, 1);
    EXPECT_NE(run.result.standardError.find("TWCC_BADVALUE"), std::string::npos) << run.result.standardError;
    HostRun bad = host({"--mode", "sepia"});
    EXPECT_EQ(bad.result.exitStatus, 64);
}

TEST_F(EndToEnd, ImageCaptureBridgeIdentityScansToo) {
    HostRun run = host({"--identity", "com.apple.TWAINBridge", "--resolution", "75", "--area", "0,0,1,1"});
    ASSERT_TRUE(run.result.succeeded()) << run.result.standardError;
    PngInfo png = readPng(run.out / "scan-1.png");
    EXPECT_EQ(png.width, 75u); // the bridge's sizes are truncated, not rounded up
}

// The whole chain: icascan -> module host -> module -> scanner layer -> SANE's test backend,
// with the pages checked by tiffinfo and by their sizes.
#include <foundation/Spawn.h>
#include <sanefixture/SaneTestConfig.h>
#include <testsupport/Process.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace velmora;

namespace {

const std::string kModule = "/Image Capture/Devices/KW Corvano K305 fw (ICA).app/Contents/KW Corvano K305 fw (ICA)";

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!velmora::testing::useSaneTestBackend(&why))
            GTEST_SKIP() << why;
        m_device = std::make_unique<velmora::testing::ScopedEnv>("VELMORA_SANE_DEVICE", "test:0");
        m_root = std::getenv("VELMORA_ROOT");
        m_socket = (m_tmp / "icd.sock").string();
        std::filesystem::create_directories(m_tmp / "out");
        ASSERT_TRUE(m_host.start({m_root + kModule, "--usb=0x01000000", "--no-usb-search", "--periodic=0",
                                  "--socket=" + m_socket}));
    }
    void TearDown() override {
        if (m_host.running()) {
            m_host.signal(SIGTERM);
            EXPECT_EQ(m_host.wait(), 0);
        }
    }
    SpawnResult icascan(std::vector<std::string> args) {
        std::vector<std::string> argv{m_root + "/bin/icascan", "--socket=" + m_socket, "--wait=10000"};
        argv.insert(argv.end(), args.begin(), args.end());
        SpawnOptions options;
        options.captureStdout = options.captureStderr = true;
        options.timeout = std::chrono::seconds(60);
        return runProgram(argv, options);
    }
    std::string tiffinfo(const std::filesystem::path& file) {
        SpawnOptions options;
        options.captureStdout = true;
        options.discardStderr = true;
        return runProgram({"tiffinfo", file.string()}, options).standardOutput;
    }
    std::vector<std::filesystem::path> outFiles() {
        std::vector<std::filesystem::path> files;
        for (auto& e : std::filesystem::directory_iterator(m_tmp / "out"))
            files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    velmora::testing::TempDir m_tmp;
    std::unique_ptr<velmora::testing::ScopedEnv> m_device;
    velmora::testing::ChildProcess m_host;
    std::string m_root, m_socket;
};

TEST_F(EndToEndTest, ListsTheDevice) {
    auto r = icascan({"list"});
    ASSERT_TRUE(r.succeeded()) << r.standardError;
    EXPECT_NE(r.standardOutput.find("0: Corvano K305 fw (usb"), std::string::npos) << r.standardOutput;
}

TEST_F(EndToEndTest, TiffPageIsAnnouncedFetchedAndValid) {
    auto r = icascan({"scan", "--format=tiff", "--resolution=150", "--width=600", "--height=400",
                      "--out=" + (m_tmp / "out").string()});
    ASSERT_TRUE(r.succeeded()) << r.standardError << r.standardOutput;
    auto files = outFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".tiff");
    std::string info = tiffinfo(files[0]);
    EXPECT_NE(info.find("Image Width: 600 Image Length: 400"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 150, 150 pixels/inch"), std::string::npos) << info;
    EXPECT_NE(info.find("RGB color"), std::string::npos) << info;
    // The module's copy was deleted once fetched.
    EXPECT_NE(r.standardOutput.find("file "), std::string::npos);
}

TEST_F(EndToEndTest, GrayPngWrittenStraightIntoTheChosenFolder) {
    auto r = icascan({"scan", "--format=png", "--mode=gray", "--resolution=100", "--width=300", "--height=200",
                      "--direct", "--name=letter", "--out=" + (m_tmp / "out").string()});
    ASSERT_TRUE(r.succeeded()) << r.standardError << r.standardOutput;
    auto files = outFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "letter.png");
    SpawnOptions options;
    options.captureStdout = true;
    auto file = runProgram({"file", files[0].string()}, options).standardOutput;
    EXPECT_NE(file.find("300 x 200, 8-bit grayscale"), std::string::npos) << file;
}

TEST_F(EndToEndTest, BandsMakeTheWholePage) {
    auto r = icascan({"scan", "--format=bands", "--resolution=200", "--width=1000", "--height=700",
                      "--band-size=100000", "--out=" + (m_tmp / "out").string()});
    ASSERT_TRUE(r.succeeded()) << r.standardError << r.standardOutput;
    auto files = outFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "page-1.ppm");
    EXPECT_EQ(std::filesystem::file_size(files[0]), std::string("P6\n1000 700\n255\n").size() + 1000u * 700 * 3);
    EXPECT_NE(r.standardOutput.find("2100000 bytes in bands"), std::string::npos) << r.standardOutput;
}

TEST_F(EndToEndTest, CancelOnTheFirstBandLeavesNoFile) {
    auto r = icascan({"scan", "--format=tiff", "--resolution=150", "--width=600", "--height=800", "--cancel-after=1",
                      "--out=" + (m_tmp / "out").string()});
    EXPECT_TRUE(r.succeeded()) << r.standardError;
    EXPECT_NE(r.standardError.find("scan cancelled"), std::string::npos) << r.standardError;
    EXPECT_TRUE(outFiles().empty());
}

} // namespace

// The whole chain: icascan -> module host -> module -> scanner layer -> SANE's test backend,
// with the pages checked by tiffinfo and by their sizes.
#include <foundation/Spawn.h>
#include <icd/ICDClient.h>
#include <icd/ICDWire.h>
#include <sanefixture/SaneTestConfig.h>
#include <ScannerTestSupport.h>
#include <testsupport/Process.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace velmora;
using velmora::PlistDictionary;

namespace {

const std::string kModule = "/Image Capture/Devices/KW Corvano K305 fw (ICA).app/Contents/KW Corvano K305 fw (ICA)";

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!velmora::testing::useSaneTestBackend(&why))
            GTEST_SKIP() << why;
        m_device = std::make_unique<velmora::testing::ScopedEnv>("VELMORA_SANE_DEVICE", "test:0");
        if (!picture().empty())
            m_picture = std::make_unique<velmora::testing::ScopedEnv>("VELMORA_SANE_OPTIONS",
                                                                      "test-picture=" + picture());
        m_root = std::getenv("VELMORA_ROOT");
        m_socket = (m_tmp / "icd.sock").string();
        std::filesystem::create_directories(m_tmp / "out");
        // SANE unloads its test backend before the host ends, so what the backend leaks can
        // no longer be told from ours: the host runs without the leak check (every other
        // sanitizer check stays), the module's code has it in its own tests.
        const char* asan = std::getenv("ASAN_OPTIONS");
        m_hostAsan = std::make_unique<velmora::testing::ScopedEnv>(
            "ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
        // The host keeps its page files in a runtime folder of this test alone.
        std::filesystem::create_directories(hostRuntime());
        std::filesystem::permissions(hostRuntime(), std::filesystem::perms::owner_all);
        velmora::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", hostRuntime().string());
        ASSERT_TRUE(m_host.start({m_root + kModule, "--usb=0x01000000", "--no-usb-search",
                                  "--periodic=" + periodic(), "--socket=" + m_socket}));
        m_hostAsan.reset();
    }
    void TearDown() override {
        if (m_host.running()) {
            m_host.signal(SIGTERM);
            EXPECT_EQ(m_host.wait(), 0);
        }
        // The device tokens the host took live on as semaphores keyed on the preference
        // files: the test removes what its host made.
        std::error_code ec;
        const std::filesystem::path prefs = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "velmora";
        for (auto& entry : std::filesystem::recursive_directory_iterator(prefs, ec))
            if (entry.is_regular_file(ec))
                velmora::scanner::testing::removeTokenSemaphore(entry.path());
    }
    virtual std::string periodic() const { return "0"; }
    // The backend's test picture, or its own default (empty).
    virtual std::string picture() const { return ""; }
    std::filesystem::path hostRuntime() const { return m_tmp / "run"; }
    // The page files the host holds in its temporary folder.
    std::vector<std::filesystem::path> hostPageFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(hostRuntime() / "velmora", ec))
            if (e.is_regular_file())
                files.push_back(e.path());
        return files;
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
    std::unique_ptr<velmora::testing::ScopedEnv> m_device, m_picture, m_hostAsan;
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
    // The client fetched the page, and the module's copy was deleted then.
    EXPECT_NE(r.standardOutput.find("file " + files[0].string()), std::string::npos) << r.standardOutput;
    EXPECT_TRUE(std::filesystem::is_directory(hostRuntime() / "velmora")) << "the host kept its pages elsewhere";
    EXPECT_EQ(hostPageFiles(), std::vector<std::filesystem::path>{});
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

// A picture whose rows are not black, so that a row left empty shows.
class PictureEndToEndTest : public EndToEndTest {
protected:
    std::string picture() const override { return "Color pattern"; }
    // A 200 dpi page as bands. There the device's lines run out one row before the page's: that
    // last row repeats the row before it (it is neither left empty nor black).
    void bandsMakeTheWholePage(const std::string& mode, const std::string& file, const std::string& header,
                               size_t samples) {
        auto r = icascan({"scan", "--format=bands", "--resolution=200", "--width=1000", "--height=700",
                          "--mode=" + mode, "--band-size=100000", "--out=" + (m_tmp / "out").string()});
        ASSERT_TRUE(r.succeeded()) << r.standardError << r.standardOutput;
        auto files = outFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename(), file);
        const size_t rowBytes = 1000 * samples;
        ASSERT_EQ(std::filesystem::file_size(files[0]), header.size() + rowBytes * 700);
        EXPECT_NE(r.standardOutput.find(std::to_string(rowBytes * 700) + " bytes in bands"), std::string::npos)
            << r.standardOutput;
        std::ifstream in(files[0], std::ios::binary);
        std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(page.substr(0, header.size()), header);
        const std::string last = page.substr(header.size() + rowBytes * 699, rowBytes);
        EXPECT_TRUE(last == page.substr(header.size() + rowBytes * 698, rowBytes));
        EXPECT_TRUE(last != std::string(rowBytes, '\0'));
    }
};

TEST_F(PictureEndToEndTest, ColourBandsMakeTheWholePage) {
    bandsMakeTheWholePage("color", "page-1.ppm", "P6\n1000 700\n255\n", 3);
}

TEST_F(PictureEndToEndTest, GrayBandsMakeTheWholePage) {
    bandsMakeTheWholePage("gray", "page-1.pgm", "P5\n1000 700\n255\n", 1);
}

// Black-and-white lines are widened to a byte a pixel before they go into the band.
TEST_F(PictureEndToEndTest, BlackAndWhiteBandsMakeTheWholePage) {
    bandsMakeTheWholePage("bw", "page-1.pgm", "P5\n1000 700\n255\n", 1);
}

TEST_F(EndToEndTest, CancelOnTheFirstBandLeavesNoFile) {
    auto r = icascan({"scan", "--format=tiff", "--resolution=150", "--width=600", "--height=800", "--cancel-after=1",
                      "--out=" + (m_tmp / "out").string()});
    EXPECT_TRUE(r.succeeded()) << r.standardError;
    EXPECT_NE(r.standardError.find("scan cancelled"), std::string::npos) << r.standardError;
    EXPECT_TRUE(outFiles().empty());
}

TEST_F(EndToEndTest, HostRefusesMalformedRequestsAndASecondHost) {
    icd::ICDClient client;
    std::string error;
    ASSERT_TRUE(client.connect(m_socket, 10000, &error)) << error;
    struct Case {
        const char* name;
        PlistDictionary request;
    };
    const Case cases[] = {
        {"UnknownOperation", {{"op", "format-disk"}, {"object", 256}}},
        {"UnknownDevice", {{"op", "start"}, {"object", 99999}}},
        {"UnknownFile", {{"op", "read-file"}, {"file", 4242}, {"offset", 0}, {"length", 16}}},
        {"MessageOfBadType", {{"op", "message"}, {"object", 256}, {"type", "toolong"}}},
        {"UnknownMessage", {{"op", "message"}, {"object", 256}, {"type", "zzzz"}}},
    };
    for (const auto& c : cases) {
        auto reply = client.request(c.request, {}, &error);
        ASSERT_TRUE(reply) << c.name << ": " << error;
        EXPECT_EQ(icd::integerField(*reply, "result"), -50) << c.name;
    }
    // The device answers its button query through the host.
    auto button = client.request({{"op", "message"}, {"object", 256}, {"type", "btn?"}});
    ASSERT_TRUE(button);
    EXPECT_EQ(icd::integerField(*button, "result"), 0);
    EXPECT_EQ(icd::integerField(*button, "button"), 0);

    // A second host on the same socket leaves the first serving.
    SpawnOptions options;
    options.captureStderr = true;
    options.timeout = std::chrono::seconds(20);
    auto second = runProgram({m_root + kModule, "--usb=0x02000000", "--no-usb-search", "--socket=" + m_socket}, options);
    EXPECT_TRUE(second.exited);
    EXPECT_NE(second.exitStatus, 0);
    EXPECT_NE(second.standardError.find("served by another host"), std::string::npos) << second.standardError;
    EXPECT_TRUE(icascan({"list"}).succeeded());
}

class PeriodicEndToEndTest : public EndToEndTest {
protected:
    std::string periodic() const override { return "0.2"; }
};

TEST_F(PeriodicEndToEndTest, ButtonWindowsBetweenRequestsLeaveClientsServed) {
    // No device sits at the location on this bus: each window finds nothing and ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto r = icascan({"scan", "--format=tiff", "--resolution=75", "--width=100", "--height=100",
                      "--out=" + (m_tmp / "out").string()});
    ASSERT_TRUE(r.succeeded()) << r.standardError;
    EXPECT_EQ(outFiles().size(), 1u);
}

} // namespace

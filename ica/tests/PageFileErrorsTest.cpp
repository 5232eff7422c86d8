// Page files that cannot be made or written, every file type the writers make, the metadata
// the files carry, and the page data source the conversion reads through.
#include "ModuleTestSupport.h"

#include <tiffio.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>

using namespace velmora;
using namespace velmora::ica;
using namespace velmora::ica::testing;

namespace {

namespace fs = std::filesystem;

class PageFileErrorsTest : public ModuleFixture {
protected:
    // Every page of these tests goes to a folder of its own, named "page".
    velmora::PlistDictionary pageSettings(const std::string& type, const fs::path& folder) {
        return {{"progressNotificationNoData", true},
                {"document format", type},
                {"document folder", folder.string()},
                {"document name", "page"}};
    }
    // The scan ended with the error key, gave the device back and told nothing of a page.
    void expectFailedScanWithoutPage(const char* name) {
        EXPECT_EQ(m_bridge.starts, 1) << name;
        EXPECT_FALSE(m_bridge.held) << name << ": the device stays open with its token";
        EXPECT_EQ(m_bridge.cancels, 1) << name;
        EXPECT_EQ(m_sink.errors(), (std::vector<std::string>{"kICAErrStrScanErr"})) << name;
        EXPECT_EQ(m_sink.count("ScannerPageDone"), 0) << name;
        EXPECT_EQ(m_sink.count("ObjectAdded"), 0) << name;
        EXPECT_EQ(m_scanner->scannedImageCount(), 0u) << name;
    }
    // Scans a 32 x 8 page of `type` with `metadata` into a folder of its own; the file's bytes.
    std::string scanWithMetadata(const std::string& type, const char* file, velmora::PlistDictionary metadata) {
        reset();
        auto folder = m_tmp / file;
        fs::create_directories(folder);
        auto settings = pageSettings(type, folder);
        settings.set("metadata", std::move(metadata));
        EXPECT_EQ(set(area(32, 8, settings)), 0);
        EXPECT_EQ(scan(), 0);
        std::ifstream in(folder / file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    static int fileCount(const fs::path& folder) {
        int n = 0;
        if (fs::exists(folder))
            for ([[maybe_unused]] auto& e : fs::directory_iterator(folder))
                ++n;
        return n;
    }
    void reset() {
        m_bridge = FakeBridge{};
        m_sink.sent.clear();
    }
};

// Files of this process may grow to `bytes` at most while it lives; a write beyond fails
// with EFBIG as on a full disk (the signal the kernel sends for it is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_saved{};
    void (*m_signal)(int) = nullptr;
};

TEST_F(PageFileErrorsTest, PageFileThatCannotBeMadeStopsTheDeviceAndTellsTheClient) {
    struct Case {
        const char* name;
        bool folderGiven;
    };
    for (Case c : {Case{"MissingDocumentFolder", true}, Case{"MissingTemporaryFolder", false}}) {
        reset();
        auto folder = m_tmp / "no such folder";
        auto settings = pageSettings(icd::kUTTypeTIFF, folder);
        if (!c.folderGiven) {
            settings.remove("document folder");
            m_scanner->temporaryFolder = (m_tmp / "gone").string();
        }
        ASSERT_EQ(set(area(100, 20, settings)), 0);
        EXPECT_EQ(scan(), icd::kICADeviceFailedErr) << c.name;
        expectFailedScanWithoutPage(c.name);
        EXPECT_FALSE(fs::exists(folder)) << c.name;
    }
}

TEST_F(PageFileErrorsTest, WriteErrorsEndThePageAndLeaveNoPartialFile) {
    struct Case {
        const char* name;
        const char* type;
        uint32_t width, height;
        rlim_t limit;
    };
    const Case cases[] = {
        // The raw page itself grows past the limit during the bands.
        {"RawPageInTheFolder", icd::kICUTTypeRaw, 2550, 200, 1 << 20},
        // The raw cache of a converted page does.
        {"RawCacheOfATiff", icd::kUTTypeTIFF, 2550, 200, 1 << 20},
        // The cache fits (112 + 303 x 200 bytes), the BMP (54 + 304 x 200) does not.
        {"ConversionIntoBmp", icd::kUTTypeBMP, 101, 200, 60800},
    };
    for (const auto& c : cases) {
        reset();
        auto folder = m_tmp / c.name;
        fs::create_directories(folder);
        ASSERT_EQ(set(area(c.width, c.height, pageSettings(c.type, folder))), 0);
        {
            FileSizeLimit limit(c.limit);
            EXPECT_EQ(scan(), icd::kICADeviceFailedErr) << c.name;
        }
        expectFailedScanWithoutPage(c.name);
        EXPECT_EQ(fileCount(folder), 0) << c.name;
        EXPECT_EQ(fileCount(m_scanner->temporaryFolder), 0) << c.name << ": the raw cache is left";
    }
    // Without the limit the same page is written.
    reset();
    auto folder = m_tmp / "fits";
    fs::create_directories(folder);
    ASSERT_EQ(set(area(101, 200, pageSettings(icd::kUTTypeBMP, folder))), 0);
    ASSERT_EQ(scan(), 0);
    EXPECT_TRUE(fs::exists(folder / "page.bmp"));
    EXPECT_FALSE(m_bridge.held);
}

TEST_F(PageFileErrorsTest, EveryTypeAWriterMakesIsWrittenAndTheOthersAreRefusedBeforeTheScan) {
    struct Case {
        const char* type;
        const char* extension;
        std::string magic; // the file's first bytes; empty: refused
    };
    const Case cases[] = {
        {icd::kUTTypeTIFF, "tiff", "II*"},
        {icd::kUTTypePNG, "png", "\x89PNG"},
        {icd::kUTTypeJPEG, "jpeg", "\xFF\xD8\xFF"},
        {icd::kUTTypeBMP, "bmp", "BM"},
        {icd::kUTTypePDF, "pdf", "%PDF-"},
        {icd::kUTTypeGIF, "gif", ""},
        {icd::kUTTypeJPEG2000, "jp2", ""},
        {"public.unknown", "x", ""},
    };
    for (const auto& c : cases) {
        reset();
        auto folder = m_tmp / c.extension;
        fs::create_directories(folder);
        ASSERT_EQ(set(area(40, 30, pageSettings(c.type, folder))), 0);
        const int result = scan();
        if (c.magic.empty()) {
            EXPECT_EQ(result, icd::kICADeviceFailedErr) << c.type;
            EXPECT_EQ(m_bridge.starts, 0) << c.type << ": the device must not move";
            EXPECT_EQ(m_sink.errors(), (std::vector<std::string>{"kICAErrStrScanErr"})) << c.type;
            EXPECT_EQ(fileCount(folder), 0) << c.type;
            continue;
        }
        ASSERT_EQ(result, 0) << c.type;
        // The extension defaults to the type's own; page-done names the file that is there.
        const fs::path file = folder / (std::string("page.") + c.extension);
        std::ifstream in(file, std::ios::binary);
        std::string head(c.magic.size(), '\0');
        in.read(head.data(), std::streamsize(head.size()));
        EXPECT_EQ(head, c.magic) << c.type;
        for (const auto& n : m_sink.sent) {
            if (auto* name = n.find(icd::kICANotificationScannerDocumentNameKey)) {
                EXPECT_EQ(*name->string(), file.string()) << c.type;
            }
        }
        EXPECT_EQ(fileCount(folder), 1) << c.type;
    }
}

TEST_F(PageFileErrorsTest, MetadataReachesTheFile) {
    auto folder = m_tmp / "meta";
    fs::create_directories(folder);
    auto settings = pageSettings(icd::kUTTypeTIFF, folder);
    // A real-number orientation counts as the number it is.
    settings.set("metadata", velmora::PlistDictionary{
                                 {"Orientation", 3.0},
                                 {"{TIFF}", velmora::PlistDictionary{{"DateTime", "2026:03:05 09:07:02"},
                                                                     {"ImageDescription", "minutes"}}}});
    ASSERT_EQ(set(area(32, 8, settings)), 0);
    ASSERT_EQ(scan(), 0);
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen((folder / "page.tiff").c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    uint16_t orientation = 0;
    const char *date = nullptr, *software = nullptr, *description = nullptr;
    uint32_t profileSize = 0;
    void* profile = nullptr;
    EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation));
    EXPECT_EQ(orientation, 3);
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_DATETIME, &date));
    EXPECT_STREQ(date, "2026:03:05 09:07:02");
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description));
    EXPECT_STREQ(description, "minutes");
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_SOFTWARE, &software));
    EXPECT_EQ(std::string(software), m_scanner->name());
    // A colour page carries the sRGB profile it was scanned in.
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profileSize, &profile));
    EXPECT_EQ(profileSize, fs::file_size(stagedResources() + "sRGB Color Space Profile.icm"));
    EXPECT_EQ(std::memcmp(static_cast<char*>(profile) + 36, "acsp", 4), 0);
    tif.reset();

    // The raw header reads the same orientation.
    std::string raw = scanWithMetadata(icd::kICUTTypeRaw, "page.ica", {{"Orientation", 3.0}});
    ASSERT_GE(raw.size(), sizeof(IcaRawHeader));
    EXPECT_EQ(uint8_t(raw[40]), 3);

    // A JPEG says its orientation in its Exif block.
    std::string jpeg = scanWithMetadata(icd::kUTTypeJPEG, "page.jpeg", {{"Orientation", 6}});
    auto exif = jpeg.find(std::string("Exif\0\0II*\0", 10));
    ASSERT_NE(exif, std::string::npos);
    // The first directory entry: tag 0x0112, SHORT, one value, 8 (6 stored exchanged).
    EXPECT_EQ(jpeg.substr(exif + 6 + 10, 10), std::string("\x12\x01\x03\x00\x01\x00\x00\x00\x08\x00", 10));
    EXPECT_NE(jpeg.find("ICC_PROFILE"), std::string::npos);
}

TEST_F(PageFileErrorsTest, ConversionReadsThroughThePageDataSourceAndReleasesIt) {
    auto folder = m_tmp / "png";
    fs::create_directories(folder);
    ASSERT_EQ(set(area(16, 4, pageSettings(icd::kUTTypePNG, folder))), 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(scan(), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Release Provider\n");

    // The source's own steps over a raw cache of three rows of four bytes.
    ASSERT_EQ(set(area(4, 3, {{"progressNotificationNoData", true}, {"document format", icd::kUTTypePNG}})), 0);
    ASSERT_TRUE(m_scanner->setOutputFilePath());
    ASSERT_TRUE(m_scanner->openRawFileForWriting());
    IcaRawHeader header;
    const uint8_t rows[12] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
    ASSERT_TRUE(m_scanner->writeRawFileWithBuffer(&header, sizeof header));
    ASSERT_TRUE(m_scanner->writeRawFileWithBuffer(rows, sizeof rows));
    ASSERT_TRUE(m_scanner->closeRawFile());
    ASSERT_TRUE(m_scanner->openRawFileForReading());
    uint8_t got[4] = {};
    EXPECT_EQ(m_scanner->getBytes(got, 4), 4u);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(m_scanner->skipBytes(4), 4);
    EXPECT_EQ(m_scanner->getBytes(got, 4), 4u);
    EXPECT_EQ(got[0], 20);
    EXPECT_EQ(m_scanner->getBytes(got, 4), 0u) << "past the last row";
    m_scanner->rewind();
    EXPECT_EQ(m_scanner->getBytes(got, 4), 4u);
    EXPECT_EQ(got[3], 3) << "rewind goes back to the first row, after the header";
    m_scanner->closeRawFile();
    fs::remove(m_scanner->rawImageFileCachePath());
}

} // namespace

// Page files: the raw page format, names in the folders, conversion, and the announced files
// the client reads and deletes.
#include "ModuleTestSupport.h"

#include "ScannerTestSupport.h"

#include <tiffio.h>

#include <cstring>

#include <fstream>

using namespace velmora;
using namespace velmora::ica;
using namespace velmora::ica::testing;

namespace {

// Checks page files from the scan settings through to the bytes on disk and the client's later
// reads and deletes. Some tests run a whole scan against the fake bridge, whose known ramp lets
// single pixels be checked. Others call setOutputFilePath() alone to see which name is picked when
// earlier ones are taken. The last two follow an announced object id from the sink to the
// framework's file record and pass that record to the module's callbacks.
class PageFilesTest : public ModuleFixture {
protected:
    // A file that cannot be opened reads as an empty string, so callers check the size or content
    // they expect.
    std::string readAll(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Object ids of the announced files, in the order they were sent. The framework looks up its
    // file records by these ids.
    std::vector<uint32_t> announced() {
        std::vector<uint32_t> ids;
        for (const auto& n : m_sink.sent)
            if (auto* t = n.find(icd::kICANotificationTypeKey); t && *t->string() == icd::kICANotificationTypeObjectAdded)
                ids.push_back(uint32_t(*n.find(icd::kICANotificationICAObjectKey)->integer()));
        return ids;
    }
};

TEST_F(PageFilesTest, RawGrayPageHasTheHeaderAndTheRowsExactly) {
    auto folder = m_tmp / "out";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(set(area(100, 50,
                       {{"ICAP_PIXELTYPE", capability(1)},
                        {"ICAP_XRESOLUTION", capability(200)},
                        {"progressNotificationNoData", true},
                        {"document format", icd::kICUTTypeRaw},
                        {"document folder", folder.string()},
                        {"document name", "page"},
                        {"ColorSyncMode", std::string(70, 'm')},
                        {"metadata", velmora::PlistDictionary{{"Orientation", 3}}}})),
              0);
    ASSERT_EQ(scan(), 0);
    std::string file = readAll(folder / "page.ica");
    // One byte per gray pixel and no row padding: 100 x 50 = 5000 bytes after the 112-byte header.
    ASSERT_EQ(file.size(), 112u + 5000u);
    // data offset, version, width, height, bytes per row, components, bpc, bpp, model,
    // bitmap info, orientation, dpi: little-endian words.
    const uint32_t words[12] = {112, 1, 100, 50, 100, 1, 8, 8, 0, 0, 3, 200};
    for (int i = 0; i < 12; ++i) {
        uint32_t w = 0;
        // Copied rather than cast, since the string's buffer carries no alignment promise for
        // 32-bit words.
        std::memcpy(&w, file.data() + 4 * i, 4);
        EXPECT_EQ(w, words[i]) << "word at " << 4 * i;
    }
    // Word 10 starts at byte 40. Reading its first byte alone shows that the low byte is stored
    // first, whatever the host's byte order.
    EXPECT_EQ(uint8_t(file[40]), 3);
    // The settings give 200 across and leave 300 down, so the header's dpi is the horizontal one.
    EXPECT_EQ(uint8_t(file[44]), 200);
    // The colour-sync mode is cut to 63 characters and a NUL.
    EXPECT_EQ(file.substr(48, 63), std::string(63, 'm'));
    // The text field starts at 48, so its 63 characters end at 110 and the NUL takes 111, the last
    // byte before the rows.
    EXPECT_EQ(file[111], '\0');
    // Rows top first: row r holds r in every byte.
    EXPECT_EQ(uint8_t(file[112 + 100 * 7 + 5]), 7);
    // The last row starts at 112 + 4900 = 5012 and holds 49, so no row was lost or doubled on the
    // way.
    EXPECT_EQ(uint8_t(file[112 + 100 * 49]), 49);
}

TEST_F(PageFilesTest, FolderNamesSkipTakenOnesAndExpandHome) {
    // Points the home folder at the test's own, so that the tilde below leads to the Scans folder
    // made here.
    scanner::testing::ScopedEnv home("HOME", m_tmp.path().c_str());
    auto scans = m_tmp / "Scans";
    std::filesystem::create_directories(scans);
    std::ofstream(scans / "scan.jpeg") << "x";
    // With the plain name and number 1 both taken, the search has to go on to 2.
    std::ofstream(scans / "scan 1.jpeg") << "x";
    ASSERT_EQ(set(area(10, 10, {{"progressNotificationNoData", true}, {"document format", icd::kUTTypeJPEG},
                                {"document folder", "~/Scans"}, {"document name", "scan"},
                                {"document extension", "jpeg"}})),
              0);
    ASSERT_TRUE(m_scanner->setOutputFilePath());
    EXPECT_EQ(m_scanner->documentFilePath(), (scans / "scan 2.jpeg").string());
    // The raw cache of a converted type lies in the private temporary folder.
    std::string cache = m_scanner->rawImageFileCachePath();
    EXPECT_EQ(std::filesystem::path(cache).parent_path(), m_scanner->temporaryFolder);
    EXPECT_EQ(std::filesystem::path(cache).extension(), ".ica");
    // Choosing the path already creates the cache file. No scan follows here to use it up, so the
    // test removes it itself.
    EXPECT_TRUE(std::filesystem::exists(cache));
    std::filesystem::remove(cache);
}

TEST_F(PageFilesTest, TemporaryNamesCarryTheObjectIdInHex) {
    ASSERT_EQ(set(area(10, 10, {{"progressNotificationNoData", true}})), 0);
    ASSERT_TRUE(m_scanner->setOutputFilePath());
    auto first = m_scanner->documentFilePath();
    // The fixture's object id 0x1a2b is padded to eight hex digits. Without a document folder,
    // name or type, the page goes to the temporary folder as a TIFF called scan.
    EXPECT_EQ(first, m_scanner->temporaryFolder + "/00001a2b_scan.tiff");
    // Takes the name on disk, so the next call must move on to number 1.
    std::ofstream(first) << "x";
    ASSERT_TRUE(m_scanner->setOutputFilePath());
    EXPECT_EQ(m_scanner->documentFilePath(), m_scanner->temporaryFolder + "/00001a2b_scan 1.tiff");
    // A dangling link takes the name too: nothing is written through it.
    std::filesystem::create_symlink(m_tmp / "elsewhere", m_scanner->temporaryFolder + "/00001a2b_scan 1.tiff");
    ASSERT_TRUE(m_scanner->setOutputFilePath());
    EXPECT_EQ(m_scanner->documentFilePath(), m_scanner->temporaryFolder + "/00001a2b_scan 2.tiff");
}

TEST_F(PageFilesTest, ConvertedPageIsAnnouncedReadAndDeleted) {
    ASSERT_EQ(set(area(64, 40, {{"progressNotificationNoData", true},
                                {"metadata", velmora::PlistDictionary{{"Orientation", 6}}}})),
              0);
    ASSERT_EQ(scan(), 0);
    auto ids = announced();
    ASSERT_EQ(ids.size(), 1u);
    auto file = icd::Framework::instance().file(ids[0]);
    ASSERT_TRUE(file);
    EXPECT_STREQ(file->name, "00001a2b_scan.tiff");
    EXPECT_EQ(file->dataWidth, 64u);
    EXPECT_EQ(file->icaObjectInfo.objectType, icd::kICAFile);

    // The TIFF holds the page, its orientation (6 stored as 8) and its resolution.
    std::string path = m_scanner->temporaryFolder + "/00001a2b_scan.tiff";
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    uint32_t w = 0, h = 0;
    uint16_t orientation = 0, samples = 0;
    float xres = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 40u);
    EXPECT_EQ(orientation, 8);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(xres, 300.f);
    std::vector<uint8_t> row(64 * 3);
    // Rows are read in order from 0 because libtiff may not be able to jump ahead within a
    // compressed strip. The buffer ends up holding row 17.
    for (uint32_t r = 0; r <= 17; ++r)
        ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), r), 1);
    // Pixel 5 of row 17 has the row number in red and the column in green, so this catches swapped
    // channels as well as shifted rows.
    EXPECT_EQ(row[3 * 5], 17);
    EXPECT_EQ(row[3 * 5 + 1], 5);
    // Closes the TIFF before the same file is read and deleted through the callbacks.
    tif.reset();
    // No raw cache is left.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(m_scanner->temporaryFolder)) {
        ++files;
        EXPECT_EQ(e.path().extension(), ".tiff");
    }
    EXPECT_EQ(files, 1);

    // Reading through the callbacks: the whole file, a read past its end, a removed file.
    uint32_t size = file->dataSize;
    std::vector<uint8_t> data(size);
    uint32_t length = size;
    EXPECT_EQ(_ICD_ScannerReadFileData(&*file, 0, data.data(), 0, &length), 0);
    EXPECT_EQ(std::string(data.begin(), data.end()), readAll(path));
    length = 16;
    // Starting 8 bytes before the end and asking for 16 runs 8 bytes over. The read is refused
    // with an error, not shortened.
    EXPECT_EQ(_ICD_ScannerReadFileData(&*file, 0, data.data(), size - 8, &length), icd::kICAParamErr);

    icd::ICD_ObjectSendMessagePB pb;
    pb.message.messageType = icd::fourCC("del1");
    icd::ScannerObjectInfo stranger = *file;
    // A copy that differs in its object id alone. The delete message must be refused for it and
    // leave the real file in place.
    stranger.icaObject = 0x7777;
    EXPECT_EQ(_ICD_ScannerSendMessage(&stranger, &pb, nullptr), icd::kICAParamErr);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(_ICD_ScannerSendMessage(&*file, &pb, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Deleting also drops the page from the scanner's own list, and the read below with the old
    // record is then refused.
    EXPECT_EQ(m_scanner->scannedImageCount(), 0u);
    length = 4;
    EXPECT_EQ(_ICD_ScannerReadFileData(&*file, 0, data.data(), 0, &length), icd::kICAParamErr);
}

TEST_F(PageFilesTest, AnnouncedFileWhoseFileWentAwayAnswersAnError) {
    ASSERT_EQ(set(area(16, 4, {{"progressNotificationNoData", true}, {"document format", icd::kUTTypePNG}})), 0);
    ASSERT_EQ(scan(), 0);
    auto ids = announced();
    ASSERT_EQ(ids.size(), 1u);
    auto file = icd::Framework::instance().file(ids[0]);
    ASSERT_TRUE(file);
    EXPECT_STREQ(file->name, "00001a2b_scan.png");
    std::string png = readAll(m_scanner->temporaryFolder + "/00001a2b_scan.png");
    // Guards the substr below, which throws when its start lies past the end of the string.
    ASSERT_GT(png.size(), 8u);
    // A PNG's first byte is 0x89, so the letters start at index 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Removed directly on disk, without the delete message, so the module is not told. The read
    // must answer an error even though the record was valid when announced.
    std::filesystem::remove(m_scanner->temporaryFolder + "/00001a2b_scan.png");
    uint8_t buf[4];
    uint32_t length = 4;
    EXPECT_EQ(_ICD_ScannerReadFileData(&*file, 0, buf, 0, &length), icd::kICAParamErr);
}

} // namespace

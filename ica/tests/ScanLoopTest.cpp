// The scan loop over a scripted bridge: band geometry, delivery, cancel, area limits, feeder
// pages and their orientation.
#include "ModuleTestSupport.h"

#include <fstream>

using namespace velmora;
using namespace velmora::ica;
using namespace velmora::ica::testing;

namespace {

// Runs whole scans against a scripted device, FakeBridge, and checks what each one leaves behind:
// the calls the bridge recorded, the notifications collected in m_sink and the files on disk. A
// test scripts the bridge or the sink's replies, hands over settings with set(area(...)), calls
// scan() and then compares. Tests that scan several times in one fixture clear m_sink.sent before
// each scan, since otherwise the notifications of the scan before would be counted again. The band
// arithmetic is checked on its own through bandGeometry, and the expected band sizes of the scan
// tests follow from it.
class ScanLoopTest : public ModuleFixture {};

// Reduces the recorded band requests to (rows, last) pairs, so that a test compares the whole
// sequence, order included, with one literal.
std::vector<std::pair<int, bool>> calls(const FakeBridge& b) {
    std::vector<std::pair<int, bool>> out;
    for (auto c : b.bands)
        out.emplace_back(c.rows, c.last);
    return out;
}

TEST(BandGeometry, RowsPerBandFollowTheDrawingRowAndTheLimit) {
    struct Case {
        const char* name;
        uint32_t pixelType, depth, width, height, limit;
        // W is compared with the bytes of a drawing row, P with those of a packed row and R with
        // the rows in a full band.
        uint32_t W, P, R, full, remainder, pixelDataType;
    };
    // RgbLetterRow traced: drawing takes four bytes a pixel, 2550 * 4 = 10200, while the packed
    // row takes three, 7650. The limit is divided by the drawing row, 524288 / 10200 = 51 rows, so
    // 100 rows make one full band and 49 left over. A row larger than the limit still gets a band
    // of one row, and a huge limit stops at the page height, 7 rows.
    const Case cases[] = {
        {"RgbLetterRow", 2, 8, 2550, 100, 524288, 10200, 7650, 51, 1, 49, 2},
        {"RgbExactMultiple", 2, 8, 2550, 102, 524288, 10200, 7650, 51, 2, 0, 2},
        {"GrayNoAlpha", 1, 8, 1000, 3000, 524288, 1000, 1000, 524, 5, 380, 1},
        {"BlackAndWhiteIsAByteAPixel", 0, 1, 8, 10, 64, 8, 8, 8, 1, 2, 1},
        {"Gray16", 1, 16, 100, 10, 1000, 200, 200, 5, 2, 0, 1},
        {"CmykNoAlpha", 5, 8, 100, 10, 1000, 400, 400, 2, 5, 0, 5},
        {"RowLargerThanLimit", 2, 8, 30000, 3, 1000, 120000, 90000, 1, 3, 0, 2},
        {"LimitNeverSizesBeyondThePage", 2, 8, 100, 7, 0xffffffffu, 400, 300, 7, 1, 0, 2},
    };
    for (const auto& c : cases) {
        auto g = bandGeometry(c.pixelType, c.depth, c.width, c.height, c.limit);
        // The result is dereferenced below, so an empty one has to end the test here.
        ASSERT_TRUE(g) << c.name;
        EXPECT_EQ(g->drawingRowBytes, c.W) << c.name;
        EXPECT_EQ(g->packedRowBytes, c.P) << c.name;
        EXPECT_EQ(g->rowsPerBand, c.R) << c.name;
        EXPECT_EQ(g->fullBands, c.full) << c.name;
        EXPECT_EQ(g->remainderRows, c.remainder) << c.name;
        EXPECT_EQ(g->pixelDataType, c.pixelDataType) << c.name;
    }
    EXPECT_FALSE(bandGeometry(3, 8, 10, 10, 1000));   // a type the loop does not know
    EXPECT_FALSE(bandGeometry(2, 0, 10, 10, 1000));   // no depth
    // Gray is laid out at 8 and 16 bits in the table above, but a depth between them is refused,
    // not rounded.
    EXPECT_FALSE(bandGeometry(1, 12, 10, 10, 1000));
}

TEST_F(ScanLoopTest, LastShortBandIsMarkedLastAndScanDataCarriesPackedRows) {
    ASSERT_EQ(set(area(2550, 100, {{"progressNotificationWithScanData", true}})), 0);
    ASSERT_EQ(scan(), 0);
    // 100 rows at 51 a band leave 49, and only that short band may carry the last flag.
    EXPECT_EQ(calls(m_bridge), (std::vector<std::pair<int, bool>>{{51, false}, {49, true}}));

    std::vector<icd::BandInfo> bands;
    // Only notifications that carry band information give a value here; status and done messages
    // are passed over.
    for (const auto& n : m_sink.sent)
        if (auto b = icd::bandInfo(n))
            bands.push_back(*b);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[1].dataStartRow, 51u);
    EXPECT_EQ(bands[1].dataNumberOfRows, 49u);
    EXPECT_EQ(bands[1].bytesPerRow, 7650u);
    EXPECT_EQ(bands[1].bitsPerPixel, 24u);
    ASSERT_TRUE(bands[1].data);
    ASSERT_EQ(bands[1].data->size(), 7650u * 49);
    // Row 51 of the page, pixel 10: the alpha byte of the drawing is gone.
    EXPECT_EQ((*bands[1].data)[30], 51);
    // A packed pixel takes three bytes, so pixel 10 starts at byte 30 with the page row, followed
    // by the column and the constant 0x55. With four bytes a pixel, byte 30 would fall into pixel
    // 7 instead.
    EXPECT_EQ((*bands[1].data)[31], 10);
    EXPECT_EQ((*bands[1].data)[32], 0x55);

    EXPECT_EQ(m_sink.types(), (std::vector<std::string>{"DeviceStatusInfo", "DeviceStatusInfo", "ScanProgressStatus",
                                                        "ScanProgressStatus", "ScannerPageDone", "ScannerScanDone"}));
    // A scan that runs to its end closes the device once and never sends it a cancel.
    EXPECT_EQ(m_bridge.closes, 1);
    EXPECT_EQ(m_bridge.cancels, 0);
}

// 102 rows are exactly two bands of 51. With no remainder the last flag has to move to the final
// full band, and no band of zero rows may be requested.
TEST_F(ScanLoopTest, ExactMultipleMarksTheLastFullBandAndSendsNoRemainder) {
    ASSERT_EQ(set(area(2550, 102, {{"progressNotificationWithScanData", true}})), 0);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(calls(m_bridge), (std::vector<std::pair<int, bool>>{{51, false}, {51, true}}));
}

TEST_F(ScanLoopTest, NarrowerDeviceLinesAreStretchedAcross) {
    m_bridge.deviceWidth = 5;
    ASSERT_EQ(set(area(10, 2, {{"progressNotificationWithData", true}})), 0);
    ASSERT_EQ(scan(), 0);
    // Two DeviceStatusInfo notifications come before the first band, which puts that band at index
    // 2.
    auto band = icd::bandInfo(m_sink.sent[2]);
    ASSERT_TRUE(band && band->data);
    // Output pixel x shows device pixel x / 2.
    EXPECT_EQ((*band->data)[3 * 9 + 1], 4);
    // The second byte of a pixel holds the device column. Index 3 * 2 + 1 reads output pixel 2,
    // which shows column 1; output pixel 9 above shows column 4, the last of the five.
    EXPECT_EQ((*band->data)[3 * 2 + 1], 1);
}

// Bands the device gives in the page's layout go out as they came; padded rows and bands with
// rows missing are drawn. Either way every band holds the plain page: the device's pixels,
// white where rows are missing.
TEST_F(ScanLoopTest, BandsAsGivenAndDrawnHoldTheSamePage) {
    struct {
        const char* name;
        int padding, missing;
        uint32_t pixelType;
    } cases[] = {{"colour as given", 0, 0, 2}, {"colour padded", 2, 0, 2}, {"colour short", 0, 3, 2},
                 {"gray as given", 0, 0, 1},   {"gray padded", 1, 0, 1},   {"gray short", 0, 2, 1}};
    for (const auto& c : cases) {
        // All cases share one sink, and bands left from the case before would be compared with
        // this case's pattern.
        m_sink.sent.clear();
        m_bridge.rowPadding = c.padding;
        m_bridge.missingRows = c.missing;
        // By the band geometry a limit of 200 gives colour 200 / 48 = 4 rows a band, so five bands
        // for 20 rows, and gray 200 / 12 = 16 rows, so one full band and one of 4.
        ASSERT_EQ(set(area(12, 20,
                           {{"progressNotificationWithScanData", true},
                            {"progressNotificationWithScanDataMaxBandSize", 200},
                            {"ICAP_PIXELTYPE", capability(c.pixelType)}})),
                  0)
            << c.name;
        ASSERT_EQ(scan(), 0) << c.name;
        const uint32_t bpp = c.pixelType == 2 ? 3 : 1;
        // deviceRow counts the rows the device really gave, not page rows; the two drift apart as
        // soon as rows are missing.
        uint32_t deviceRow = 0, bands = 0;
        for (const auto& n : m_sink.sent) {
            auto b = icd::bandInfo(n);
            if (!b)
                continue;
            ++bands;
            ASSERT_TRUE(b->data) << c.name;
            ASSERT_EQ(b->data->size(), size_t(12) * bpp * b->dataNumberOfRows) << c.name;
            std::vector<uint8_t> want;
            // The subtraction is unsigned, so the missing rows are capped at the band's own rows;
            // a band shorter than the gap then counts as wholly white instead of wrapping to a
            // huge number.
            const uint32_t given = b->dataNumberOfRows - std::min<uint32_t>(b->dataNumberOfRows, uint32_t(c.missing));
            for (uint32_t r = 0; r < b->dataNumberOfRows; ++r)
                for (uint32_t x = 0; x < 12; ++x) {
                    if (r >= given) {
                        want.insert(want.end(), bpp, 0xFF);
                    } else if (bpp == 1) {
                        // A gray pixel from the fake device is the low byte of its row number, the
                        // same across the line.
                        want.push_back(uint8_t(deviceRow + r));
                    } else {
                        want.insert(want.end(), {uint8_t(deviceRow + r), uint8_t(x), 0x55});
                    }
                }
            // In "colour short" a band of 4 rows with 3 missing advances this by 1, so the band at
            // page row 4 is expected to begin with device row 1.
            deviceRow += given;
            EXPECT_EQ(*b->data, want) << c.name << ", band from row " << b->dataStartRow;
        }
        // Guards against passing with nothing compared, and makes sure that the row count is
        // carried over at least one band boundary.
        EXPECT_GE(bands, 2u) << c.name;
    }
}

// The cancel reaches the loop as the sink's reply to a notification. Page done and scan done are
// still sent after it, but the page is neither counted nor announced as an object.
TEST_F(ScanLoopTest, CancelOnTheFirstBandStopsTheDeviceAndAnnouncesNothing) {
    m_sink.replies = {icd::kICAUserCanceledErr};
    ASSERT_EQ(set(area(2550, 200, {{"progressNotificationNoData", true}})), 0);
    EXPECT_EQ(scan(), 0);  // the cancel notification's send result
    // 200 rows would take four bands (51, 51, 51, 47), so a single recorded band shows that the
    // loop stopped at once.
    EXPECT_EQ(m_bridge.bands.size(), 1u);
    EXPECT_EQ(m_bridge.cancels, 1);
    EXPECT_EQ(m_sink.count("ScannerPageDone"), 1);
    EXPECT_EQ(m_sink.count("ScannerScanDone"), 1);
    EXPECT_EQ(m_sink.count("TransactionCanceled"), 1);
    EXPECT_EQ(m_sink.count("ObjectAdded"), 0);
    EXPECT_EQ(m_scanner->scannedImageCount(), 0u);
    // Neither a page file nor its raw cache is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(m_scanner->temporaryFolder));
}

TEST_F(ScanLoopTest, AreaAndSettingsOutsideTheLimitsAreRefusedBeforeTheDeviceMoves) {
    struct Case {
        const char* name;
        uint32_t width, height;
        velmora::PlistDictionary extra;
        bool accepted;
    };
    // Both sides of 15000 by 15000 are far below the refused width of 30001, yet its 225 million
    // pixels are too many; 14000 by 15000, 210 million, passes. The last case has a valid area and
    // is refused for its document name alone.
    const Case cases[] = {
        {"WidthOne", 1, 10, {}, false},
        {"Width30001", 30001, 10, {}, false},
        {"HeightZero", 10, 0, {}, false},
        {"TooManyPixels", 15000, 15000, {}, false},
        {"LargestArea", 14000, 15000, {}, true},
        {"SlashInDocumentName", 100, 100, {{"progressNotificationNoData", true}, {"document name", "../x"}}, false},
    };
    for (const auto& c : cases) {
        // A fresh bridge sets the start count back to zero, which the check of starts below relies
        // on.
        m_bridge = FakeBridge{};
        m_bridge.startResult = -1;  // an accepted area reaches the device, which then fails
        m_sink.sent.clear();
        // Settings are taken without complaint even when they are out of range; the refusal comes
        // from scan().
        ASSERT_EQ(set(area(c.width, c.height, c.extra)), 0);
        // Refused and accepted cases end with the same result code, so only the number of device
        // starts tells them apart.
        EXPECT_EQ(scan(), icd::kICADeviceFailedErr) << c.name;
        EXPECT_EQ(m_bridge.starts, c.accepted ? 1 : 0) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(m_sink.errors(), (std::vector<std::string>{"kICAErrStrScanErr"})) << c.name;
        }
    }
}

TEST_F(ScanLoopTest, PixelTypeTheLoopCannotLayOutIsRefusedBeforeTheDeviceStarts) {
    // A bundle whose glass offers a pixel type beyond black and white, gray, RGB and CMYK.
    auto resources = m_tmp / "resources";
    // The property list is changed below, so the test works on a copy and leaves the staged
    // resources as they are for other tests.
    std::filesystem::create_directories(resources);
    for (const char* f : {"ScannerProperties.plist", "DeviceMatchingInfo.plist"})
        std::filesystem::copy_file(stagedResources() + f, resources / f);
    auto list = velmora::readPropertyList(resources / "ScannerProperties.plist");
    ASSERT_TRUE(list && list->dictionary());
    auto* units = list->dictionary()->find("Scanner Properties")->dictionary()->find("functionalUnitProperties");
    // The first functional unit in the list is the glass.
    auto* glass = (*units->array())[0].dictionary()->find("unitProperties")->dictionary();
    glass->set("ICAP_PIXELTYPE", velmora::PlistDictionary{{"type", "TWON_ONEVALUE"}, {"value", 3}});
    ASSERT_TRUE(velmora::writePropertyList(resources / "ScannerProperties.plist", *list));

    auto scanner = VirtualScanner::initWithLocationID(0x01000000, resources.string());
    ASSERT_TRUE(scanner);
    scanner->setDeviceObjectInfo(&m_record);
    // The fixture's own scanner is replaced, so that set() and scan() act on the one with the
    // changed resources.
    m_scanner = scanner;
    auto settings = area(100, 10);
    // area() supplies a pixel type of its own, which would hide the one from the property list;
    // without it the glass's value 3 stays in force.
    settings.remove("ICAP_PIXELTYPE");
    ASSERT_EQ(set(settings), 0);
    EXPECT_EQ(scanner->pixelType(), 3u);
    EXPECT_EQ(scan(), icd::kICADeviceFailedErr);
    EXPECT_EQ(m_bridge.starts, 0);
    EXPECT_EQ(m_sink.errors(), (std::vector<std::string>{"kICAErrStrScanErr"}));
}

// Every status makes scan() fail in the same way; they differ only in the error key sent. Statuses
// 0 and 7 send none, and the keys are compared as exact text, spelling included.
TEST_F(ScanLoopTest, DeviceErrorsBecomeTheirErrorKeys) {
    struct Case {
        int status;
        const char* key;  // null: nothing is sent
    };
    const Case cases[] = {{0, nullptr}, {7, nullptr}, {3, "kICAErrStrScannerBusyErr"}, {8, "kICAErrStrDFPaperErr"},
                          {9, "kICAErrStrDFEmptyErr"}, {10, "kICAErrStrScannerComErr"}, {12, "kICAErrStrScanErr"},
                          {16, "kICAErrStrSannerMemErr"}, {13, "kICAErrStrAccessDeniedErr"}};
    ASSERT_EQ(set(area(100, 10)), 0);
    for (const auto& c : cases) {
        m_sink.sent.clear();
        m_bridge.startResult = -1;
        m_bridge.errorCode = c.status;
        EXPECT_EQ(scan(), icd::kICADeviceFailedErr);
        EXPECT_EQ(m_sink.errors(), c.key ? std::vector<std::string>{c.key} : std::vector<std::string>{}) << c.status;
    }
}

// Unlike a cancel, a device failure in the middle of a page sends neither page done nor scan done,
// only the error key for its status, and the unfinished page's files are removed.
TEST_F(ScanLoopTest, FailedBandEndsWithTheErrorAndNoPageDone) {
    m_bridge.failBandAt = 1;
    m_bridge.errorCode = 10;
    ASSERT_EQ(set(area(2550, 200, {{"progressNotificationNoData", true}})), 0);
    EXPECT_EQ(scan(), icd::kICADeviceFailedErr);
    EXPECT_EQ(m_sink.count("ScannerPageDone"), 0);
    EXPECT_EQ(m_sink.count("ScannerScanDone"), 0);
    EXPECT_EQ(m_sink.errors(), (std::vector<std::string>{"kICAErrStrScannerComErr"}));
    EXPECT_TRUE(std::filesystem::is_empty(m_scanner->temporaryFolder));
}

TEST_F(ScanLoopTest, ScanDataWithoutTheBandHelperStillSendsEveryBand) {
    // The lookup answers a null function, as when the helper cannot be found. Both bands must
    // still be notified, though bandInfo can then read nothing from them.
    m_scanner->lookUpBandInfo = [] { return VirtualScanner::BandInfoFn(nullptr); };
    ASSERT_EQ(set(area(2550, 100, {{"progressNotificationWithScanData", true}})), 0);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(m_sink.count("ScanProgressStatus"), 2);
    for (const auto& n : m_sink.sent)
        EXPECT_FALSE(icd::bandInfo(n));
}

TEST_F(ScanLoopTest, DuplexFeederPagesAlternateTheExchangedOrientations) {
    // The feeder is selected in a call of its own, before the area and the duplex setting are
    // given.
    ASSERT_EQ(set({{"selectedFunctionalUnitType", 3}}), 0);
    auto folder = m_tmp / "pages";
    std::filesystem::create_directories(folder);
    // Three more pages after the first make four in all.
    m_bridge.morePages = 3;
    ASSERT_EQ(set(area(100, 10,
                       {{"CAP_DUPLEXENABLED", capability(1)},
                        {"progressNotificationNoData", true},
                        {"document format", icd::kICUTTypeRaw},
                        {"document folder", folder.string()},
                        {"document name", "page"},
                        {"oddPageOrientation", 6},
                        {"evenPageOrientation", 8},
                        {"metadata", velmora::PlistDictionary{{"{TIFF}", velmora::PlistDictionary{}}}}})),
              0);
    // With duplex on, the two orientations are stored exchanged: 6 was given for odd pages and 8
    // for even ones.
    EXPECT_EQ(m_scanner->nOddPageOrientation, 8);
    EXPECT_EQ(m_scanner->nEvenPageOrientation, 6);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(m_bridge.lastMethod, 2);
    // Centred on the 8.5-inch feed path.
    EXPECT_DOUBLE_EQ(m_bridge.lastX, (8.5 * 300 - 100) / 2);
    // The first page takes the bare document name and later ones a counter that starts at 1. As
    // pages are odd and even from one on, "page.ica" is odd and gets the exchanged value 8.
    const char* names[] = {"page.ica", "page 1.ica", "page 2.ica", "page 3.ica"};
    const uint32_t expected[] = {8, 6, 8, 6};
    for (int i = 0; i < 4; ++i) {
        std::ifstream in(folder / names[i], std::ios::binary);
        ASSERT_TRUE(in) << names[i];
        // The raw file begins with its header, so the orientation can be read without touching the
        // pixels.
        IcaRawHeader header;
        in.read(reinterpret_cast<char*>(&header), sizeof header);
        EXPECT_EQ(header.orientation, expected[i]) << names[i];
    }
    EXPECT_EQ(m_sink.count("ScannerPageDone"), 4);
    // With a folder given, nothing is announced.
    EXPECT_EQ(m_sink.count("ObjectAdded"), 0);
}

// The bridge claims five more pages, but a glass scan must not even ask the feeder: adfChecks
// stays 0 and one page is done.
TEST_F(ScanLoopTest, GlassScanRunsOnePageEvenWithPaperInTheFeeder) {
    m_bridge.morePages = 5;
    ASSERT_EQ(set(area(100, 10, {{"progressNotificationWithScanData", true}})), 0);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(m_sink.count("ScannerPageDone"), 1);
    EXPECT_EQ(m_bridge.adfChecks, 0);
    EXPECT_EQ(m_bridge.lastMethod, 0);
}

} // namespace

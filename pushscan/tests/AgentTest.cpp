// The agent against scripted sources through the suite's source manager: pages into files,
// the transfer's checks, the destination checks, opening, and the source selection.
#include "FakePushSource.h"

#include "AgentHarness.h"
#include "ImageReaders.h"

#include "pushscan/AppDelegate.h"

#include "foundation/UserDefaults.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <sstream>

namespace velmora::pushscan {
namespace {

namespace fs = std::filesystem;
using imageio::testing::readTiffPages;
using imageio::testing::runTool;

// The control entries of one fake source; the manager loads the same file, so both see the
// same script.
struct Fake {
    // Loading the same file twice in one process gives the same library with the same globals,
    // which is how a script written here reaches the manager's copy. If the load fails, the entry
    // pointers stay null, so the tests need the fakes to be present under PUSHSCAN_FAKES.
    explicit Fake(const std::string& name) {
        const std::string path = std::string(PUSHSCAN_FAKES) + "/" + name + ".ds/Contents/fakepush.so";
        handle = ::dlopen(path.c_str(), RTLD_NOW);
        if (!handle)
            return;
        reset = reinterpret_cast<FakeResetProc>(::dlsym(handle, "FakePush_Reset"));
        addPage = reinterpret_cast<FakeAddPageProc>(::dlsym(handle, "FakePush_AddPage"));
        setPreferred = reinterpret_cast<FakeSetPreferredProc>(::dlsym(handle, "FakePush_SetPreferred"));
        closeRequestAfter =
            reinterpret_cast<FakeCloseRequestAfterProc>(::dlsym(handle, "FakePush_CloseRequestAfter"));
        calls = reinterpret_cast<FakeCallsProc>(::dlsym(handle, "FakePush_Calls"));
        // The library's globals may outlive one Fake while something else still holds the library,
        // so each Fake begins by clearing them.
        reset();
    }
    ~Fake() {
        if (handle)
            ::dlclose(handle);
    }
    // The log has one line per call, and a whole line must equal `triplet`. Each comparison adds 0
    // or 1 to the sum.
    int count(const char* triplet) const {
        std::istringstream in(calls());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line == triplet;
        return n;
    }
    // A page of `length` rows delivered in the given blocks.
    void page(TW_INT32 width, TW_INT32 length, TW_INT16 bps, TW_INT16 spp,
              std::vector<FakeBlock> blocks, TW_FIX32 res = {300, 0}, TW_BOOL planar = 0) {
        // The page only points into `blocks`, which ends with this call. That is enough because
        // the fake copies the blocks before addPage returns. One resolution serves both axes.
        FakePage p{width, length, bps, spp, res, res, planar, blocks.data(), int(blocks.size())};
        addPage(&p);
    }
    void* handle = nullptr;
    FakeResetProc reset = nullptr;
    FakeAddPageProc addPage = nullptr;
    FakeSetPreferredProc setPreferred = nullptr;
    FakeCloseRequestAfterProc closeRequestAfter = nullptr;
    FakeCallsProc calls = nullptr;
};

// Keys are written as the fake logs them: data type, slash, message, each as four upper-case hex
// digits. The data group is not part of the key.
constexpr const char* kEnable = "0009/0502";
constexpr const char* kMemXfer = "0103/0001";
constexpr const char* kEndXfer = "0005/0701";
constexpr const char* kCloseDS = "0003/0402";

// Each test gets a temporary home, its own settings and two scripted sources. A test scripts
// pages, writes the settings with packet(), calls run(), then compares the files, the alerts and
// the source's call log.
class Agent : public ::testing::Test {
protected:
    Agent()
        : home("velmora-pushscan-"), config("XDG_CONFIG_HOME", (home / "config").c_str()),
          homeVar("HOME", home.path().c_str()), fake("Fake Scanner Pro"), other("Fake Scanner") {
        fs::create_directories(out);
    }

    // Each call makes a new object that is gone at the end of the statement, so the test holds no
    // settings object while the agent runs.
    std::unique_ptr<UserDefaults> defaults() { return std::make_unique<UserDefaults>(kAgentDomain); }

    // Format is the byte at index 5, compression the byte at index 9. As the tests show, formats 1
    // to 4 give single TIFFs, JPEGs, one PDF and one multi-page TIFF, and the other values used
    // give BMPs. For TIFF, compression 0 gives LZW, 1 PackBits and 2 none. DestPath is set here
    // too, so a test that wants another folder must set it after this call.
    void packet(uint8_t format, uint8_t compression = 0) {
        defaults()->setData("EventData", {0x48, 0x44, 3, 2, 1, format, 0, 0, 0, compression, 0, 0});
        defaults()->setString("DestPath", out.string());
    }

    // Launches the agent and runs its main loop until it ends.
    void run(const std::string& product = "Fake Scanner Pro") { harness.run(product, home / "Desktop"); }

    // An empty output folder and sources without pages, for the next run of a table.
    void fresh() {
        fs::remove_all(out);
        fs::create_directories(out);
        fake.reset();
        other.reset();
        // `opened`, `terminations` and the stored settings are not reset, so a table that depends
        // on them has to set them itself.
        alerts.clear();
    }

    fs::path file(const std::string& name) const { return out / name; }
    // The one page of the run's first TIFF file (an empty image when it has not one page).
    imageio::testing::DecodedImage firstTiffPage() const {
        // The name is the harness's fixed date as yymmddhhmmss, then the page number: 5 March
        // 2026, 09:07:02 becomes 260305090702.
        auto pages = readTiffPages(file("img-260305090702-001.tiff"));
        EXPECT_EQ(pages.size(), 1u);
        return pages.size() == 1 ? pages[0] : imageio::testing::DecodedImage{};
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(out))
            names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The rows the fake delivers, as the file should hold them.
    static std::vector<uint8_t> rows(uint32_t count, size_t rowBytes) {
        // Rows are numbered from 0 through the page and packed without padding. This matches the
        // fake, which keeps counting rows from one block to the next.
        std::vector<uint8_t> v;
        for (uint32_t r = 0; r < count; ++r)
            for (size_t i = 0; i < rowBytes; ++i)
                v.push_back(fakeRowByte(r, i));
        return v;
    }

    // Declaration order matters: `config`, `homeVar` and `out` are built from `home`, and the
    // references at the end bind to members of `harness`. Moving `home` below them would use it
    // before it exists.
    velmora::testing::TempDir home;
    velmora::testing::ScopedEnv config, homeVar;
    fs::path out = home / "out";
    Fake fake, other;
    testing::AgentHarness harness;
    std::vector<std::string>& alerts = harness.alerts;
    std::vector<fs::path>& opened = harness.opened;
    int& terminations = harness.terminations;
};

// Two colour pages of 40 x 30 in blocks of 12, 12 and 6 rows.
void twoColourPages(Fake& f) {
    // A block is its return code, its row count and its bytes per row, where 0 means unpadded.
    // Here a row is 40 x 3 = 120 bytes.
    for (int i = 0; i < 2; ++i)
        f.page(40, 30, 8, 3, {{TWRC_SUCCESS, 12, 0}, {TWRC_SUCCESS, 12, 0}, {TWRC_XFERDONE, 6, 0}});
}

// Formats 3 and 4 gather both pages in one file, so the name has no page number. Format 9 has no
// writer of its own here and ends as BMP, like 0.
TEST_F(Agent, EachFormatLeavesItsFilesNamedAfterTheRunsDate) {
    struct Case {
        uint8_t format;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {1, {"img-260305090702-001.tiff", "img-260305090702-002.tiff"}},
        {2, {"img-260305090702-001.jpeg", "img-260305090702-002.jpeg"}},
        {3, {"img-260305090702.pdf"}},
        {4, {"img-260305090702.tiff"}},
        {0, {"img-260305090702-001.bmp", "img-260305090702-002.bmp"}},
        {9, {"img-260305090702-001.bmp", "img-260305090702-002.bmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        fresh();
        twoColourPages(fake);
        packet(c.format);
        run();
        EXPECT_EQ(files(), c.files);
        EXPECT_TRUE(alerts.empty());
        // Each page must be ended exactly once, and the source closed once for the whole run.
        EXPECT_EQ(fake.count(kEndXfer), 2);
        EXPECT_EQ(fake.count(kCloseDS), 1);
        if (c.format == 4) { // both pages, as scanned, in the one file
            auto merged = readTiffPages(file("img-260305090702.tiff"));
            ASSERT_EQ(merged.size(), 2u);
            // The fake restarts its row numbers for every page, so the second page holds the same
            // bytes as the first: 30 rows of 120.
            EXPECT_EQ(merged[1].pixels, rows(30, 120));
            // 5 is the TIFF code for LZW.
            EXPECT_EQ(merged[0].compression, 5);
        }
    }
}

// Programs outside the suite read the files, so a mistake shared by the suite's own writers and
// readers would still show.
TEST_F(Agent, FilesPassTheReferenceTools) {
    struct Case {
        uint8_t format;
        std::vector<std::string> tool;
        const char* says;
    };
    const Case cases[] = {
        {1, {"tiffinfo", "img-260305090702-001.tiff"}, "Compression Scheme: LZW"},
        {2, {"djpeg", "-outfile", "/dev/null", "img-260305090702-001.jpeg"}, ""},
        {3, {"pdfinfo", "img-260305090702.pdf"}, "Pages:           2"},
        {3, {"qpdf", "--check", "img-260305090702.pdf"}, "No syntax or stream encoding errors"},
        {3, {"pdfimages", "-list", "img-260305090702.pdf"}, "jpeg"}, // pages go in as JPEG
        {5, {"file", "-b", "img-260305090702-001.bmp"}, "PC bitmap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool[0]);
        fresh();
        twoColourPages(fake);
        packet(c.format);
        run();
        auto argv = c.tool;
        // The bare file name becomes a full path, so in each case it has to be the last argument.
        argv.back() = file(argv.back()).string();
        bool ok = false;
        const std::string said = runTool(argv, &ok);
        EXPECT_TRUE(ok) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

TEST_F(Agent, BlocksThatOverrunThePageCopyExactlyThePage) {
    // The blocks claim 40 + 40 + 40 = 120 rows for a page of 100, so only 20 rows of the last one
    // belong to it. That block also has 64-byte rows, 50 of pixels and 14 of filler. Neither the
    // filler nor the extra rows may reach the file.
    fake.page(50, 100, 8, 1, {{TWRC_SUCCESS, 40, 0}, {TWRC_SUCCESS, 40, 0}, {TWRC_XFERDONE, 40, 64}});
    packet(1, 2);
    run();
    auto pages = readTiffPages(file("img-260305090702-001.tiff"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].height, 100u);
    // 1 is the TIFF code for no compression.
    EXPECT_EQ(pages[0].compression, 1);
    EXPECT_EQ(pages[0].pixels, rows(100, 50));
}

// The page is 100 rows of 50 bytes. Having all the rows is not enough: the last block must also
// end with TWRC_XFERDONE, its claim must fit the buffer, and its rows must be at least as long as
// the page's. The two cancel cases both reach 100 rows and still save nothing, while 60 + 39 stops
// one row short.
TEST_F(Agent, PagesThatDoNotArriveWholeSaveNothing) {
    struct Case {
        const char* name;
        std::vector<FakeBlock> blocks;
    };
    const Case cases[] = {
        {"a final cancel after all rows", {{TWRC_SUCCESS, 60, 0}, {TWRC_CANCEL, 40, 0}}},
        {"a cancel with every row in earlier blocks", {{TWRC_SUCCESS, 100, 0}, {TWRC_CANCEL, 0, 0}}},
        {"a final failure claiming the last rows", {{TWRC_SUCCESS, 60, 0}, {TWRC_FAILURE, 40, 0}}},
        {"too few rows", {{TWRC_SUCCESS, 60, 0}, {TWRC_XFERDONE, 39, 0}}},
        // 3000 rows of 50 bytes cannot be in a 131071-byte buffer.
        {"a block claiming more than the buffer holds", {{TWRC_XFERDONE, 3000, 0}}},
        {"rows shorter than the page's rows", {{TWRC_XFERDONE, 100, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the source is reset, because no case may leave a file in the folder. A file from
        // one case would also fail the cases after it.
        fake.reset();
        fake.page(50, 100, 8, 1, c.blocks);
        packet(1);
        run();
        EXPECT_TRUE(files().empty());
        EXPECT_EQ(fake.count(kEndXfer), 1); // the transfer is still ended normally
        EXPECT_EQ(fake.count(kCloseDS), 1);
    }
}

TEST_F(Agent, AFractionalResolutionIsKeptForThePageSizeAndTruncatedInTheFile) {
    // The second part of a TW_FIX32 counts 65536ths, so 32768 is one half.
    fake.page(601, 300, 1, 1, {{TWRC_XFERDONE, 300, 0}}, {300, 32768}); // 300.5 dpi
    packet(3);
    run();
    bool ok = false;
    const std::string info = runTool({"pdfinfo", file("img-260305090702.pdf").string()}, &ok);
    ASSERT_TRUE(ok) << info;
    // 601 x 72 / 300.5 = 144 points wide, 300 x 72 / 300.5 = 71.8802 high.
    EXPECT_NE(info.find("Page size:       144 x 71.8802 pts"), std::string::npos) << info;

    fresh();
    fake.page(601, 300, 1, 1, {{TWRC_XFERDONE, 300, 0}}, {300, 32768});
    packet(1);
    run();
    auto page = firstTiffPage();
    // The TIFF gets the whole number 300, while the PDF's page size above still depends on the
    // half.
    EXPECT_DOUBLE_EQ(page.xResolution, 300);
    EXPECT_EQ(page.bitsPerSample, 1);
    // 601 one-bit pixels need 76 bytes a row, since 75 bytes hold only 600.
    EXPECT_EQ(page.pixels, rows(300, 76));
}

TEST_F(Agent, MultiPageTiffAppendsToAFileOfTheSameNameAndLeavesNoPageFiles) {
    fake.page(40, 30, 8, 3, {{TWRC_XFERDONE, 30, 0}});
    packet(4);
    run();
    // fresh() would delete the first run's file, which the second run has to find and extend.
    fake.reset();
    for (int i = 0; i < 3; ++i)
        fake.page(20, 10, 8, 1, {{TWRC_XFERDONE, 10, 0}});
    packet(4, 1);
    run(); // the same second: the same base name
    EXPECT_EQ(files(), std::vector<std::string>{"img-260305090702.tiff"});
    auto pages = readTiffPages(file("img-260305090702.tiff"));
    // One page from the first run and three from the second. Page 0 keeps its three samples, and
    // page 3 has the second run's PackBits compression, code 32773.
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].samplesPerPixel, 3);
    EXPECT_EQ(pages[3].compression, 32773);
    EXPECT_EQ(pages[3].pixels, rows(10, 20));
}

TEST_F(Agent, OpenImageOpensEachPageOrTheWholeDocument) {
    struct Case {
        uint8_t format;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {1, {"img-260305090702-001.tiff", "img-260305090702-002.tiff"}},
        {3, {"img-260305090702.pdf"}},
        {4, {"img-260305090702.tiff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        fresh();
        twoColourPages(fake);
        packet(c.format);
        defaults()->setBool("OpenImage", true);
        // fresh() leaves this list alone, so without this line the previous case's files would be
        // counted again.
        opened.clear();
        run();
        std::vector<std::string> names;
        for (auto& p : opened) {
            EXPECT_TRUE(p.is_absolute());
            names.push_back(p.filename().string());
        }
        // The names are compared unsorted, so pages must also be opened in page order.
        EXPECT_EQ(names, c.opened);
    }
}

TEST_F(Agent, WithoutAPacketPagesAreTransferredButNotWritten) {
    twoColourPages(fake);
    // The destination is set and valid, so the missing packet alone accounts for the empty folder.
    defaults()->setString("DestPath", out.string());
    run();
    // Two pages of three blocks each make six memory transfers.
    EXPECT_EQ(fake.count(kMemXfer), 6);
    EXPECT_TRUE(files().empty());
}

TEST_F(Agent, AMissingDestinationAlertsAndEndsBeforeAnyFile) {
    twoColourPages(fake);
    packet(1);
    // Has to follow packet(), which sets DestPath to the existing output folder.
    defaults()->setString("DestPath", (home / "no-such-folder").string());
    run();
    EXPECT_EQ(alerts, std::vector<std::string>{"The Output Destination was not found."});
    // The agent stops after a single block. The transfer is not ended with MSG_ENDXFER, yet the
    // source is still closed and the agent terminates once.
    EXPECT_EQ(fake.count(kMemXfer), 1);
    EXPECT_EQ(fake.count(kEndXfer), 0);
    EXPECT_EQ(fake.count(kCloseDS), 1);
    EXPECT_EQ(terminations, 1);
    // A missing destination must not be created.
    EXPECT_FALSE(fs::exists(home / "no-such-folder"));
}

TEST_F(Agent, TheDesktopFolderServesWithoutDestPath) {
    twoColourPages(fake);
    // Written directly because packet() would also set DestPath. The 2 at index 5 selects JPEG.
    defaults()->setData("EventData", {0x48, 0x44, 3, 2, 1, 2, 0, 0, 0, 0, 0, 0});
    // run() hands this folder to the agent as its desktop folder, and it does not exist until a
    // test makes it.
    fs::create_directories(home / "Desktop");
    run();
    EXPECT_TRUE(fs::exists(home / "Desktop" / "img-260305090702-002.jpeg"));
}

TEST_F(Agent, ACloseRequestDuringAPdfRunKeepsThePagesReceived) {
    for (int i = 0; i < 3; ++i)
        fake.page(40, 30, 8, 3, {{TWRC_XFERDONE, 30, 0}});
    // After the second page the fake asks to be closed instead of announcing the third, which is
    // still pending. The PDF must be finished with the two pages already received.
    fake.closeRequestAfter(2);
    packet(3);
    run();
    bool ok = false;
    const std::string info = runTool({"pdfinfo", file("img-260305090702.pdf").string()}, &ok);
    ASSERT_TRUE(ok) << info;
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_EQ(fake.count(kEndXfer), 2);
}

TEST_F(Agent, OnlyTheSourceWithExactlyTheProductNameIsOpened) {
    twoColourPages(fake);
    twoColourPages(other);
    packet(1);
    run("Fake Scanner Pro");
    // "Fake Scanner" comes first and is the start of the wanted name; it is not opened.
    EXPECT_EQ(other.count(kEnable), 0);
    EXPECT_EQ(fake.count(kEnable), 1);
    EXPECT_EQ(files().size(), 2u);

    fake.reset();
    other.reset();
    // This name starts with that of an installed source, "Fake Scanner", but equals neither, so
    // nothing may be enabled.
    run("Fake Scanner X");
    run("");
    EXPECT_EQ(alerts, (std::vector<std::string>{"The scanner driver was not found.",
                                                "The scanner driver was not found."}));
    EXPECT_EQ(fake.count(kEnable) + other.count(kEnable), 0);
}

TEST_F(Agent, PagesTheWritersCannotTakeAreNamedInAnAlertAndTheRunGoesOn) {
    // Four bits a sample is the depth the JPEG writer cannot take; the second page is an ordinary
    // colour page.
    fake.page(40, 30, 4, 1, {{TWRC_XFERDONE, 30, 0}});
    fake.page(40, 30, 8, 3, {{TWRC_XFERDONE, 30, 0}});
    packet(2);
    run();
    EXPECT_EQ(fake.count(kMemXfer), 1); // only the second page is transferred
    // The refused page is still ended, since that is what moves the source on to the next one.
    EXPECT_EQ(fake.count(kEndXfer), 2);
    // The number counts saved pages, not scanned ones, so the second page becomes 001.
    EXPECT_EQ(files(), std::vector<std::string>{"img-260305090702-001.jpeg"});
    ASSERT_EQ(alerts.size(), 1u);
    // rfind() with position 0 matches only at the start, so the text after the bracket is left
    // open.
    EXPECT_EQ(alerts[0].rfind("A scanned page could not be saved: 4-bit 1-sample pixels (", 0), 0u) << alerts[0];
}

// The high byte of each 16-bit sample of `wide` (host order).
std::vector<uint8_t> highBytes(const std::vector<uint8_t>& wide) {
    std::vector<uint8_t> out;
    // Samples are read as whole 16-bit values and then shifted, which gives the high byte on a
    // host of either byte order: 0x1234 gives 0x12. memcpy is used because the byte buffer need
    // not be aligned for uint16_t. A single byte left at the end is ignored.
    for (size_t i = 0; i + 1 < wide.size(); i += 2) {
        uint16_t v;
        std::memcpy(&v, wide.data() + i, 2);
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}

TEST_F(Agent, SixteenBitAndPlanarPagesAreWrittenAsEachFormatHoldsThem) {
    // 16-bit RGB into TIFF keeps its 16 bits.
    fake.page(20, 10, 16, 3, {{TWRC_XFERDONE, 10, 0}});
    packet(1);
    run();
    auto tiff = firstTiffPage();
    EXPECT_EQ(tiff.bitsPerSample, 16);
    EXPECT_EQ(tiff.samplesPerPixel, 3);
    // 20 pixels x 3 samples x 2 bytes make rows of 120 bytes.
    EXPECT_EQ(tiff.pixels, rows(10, 120));
    EXPECT_TRUE(alerts.empty());

    // 16-bit gray into BMP (and JPEG, PDF): 8 bits a sample, the high byte.
    fresh();
    fake.page(20, 10, 16, 1, {{TWRC_XFERDONE, 10, 0}});
    packet(0);
    run();
    auto bmp = imageio::testing::decodeBmp(imageio::testing::readBytes(file("img-260305090702-001.bmp")));
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->bitsPerSample, 8);
    // Each delivered row has 20 x 2 = 40 bytes, of which the file keeps 20.
    EXPECT_EQ(bmp->pixels, highBytes(rows(10, 40)));
    for (uint8_t format : {2, 3}) {
        fresh();
        fake.page(40, 30, 16, 3, {{TWRC_XFERDONE, 30, 0}});
        packet(format);
        run();
        EXPECT_EQ(files().size(), 1u) << int(format);
        EXPECT_TRUE(alerts.empty()) << int(format) << ": " << (alerts.empty() ? "" : alerts[0]);
    }

    // A planar 8-bit RGB page: red rows, then green, then blue, in blocks; the file holds
    // the pixels interleaved.
    fresh();
    // Three planes of 6 rows make 18 rows of 16 bytes, sent as 7 + 7 + 4. The blocks cross the
    // plane borders on purpose: the first holds all 6 red rows and 1 green one.
    fake.page(16, 6, 8, 3, {{TWRC_SUCCESS, 7, 0}, {TWRC_SUCCESS, 7, 0}, {TWRC_XFERDONE, 4, 0}}, {300, 0}, 1);
    packet(1);
    run();
    tiff = firstTiffPage();
    ASSERT_EQ(tiff.pixels.size(), 16u * 6 * 3);
    // Colour c of row y arrived as row c * 6 + y, so green in row 2 is delivered row 8. In the
    // file it is the second of the three bytes of each pixel in that row.
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                ASSERT_EQ(tiff.pixels[(y * 16 + x) * 3 + c], fakeRowByte(c * 6 + y, x))
                    << x << "," << y << " " << c;
    EXPECT_TRUE(alerts.empty());
}

// A private mount of a small file system at `folder` for this test's process (each test runs
// as a process of its own); empty when mounts cannot be made here, else the reason it failed.
std::string mountPrivately(const fs::path& folder, const std::string& options) {
    // A new mount namespace needs privileges that the test's user may not have, so the caller
    // skips the test when this fails.
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace: ") + std::strerror(errno);
    // With shared propagation, the tmpfs mounted below could also appear in the namespace this
    // process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    // "ro,size=1m" becomes the MS_RDONLY flag and the tmpfs data "size=1m". Without a comma,
    // find() returns npos, adding 1 wraps to 0, and the whole string is passed on.
    const unsigned long flags = options.find("ro") == 0 ? MS_RDONLY : 0;
    const std::string data = options.substr(options.find(',') + 1);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, data.c_str()) != 0)
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    // An empty string tells the caller that the file system is mounted; any other text is its
    // reason to skip.
    return {};
}

TEST_F(Agent, AFolderThatCannotBeWrittenOrIsFullAlertsAndEndsTheRun) {
    struct Case {
        const char* name;
        const char* mount;   // "ro" or "rw", then the tmpfs options
        int width, height;   // the page: 8-bit RGB
        const char* alert;
    };
    const Case cases[] = {
        {"ReadOnly", "ro,size=1m", 40, 30, "The destination path is not available."},
        // 200 x 200 x 3 bytes do not fit in 64 KiB.
        {"Full", "rw,size=64k", 200, 200,
         "Insufficient memory or hard disk space. Free up disk space and try again."},
    };
    for (const auto& c : cases) {
        // A folder of its own, mounted once: the mount namespace lives as long as the process.
        fresh();
        const fs::path folder = home / c.name;
        fs::create_directories(folder);
        if (std::string why = mountPrivately(folder, c.mount); !why.empty())
            GTEST_SKIP() << why;
        fake.page(c.width, c.height, 8, 3, {{TWRC_XFERDONE, TW_UINT32(c.height), 0}});
        packet(1);
        // Replaces the folder packet() has just set, so it has to come after it.
        defaults()->setString("DestPath", folder.string());
        alerts.clear();
        run();
        EXPECT_EQ(alerts, std::vector<std::string>{c.alert}) << c.name;
        EXPECT_EQ(fake.count(kMemXfer), 1) << c.name << ": one transfer, then the alert";
        // As with a missing destination, the run stops without ending the transfer but still
        // closes the source.
        EXPECT_EQ(fake.count(kEndXfer), 0) << c.name;
        EXPECT_EQ(fake.count(kCloseDS), 1) << c.name;
        // No partly written file may remain, which matters most for the full disk, where writing
        // can begin before space runs out.
        EXPECT_TRUE(fs::is_empty(folder)) << c.name;
        ::umount(folder.c_str());
    }
}

} // namespace
} // namespace velmora::pushscan

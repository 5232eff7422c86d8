// The source scanning from SANE's test backend in this process: strip sizes per call, wide
// rows in pieces, page mode with rotation, the native picture, a cancel and a jam.
#include "SourceFixture.h"

#include "twain/Capability.h"
#include "twain/TransferMath.h"

#include "scanner/LLDOperator.h"
#include "twaindsm/Fix32.h"
#include "twaindsm/Handles.h"
#include "twaindsm/NativePicture.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace twaintest;
using velmora::twain::makeNativePicture;

namespace {

class SourceScan : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        open();
    }
    void TearDown() override {
        TW_USERINTERFACE ui{};
        call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        SourceTest::TearDown();
    }
    // Enables without a window at `dpi` in `type` (0 bw, 1 gray, 2 colour) on a frame of the
    // given inches.
    void enable(int dpi, int type, float width = 8.27f, float height = 11.69f) {
        g_xResolution = g_yResolution = static_cast<float>(dpi);
        MainScanSettingDlg::m_MainSettings.basicScanning.nImageType = static_cast<uint8_t>(type);
        ImageLayout.Frame.Right = FloatToFIX32(width);
        ImageLayout.Frame.Bottom = FloatToFIX32(height);
        TW_USERINTERFACE ui{};
        ASSERT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS) << status();
        ASSERT_EQ(gCurrentState, 600);
        ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    }
    TW_UINT16 transfer(std::vector<uint8_t>& buffer, TW_IMAGEMEMXFER& x) {
        x = {};
        x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        x.Memory.Length = static_cast<TW_UINT32>(buffer.size());
        x.Memory.TheMem = buffer.data();
        return call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    }
    // SANE's test backend can hang when a page it is still starting is cut short: a page ended
    // early gets a moment first.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
    TW_IMAGEINFO info{};
};

} // namespace

TEST_F(SourceScan, StripsFillTheHostsBufferWithWholeRows) {
    enable(300, 1);
    const TW_UINT32 W = static_cast<TW_UINT32>(info.ImageWidth), H = static_cast<TW_UINT32>(info.ImageLength);
    EXPECT_EQ(W, 2481u); // 8.27 x 300 + 0.1
    EXPECT_EQ(info.BitsPerPixel, 8);
    std::vector<uint8_t> buffer(131071);
    TW_UINT32 rows = 0;
    int calls = 0;
    for (;;) {
        TW_IMAGEMEMXFER x;
        TW_UINT16 rc = transfer(buffer, x);
        ++calls;
        ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc << " " << status();
        EXPECT_EQ(x.BytesPerRow, W);
        EXPECT_EQ(x.Columns, W);
        EXPECT_EQ(x.YOffset, rows);
        EXPECT_EQ(x.Rows, std::min(131071 / W, H - rows));
        EXPECT_EQ(x.BytesWritten, x.Rows * W);
        rows += x.Rows;
        EXPECT_EQ(gCurrentState, 700);
        if (rc == TWRC_XFERDONE)
            break;
        ASSERT_LT(calls, 1000);
    }
    EXPECT_EQ(rows, H);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0); // the glass has one page
    EXPECT_EQ(gCurrentState, 600);
}

TEST_F(SourceScan, RowsWiderThanTheBufferComeInPieces) {
    enable(100, 2);
    const TW_UINT32 bytes = 3 * static_cast<TW_UINT32>(info.ImageWidth);
    ASSERT_EQ(bytes, 2481u);
    std::vector<uint8_t> buffer(1000);
    const TW_UINT32 expected[][3] = {{0, 1000, 0}, {1000, 1000, 0}, {2000, 481, 0}, {0, 1000, 1}, {1000, 1000, 1}};
    for (auto& e : expected) {
        TW_IMAGEMEMXFER x;
        ASSERT_EQ(transfer(buffer, x), TWRC_SUCCESS);
        EXPECT_EQ(x.XOffset, e[0]);
        EXPECT_EQ(x.BytesWritten, e[1]);
        EXPECT_EQ(x.YOffset, e[2]);
        EXPECT_EQ(x.Rows, 1u);
    }
    settle();
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(gCurrentState, 500);
}

TEST_F(SourceScan, RotatedPageIsTurnedAndWideRowsStillComeInPieces) {
    MainScanSettingDlg::m_MainSettings.imageOptions.nRotation = 1;
    enable(100, 1, 2.0f, 3.0f);
    EXPECT_EQ(info.ImageWidth, 300); // turned: the page's length
    EXPECT_EQ(info.ImageLength, 200);
    std::vector<uint8_t> buffer(128); // narrower than a 300-byte row
    TW_UINT32 got = 0;
    int calls = 0;
    for (;;) {
        TW_IMAGEMEMXFER x;
        TW_UINT16 rc = transfer(buffer, x);
        ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc << " " << status();
        EXPECT_EQ(x.BytesPerRow, 300u);
        EXPECT_GT(x.BytesWritten, 0u); // never an empty answer
        got += x.BytesWritten;
        if (rc == TWRC_XFERDONE)
            break;
        ASSERT_LT(++calls, 2000);
    }
    EXPECT_EQ(got, 300u * 200u);
}

TEST_F(SourceScan, NativePictureOfAPage) {
    enable(150, 2, 2.0f, 1.0f);
    TW_HANDLE picture = nullptr;
    ASSERT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &picture), TWRC_XFERDONE) << status();
    ASSERT_NE(picture, nullptr);
    const auto* hdr = HandleBlock<TW_PICTUREHEADER>(picture);
    EXPECT_EQ(hdr->Depth, 32);
    EXPECT_EQ(hdr->Width, info.ImageWidth);
    EXPECT_EQ(hdr->Height, info.ImageLength);
    EXPECT_EQ(hdr->FrameRight, 144);
    EXPECT_EQ(hdr->FrameBottom, 72);
    EXPECT_EQ(gCurrentState, 700);
    DisposeHandle(picture);
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
}

// The native picture is filled row by row as the page is read; it must hold what the picture
// made from the page's rows as a memory transfer gives them holds. At 200 dpi the device's lines
// run out a little before the page's rows, and the last line read is repeated to the end.
TEST_F(SourceScan, NativePictureFilledAsReadMatchesThePictureOfThePage) {
    velmora::testing::ScopedEnv grid("VELMORA_SANE_OPTIONS", "test-picture=Grid");
    IMAGEOPTIONS& o = MainScanSettingDlg::m_MainSettings.imageOptions;
    struct {
        int dpi, type;
        float width, height;
    } cases[] = {{150, 1, 1.3f, 0.7f}, {200, 1, 0.9f, 0.65f}, {200, 2, 0.9f, 0.65f}, {300, 0, 0.9f, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " dpi, type " << c.type);
        o.bEraseLeftRight = 1;
        o.nWidthLeftRight = 2;
        // The plain way: every row by memory transfer into one buffer, then the picture of them.
        enable(c.dpi, c.type, c.width, c.height);
        const int W = info.ImageWidth, H = info.ImageLength, bits = info.BitsPerPixel;
        const size_t rowBytes = bits == 1 ? (W + 7) / 8 : static_cast<size_t>(W) * bits / 8;
        std::vector<uint8_t> page(rowBytes * H);
        TW_IMAGEMEMXFER x;
        ASSERT_EQ(transfer(page, x), TWRC_XFERDONE) << status();
        ASSERT_EQ(x.Rows, static_cast<TW_UINT32>(H));
        TW_PENDINGXFERS pending{};
        ASSERT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        TW_USERINTERFACE ui{};
        ASSERT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
        Handle want = makeNativePicture(page, W, H, bits, static_cast<float>(c.dpi), static_cast<float>(c.dpi), false);
        ASSERT_NE(want, nullptr);

        enable(c.dpi, c.type, c.width, c.height);
        TW_HANDLE got = nullptr;
        ASSERT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &got), TWRC_XFERDONE) << status();
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(GetHandleSize(got), GetHandleSize(want));
        EXPECT_EQ(std::memcmp(HandleBlock<uint8_t>(got), HandleBlock<uint8_t>(want),
                              static_cast<size_t>(GetHandleSize(want))),
                  0);
        DisposeHandle(got);
        DisposeHandle(want);
        ASSERT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        ASSERT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    }
}

// The picture's sizes come from the scan's settings; the rows from the image type at the
// transfer. When the type changed in between (the settings window between two pages), the rows
// are not the picture's: the page is refused as short, and no row is read past its end.
TEST_F(SourceScan, NativePictureRefusesRowsOfAnotherImageType) {
    enable(150, 2, 1.0f, 0.5f);
    MainScanSettingDlg::m_MainSettings.basicScanning.nImageType = 0;
    TW_HANDLE got = nullptr;
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &got), TWRC_FAILURE);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(status(), TWCC_LOWMEMORY);
}

TEST_F(SourceScan, JamEndsTheTransferWithThePaperJamCondition) {
    velmora::testing::ScopedEnv jam("VELMORA_SANE_OPTIONS", "read-return-value=SANE_STATUS_JAMMED");
    MainScanSettingDlg::m_MainSettings.basicScanning.nScanSource = 1;
    enable(100, 1, 2.0f, 2.0f);
    std::vector<uint8_t> buffer(131071);
    TW_IMAGEMEMXFER x;
    TW_UINT16 rc = transfer(buffer, x);
    EXPECT_EQ(rc, TWRC_CANCEL);
    EXPECT_EQ(status(), TWCC_PAPERJAM);
    EXPECT_FALSE(DS_LastAlertText().empty());
    EXPECT_LT(gCurrentState, 700);
}

TEST_F(SourceScan, DisableDuringATransferLetsEverythingGo) {
    enable(100, 1);
    std::vector<uint8_t> buffer(4096);
    TW_IMAGEMEMXFER x;
    ASSERT_EQ(transfer(buffer, x), TWRC_SUCCESS);
    ASSERT_EQ(gCurrentState, 700);
    settle();
    TW_USERINTERFACE ui{};
    EXPECT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(gCurrentState, 400);
    EXPECT_FALSE(g_LLD.m_bOpened);
    // The source can scan again at once.
    enable(100, 1, 1.0f, 1.0f);
}

TEST_F(SourceScan, RowsGoIntoAHostsHandleWhenItSaysSo) {
    enable(100, 1, 1.0f, 1.0f);
    Handle block = NewHandle(1000);
    TW_IMAGEMEMXFER x{};
    x.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
    x.Memory.Length = 1000;
    x.Memory.TheMem = block;
    ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS) << status();
    EXPECT_EQ(x.Rows, 1000u / x.BytesPerRow);
    // A handle smaller than the length the host claims is not written past.
    Handle small = NewHandle(10);
    x.Memory.TheMem = small;
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADVALUE);
    // So is a buffer of no bytes, which could never hold a piece of a row.
    std::vector<uint8_t> none(1);
    x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    x.Memory.TheMem = none.data();
    x.Memory.Length = 0;
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
    DisposeHandle(block);
    DisposeHandle(small);
}

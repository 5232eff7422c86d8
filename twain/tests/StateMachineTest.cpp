// Every triplet of the source against every state: return code, condition code, next state.
#include "SourceFixture.h"

#include "twain/Capability.h"

#include "twaindsm/PascalString.h"

#include <cstring>

using namespace twaintest;

namespace {

// Sends operations to the source's entry point and checks the answer, the condition and the state
// that follow. The table covers single calls: a row's state is entered, a zeroed record is sent,
// and the results are compared. The tests after it cover what a row can't hold, such as the values
// returned or several calls in a sequence. They all share the global gCurrentState, which the
// fixture resets for each test. States above 400 are simply written into it after an open, so no
// scan or settings dialog stands behind them unless a test enables the source itself.
struct TripletCase {
    const char* name;
    int state;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    TW_UINT16 rc;
    TW_UINT16 cc;
    int nextState;
};

// A data record big enough for any triplet of the table.
union AnyRecord {
    TW_IDENTITY identity;
    TW_PENDINGXFERS pending;
    TW_SETUPMEMXFER setup;
    TW_USERINTERFACE ui;
    TW_EVENT event;
    TW_IMAGEINFO info;
    TW_IMAGELAYOUT layout;
    TW_IMAGEMEMXFER xfer;
    TW_UINT16 group;
    // Sets the least size of the record and gives raw access for data that has no member here,
    // such as a capability.
    uint8_t bytes[512];
};

// After the name come the state, the triplet, then the expected return code, condition and next
// state. A message that isn't supported gives TWCC_BADPROTOCOL and one sent in the wrong state
// mostly TWCC_SEQERROR, though a memory transfer in 400 answers TWCC_BADPROTOCOL. A row that fails
// keeps its state.
const TripletCase kTriplets[] = {
    {"OpenIn300", 300, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, TWRC_SUCCESS, 0, 400},
    {"OpenIn400", 400, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, TWRC_FAILURE, TWCC_SEQERROR, 400},
    {"CloseIn400", 400, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWRC_SUCCESS, 0, 300},
    {"CloseIn300", 300, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWRC_SUCCESS, 0, 300},
    // An enabled source is disabled on the way out, so nothing stays held.
    {"CloseIn500DisablesFirst", 500, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWRC_SUCCESS, 0, 300},
    {"CloseIn600DisablesFirst", 600, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWRC_SUCCESS, 0, 300},
    {"CloseIn700DisablesFirst", 700, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWRC_SUCCESS, 0, 300},
    {"IdentityGetIn300", 300, DG_CONTROL, DAT_IDENTITY, MSG_GET, TWRC_SUCCESS, 0, 300},
    {"IdentityGetFirstIsNoSourceMessage", 400, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, TWRC_FAILURE,
     TWCC_BADPROTOCOL, 400},
    {"EventIn300", 300, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, TWRC_NOTDSEVENT, 0, 300},
    {"EventIn500", 500, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, TWRC_NOTDSEVENT, 0, 500},
    {"EventIn700", 700, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, TWRC_NOTDSEVENT, 0, 700},
    {"PendingGetIn300", 300, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 300},
    {"PendingGetIn600", 600, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, TWRC_SUCCESS, 0, 600},
    {"EndXferIn600ChangesNothing", 600, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, TWRC_SUCCESS, 0, 600},
    {"EndXferIn400", 400, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, TWRC_SUCCESS, 0, 400},
    {"ResetIn500", 500, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, TWRC_FAILURE, TWCC_SEQERROR, 500},
    {"ResetIn600", 600, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, TWRC_SUCCESS, 0, 500},
    {"ResetIn700", 700, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, TWRC_SUCCESS, 0, 500},
    {"PendingSetIsNoMessage", 600, DG_CONTROL, DAT_PENDINGXFERS, MSG_SET, TWRC_FAILURE, TWCC_BADPROTOCOL, 600},
    {"SetupMemIn300", 300, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 300},
    {"SetupMemIn600", 600, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, TWRC_SUCCESS, 0, 600},
    {"SetupMemIn700", 700, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 700},
    {"XferGroupIn400", 400, DG_CONTROL, DAT_XFERGROUP, MSG_GET, TWRC_SUCCESS, 0, 400},
    {"XferGroupIn300", 300, DG_CONTROL, DAT_XFERGROUP, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 300},
    {"XferGroupIn700", 700, DG_CONTROL, DAT_XFERGROUP, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 700},
    {"EnableIn300", 300, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWRC_FAILURE, TWCC_SEQERROR, 300},
    {"EnableIn500", 500, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWRC_FAILURE, TWCC_SEQERROR, 500},
    {"EnableUiOnly", 400, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
    {"DisableIn400", 400, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWRC_FAILURE, TWCC_SEQERROR, 400},
    {"DisableIn500", 500, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWRC_SUCCESS, 0, 400},
    {"DisableIn600", 600, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWRC_SUCCESS, 0, 400},
    {"DisableIn700", 700, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWRC_SUCCESS, 0, 400},
    {"ParentIsNotForSources", 400, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
    {"SetupFileXfer", 400, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
    {"FileXfer", 600, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, TWRC_FAILURE, TWCC_BADPROTOCOL, 600},
    {"Audio", 400, DG_AUDIO, 0x201, MSG_GET, TWRC_SUCCESS, 0, 400},
    {"UnknownGroup", 400, 0x8, DAT_NULL, MSG_GET, TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
    {"ImageInfoIn400", 400, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 400},
    {"ImageInfoSet", 600, DG_IMAGE, DAT_IMAGEINFO, MSG_SET, TWRC_FAILURE, TWCC_BADPROTOCOL, 600},
    {"LayoutGetIn300", 300, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 300},
    {"LayoutGetIn600", 600, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, TWRC_SUCCESS, 0, 600},
    {"LayoutGetDefaultIn500", 500, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, TWRC_SUCCESS, 0, 500},
    {"LayoutResetIn500", 500, DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, TWRC_FAILURE, TWCC_SEQERROR, 500},
    {"LayoutResetIn400", 400, DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, TWRC_SUCCESS, 0, 400},
    {"LayoutSetIn500", 500, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, TWRC_FAILURE, TWCC_SEQERROR, 500},
    {"LayoutGetCurrent", 400, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETCURRENT, TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
    {"MemXferIn400", 400, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
    {"MemXferSetIn600", 600, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_SET, TWRC_FAILURE, TWCC_BADPROTOCOL, 600},
    {"NativeXferIn500", 500, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 500},
    {"NativeXferSet", 600, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_SET, TWRC_FAILURE, TWCC_BADPROTOCOL, 600},
    {"CapabilityIn300", 300, DG_CONTROL, DAT_CAPABILITY, MSG_GET, TWRC_FAILURE, TWCC_SEQERROR, 300},
    {"CapabilitySetIn500", 500, DG_CONTROL, DAT_CAPABILITY, MSG_SET, TWRC_FAILURE, TWCC_SEQERROR, 500},
    {"CapabilityGetFirst", 400, DG_CONTROL, DAT_CAPABILITY, MSG_GETFIRST, TWRC_FAILURE, TWCC_BADPROTOCOL, 400},
};

// Each row runs as its own test, with the fixture's reset before and after it, so a state reached
// by one row can't reach the next.
class Triplets : public SourceTest, public ::testing::WithParamInterface<TripletCase> {};

} // namespace

TEST_P(Triplets, AnswerConditionAndNextState) {
    const TripletCase& c = GetParam();
    enterState(c.state);
    AnyRecord record;
    // Clears the whole union, whichever member the call will read.
    std::memset(&record, 0, sizeof record);
    // The capability's number is the record's first 16-bit field. With the low byte first and the
    // next byte zero, it reads as 1.
    if (c.dat == DAT_CAPABILITY)
        record.bytes[0] = 0x01; // CAP_XFERCOUNT
    // MSG_NULL is 0, which the cleared record holds already. Another value here makes the check
    // below prove that the source wrote it.
    if (c.dat == DAT_EVENT)
        record.event.TWMessage = 0x7777;
    EXPECT_EQ(call(c.dg, c.dat, c.msg, &record), c.rc);
    // Must be the first status read after the call, since reading takes the condition away.
    EXPECT_EQ(status(), c.cc);
    EXPECT_EQ(gCurrentState, c.nextState);
    if (c.dat == DAT_EVENT) {
        EXPECT_EQ(record.event.TWMessage, MSG_NULL);
    }
    // A status read clears the condition.
    EXPECT_EQ(status(), TWCC_SUCCESS);
}

// Row names become test names, as in Source/Triplets.AnswerConditionAndNextState/OpenIn300, so
// they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Source, Triplets, ::testing::ValuesIn(kTriplets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourceTest, OpenGivesTheSourcesIdentityWithIdZero) {
    TW_IDENTITY id{};
    // Both the id and the name are filled beforehand, to show that the open overwrites what the
    // caller passed.
    id.Id = 42;
    velmora::twain::setPascalString(id.ProductName, "whatever the manager had");
    ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
    EXPECT_EQ(id.Id, 0u);
    EXPECT_EQ(velmora::twain::pascalString(id.ProductName), "KW CV K305 fw (TWAIN)");
    EXPECT_EQ(velmora::twain::pascalString(id.Manufacturer), "Velmora Co., Ltd.");
    EXPECT_EQ(velmora::twain::pascalString(id.Version.Info), "1.004");
    EXPECT_EQ(id.Version.MajorNum, 1);
    EXPECT_EQ(id.Version.MinorNum, 4);
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 8);
    // DG_CONTROL (1) and DG_IMAGE (2) together. Audio is not claimed, although the table shows an
    // audio call answered with success.
    EXPECT_EQ(id.SupportedGroups, 3u);
}

TEST_F(SourceTest, WithoutItsOwnBundleEveryCallIsAQuietSuccess) {
    // The reset comes first, so that the source has to look for its bundle again and meets the
    // path that doesn't exist.
    DS_ResetForTesting();
    DS_SetBundlePathForTesting(std::filesystem::path("/nonexistent/kwscn2btwn.ds"));
    TW_IDENTITY id{};
    EXPECT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
    // Success here doesn't mean open: the state has not moved to 400.
    EXPECT_EQ(gCurrentState, 300);
    // With its bundle the source refuses group 0x8 with TWCC_BADPROTOCOL. Success, even with no
    // data, shows that the answer comes before the triplet is looked at.
    EXPECT_EQ(call(0x8, 0, 0, nullptr), TWRC_SUCCESS);
}

TEST_F(SourceTest, PendingCountsAreOneOnlyWhenATransferIsReady) {
    for (int state : {400, 500, 600, 700}) {
        // enterState opens the source, and an open is refused in any state but 300, so each round
        // must start from a reset.
        DS_ResetForTesting();
        DS_SetBundlePathForTesting(stagedBundle());
        enterState(state);
        TW_PENDINGXFERS pending{};
        // Neither expected count is 9, so the call must have written the field.
        pending.Count = 9;
        ASSERT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
        // Only 600 has a page waiting. In 700 its transfer has already begun, so it no longer
        // counts.
        EXPECT_EQ(pending.Count, state == 600 ? 1 : 0) << state;
    }
}

TEST_F(SourceTest, MemorySetupAndTransferGroupValues) {
    open();
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(setup.MinBufSize, 16384u);
    EXPECT_EQ(setup.MaxBufSize, 131071u);
    EXPECT_EQ(setup.Preferred, 131071u);
    // Filled with ones and compared in its low half only, so a source that writes just 16 bits
    // passes: 0xffff0002 & 0xffff is 2.
    TW_UINT32 group = 0xffffffff;
    ASSERT_EQ(call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
    EXPECT_EQ(group & 0xffff, DG_IMAGE);
}

TEST_F(SourceTest, EnableWithAWindowThatCannotBeBuiltStaysOpen) {
    open();
    // An empty factory leaves the source nothing to build its window with.
    setSettingsWindowFactory({});
    TW_USERINTERFACE ui{};
    ui.ShowUI = 1;
    EXPECT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
    EXPECT_EQ(gCurrentState, 400);
    // No dialog is left behind, so the host has nothing to disable. Without a window, a failed
    // scan start ends differently, as the next test shows.
    EXPECT_EQ(g_pMainScanSettingDlg, nullptr);
    EXPECT_NE(status(), TWCC_SUCCESS);
}

TEST_F(SourceTest, EnableWithoutWindowWhoseScanCannotStartCanBeDisabled) {
    open();
    // A whole page at 4800 dpi is too large to scan: the scan start refuses it before it
    // reaches the device.
    g_xResolution = g_yResolution = 4800;
    // ShowUI stays 0, so enabling goes straight on to the scan.
    TW_USERINTERFACE ui{};
    EXPECT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
    // The source was enabled before the scan start failed, so it stays in 500 with its dialog
    // alive, and the host has to disable it.
    EXPECT_EQ(gCurrentState, 500);
    EXPECT_NE(g_pMainScanSettingDlg, nullptr);
    EXPECT_EQ(status(), TWCC_OPERATIONERROR); // the image-too-large message, without a window
    EXPECT_FALSE(DS_LastAlertText().empty());
    EXPECT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(g_pMainScanSettingDlg, nullptr);
    // The first disable went back to 400, where there is nothing left to disable.
    EXPECT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_SEQERROR);
}

TEST_F(SourceTest, OpenResetsTheRecordToTheDefaults) {
    // Both values differ from the defaults, 2 and 127, so an open that left the record alone would
    // fail the comparison.
    MainScanSettingDlg::m_MainSettings.basicScanning.nImageType = 0;
    MainScanSettingDlg::m_MainSettings.imageQuality.nThreshold = 3;
    open();
    // Compares the reserved bytes as well as the fields.
    EXPECT_EQ(std::memcmp(&MainScanSettingDlg::m_MainSettings, &gDefaultMainSettings, sizeof(MAINSETTING)), 0);
}

TEST_F(SourceTest, ClosingPathOfAHostWithoutIdentifier) {
    open();
    TW_USERINTERFACE ui{};
    // Set by hand, as no scan is wanted: the answers below must come without a page.
    gCurrentState = 600;
    g_bGIMPClosed = true;
    TW_IMAGEINFO info{};
    // With the flag set, the source describes a fixed picture of 100 by 100 pixels in 24-bit
    // colour at 300 dpi, and steps back from 600 to 500.
    ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.ImageWidth, 100);
    EXPECT_EQ(info.ImageLength, 100);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.SamplesPerPixel, 3);
    EXPECT_EQ(info.PixelType, TWPT_RGB);
    EXPECT_EQ(info.XResolution.Whole, 300);
    EXPECT_EQ(gCurrentState, 500);
    // The information call left 500, so the state is raised again to show that a transfer is
    // refused and steps back in the same way.
    gCurrentState = 600;
    TW_IMAGEMEMXFER x{};
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_SEQERROR);
    EXPECT_EQ(gCurrentState, 500);
    EXPECT_EQ(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

TEST_F(SourceTest, LayoutSetConvertsToInchesAndGetAnswersInches) {
    open();
    g_Units = TWUN_CENTIMETERS;
    TW_IMAGELAYOUT layout{};
    // In the order left, top, right, bottom: 1, 1, 10 and 20 inches once divided by 2.54.
    layout.Frame = {FloatToFIX32(2.54f), FloatToFIX32(2.54f), FloatToFIX32(25.4f), FloatToFIX32(50.8f)};
    layout.PageNumber = 3;
    ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
    TW_IMAGELAYOUT back{};
    ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &back), TWRC_SUCCESS);
    EXPECT_NEAR(FIX32ToFloat(back.Frame.Left), 1.0f, 1e-3);
    // The 10 inches asked for are cut to 8.5, and below the 20 to 11.69. The left edge lies inside
    // these limits and keeps its 1 inch.
    EXPECT_NEAR(FIX32ToFloat(back.Frame.Right), 8.5f, 1e-3);
    EXPECT_NEAR(FIX32ToFloat(back.Frame.Bottom), 11.69f, 1e-3);
    EXPECT_EQ(back.PageNumber, 3u);
    ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &back), TWRC_SUCCESS);
    // Reads the global layout itself. The reset gives a width of 8.27 inches, not the 8.5 that
    // limits a set.
    EXPECT_NEAR(FIX32ToFloat(ImageLayout.Frame.Right), 8.27f, 1e-3);
    EXPECT_EQ(ImageLayout.PageNumber, 0u);
}

// Capability negotiation: what each capability answers per message and state, what SET
// takes and refuses, and the containers' edge cases.
#include "SourceFixture.h"

#include "twain/Capability.h"

#include "twaindsm/Fix32.h"
#include "twaindsm/Handles.h"

#include <cstring>
#include <vector>

using namespace twaintest;
using velmora::twain::fix32;
using velmora::twain::fix32ToItem;

namespace {

// A container the source made, read back.
struct Answer {
    // A failed call fills only rc and cc. The other fields stay zero because ask returns before it
    // touches the container.
    TW_UINT16 rc = 0;
    TW_UINT16 cc = 0;
    TW_UINT16 conType = 0;
    TW_UINT16 itemType = 0;
    TW_UINT32 value = 0; // one-value item, or the enumeration's current item
    TW_UINT32 count = 0;
    // Both are indexes into items, not item values, and only an enumeration fills them.
    TW_UINT32 current = 0, def = 0;
    // Each item is widened to 32 bits. The list stays empty for a one-value answer.
    std::vector<TW_UINT32> items;
};

// Drives the source the way a host does. The helpers build or read the container, free it
// themselves and leave only plain numbers to the tests.
class Capabilities : public SourceTest {
protected:
    // Sends the message with an empty container and copies what comes back into an Answer, so no
    // test has to hold a handle.
    Answer ask(TW_UINT16 cap, TW_UINT16 msg) {
        TW_CAPABILITY c{};
        c.Cap = cap;
        Answer a;
        a.rc = call(DG_CONTROL, DAT_CAPABILITY, msg, &c);
        // Read straight after the call and also on success, since the table expects condition code
        // 0 there.
        a.cc = status();
        if (a.rc != TWRC_SUCCESS)
            return a;
        a.conType = c.ConType;
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
        // compile in a function returning an Answer.
        EXPECT_TRUE(IsLiveHandle(c.hContainer));
        if (c.ConType == TWON_ONEVALUE) {
            auto* one = HandleBlock<TW_ONEVALUE>(c.hContainer);
            a.itemType = one->ItemType;
            // The raw 32 bits are kept. A TWTY_FIX32 item is still packed here and needs
            // itemToFix32 before it reads as a number.
            a.value = one->Item;
        } else if (c.ConType == TWON_ENUMERATION || c.ConType == TWON_ARRAY) {
            // Room for the longest list these tests expect, 39 capabilities of two bytes each, or
            // 78 bytes. The size is passed along as the limit for the copy.
            TW_UINT8 buffer[512];
            if (c.ConType == TWON_ENUMERATION)
                EXPECT_EQ(GetEnumeration(&c, &a.itemType, &a.count, &a.current, &a.def, buffer, sizeof buffer), 0);
            else
                EXPECT_EQ(GetArray(&c, &a.itemType, &a.count, buffer, sizeof buffer), 0);
            int size = GetItemSize(a.itemType);
            for (TW_UINT32 i = 0; i < a.count; ++i) {
                TW_UINT32 v = 0;
                // Copies the item's own width into a zeroed v, so on a little-endian machine a
                // two-byte 2 becomes 2 and not a mix with its neighbour. This holds for item types
                // of up to four bytes.
                std::memcpy(&v, buffer + i * size, size);
                a.items.push_back(v);
            }
            // An index past the end leaves value at 0 instead of reading outside items, and the
            // test can still check current itself.
            if (c.ConType == TWON_ENUMERATION && a.current < a.count)
                a.value = a.items[a.current];
        }
        // In TWAIN the host frees the container of a successful GET, and the values have been
        // copied out by now.
        DisposeHandle(c.hContainer);
        return a;
    }
    // Returns only the return code. A test that wants the condition code calls status() next,
    // before another request. A TWTY_FIX32 value must already be packed with fix32ToItem.
    TW_UINT16 setOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value) {
        TW_CAPABILITY c{};
        c.Cap = cap;
        c.ConType = TWON_ONEVALUE;
        c.hContainer = NewHandle(sizeof(TW_ONEVALUE));
        *HandleBlock<TW_ONEVALUE>(c.hContainer) = TW_ONEVALUE{type, value};
        TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
        // For a SET the container belongs to the host, so it is freed here whether the source took
        // the value or not.
        DisposeHandle(c.hContainer);
        return rc;
    }
    // The items are 16 bits wide, so type has to be a two-byte type. The two indexes are passed on
    // unchecked, which lets a test send index 5 for a list of two.
    TW_UINT16 setEnumeration(TW_UINT16 cap, TW_UINT16 type, std::vector<TW_UINT16> items, TW_UINT32 current,
                             TW_UINT32 def) {
        TW_CAPABILITY c{};
        c.Cap = cap;
        EXPECT_EQ(SetupEnumeration(&c, type, static_cast<TW_UINT32>(items.size()), current, def, items.data()), 0);
        TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
        DisposeHandle(c.hContainer);
        return rc;
    }
    // The static settings record that a SET writes into. Tests read it to see the effect, and
    // write to it to choose the scan source.
    MAINSETTING& record() { return MainScanSettingDlg::m_MainSettings; }
};

constexpr TW_UINT32 kNone = 0xdeadbeef; // value not compared

// One request and its expected answer. In a row that expects a failure only rc and cc are
// compared, and the remaining columns are fillers.
struct AnswerCase {
    const char* name;
    TW_UINT16 cap;
    TW_UINT16 msg;
    TW_UINT16 rc;
    TW_UINT16 cc;
    TW_UINT16 conType;
    TW_UINT16 itemType;
    TW_UINT32 value;
};

// k300 is a plain number, compared with the whole part of an answer, while the others are packed
// items compared in all 32 bits: k8_5 has Whole 8 and Frac 32768. They must stay above kAnswers,
// because initialisers in one file run from top to bottom.
const TW_UINT32 k300 = 300, k8_5 = fix32ToItem(FloatToFIX32(8.5f)), k11_69 = fix32ToItem(FloatToFIX32(11.69f)),
                k1 = fix32ToItem(fix32(1));

// Each row is asked in a freshly opened session with nothing SET before. For an enumeration the
// value column is the current item, not its index. MSG_RESET differs by capability: the pixel type
// answers with one value, the resolution with a whole enumeration.
const AnswerCase kAnswers[] = {
    {"XferCountGet", CAP_XFERCOUNT, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, 0},
    {"XferCountDefault", CAP_XFERCOUNT, MSG_GETDEFAULT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, 0},
    {"XferCountReset", CAP_XFERCOUNT, MSG_RESET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, 0},
    {"CompressionGet", ICAP_COMPRESSION, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWCP_NONE},
    {"PixelTypeGet", ICAP_PIXELTYPE, MSG_GET, TWRC_SUCCESS, 0, TWON_ENUMERATION, TWTY_UINT16, TWPT_RGB},
    {"PixelTypeCurrent", ICAP_PIXELTYPE, MSG_GETCURRENT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWPT_RGB},
    {"PixelTypeDefault", ICAP_PIXELTYPE, MSG_GETDEFAULT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWPT_RGB},
    {"PixelTypeReset", ICAP_PIXELTYPE, MSG_RESET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWPT_RGB},
    {"UnitsGet", ICAP_UNITS, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWUN_INCHES},
    {"UnitsReset", ICAP_UNITS, MSG_RESET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWUN_INCHES},
    {"XferMechGet", ICAP_XFERMECH, MSG_GET, TWRC_SUCCESS, 0, TWON_ENUMERATION, TWTY_UINT16, TWSX_MEMORY},
    {"XferMechCurrent", ICAP_XFERMECH, MSG_GETCURRENT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWSX_MEMORY},
    {"FeederEnabledGet", CAP_FEEDERENABLED, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_BOOL, 1},
    {"FeederLoadedDefault", CAP_FEEDERLOADED, MSG_GETDEFAULT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_BOOL, 1},
    {"SupportedCapsGet", CAP_SUPPORTEDCAPS, MSG_GET, TWRC_SUCCESS, 0, TWON_ARRAY, TWTY_UINT16, kNone},
    {"SupportedCapsCurrent", CAP_SUPPORTEDCAPS, MSG_GETCURRENT, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"SupportedCapsReset", CAP_SUPPORTEDCAPS, MSG_RESET, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"AutoFeedGet", CAP_AUTOFEED, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_BOOL, 0},
    {"IndicatorsGet", CAP_INDICATORS, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_BOOL, 1},
    {"IndicatorsCurrent", CAP_INDICATORS, MSG_GETCURRENT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_BOOL, 1},
    {"IndicatorsDefault", CAP_INDICATORS, MSG_GETDEFAULT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_BOOL, 1},
    {"IndicatorsReset", CAP_INDICATORS, MSG_RESET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_BOOL, 1},
    {"UiControllableGet", CAP_UICONTROLLABLE, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_BOOL, 1},
    {"UiControllableCurrent", CAP_UICONTROLLABLE, MSG_GETCURRENT, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"UiControllableDefault", CAP_UICONTROLLABLE, MSG_GETDEFAULT, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"UiControllableReset", CAP_UICONTROLLABLE, MSG_RESET, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"PhysicalWidth", ICAP_PHYSICALWIDTH, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_FIX32, k8_5},
    {"PhysicalHeight", ICAP_PHYSICALHEIGHT, MSG_GETCURRENT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_FIX32, k11_69},
    {"XResolutionGet", ICAP_XRESOLUTION, MSG_GET, TWRC_SUCCESS, 0, TWON_ENUMERATION, TWTY_FIX32, k300},
    {"XResolutionCurrentWithoutWindow", ICAP_XRESOLUTION, MSG_GETCURRENT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_FIX32,
     k300},
    {"YResolutionDefault", ICAP_YRESOLUTION, MSG_GETDEFAULT, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_FIX32, k300},
    {"YResolutionReset", ICAP_YRESOLUTION, MSG_RESET, TWRC_SUCCESS, 0, TWON_ENUMERATION, TWTY_FIX32, k300},
    {"BitOrder", ICAP_BITORDER, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWBO_MSBFIRST},
    {"PixelFlavor", ICAP_PIXELFLAVOR, MSG_RESET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWPF_CHOCOLATE},
    {"PlanarChunkyGet", ICAP_PLANARCHUNKY, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_UINT16, TWPC_CHUNKY},
    {"PlanarChunkyReset", ICAP_PLANARCHUNKY, MSG_RESET, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"BitDepthGet", ICAP_BITDEPTH, MSG_GET, TWRC_SUCCESS, 0, TWON_ENUMERATION, TWTY_UINT16, 24},
    {"BitDepthCurrent", ICAP_BITDEPTH, MSG_GETCURRENT, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"MinimumHeight", ICAP_MINIMUMHEIGHT, MSG_GET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_FIX32, k1},
    {"MinimumWidth", ICAP_MINIMUMWIDTH, MSG_RESET, TWRC_SUCCESS, 0, TWON_ONEVALUE, TWTY_FIX32, k1},
    {"DeviceOnline", CAP_DEVICEONLINE, MSG_GET, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"Brightness", ICAP_BRIGHTNESS, MSG_GET, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"NativeResolution", ICAP_XNATIVERESOLUTION, MSG_GET, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
    {"Unlisted", 0x7777, MSG_GET, TWRC_FAILURE, TWCC_BADCAP, 0, 0, kNone},
};

class CapabilityAnswers : public Capabilities, public ::testing::WithParamInterface<AnswerCase> {};

} // namespace

TEST_P(CapabilityAnswers, InState400) {
    const AnswerCase& c = GetParam();
    open();
    Answer a = ask(c.cap, c.msg);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.cc, c.cc);
    if (c.rc != TWRC_SUCCESS)
        return;
    EXPECT_EQ(a.conType, c.conType);
    EXPECT_EQ(a.itemType, c.itemType);
    if (c.value != kNone) {
        TW_UINT32 v = a.value;
        // Only the whole part is checked for 300 dpi rows, so a fraction would go unnoticed here.
        if (c.itemType == TWTY_FIX32 && c.value == k300)
            v = velmora::twain::itemToFix32(v).Whole;
        EXPECT_EQ(v, c.value);
    }
}

// The row's name becomes part of the test's name, so gtest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Source, CapabilityAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capabilities, SupportedCapsLongAndShortLists) {
    open();
    Answer all = ask(CAP_SUPPORTEDCAPS, MSG_GET);
    // Stops the test on a wrong count, because front() and back() are undefined on an empty
    // vector.
    ASSERT_EQ(all.count, 39u);
    EXPECT_EQ(all.items.front(), CAP_SUPPORTEDCAPS);
    EXPECT_EQ(all.items.back(), CAP_UICONTROLLABLE);
    // Changed while the session is open: the shorter second list depends on the identifier being
    // looked at for each GET, not just at opening.
    g_MainIdentifier = "com.apple.IMAGECAPTUREAPP";
    Answer shortList = ask(CAP_SUPPORTEDCAPS, MSG_GET);
    ASSERT_EQ(shortList.count, 14u);
    EXPECT_EQ(shortList.items.back(), ICAP_YRESOLUTION);
}

TEST_F(Capabilities, StateRules) {
    // Before open() even a GET is out of sequence.
    TW_CAPABILITY c{CAP_INDICATORS, 0, nullptr};
    EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_SEQERROR);
    open();
    // The state is written directly, so the rules of state 600 are tested without a transfer.
    gCurrentState = 600;
    EXPECT_EQ(ask(CAP_XFERCOUNT, MSG_GET).value, 1u);
    EXPECT_EQ(ask(CAP_XFERCOUNT, MSG_GETCURRENT).value, 1u);
    EXPECT_EQ(ask(CAP_XFERCOUNT, MSG_GETDEFAULT).value, 0u);
    EXPECT_EQ(ask(CAP_INDICATORS, MSG_RESET).cc, TWCC_SEQERROR);
    // Pixel type 1 is accepted in an open session, so the refusal here comes from the state alone.
    EXPECT_EQ(setOne(ICAP_PIXELTYPE, TWTY_UINT16, 1), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_SEQERROR);
}

TEST_F(Capabilities, SetValuesAndTheirEffect) {
    open();
    // 7 is no pixel type on offer. The SET still succeeds, and the current value reads 2,
    // TWPT_RGB.
    EXPECT_EQ(setOne(ICAP_PIXELTYPE, TWTY_UINT16, 7), TWRC_SUCCESS);
    EXPECT_EQ(ask(ICAP_PIXELTYPE, MSG_GETCURRENT).value, 2u);
    EXPECT_EQ(setOne(ICAP_PIXELTYPE, TWTY_UINT16, 1), TWRC_SUCCESS);
    EXPECT_EQ(ask(ICAP_PIXELTYPE, MSG_GET).current, 1u);
    EXPECT_EQ(ask(ICAP_PIXELTYPE, MSG_RESET).value, 2u);
    EXPECT_EQ(record().basicScanning.nImageType, 1); // RESET answers the default, keeps the choice

    EXPECT_EQ(setOne(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    EXPECT_EQ(record().basicScanning.nScanSource, 1);
    EXPECT_EQ(setOne(CAP_FEEDERENABLED, TWTY_BOOL, 0), TWRC_SUCCESS);
    EXPECT_EQ(record().basicScanning.nScanSource, 0);
    // The step before left the source at 0, so the 1 comes from this SET, even though the value
    // sent is 0.
    EXPECT_EQ(setOne(CAP_AUTOFEED, TWTY_BOOL, 0), TWRC_SUCCESS);
    EXPECT_EQ(record().basicScanning.nScanSource, 1);

    // As a TW_INT16, 0xffff is -1, the count that TWAIN hosts send for "all pages". It is refused
    // here, while 0 is taken.
    EXPECT_EQ(setOne(CAP_XFERCOUNT, TWTY_INT16, 0xffff), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADVALUE);
    EXPECT_EQ(setOne(CAP_XFERCOUNT, TWTY_INT16, 0), TWRC_SUCCESS);
    EXPECT_EQ(setOne(ICAP_COMPRESSION, TWTY_UINT16, 1), TWRC_FAILURE);

    EXPECT_EQ(setOne(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS), TWRC_SUCCESS);
    EXPECT_EQ(g_Units, static_cast<TW_UINT32>(TWUN_CENTIMETERS));
    EXPECT_EQ(setOne(CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
    EXPECT_EQ(setOne(ICAP_BITDEPTH, TWTY_UINT16, 8), TWRC_SUCCESS);
    // An unsupported capability fails with TWCC_BADCAP, as its GET does, and not with
    // TWCC_BADVALUE.
    EXPECT_EQ(setOne(ICAP_BRIGHTNESS, TWTY_FIX32, 0), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADCAP);
}

TEST_F(Capabilities, TransferMechanismSet) {
    open();
    EXPECT_EQ(setOne(ICAP_XFERMECH, TWTY_UINT16, 1), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADVALUE);
    EXPECT_EQ(gTransferMode, TWSX_MEMORY);
    // Current item 1 is no mechanism of this source: the default item is taken.
    EXPECT_EQ(setEnumeration(ICAP_XFERMECH, TWTY_UINT16, {1, 0}, 0, 1), TWRC_SUCCESS);
    // Index 0 holds 1, which is refused as above. Index 1 holds 0, TWSX_NATIVE, so the mode moves
    // from memory to native.
    EXPECT_EQ(gTransferMode, TWSX_NATIVE);
    // Unlike the pixel type, a RESET of the mechanism changes the setting as well as answering the
    // default.
    EXPECT_EQ(ask(ICAP_XFERMECH, MSG_RESET).value, TWSX_MEMORY);
    EXPECT_EQ(gTransferMode, TWSX_MEMORY);
    // Index 5 lies outside the two items, so the container is refused even though its default item
    // is usable.
    EXPECT_EQ(setEnumeration(ICAP_XFERMECH, TWTY_UINT16, {1, 0}, 5, 1), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADVALUE);
    // Items of 32 bits are no mechanism list this source reads.
    const TW_UINT32 wide[2] = {0, 2};
    // Built by hand because setEnumeration only takes 16-bit items. Both values are valid
    // mechanisms, which leaves the item type as the reason for refusal.
    TW_CAPABILITY c{ICAP_XFERMECH, 0, nullptr};
    ASSERT_EQ(SetupEnumeration(&c, TWTY_UINT32, 2, 0, 0, wide), 0);
    EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADVALUE);
    DisposeHandle(c.hContainer);
    // Every item is 0, a valid mechanism, and both indexes are in range, so only the length of the
    // list can cause the refusal.
    std::vector<TW_UINT16> many(20, 0);
    EXPECT_EQ(setEnumeration(ICAP_XFERMECH, TWTY_UINT16, many, 0, 0), TWRC_FAILURE);
}

TEST_F(Capabilities, ResolutionSetFindsTheIndexInTheCurrentSourcesList) {
    // The index depends on the scan source: 250 dpi is 10 for source 0 and 7 for source 1. Refused
    // rows carry -1, which is not compared.
    struct Row {
        int source;
        int dpi;
        TW_UINT16 rc;
        int index;
    } rows[] = {
        {0, 250, TWRC_SUCCESS, 10}, {0, 333, TWRC_SUCCESS, 4}, {0, 1200, TWRC_SUCCESS, 6},
        {0, 4800, TWRC_SUCCESS, 8}, {1, 250, TWRC_SUCCESS, 7}, {1, 600, TWRC_SUCCESS, 5},
        {1, 1200, TWRC_FAILURE, -1}, {0, 0, TWRC_FAILURE, -1}, {0, -300, TWRC_FAILURE, -1},
        {0, 74, TWRC_FAILURE, -1},  {0, 9600, TWRC_FAILURE, -1},
    };
    for (const Row& r : rows) {
        // Every row starts afresh, otherwise a resolution accepted in one row would break the
        // check for 300 in a later refused one.
        DS_ResetForTesting();
        DS_SetBundlePathForTesting(stagedBundle());
        open();
        // Must come before the SET, since the source decides which list is searched.
        record().basicScanning.nScanSource = static_cast<uint8_t>(r.source);
        EXPECT_EQ(setOne(ICAP_XRESOLUTION, TWTY_FIX32, fix32ToItem(fix32(r.dpi))), r.rc) << r.source << "/" << r.dpi;
        if (r.rc == TWRC_SUCCESS) {
            EXPECT_EQ(record().basicScanning.nResolution, r.index) << r.source << "/" << r.dpi;
            // The global keeps the exact request while the record keeps a list position: 333 dpi
            // gives index 4 but stays 333 here.
            EXPECT_EQ(g_xResolution, static_cast<float>(r.dpi));
        } else {
            EXPECT_EQ(status(), TWCC_BADVALUE);
            EXPECT_EQ(g_xResolution, 300.0f);
        }
    }
}

TEST_F(Capabilities, ResolutionEnumerationIndexStaysInsideTheList) {
    open();
    // For source 0 this stores index 6 in the record, one past the end of the six-item list the
    // next GET answers with. The answer must name an item inside it, here 600 dpi.
    ASSERT_EQ(setOne(ICAP_XRESOLUTION, TWTY_FIX32, fix32ToItem(fix32(1200))), TWRC_SUCCESS);
    Answer a = ask(ICAP_XRESOLUTION, MSG_GET);
    ASSERT_EQ(a.count, 6u);
    EXPECT_LT(a.current, a.count);
    EXPECT_EQ(velmora::twain::itemToFix32(a.value).Whole, 600);
    Answer reset = ask(ICAP_XRESOLUTION, MSG_RESET);
    EXPECT_EQ(reset.current, 4u);
    EXPECT_EQ(record().basicScanning.nResolution, 4);
    EXPECT_EQ(g_xResolution, 1200.0f); // the resolution itself stays
}

TEST_F(Capabilities, SupportedSizesFollowTheLocale) {
    open();
    Answer get = ask(ICAP_SUPPORTEDSIZES, MSG_GET);
    ASSERT_EQ(get.count, 6u);
    // The test runs in the C locale, which measures in metric.
    EXPECT_EQ(ask(ICAP_SUPPORTEDSIZES, MSG_GETCURRENT).value, TWSS_A4);
}

TEST_F(Capabilities, ShortMemoryIsALowMemoryFailure) {
    open();
    // Armed after open(), so that the failure hits the container's allocation and not one made
    // while opening.
    HandleFailNextForTesting(1);
    TW_CAPABILITY c{ICAP_PIXELTYPE, 0, nullptr};
    EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c), TWRC_FAILURE);
    // The host must not be left with a handle to free after a failure.
    EXPECT_EQ(c.hContainer, nullptr);
    EXPECT_EQ(status(), TWCC_LOWMEMORY);
}

TEST_F(Capabilities, HostContainersThatLieAboutTheirSizeAreRefused) {
    open();
    // An enumeration header claiming 1000 items in a block of 24 bytes.
    TW_CAPABILITY c{ICAP_XFERMECH, TWON_ENUMERATION, NewHandle(24)};
    auto* e = HandleBlock<TW_ENUMERATION>(c.hContainer);
    e->ItemType = TWTY_UINT16;
    // 1000 items of two bytes would need 2000 bytes, so trusting this count would mean reading far
    // past the block.
    e->NumItems = 1000;
    EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADVALUE);
    DisposeHandle(c.hContainer);
    // A one-value in a block too small for it.
    TW_CAPABILITY small{CAP_FEEDERENABLED, TWON_ONEVALUE, NewHandle(2)};
    EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &small), TWRC_FAILURE);
    DisposeHandle(small.hContainer);
    // No container at all.
    TW_CAPABILITY none{ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr};
    EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &none), TWRC_SUCCESS);
    // The missing container is no error, and the image type stays at 2.
    EXPECT_EQ(record().basicScanning.nImageType, 2);
}

TEST(CapabilityContainers, ItemSizesAndFix32) {
    // Size 0 is the answer for a type without a size here, both TWTY_FRAME and the unknown 99.
    struct {
        TW_UINT16 type;
        int size;
    } sizes[] = {{TWTY_INT8, 1},  {TWTY_UINT8, 1},  {TWTY_INT16, 2},  {TWTY_BOOL, 2},    {TWTY_UINT32, 4},
                 {TWTY_FIX32, 4}, {TWTY_STR32, 32}, {TWTY_STR255, 256}, {TWTY_FRAME, 0}, {99, 0}};
    for (auto s : sizes)
        EXPECT_EQ(GetItemSize(s.type), s.size) << s.type;
    TW_FIX32 f = FloatToFIX32(8.27f);
    EXPECT_EQ(f.Whole, 8);
    // Traced: 8.27 * 65536 + 0.5 is about 541983.2, cut to 541983. Taking off 8 * 65536 leaves a
    // fraction of 17695.
    EXPECT_EQ(f.Frac, static_cast<TW_UINT16>(static_cast<int32_t>(8.27f * 65536.0 + 0.5) & 0xffff));
    EXPECT_NEAR(FIX32ToFloat(f), 8.27f, 1.0f / 65536);
    TW_FIX32 n = FloatToFIX32(-1.5f);
    // Whole is rounded down and Frac counts upwards from it: -98304 + 0.5 is cut to -98303, which
    // is -2 * 65536 + 32769.
    EXPECT_EQ(n.Whole, -2);
    // +0.5 then truncation toward zero: negative values land one 65536th above.
    EXPECT_EQ(n.Frac, 0x8001);
    // Twice the tolerance of the positive case, because the result is off by a full 65536th.
    EXPECT_NEAR(FIX32ToFloat(n), -1.5f, 1.0f / 32768);
}

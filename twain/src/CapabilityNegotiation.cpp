// Capability negotiation: the answers of GET, GETCURRENT, GETDEFAULT, RESET and SET, built on
// the container helpers of Capability.h.
#include "twain/Capability.h"

#include "twain/DataSource.h"
#include "twain/MainScanSettingDlg.h"

#include "scanner/ScanUtilities.h"
#include "twaindsm/Fix32.h"

#include <cmath>
#include <clocale>
#include <cstring>
#include <langinfo.h>

using velmora::scanner::DS_LogText;

namespace {

// Answers a host's capability requests from the live settings record and the transfer globals, and
// writes the host's choices back into them. DS_Control_Capability checks the TWAIN state first,
// then sends SET to set() and the four other messages to answer(), which wraps its replies in
// containers. Both work on the same record, so a value set here is what later requests and the
// rest of the source see. Refusals pass through fail(), which stores the condition code for the
// host to fetch and returns TWRC_FAILURE.
TW_UINT16 fail(TW_UINT16 cc) {
    gConditionCode = cc;
    return TWRC_FAILURE;
}

// A container the source could not make is a low-memory failure, never a success without one.
TW_UINT16 made(int result) {
    return result == 0 ? TWRC_SUCCESS : fail(TWCC_LOWMEMORY);
}

TW_UINT16 oneValue(pTW_CAPABILITY pCap, TW_UINT16 type, TW_UINT32 value) {
    return made(SetupOneValue(pCap, type, value));
}

TW_UINT32 fixItem(TW_FIX32 f) {
    return velmora::twain::fix32ToItem(f);
}

bool metricLocale() {
    // LC_MEASUREMENT: 1 metric, 2 US. The C locale counts as metric like most of the world.
    const char* m = nl_langinfo(_NL_MEASUREMENT_MEASUREMENT);
    // The first byte itself is the number, not a digit character, hence the comparison with 2 and
    // not '2'. A null answer counts as metric.
    return !m || m[0] != 2;
}

// Position of `value` in `list`, or none.
int positionOf(const TW_UINT16* list, int count, TW_UINT16 value) {
    for (int i = 0; i < count; ++i)
        if (list[i] == value)
            return i;
    return -1;
}

// The enumeration's current resolution index among the six listed entries: the record's own
// when it lies there, else the listed entry nearest the record's resolution.
TW_UINT32 listedResolutionIndex() {
    const int source = MainScanSettingDlg::m_MainSettings.basicScanning.nScanSource;
    const int index = MainScanSettingDlg::m_MainSettings.basicScanning.nResolution;
    // The first six positions are the standard entries 75 to 600 dpi, the same ones
    // resolutionEnumeration hands out.
    if (index < 6)
        return static_cast<TW_UINT32>(index);
    const int dpi = resolutionForIndex(source, index);
    TW_UINT32 best = 0;
    for (TW_UINT32 i = 1; i < 6; ++i) {
        // Strictly less, so a tie keeps the lower entry: a custom 250 dpi is 50 away from both 200
        // and 300 and gives index 3, which is 200. A resolution of 1200 gives index 5, which is
        // 600.
        if (std::abs(g_arrayResolution[i].Whole - dpi) < std::abs(g_arrayResolution[best].Whole - dpi))
            best = i;
    }
    return best;
}

TW_UINT16 resolutionEnumeration(pTW_CAPABILITY pCap, TW_UINT32 current, TW_UINT32 defaultIndex) {
    // Only the first six of the twelve entries are copied, so both indexes must stay below 6.
    return made(SetupEnumeration(pCap, TWTY_FIX32, 6, current, defaultIndex, g_arrayResolution));
}

TW_UINT16 currentResolution(pTW_CAPABILITY pCap) {
    // The settings object exists only once the source has been enabled; until then the answer is
    // the default of 300 dpi.
    TW_FIX32 r = g_pMainScanSettingDlg ? g_pMainScanSettingDlg->GetFix32Resolution() : velmora::twain::fix32(300);
    return oneValue(pCap, TWTY_FIX32, fixItem(r));
}

TW_UINT16 supportedSize(pTW_CAPABILITY pCap) {
    // The remainder keeps the index within the six sizes; 3 gives US Letter.
    return oneValue(pCap, TWTY_UINT16, g_ScanSizes[g_nDefaultSupportScansize % 6]);
}

// The answers of GET (1), GETCURRENT (2), GETDEFAULT (3) and RESET (7).
TW_UINT16 answer(TW_UINT16 msg, pTW_CAPABILITY pCap) {
    // A reference to the live record, so the RESET branches that assign through it change the
    // settings themselves.
    BASICSCANNING& basic = MainScanSettingDlg::m_MainSettings.basicScanning;
    const bool get = msg == MSG_GET;
    switch (pCap->Cap) {
    case CAP_XFERCOUNT:
        // One image is announced only in state 600, when a transfer is ready; in other states the
        // count is 0.
        if (msg == MSG_GET || msg == MSG_GETCURRENT)
            return oneValue(pCap, TWTY_UINT16, gCurrentState == 600 ? 1 : 0);
        return oneValue(pCap, TWTY_UINT16, 0);
    case ICAP_COMPRESSION:
        return oneValue(pCap, TWTY_UINT16, TWCP_NONE);
    case ICAP_PIXELTYPE:
        if (get) {
            int current = positionOf(g_PixelTypes, 3, basic.nImageType);
            int def = positionOf(g_PixelTypes, 3, g_nDefaultPixelType);
            // An index outside the list would send the host reading past it.
            if (current < 0)
                current = def;
            return made(SetupEnumeration(pCap, TWTY_UINT16, 3, static_cast<TW_UINT32>(current),
                                         static_cast<TW_UINT32>(def), g_PixelTypes));
        }
        if (msg == MSG_GETCURRENT)
            return oneValue(pCap, TWTY_UINT16, basic.nImageType);
        return oneValue(pCap, TWTY_UINT16, g_nDefaultPixelType);
    case ICAP_UNITS:
        return oneValue(pCap, TWTY_UINT16, TWUN_INCHES);
    case ICAP_XFERMECH: {
        static const TW_UINT16 mechanisms[2] = {TWSX_NATIVE, TWSX_MEMORY};
        if (get) {
            // The enumeration needs positions, not mechanism values: TWSX_MEMORY has the value 2
            // but stands at position 1. A mode that is not in the list is shown as the default.
            int current = positionOf(mechanisms, 2, gTransferMode);
            int def = positionOf(mechanisms, 2, gDefaultTransferMode);
            return made(SetupEnumeration(pCap, TWTY_UINT16, 2, static_cast<TW_UINT32>(current < 0 ? def : current),
                                         static_cast<TW_UINT32>(def), mechanisms));
        }
        if (msg == MSG_GETCURRENT)
            return oneValue(pCap, TWTY_UINT16, gTransferMode);
        // RESET and GETDEFAULT give the same answer, but only RESET changes the mode in use.
        if (msg == MSG_RESET)
            gTransferMode = gDefaultTransferMode;
        return oneValue(pCap, TWTY_UINT16, gDefaultTransferMode);
    }
    case CAP_FEEDERENABLED:
    case CAP_FEEDERLOADED:
    case CAP_INDICATORS:
        return oneValue(pCap, TWTY_BOOL, 1);
    case CAP_AUTOFEED:
        return oneValue(pCap, TWTY_BOOL, 0);
    case CAP_SUPPORTEDCAPS:
        if (!get)
            return fail(TWCC_BADCAP);
        // A host whose identifier contains this word gets the 14-entry list; others, including a
        // host without an identifier, get the full one.
        if (hostContains("ImageCaptureApp"))
            return made(SetupArray(pCap, TWTY_UINT16, 14, g_SupportedCapsShort));
        return made(SetupArray(pCap, TWTY_UINT16, 39, g_SupportedCaps));
    case CAP_UICONTROLLABLE:
        return get ? oneValue(pCap, TWTY_BOOL, 1) : fail(TWCC_BADCAP);
    case ICAP_PHYSICALWIDTH:
        // Width and height are in inches, the unit this source answers for ICAP_UNITS, and do not
        // depend on the chosen scan source.
        return oneValue(pCap, TWTY_FIX32, fixItem(FloatToFIX32(8.5f)));
    case ICAP_PHYSICALHEIGHT:
        return oneValue(pCap, TWTY_FIX32, fixItem(FloatToFIX32(11.69f)));
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
        // Default position 4 is the 300 dpi entry, in step with the 300 that GETDEFAULT answers
        // below.
        if (get)
            return resolutionEnumeration(pCap, listedResolutionIndex(), 4);
        if (msg == MSG_GETCURRENT)
            return currentResolution(pCap);
        if (msg == MSG_GETDEFAULT)
            return oneValue(pCap, TWTY_FIX32, fixItem(velmora::twain::fix32(300)));
        // Only RESET gets this far. X and Y share the one index in the record, so resetting either
        // resets both.
        basic.nResolution = 4;
        return resolutionEnumeration(pCap, 4, 4);
    case ICAP_BITORDER:
        return oneValue(pCap, TWTY_UINT16, TWBO_MSBFIRST);
    case ICAP_PIXELFLAVOR:
        return oneValue(pCap, TWTY_UINT16, TWPF_CHOCOLATE);
    case ICAP_PLANARCHUNKY:
        return msg == MSG_RESET ? fail(TWCC_BADCAP) : oneValue(pCap, TWTY_UINT16, TWPC_CHUNKY);
    case ICAP_SUPPORTEDSIZES:
        if (get) {
            DS_LogText("MSG_GET: ICAP_SUPPORTEDSIZES\n");
            // Worked out afresh at each GET and kept in the shared global. The other three
            // messages do not look at the locale; they answer from whatever index is stored there.
            g_nDefaultSupportScansize = metricLocale() ? 0 : 3;
            return made(SetupEnumeration(pCap, TWTY_UINT16, 6, g_nDefaultSupportScansize, g_nDefaultSupportScansize,
                                         g_ScanSizes));
        }
        DS_LogText(msg == MSG_GETCURRENT   ? "MSG_GETCURRENT: ICAP_SUPPORTEDSIZES\n"
                   : msg == MSG_GETDEFAULT ? "MSG_GETDEFAULT: ICAP_SUPPORTEDSIZES\n"
                                           : "MSG_RESET: ICAP_SUPPORTEDSIZES\n");
        return supportedSize(pCap);
    case ICAP_BITDEPTH:
        if (get) {
            static const TW_UINT16 depths[4] = {1, 8, 24, 48};
            // Both indexes are 2, the 24-bit entry, whatever pixel type the record holds.
            return made(SetupEnumeration(pCap, TWTY_UINT16, 4, 2, 2, depths));
        }
        return fail(TWCC_BADCAP);
    case ICAP_MINIMUMHEIGHT:
    case ICAP_MINIMUMWIDTH:
        return oneValue(pCap, TWTY_FIX32, fixItem(velmora::twain::fix32(1)));
    default:
        return fail(TWCC_BADCAP);
    }
}

// A resolution the current source can scan: above 0 and within its limits.
bool resolutionInRange(float dpi) {
    // Any source other than 1 is treated as the glass, which keeps the index within the two rows
    // of the limits table.
    const int source = MainScanSettingDlg::m_MainSettings.basicScanning.nScanSource == 1 ? 1 : 0;
    return dpi > 0 && dpi >= g_arrayResolutionValue[source][kResolutionMin] &&
           dpi <= g_arrayResolutionValue[source][kResolutionMax];
}

// The record index whose list entry (on the current source) has this whole part, or 4.
uint8_t resolutionIndexFor(TW_INT16 whole) {
    const int source = MainScanSettingDlg::m_MainSettings.basicScanning.nScanSource == 1 ? 1 : 0;
    const int offered = g_arrayResolutionValue[source][kResolutionCountOffered];
    for (int i = 0; i < offered; ++i) {
        // Goes through resolutionListIndex because record indexes past the source's standard count
        // stand for the custom entries from 9 on. With a standard count of 6, for example, index 6
        // means entry 9. The first match wins, so a standard entry is preferred to a custom one of
        // the same dpi.
        if (g_arrayResolution[resolutionListIndex(source, i)].Whole == whole)
            return static_cast<uint8_t>(i);
    }
    // No offered entry matches, so the index for 300 dpi is taken, while setResolution still keeps
    // the host's exact value in its target.
    return 4;
}

TW_UINT16 setResolution(pTW_CAPABILITY pCap, float& target) {
    TW_UINT32 item = 0;
    // A container that is not a readable one-value is not refused: it selects 300 dpi and reports
    // success.
    if (GetOneValue(pCap, nullptr, &item) != 0) {
        target = 300.0f;
        MainScanSettingDlg::m_MainSettings.basicScanning.nResolution = 4;
        return TWRC_SUCCESS;
    }
    TW_FIX32 value = velmora::twain::itemToFix32(item);
    float dpi = FIX32ToFloat(value);
    // Checked before anything is stored, so a refused value leaves both the target and the record
    // as they were.
    if (!resolutionInRange(dpi))
        return fail(TWCC_BADVALUE);
    target = dpi;
    // ICAP_XRESOLUTION and ICAP_YRESOLUTION have separate targets but write this same index, so
    // the later of the two decides it. Only the whole part is matched; a fraction is ignored.
    MainScanSettingDlg::m_MainSettings.basicScanning.nResolution = resolutionIndexFor(value.Whole);
    return TWRC_SUCCESS;
}

TW_UINT16 setTransferMechanism(pTW_CAPABILITY pCap) {
    DS_LogText("ICAP_XFERMECH set\n");
    // Stays 0, which is TWSX_NATIVE, for a container that is neither an enumeration nor a
    // one-value, so such a request selects native transfer.
    TW_UINT32 value = 0;
    if (pCap->ConType == TWON_ENUMERATION) {
        // Room for 16 items of two bytes or 32 of one; GetEnumeration refuses a longer list, which
        // ends as a bad value.
        TW_UINT8 items[32];
        TW_UINT16 type = 0;
        TW_UINT32 count = 0, current = 0, def = 0;
        if (GetEnumeration(pCap, &type, &count, &current, &def, items, sizeof items) != 0)
            return fail(TWCC_BADVALUE);
        int size = GetItemSize(type);
        // Needed before itemAt, which reads any size other than 2 as single bytes. It also stops
        // types of unknown size, for which nothing was copied into items.
        if (type != TWTY_UINT16 && type != TWTY_INT16 && type != TWTY_UINT8 && type != TWTY_INT8)
            return fail(TWCC_BADVALUE);
        auto itemAt = [&](TW_UINT32 i) -> TW_UINT32 {
            if (size == 2) {
                TW_UINT16 v;
                // Copied out because the byte buffer need not be aligned for a 16-bit read.
                std::memcpy(&v, items + 2 * i, 2);
                return v;
            }
            return items[i];
        };
        // The index comes from the host, so it is checked before use; this also catches an empty
        // list, where count is 0.
        if (current >= count)
            return fail(TWCC_BADVALUE);
        value = itemAt(current);
        // When the current item is a mechanism this source lacks, the host's default item is
        // tried. With items 0, 1, 2, current 1 (file) and default 2, the result is 2, memory
        // transfer.
        if (value != TWSX_NATIVE && value != TWSX_MEMORY) {
            if (def >= count)
                return fail(TWCC_BADVALUE);
            value = itemAt(def);
        }
    } else if (pCap->ConType == TWON_ONEVALUE) {
        if (GetOneValue(pCap, nullptr, &value) != 0)
            return fail(TWCC_BADVALUE);
    }
    DS_LogText("TempValue=%d\n", static_cast<int>(value));
    // The last check for both container kinds; gTransferMode changes only after it, so a refused
    // request keeps the old mode.
    if (value != TWSX_NATIVE && value != TWSX_MEMORY)
        return fail(TWCC_BADVALUE);
    gTransferMode = static_cast<TW_UINT16>(value);
    return TWRC_SUCCESS;
}

TW_UINT16 set(pTW_CAPABILITY pCap) {
    BASICSCANNING& basic = MainScanSettingDlg::m_MainSettings.basicScanning;
    TW_UINT32 value = 0;
    // Read once for all cases. When isOne is false, value is still 0 and must not be taken for the
    // host's choice.
    const bool isOne = GetOneValue(pCap, nullptr, &value) == 0;
    switch (pCap->Cap) {
    case CAP_FEEDERENABLED:
        // Another container says nothing this source can take.
        if (!isOne)
            return fail(TWCC_BADVALUE);
        DS_LogText("TempValue = %d\n", static_cast<int>(value));
        // Compared as a signed number: 1 selects the feeder, while 0 or a 32-bit -1 selects the
        // glass.
        basic.nScanSource = static_cast<int32_t>(value) > 0 ? 1 : 0;
        DS_LogText("MainScanSettingDlg::m_MainSettings.basicScanning.nScanSource=%d\n", basic.nScanSource);
        return TWRC_SUCCESS;
    case CAP_AUTOFEED:
        basic.nScanSource = 1;
        return TWRC_SUCCESS;
    case ICAP_PIXELTYPE:
        // Values of 3 and above become 2, colour, so the record always gets a type that
        // g_PixelTypes lists. Other containers change nothing yet report success.
        if (isOne)
            basic.nImageType = value < 3 ? static_cast<uint8_t>(value) : 2;
        return TWRC_SUCCESS;
    case CAP_XFERCOUNT:
    case ICAP_COMPRESSION:
        if (!isOne)
            return fail(TWCC_BADVALUE);
        // The one-value's Item is a 16-bit value for these: -1 arrives as 0xFFFF.
        return (value & 0xffff) == 0 ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
    case ICAP_UNITS:
        if (isOne)
            g_Units = value;
        return TWRC_SUCCESS;
    case ICAP_XFERMECH:
        return setTransferMechanism(pCap);
    case ICAP_XRESOLUTION:
        return setResolution(pCap, g_xResolution);
    case ICAP_YRESOLUTION:
        return setResolution(pCap, g_yResolution);
    case CAP_INDICATORS:
    case ICAP_PIXELFLAVOR:
        return TWRC_SUCCESS;
    case ICAP_BITDEPTH:
        // The depth is only logged; the record keeps its image type.
        if (isOne)
            DS_LogText("ICAP_BITDEPTH value=%d\n", static_cast<int>(value));
        return TWRC_SUCCESS;
    default:
        return fail(TWCC_BADCAP);
    }
}

} // namespace

TW_UINT16 DS_Control_Capability(pTW_IDENTITY, TW_UINT16 MSG, pTW_CAPABILITY pCap) {
    switch (MSG) {
    case MSG_SET:
    case MSG_RESET:
        // State 400 means the source is open but not enabled, the only time settings may be
        // changed through this call.
        if (gCurrentState != 400)
            return fail(TWCC_SEQERROR);
        break;
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
        // In state 300 the source is loaded but not open; from then on reading is allowed in every
        // state.
        if (gCurrentState == 300)
            return fail(TWCC_SEQERROR);
        break;
    default:
        return fail(TWCC_BADPROTOCOL);
    }
    // Tested after the state, so a call at the wrong time reports a sequence error even when it
    // brings no capability.
    if (!pCap)
        return fail(TWCC_BADVALUE);
    if (MSG == MSG_SET)
        return set(pCap);
    return answer(MSG, pCap);
}

// Capability containers: building them in new handles for the host, reading the host's, and
// the value lists the source offers.
#include "twain/Capability.h"

#include "twaindsm/Fix32.h"
#include "twaindsm/Handles.h"

#include <cstring>

// Builds TWAIN capability containers in new handles, reads the containers a host passes in, and
// holds the constant lists the negotiation offers. Every Setup function gets its block from
// newContainer, which also hangs the handle on the capability, and every Get function goes through
// hostContainer, which checks type and length before a field is read. List sizes on both sides
// come from GetItemSize. The Setup and Get functions answer 0 or -1 and leave the condition code
// to their callers.
const TW_UINT16 g_PixelTypes[3] = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
// TWPT_BW, TWPT_GRAY and TWPT_RGB are 0, 1 and 2, so in g_PixelTypes the position equals the
// value, and both match the record's nImageType.
const TW_UINT16 g_nDefaultPixelType = TWPT_RGB;
// Positions matter here: the locale default picks 0 (A4) or 3 (US Letter) by index, so a new size
// must not shift those two.
const TW_UINT16 g_ScanSizes[6] = {TWSS_A4, TWSS_A5, TWSS_B5LETTER, TWSS_USLETTER, TWSS_USEXECUTIVE, TWSS_USLEGAL};

// The length 39, like the 14 of the short list below, is repeated as a literal where
// CAP_SUPPORTEDCAPS is answered; change both places together.
const TW_UINT16 g_SupportedCaps[39] = {
    CAP_SUPPORTEDCAPS,   CAP_FEEDERENABLED,      ICAP_XFERMECH,        ICAP_PIXELFLAVOR,
    ICAP_PLANARCHUNKY,   ICAP_COMPRESSION,       ICAP_PHYSICALWIDTH,   ICAP_PHYSICALHEIGHT,
    ICAP_MINIMUMHEIGHT,  ICAP_MINIMUMWIDTH,      ICAP_UNITS,           CAP_DEVICEONLINE,
    CAP_AUTOFEED,        ICAP_AUTOBRIGHT,        ICAP_BRIGHTNESS,      ICAP_CONTRAST,
    ICAP_HIGHLIGHT,      ICAP_ORIENTATION,       ICAP_SHADOW,          ICAP_XSCALING,
    ICAP_YSCALING,       ICAP_PIXELTYPE,         ICAP_BITDEPTH,        ICAP_BITDEPTHREDUCTION,
    ICAP_BITORDER,       ICAP_HALFTONES,         ICAP_THRESHOLD,       ICAP_FRAMES,
    ICAP_MAXFRAMES,      ICAP_SUPPORTEDSIZES,    ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION,
    ICAP_XRESOLUTION,    ICAP_YRESOLUTION,       CAP_XFERCOUNT,        ICAP_IMAGEFILEFORMAT,
    ICAP_UNDEFINEDIMAGESIZE, CAP_INDICATORS,     CAP_UICONTROLLABLE,
};
const TW_UINT16 g_SupportedCapsShort[14] = {
    CAP_SUPPORTEDCAPS, CAP_FEEDERENABLED, CAP_XFERCOUNT,         ICAP_COMPRESSION,
    ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, ICAP_PIXELTYPE,     ICAP_PLANARCHUNKY,
    ICAP_UNITS,        ICAP_XFERMECH,     ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION,
    ICAP_XRESOLUTION,  ICAP_YRESOLUTION,
};

// ---- Containers -----------------------------------------------------------------------------

int GetItemSize(TW_UINT16 itemType) {
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
        return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
        return 4;
    case TWTY_STR32:
        return 32;
    case TWTY_STR64:
        return 64;
    case TWTY_STR128:
        return 128;
    case TWTY_STR255:
        return 256;
    default:
        // An unknown type counts as zero bytes, so a list of such items passes the length checks
        // with nothing copied. A caller that goes on to use the items must check the type itself,
        // as setTransferMechanism does.
        return 0;
    }
}

TW_FIX32 FloatToFIX32(float value) {
    return velmora::twain::floatToFix32(value);
}

float FIX32ToFloat(TW_FIX32 value) {
    return velmora::twain::fix32ToFloat(value);
}

namespace {

// A new container of `bytes` for the capability; null (and no container) when memory is short.
template <typename T>
T* newContainer(pTW_CAPABILITY pCap, TW_UINT16 conType, size_t bytes) {
    // Cleared first, so that after a failed allocation the capability does not still carry an
    // earlier handle.
    pCap->hContainer = nullptr;
    Handle h = NewHandle(static_cast<Size>(bytes));
    if (!h)
        return nullptr;
    pCap->ConType = conType;
    // From here the container belongs to the capability; under the TWAIN rules the host frees it
    // after a get.
    pCap->hContainer = h;
    return HandleBlock<T>(h);
}

// The host's container when it is of `conType` and at least `bytes` long.
template <typename T>
const T* hostContainer(pTW_CAPABILITY pCap, TW_UINT16 conType, size_t bytes) {
    // A handle points to a pointer to its block, so both levels are tested before the size is
    // asked for.
    if (!pCap || pCap->ConType != conType || !pCap->hContainer || !*pCap->hContainer)
        return nullptr;
    if (static_cast<size_t>(GetHandleSize(pCap->hContainer)) < bytes)
        return nullptr;
    return HandleBlock<const T>(pCap->hContainer);
}

size_t listBytes(TW_UINT16 itemType, TW_UINT32 count) {
    // Widened before multiplying, so that with a 64-bit size_t a huge count from a host cannot
    // wrap to a small size and slip past the length check.
    return static_cast<size_t>(GetItemSize(itemType)) * count;
}

} // namespace

int SetupOneValue(pTW_CAPABILITY pCap, TW_UINT16 itemType, TW_UINT32 value) {
    auto* c = newContainer<TW_ONEVALUE>(pCap, TWON_ONEVALUE, sizeof(TW_ONEVALUE));
    if (!c)
        return -1;
    c->ItemType = itemType;
    c->Item = value;
    return 0;
}

// The current and default arguments are positions in the list, not values; they are stored
// unchecked, so the caller must keep them below count.
int SetupEnumeration(pTW_CAPABILITY pCap, TW_UINT16 itemType, TW_UINT32 count, TW_UINT32 current,
                     TW_UINT32 defaultIndex, const void* items) {
    size_t bytes = listBytes(itemType, count);
    auto* c = newContainer<TW_ENUMERATION>(pCap, TWON_ENUMERATION, sizeof(TW_ENUMERATION) + bytes);
    if (!c)
        return -1;
    c->ItemType = itemType;
    c->NumItems = count;
    c->CurrentIndex = current;
    c->DefaultIndex = defaultIndex;
    // With no items the copy is skipped, so items may then be null.
    if (bytes)
        std::memcpy(c->ItemList, items, bytes);
    return 0;
}

int SetupArray(pTW_CAPABILITY pCap, TW_UINT16 itemType, TW_UINT32 count, const void* items) {
    size_t bytes = listBytes(itemType, count);
    auto* c = newContainer<TW_ARRAY>(pCap, TWON_ARRAY, sizeof(TW_ARRAY) + bytes);
    if (!c)
        return -1;
    c->ItemType = itemType;
    c->NumItems = count;
    if (bytes)
        std::memcpy(c->ItemList, items, bytes);
    return 0;
}

// The five numbers are stored as raw 32-bit items, so fractional values must already be packed as
// TW_FIX32 items.
int SetupRange(pTW_CAPABILITY pCap, TW_UINT16 itemType, TW_UINT32 minimum, TW_UINT32 maximum, TW_UINT32 step,
               TW_UINT32 defaultValue, TW_UINT32 current) {
    auto* c = newContainer<TW_RANGE>(pCap, TWON_RANGE, sizeof(TW_RANGE));
    if (!c)
        return -1;
    *c = TW_RANGE{itemType, minimum, maximum, step, defaultValue, current};
    return 0;
}

// On failure the outputs keep what the caller put in them; either pointer may be null when that
// part is not wanted.
int GetOneValue(pTW_CAPABILITY pCap, TW_UINT16* itemType, TW_UINT32* value) {
    const auto* c = hostContainer<TW_ONEVALUE>(pCap, TWON_ONEVALUE, sizeof(TW_ONEVALUE));
    if (!c)
        return -1;
    if (itemType)
        *itemType = c->ItemType;
    if (value)
        *value = c->Item;
    return 0;
}

namespace {

// The items of a list container whose header is `header` bytes; -1 when they are not all there.
int readList(pTW_CAPABILITY pCap, size_t header, TW_UINT16 type, TW_UINT32 count, const TW_UINT8* items,
             void* buffer, size_t bufferSize) {
    size_t bytes = listBytes(type, count);
    // Type and count are the host's claims, so they are held against the handle's real size: three
    // TWTY_UINT16 items need the header plus 6 bytes.
    if (static_cast<size_t>(GetHandleSize(pCap->hContainer)) < header + bytes)
        return -1;
    if (buffer) {
        // A list longer than the buffer is refused whole rather than cut short. A null buffer
        // skips the copy and only checks the length.
        if (bufferSize < bytes)
            return -1;
        std::memcpy(buffer, items, bytes);
    }
    return 0;
}

} // namespace

int GetEnumeration(pTW_CAPABILITY pCap, TW_UINT16* itemType, TW_UINT32* count, TW_UINT32* current,
                   TW_UINT32* defaultIndex, void* buffer, size_t bufferSize) {
    // Measured up to ItemList rather than with sizeof, which would also count the placeholder
    // element and refuse a tightly sized empty list.
    const size_t header = offsetof(TW_ENUMERATION, ItemList);
    const auto* c = hostContainer<TW_ENUMERATION>(pCap, TWON_ENUMERATION, header);
    if (!c || readList(pCap, header, c->ItemType, c->NumItems, c->ItemList, buffer, bufferSize) != 0)
        return -1;
    if (itemType)
        *itemType = c->ItemType;
    if (count)
        *count = c->NumItems;
    if (current)
        *current = c->CurrentIndex;
    if (defaultIndex)
        *defaultIndex = c->DefaultIndex;
    return 0;
}

int GetArray(pTW_CAPABILITY pCap, TW_UINT16* itemType, TW_UINT32* count, void* buffer, size_t bufferSize) {
    const size_t header = offsetof(TW_ARRAY, ItemList);
    const auto* c = hostContainer<TW_ARRAY>(pCap, TWON_ARRAY, header);
    if (!c || readList(pCap, header, c->ItemType, c->NumItems, c->ItemList, buffer, bufferSize) != 0)
        return -1;
    if (itemType)
        *itemType = c->ItemType;
    if (count)
        *count = c->NumItems;
    return 0;
}

// The numbers come back as the host wrote them; nothing here checks that the current value lies
// between minimum and maximum.
int GetRange(pTW_CAPABILITY pCap, TW_UINT16* itemType, TW_UINT32* minimum, TW_UINT32* maximum, TW_UINT32* step,
             TW_UINT32* defaultValue, TW_UINT32* current) {
    const auto* c = hostContainer<TW_RANGE>(pCap, TWON_RANGE, sizeof(TW_RANGE));
    if (!c)
        return -1;
    if (itemType)
        *itemType = c->ItemType;
    if (minimum)
        *minimum = c->MinValue;
    if (maximum)
        *maximum = c->MaxValue;
    if (step)
        *step = c->StepSize;
    if (defaultValue)
        *defaultValue = c->DefaultValue;
    if (current)
        *current = c->CurrentValue;
    return 0;
}

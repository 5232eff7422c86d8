// The settings record's part defaults, the assembled default and live records and the
// resolution list.
#include "twain/MainSetting.h"

#include <algorithm>

namespace {

constexpr void copyText(char* field, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i)
        field[i] = text[i];
}

constexpr BASICSCANNING makeBasicScanning() {
    BASICSCANNING b{};
    b.nScanSource = 0;
    b.nImageType = 2;
    b.nResolution = 4; // 300 dpi
    b.nScanSize = 0;
    return b;
}

constexpr PORTSETTING makePortSetting() {
    PORTSETTING p{};
    p.nDeviceMode = 0;
    copyText(p.szCommunity, "garnet");
    return p;
}

constexpr IMAGEQUALITY makeImageQuality() {
    IMAGEQUALITY q{};
    q.nColorChannel = 0;
    q.nThreshold = 127;
    q.bSRGB = 1;
    for (auto& channel : q.fValue) {
        channel[zoneMax] = 255.0f;
        channel[zoneMin] = 0.0f;
        channel[zoneShadow] = 0.0f;
        channel[zoneHighlight] = 255.0f;
        channel[zoneGamma] = 1.0f;
    }
    return q;
}

constexpr IMAGEOPTIONS makeImageOptions() {
    IMAGEOPTIONS o{};
    o.bEraseTopBottom = 1;
    o.bEraseLeftRight = 1;
    o.bEraseBinding = 0;
    o.nWidthTopBottom = 2;
    o.nWidthLeftRight = 2;
    o.nWidthBinding = 2;
    return o;
}

constexpr uint32_t kCustomResolution[3] = {125, 250, 400};
constexpr float kTypicalSize[4] = {0.0f, 0.0f, 8.2677f, 11.6929f};

// The parts put together in load order: custom resolutions, typical size and connection into
// the basic part, then the three parts into the record; reserved bytes stay zero.
constexpr MAINSETTING assembleDefaults() {
    BASICSCANNING basic = makeBasicScanning();
    for (int i = 0; i < 3; ++i)
        basic.nCustomResolution[i] = kCustomResolution[i];
    for (int i = 0; i < 4; ++i)
        basic.scanArea[i] = kTypicalSize[i];
    basic.portSetting = makePortSetting();
    MAINSETTING m{};
    m.basicScanning = basic;
    m.imageQuality = makeImageQuality();
    m.imageOptions = makeImageOptions();
    return m;
}

} // namespace

constinit const BASICSCANNING gDefaultBasicScanning = makeBasicScanning();
constinit const uint32_t customResolution[3] = {125, 250, 400};
constinit const float typicalSize[4] = {0.0f, 0.0f, 8.2677f, 11.6929f};
constinit const PORTSETTING gDefaultPortSetting = makePortSetting();
constinit const IMAGEQUALITY gDefaultImageQuality = makeImageQuality();
constinit const IMAGEOPTIONS gDefaultImageOptions = makeImageOptions();
// Constant-initialised, so the live record can copy it from any static initialiser.
constinit const MAINSETTING gDefaultMainSettings = assembleDefaults();

// The live record starts equal to the defaults, before any static initialiser runs.
constinit MAINSETTING gLiveMainSettings = assembleDefaults();

uint8_t g_DefaultScansize = 0;

TW_FIX32 g_arrayResolution[kResolutionCount] = {
    {75, 0}, {100, 0}, {150, 0}, {200, 0}, {300, 0}, {600, 0}, {1200, 0}, {2400, 0}, {4800, 0},
    {125, 0}, {250, 0}, {400, 0},
};

constinit const int32_t g_arrayResolutionValue[2][4] = {
    {75, 4800, 12, 9}, // glass
    {75, 600, 9, 6},   // feeder
};

int resolutionListIndex(int source, int nResolution) {
    const int32_t* limits = g_arrayResolutionValue[source == 1 ? 1 : 0];
    int standard = limits[kResolutionStandardCount];
    int offered = limits[kResolutionCountOffered];
    nResolution = std::clamp(nResolution, 0, offered - 1);
    if (nResolution < standard)
        return nResolution;
    return kCustomResolutionFirst + (nResolution - standard);
}

int resolutionForIndex(int source, int nResolution) {
    return g_arrayResolution[resolutionListIndex(source, nResolution)].Whole;
}

// The data source's scan settings record, its defaults and the resolution list: the one record
// every part of the source reads and writes, and the body of the settings and favourites files.
#pragma once

#include "twaindsm/twain.h"

#include <cstddef>
#include <cstdint>

// ---- The record (1156 bytes, little-endian, layout fixed byte for byte) ----------------------

// Device connection: how the scanner is reached (1025 bytes).
typedef struct _PortSetting {
    uint8_t nDeviceMode;     // 0 local USB, 1 network at szMachineIP, 2 network found by szLocationIp
    char szBroadcastIp[256]; // the device text as entered or chosen; shown in the window title
    char szLocationIp[256];  // the device's name, to find it again in mode 2
    char szMachineIP[256];   // the address a network device is opened at
    char szCommunity[256];   // SNMP read community of the search in mode 2
} PORTSETTING;

// Basic scanning choices (1060 bytes).
typedef struct _BasicScanning {
    uint8_t nScanSource;           // 0 document glass, 1 document feeder
    uint8_t nImageType;            // 0 black and white, 1 grayscale, 2 colour (24-bit)
    uint8_t nResolution;           // index into the source's resolution list
    uint8_t nScanSize;             // index into the source's scan-size list
    uint32_t nCustomResolution[3]; // the three custom resolutions, dpi
    float scanArea[4];             // custom area x, y, width, height, inches
    PORTSETTING portSetting;
    uint8_t reserved[3];
} BASICSCANNING;

// Level zones of one channel, in record order.
enum ImageQualityZone { zoneMax = 0, zoneMin = 1, zoneShadow = 2, zoneHighlight = 3, zoneGamma = 4 };

// Image quality (84 bytes).
typedef struct _ImageQuality {
    uint8_t nColorChannel; // levels shown: 0 RGB, 1 red, 2 green, 3 blue
    uint8_t nThreshold;    // black-and-white threshold 0..255
    uint8_t bSRGB;         // 1 sRGB conversion
    uint8_t reserved;
    float fValue[4][5];    // [channel RGB, R, G, B][zone]
} IMAGEQUALITY;

// Image options (9 bytes).
typedef struct _ImageOptions {
    uint8_t nSharpness;      // 0 normal, 1 sharpen, 2 more sharpen
    uint8_t nDescreen;       // 0 none, 1 175 lpi, 2 135 lpi, 3 85 lpi
    uint8_t nRotation;       // 0 none, 1 90 cw, 2 90 ccw, 3 180
    uint8_t bEraseTopBottom;
    uint8_t bEraseLeftRight;
    uint8_t bEraseBinding;
    uint8_t nWidthTopBottom; // mm, 0..20
    uint8_t nWidthLeftRight;
    uint8_t nWidthBinding;
} IMAGEOPTIONS;

typedef struct _MainSetting {
    BASICSCANNING basicScanning;
    IMAGEQUALITY imageQuality;
    IMAGEOPTIONS imageOptions;
    uint8_t reserved[3];
} MAINSETTING;

static_assert(sizeof(PORTSETTING) == 1025, "PORTSETTING");
static_assert(sizeof(BASICSCANNING) == 1060, "BASICSCANNING");
static_assert(sizeof(IMAGEQUALITY) == 84, "IMAGEQUALITY");
static_assert(sizeof(IMAGEOPTIONS) == 9, "IMAGEOPTIONS");
static_assert(sizeof(MAINSETTING) == 1156, "MAINSETTING");
static_assert(offsetof(MAINSETTING, basicScanning.nCustomResolution) == 4, "nCustomResolution");
static_assert(offsetof(MAINSETTING, basicScanning.scanArea) == 16, "scanArea");
static_assert(offsetof(MAINSETTING, basicScanning.portSetting) == 32, "portSetting");
static_assert(offsetof(MAINSETTING, basicScanning.portSetting.szBroadcastIp) == 33, "szBroadcastIp");
static_assert(offsetof(MAINSETTING, basicScanning.portSetting.szLocationIp) == 289, "szLocationIp");
static_assert(offsetof(MAINSETTING, basicScanning.portSetting.szMachineIP) == 545, "szMachineIP");
static_assert(offsetof(MAINSETTING, basicScanning.portSetting.szCommunity) == 801, "szCommunity");
static_assert(offsetof(MAINSETTING, imageQuality) == 1060, "imageQuality");
static_assert(offsetof(MAINSETTING, imageQuality.fValue) == 1064, "fValue");
static_assert(offsetof(MAINSETTING, imageOptions) == 1144, "imageOptions");
static_assert(offsetof(MAINSETTING, imageOptions.nWidthBinding) == 1152, "nWidthBinding");

// ---- Defaults -------------------------------------------------------------------------------

extern const BASICSCANNING gDefaultBasicScanning;
extern const uint32_t customResolution[3];
extern const float typicalSize[4];
extern const PORTSETTING gDefaultPortSetting;
extern const IMAGEQUALITY gDefaultImageQuality;
extern const IMAGEOPTIONS gDefaultImageOptions;
// The parts above put together; equal to the live record before the first entry call.
extern const MAINSETTING gDefaultMainSettings;
// The live record of the process, equal to the defaults before any static initialiser runs
// (MainScanSettingDlg::m_MainSettings names it).
extern MAINSETTING gLiveMainSettings;

// The locale's default scan-size index: 0 (A4) in metric locales, else 3 (Letter). The
// settings window sets it each time it is built.
extern uint8_t g_DefaultScansize;

// ---- Resolution list ------------------------------------------------------------------------

inline constexpr int kResolutionCount = 12;
inline constexpr int kCustomResolutionFirst = 9; // entries 9..11 are the custom resolutions

// 75, 100, 150, 200, 300, 600, 1200, 2400, 4800, then the three custom entries.
extern TW_FIX32 g_arrayResolution[kResolutionCount];

// Per source (0 glass, 1 feeder): minimum, maximum, count, standard count.
enum ResolutionLimit { kResolutionMin = 0, kResolutionMax = 1, kResolutionCountOffered = 2, kResolutionStandardCount = 3 };
extern const int32_t g_arrayResolutionValue[2][4];

// The list entry a record's resolution index selects on `source`: entry i below the source's
// standard count, else entry 9 + (i - standard count); clamped into the list.
int resolutionListIndex(int source, int nResolution);
// The resolution in dpi (the entry's Whole) a record's index selects on `source`.
int resolutionForIndex(int source, int nResolution);

// ---- Settings files -------------------------------------------------------------------------

inline constexpr const char* g_szMainSettingsName = "MainSettingK305f.dat";
inline constexpr const char* g_szCustomResolutionName = "CustomResolutionK305f.dat";
inline constexpr uint32_t g_MainSettingsVersion = 0x312E3034;
inline constexpr uint32_t g_customResolutionVersion = 0x312E3034;
inline constexpr size_t kMainSettingsFileSize = 4 + sizeof(MAINSETTING);
inline constexpr size_t kCustomResolutionFileSize = 16;

/* C interface of the scanner low-level library VRLLD.so, shared by the library and its callers. */
#ifndef VELMORA_LLD_VRLLD_H
#define VELMORA_LLD_VRLLD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One byte, non-zero meaning true (the callers look entries up by name and call them through
 * the pointer types below, so the width must not depend on the compiler's own bool). */
typedef uint8_t VRBOOL;

/* One USB id pair; FindScannerEx takes VRLLD_USB_ID_COUNT of them, an all-zero pair ends the
 * list. */
typedef struct VRUSBDEVICEID {
    uint16_t vendor;
    uint16_t product;
} VRUSBDEVICEID;
#define VRLLD_USB_ID_COUNT 21

/* GetADFMode's record. Connect 0: no feeder. Status 0: no paper, 4: paper jam, any other value:
 * a page is ready (the library answers 1). */
typedef struct VRADFMODE {
    uint8_t Connect;
    uint8_t Status;
} VRADFMODE;
#define VRLLD_ADF_NO_PAPER 0
#define VRLLD_ADF_READY 1
#define VRLLD_ADF_JAM 4

/* The scan parameter record (36 bytes, host byte order). While the record is with the library
 * the resolutions are device resolutions and the area is in device dots. */
typedef struct _ScanParameter {
    uint16_t Reserved0;    /* always 0 */
    uint16_t XResolution;  /* dpi */
    uint16_t YResolution;  /* dpi */
    uint16_t Left;         /* pixels at XResolution */
    uint16_t Top;          /* lines at YResolution */
    uint16_t Width;        /* pixels per line */
    uint16_t Length;       /* lines */
    uint16_t PixelNum;     /* written by GetScanParameter: pixels of each line ReadScan delivers */
    uint16_t LineNum;      /* written by GetScanParameter: lines ReadScan delivers per page */
    uint8_t ColorMode;     /* VRLLD_COLOR_... */
    uint8_t ScanFrom;      /* VRLLD_FROM_... */
    uint8_t BitsPerPixel;  /* 8 or 24 (1 for line art) */
    uint8_t Reserved21[15];
} _ScanParameter;

#define VRLLD_COLOR_LINEART 0 /* one bit a pixel, first pixel in the MSB, bit set = white */
#define VRLLD_COLOR_GRAY 2    /* one byte a pixel */
#define VRLLD_COLOR_RGB 4     /* three bytes a pixel: red, green, blue */

#define VRLLD_FROM_FLATBED 0
#define VRLLD_FROM_ADF 1
#define VRLLD_FROM_ADF_DUPLEX 2

/* Scanner status codes written by GetScannerStatus and ReadScan's status byte. */
enum {
    VRLLD_SUCCESS = 0,
    VRLLD_GENERAL_ERROR = 1,
    VRLLD_WARMING_UP = 2,
    VRLLD_MFP_IN_USE = 3,
    VRLLD_SCANNER_IN_USE = 4,
    VRLLD_OPEN_DEVICE_FAIL = 5,
    VRLLD_POWER_OFF = 6,
    VRLLD_MFP_STOP = 7,
    VRLLD_PAPER_JAM = 8,
    VRLLD_PAPER_EMPTY = 9,
    VRLLD_NET_INTRP = 10,
    VRLLD_USB_INTRP = 11,
    VRLLD_TIMEOUT = 12,
    VRLLD_ACCESS_ERROR = 13,
    VRLLD_DRIVER_ERROR = 14,
    VRLLD_BUTTON_SCAN = 15,
    VRLLD_OUT_OF_MEMERY = 16,
    VRLLD_SCANNER_ERROR = 17,
    VRLLD_COVEROPEN = 18,
    VRLLD_NOT_FOUND_MFP = 19,
    VRLLD_IMAGE_TOO_LARGE = 20
};

/* USB location id (FindScannerByLocation): bits 31..24 the USB bus number, then the port path
 * from the root hub down, one 4-bit port number a level starting at bits 23..20, a 0 nibble
 * ending the path (so at most six levels and ports 1..15). Bus 3, ports 1.4.2 is 0x03142000;
 * it names the Linux USB device "3-1.4.2". */
#define VRLLD_LOCATION_BUS(loc) ((uint32_t)(loc) >> 24)
#define VRLLD_LOCATION_MAX_DEPTH 6

/* Which SANE device the library drives. In this order:
 *  1. the environment variable VRLLD_DEVICE_ENV ("VELMORA_SANE_DEVICE"): a SANE device name;
 *  2. the settings file "$XDG_CONFIG_HOME/velmora/VRLLD.conf" (else "$HOME/.config/velmora/..."):
 *     a line "device=<SANE device name>";
 *  3. otherwise FindScannerEx(network 0) takes the first local SANE device whose USB vendor and
 *     product (known for SANE names ending in "libusb:BBB:DDD") are in the id list, FindScannerEx
 *     (network 1) the first device whose name holds the address, FindScannerByLocation the
 *     device whose name ends in "libusb:BBB:DDD" for the bus and device number found at the
 *     location. */
#define VRLLD_DEVICE_ENV "VELMORA_SANE_DEVICE"
#define VRLLD_SETTINGS_FILE "VRLLD.conf"

/* network 0: target is const VRUSBDEVICEID[VRLLD_USB_ID_COUNT]; network 1: a NUL-terminated
 * address text (IPv4, IPv6 with an optional "%if" suffix, or a host name). */
VRBOOL FindScannerEx(VRBOOL network, const void* target);
/* scopeId: interface index of a link-local IPv6 address, or -1000 for a global address. */
VRBOOL FindScannerEx_Scopeid(VRBOOL network, const char* address, uint32_t scopeId);
VRBOOL FindScannerByLocation(uint32_t locationId);
VRBOOL InitializeDriver(void);
VRBOOL InitializeScanner(void);
VRBOOL TerminateDriver(void);
VRBOOL GetADFMode(VRADFMODE* mode);
VRBOOL SetScanParameter(_ScanParameter* parameter);
VRBOOL GetScanParameter(_ScanParameter* parameter);
VRBOOL StartScan(void);
/* One device line per call, top to bottom: PixelNum pixels in the layout of ColorMode
 * (VRLLD_COLOR_...), LineNum lines a page; the area the device cannot reach comes out white.
 * A count smaller than the line is refused, a larger one gets the line; `delivered` gets its
 * size and `status` the scanner status code. */
VRBOOL ReadScan(uint8_t* status, uint8_t* buffer, uint32_t count, uint32_t* delivered);
VRBOOL StopScan(void);
VRBOOL CancelScan(void);
VRBOOL GetScannerStatus(uint8_t* status);
/* Present for the binding; they do nothing and answer false. */
VRBOOL CheckScannerReady(void);
VRBOOL FindSnmpAgent(void);
VRBOOL FindSnmpAgentCOMM(void);

/* Entry point types for callers that look the operations up by name. */
typedef VRBOOL (*PFN_FindScannerEx)(VRBOOL, const void*);
typedef VRBOOL (*PFN_FindScannerEx_Scopeid)(VRBOOL, const char*, uint32_t);
typedef VRBOOL (*PFN_FindScannerByLocation)(uint32_t);
typedef VRBOOL (*PFN_InitializeDriver)(void);
typedef VRBOOL (*PFN_InitializeScanner)(void);
typedef VRBOOL (*PFN_TerminateDriver)(void);
typedef VRBOOL (*PFN_GetADFMode)(VRADFMODE*);
typedef VRBOOL (*PFN_SetScanParameter)(_ScanParameter*);
typedef VRBOOL (*PFN_GetScanParameter)(_ScanParameter*);
typedef VRBOOL (*PFN_StartScan)(void);
typedef VRBOOL (*PFN_ReadScan)(uint8_t*, uint8_t*, uint32_t, uint32_t*);
typedef VRBOOL (*PFN_StopScan)(void);
typedef VRBOOL (*PFN_CancelScan)(void);
typedef VRBOOL (*PFN_GetScannerStatus)(uint8_t*);
typedef VRBOOL (*PFN_CheckScannerReady)(void);
typedef VRBOOL (*PFN_FindSnmpAgent)(void);
typedef VRBOOL (*PFN_FindSnmpAgentCOMM)(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(VRBOOL) == 1);
static_assert(sizeof(VRADFMODE) == 2);
static_assert(sizeof(_ScanParameter) == 36);
static_assert(offsetof(_ScanParameter, PixelNum) == 14);
static_assert(offsetof(_ScanParameter, ColorMode) == 18);
static_assert(offsetof(_ScanParameter, ScanFrom) == 19);
static_assert(offsetof(_ScanParameter, BitsPerPixel) == 20);
#endif

#endif /* VELMORA_LLD_VRLLD_H */

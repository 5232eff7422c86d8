/* The TWAIN 1.x protocol as the suite's source manager, data source and hosts speak it: the
 * scalar types, the records with their LP64 layouts, and the constants in use. Usable from C
 * and C++. Records keep the standard's field order with natural alignment, so their sizes on
 * 64-bit hosts differ from the 32-bit figures (each is checked below). */
#ifndef VELMORA_TWAINDSM_TWAIN_H
#define VELMORA_TWAINDSM_TWAIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scalar types ---------------------------------------------------------------------- */

typedef int8_t TW_INT8;
typedef int16_t TW_INT16;
typedef int32_t TW_INT32;
typedef uint8_t TW_UINT8;
typedef uint16_t TW_UINT16;
typedef uint32_t TW_UINT32;
typedef uint16_t TW_BOOL;
typedef uintptr_t TW_UINTPTR;
typedef void* TW_MEMREF;
typedef TW_UINT8* TW_PUINT8;

/* A relocatable memory block: a pointer to the block's master pointer (see twaindsm/Handles.h). */
typedef char** Handle;
typedef Handle TW_HANDLE;

/* Length-prefixed texts (one length byte, then the characters) in fields two bytes longer
 * than their names say, as the standard lays them out. */
typedef char TW_STR32[34];
typedef char TW_STR64[66];
typedef char TW_STR128[130];
typedef char TW_STR255[256];

/* ---- Records --------------------------------------------------------------------------- */

typedef struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
} TW_FIX32, *pTW_FIX32;

typedef struct TW_FRAME {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
} TW_FRAME, *pTW_FRAME;

typedef struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
} TW_VERSION, *pTW_VERSION;

typedef struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
} TW_IDENTITY, *pTW_IDENTITY;

typedef struct TW_CAPABILITY {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
} TW_CAPABILITY, *pTW_CAPABILITY;

typedef struct TW_ONEVALUE {
    TW_UINT16 ItemType;
    TW_UINT32 Item;
} TW_ONEVALUE, *pTW_ONEVALUE;

typedef struct TW_RANGE {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
} TW_RANGE, *pTW_RANGE;

typedef struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT8 ItemList[1];
} TW_ARRAY, *pTW_ARRAY;

typedef struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    TW_UINT8 ItemList[1];
} TW_ENUMERATION, *pTW_ENUMERATION;

typedef struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
} TW_EVENT, *pTW_EVENT;

typedef struct TW_PENDINGXFERS {
    TW_UINT16 Count;
    TW_UINT32 Reserved;
} TW_PENDINGXFERS, *pTW_PENDINGXFERS;

typedef struct TW_SETUPMEMXFER {
    TW_UINT32 MinBufSize;
    TW_UINT32 MaxBufSize;
    TW_UINT32 Preferred;
} TW_SETUPMEMXFER, *pTW_SETUPMEMXFER;

typedef struct TW_SETUPFILEXFER {
    TW_STR255 FileName;
    TW_UINT16 Format;
    TW_INT16 VRefNum;
} TW_SETUPFILEXFER, *pTW_SETUPFILEXFER;

typedef struct TW_STATUS {
    TW_UINT16 ConditionCode;
    TW_UINT16 Reserved;
} TW_STATUS, *pTW_STATUS;

typedef struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
} TW_USERINTERFACE, *pTW_USERINTERFACE;

typedef struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
} TW_IMAGEINFO, *pTW_IMAGEINFO;

typedef struct TW_IMAGELAYOUT {
    TW_FRAME Frame;
    TW_UINT32 DocumentNumber;
    TW_UINT32 PageNumber;
    TW_UINT32 FrameNumber;
} TW_IMAGELAYOUT, *pTW_IMAGELAYOUT;

typedef struct TW_MEMORY {
    TW_UINT32 Flags;
    TW_UINT32 Length;
    TW_MEMREF TheMem;
} TW_MEMORY, *pTW_MEMORY;

typedef struct TW_IMAGEMEMXFER {
    TW_UINT16 Compression;
    TW_UINT32 BytesPerRow;
    TW_UINT32 Columns;
    TW_UINT32 Rows;
    TW_UINT32 XOffset;
    TW_UINT32 YOffset;
    TW_UINT32 BytesWritten;
    TW_MEMORY Memory;
} TW_IMAGEMEMXFER, *pTW_IMAGEMEMXFER;

typedef struct TW_CALLBACK {
    TW_MEMREF CallBackProc;
    TW_UINTPTR RefCon;
    TW_UINT16 Message;
} TW_CALLBACK, *pTW_CALLBACK;

/* The manager's entry: every operation of a host, and the notices of a source. */
typedef TW_UINT16 (*DSMENTRYPROC)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                  TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
/* A source's one entry point, exported as "DS_Entry". */
typedef TW_UINT16 (*DSENTRYPROC)(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                 TW_UINT16 MSG, TW_MEMREF pData);
/* A host's callback, registered with DAT_CALLBACK / MSG_REGISTER_CALLBACK: the manager calls
 * it with the source as origin, the host as destination, DG_CONTROL, DAT_NULL and the notice
 * (MSG_XFERREADY, MSG_CLOSEDSREQ, MSG_CLOSEDSOK, MSG_DEVICEEVENT). */
typedef TW_UINT16 (*TWAINCALLBACKPROC)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                       TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);

/* ---- Data groups ----------------------------------------------------------------------- */

#define DG_CONTROL 0x0001UL
#define DG_IMAGE 0x0002UL
#define DG_AUDIO 0x0004UL

/* ---- Data argument types --------------------------------------------------------------- */

#define DAT_NULL 0x0000
#define DAT_CUSTOMBASE 0x8000
#define DAT_CAPABILITY 0x0001
#define DAT_EVENT 0x0002
#define DAT_IDENTITY 0x0003
#define DAT_PARENT 0x0004
#define DAT_PENDINGXFERS 0x0005
#define DAT_SETUPMEMXFER 0x0006
#define DAT_SETUPFILEXFER 0x0007
#define DAT_STATUS 0x0008
#define DAT_USERINTERFACE 0x0009
#define DAT_XFERGROUP 0x000a
#define DAT_TWUNKIDENTITY 0x000b
#define DAT_CUSTOMDSDATA 0x000c
#define DAT_DEVICEEVENT 0x000d
#define DAT_FILESYSTEM 0x000e
#define DAT_PASSTHRU 0x000f
#define DAT_CALLBACK 0x0010
#define DAT_IMAGEINFO 0x0101
#define DAT_IMAGELAYOUT 0x0102
#define DAT_IMAGEMEMXFER 0x0103
#define DAT_IMAGENATIVEXFER 0x0104
#define DAT_IMAGEFILEXFER 0x0105
#define DAT_CIECOLOR 0x0106
#define DAT_GRAYRESPONSE 0x0107
#define DAT_RGBRESPONSE 0x0108
#define DAT_JPEGCOMPRESSION 0x0109
#define DAT_PALETTE8 0x010a
#define DAT_EXTIMAGEINFO 0x010b

/* ---- Messages -------------------------------------------------------------------------- */

#define MSG_NULL 0x0000
#define MSG_CUSTOMBASE 0x8000
#define MSG_GET 0x0001
#define MSG_GETCURRENT 0x0002
#define MSG_GETDEFAULT 0x0003
#define MSG_GETFIRST 0x0004
#define MSG_GETNEXT 0x0005
#define MSG_SET 0x0006
#define MSG_RESET 0x0007
#define MSG_QUERYSUPPORT 0x0008
#define MSG_XFERREADY 0x0101
#define MSG_CLOSEDSREQ 0x0102
#define MSG_CLOSEDSOK 0x0103
#define MSG_DEVICEEVENT 0x0104
#define MSG_CHECKSTATUS 0x0201
#define MSG_OPENDSM 0x0301
#define MSG_CLOSEDSM 0x0302
#define MSG_OPENDS 0x0401
#define MSG_CLOSEDS 0x0402
#define MSG_USERSELECT 0x0403
#define MSG_DISABLEDS 0x0501
#define MSG_ENABLEDS 0x0502
#define MSG_ENABLEDSUIONLY 0x0503
#define MSG_PROCESSEVENT 0x0601
#define MSG_ENDXFER 0x0701
#define MSG_STOPFEEDER 0x0702
#define MSG_REGISTER_CALLBACK 0x0902
#define MSG_INVOKE_CALLBACK 0x0903

/* ---- Return codes ---------------------------------------------------------------------- */

#define TWRC_SUCCESS 0
#define TWRC_FAILURE 1
#define TWRC_CHECKSTATUS 2
#define TWRC_CANCEL 3
#define TWRC_DSEVENT 4
#define TWRC_NOTDSEVENT 5
#define TWRC_XFERDONE 6
#define TWRC_ENDOFLIST 7
#define TWRC_INFONOTSUPPORTED 8
#define TWRC_DATANOTAVAILABLE 9

/* ---- Condition codes ------------------------------------------------------------------- */

#define TWCC_SUCCESS 0
#define TWCC_BUMMER 1
#define TWCC_LOWMEMORY 2
#define TWCC_NODS 3
#define TWCC_MAXCONNECTIONS 4
#define TWCC_OPERATIONERROR 5
#define TWCC_BADCAP 6
#define TWCC_BADPROTOCOL 9
#define TWCC_BADVALUE 10
#define TWCC_SEQERROR 11
#define TWCC_BADDEST 12
#define TWCC_CAPUNSUPPORTED 13
#define TWCC_CAPBADOPERATION 14
#define TWCC_CAPSEQERROR 15
#define TWCC_DENIED 16
#define TWCC_FILEEXISTS 17
#define TWCC_FILENOTFOUND 18
#define TWCC_NOTEMPTY 19
#define TWCC_PAPERJAM 20
#define TWCC_PAPERDOUBLEFEED 21
#define TWCC_FILEWRITEERROR 22
#define TWCC_CHECKDEVICEONLINE 23

/* ---- Containers and item types --------------------------------------------------------- */

#define TWON_ARRAY 3
#define TWON_ENUMERATION 4
#define TWON_ONEVALUE 5
#define TWON_RANGE 6
#define TWON_DONTCARE16 0xffff
#define TWON_DONTCARE32 0xffffffffUL

#define TWTY_INT8 0x0000
#define TWTY_INT16 0x0001
#define TWTY_INT32 0x0002
#define TWTY_UINT8 0x0003
#define TWTY_UINT16 0x0004
#define TWTY_UINT32 0x0005
#define TWTY_BOOL 0x0006
#define TWTY_FIX32 0x0007
#define TWTY_FRAME 0x0008
#define TWTY_STR32 0x0009
#define TWTY_STR64 0x000a
#define TWTY_STR128 0x000b
#define TWTY_STR255 0x000c

/* ---- Capabilities ---------------------------------------------------------------------- */

#define CAP_CUSTOMBASE 0x8000
#define CAP_XFERCOUNT 0x0001
#define ICAP_COMPRESSION 0x0100
#define ICAP_PIXELTYPE 0x0101
#define ICAP_UNITS 0x0102
#define ICAP_XFERMECH 0x0103
#define CAP_AUTHOR 0x1000
#define CAP_CAPTION 0x1001
#define CAP_FEEDERENABLED 0x1002
#define CAP_FEEDERLOADED 0x1003
#define CAP_TIMEDATE 0x1004
#define CAP_SUPPORTEDCAPS 0x1005
#define CAP_EXTENDEDCAPS 0x1006
#define CAP_AUTOFEED 0x1007
#define CAP_CLEARPAGE 0x1008
#define CAP_FEEDPAGE 0x1009
#define CAP_REWINDPAGE 0x100a
#define CAP_INDICATORS 0x100b
#define CAP_SUPPORTEDCAPSEXT 0x100c
#define CAP_PAPERDETECTABLE 0x100d
#define CAP_UICONTROLLABLE 0x100e
#define CAP_DEVICEONLINE 0x100f
#define CAP_AUTOSCAN 0x1010
#define CAP_THUMBNAILSENABLED 0x1011
#define CAP_DUPLEX 0x1012
#define CAP_DUPLEXENABLED 0x1013
#define CAP_ENABLEDSUIONLY 0x1014
#define CAP_CUSTOMDSDATA 0x1015
#define CAP_ENDORSER 0x1016
#define CAP_JOBCONTROL 0x1017
#define ICAP_AUTOBRIGHT 0x1100
#define ICAP_BRIGHTNESS 0x1101
#define ICAP_CONTRAST 0x1103
#define ICAP_CUSTHALFTONE 0x1104
#define ICAP_EXPOSURETIME 0x1105
#define ICAP_FILTER 0x1106
#define ICAP_FLASHUSED 0x1107
#define ICAP_GAMMA 0x1108
#define ICAP_HALFTONES 0x1109
#define ICAP_HIGHLIGHT 0x110a
#define ICAP_IMAGEFILEFORMAT 0x110c
#define ICAP_LAMPSTATE 0x110d
#define ICAP_LIGHTSOURCE 0x110e
#define ICAP_ORIENTATION 0x1110
#define ICAP_PHYSICALWIDTH 0x1111
#define ICAP_PHYSICALHEIGHT 0x1112
#define ICAP_SHADOW 0x1113
#define ICAP_FRAMES 0x1114
#define ICAP_XNATIVERESOLUTION 0x1116
#define ICAP_YNATIVERESOLUTION 0x1117
#define ICAP_XRESOLUTION 0x1118
#define ICAP_YRESOLUTION 0x1119
#define ICAP_MAXFRAMES 0x111a
#define ICAP_TILES 0x111b
#define ICAP_BITORDER 0x111c
#define ICAP_CCITTKFACTOR 0x111d
#define ICAP_LIGHTPATH 0x111e
#define ICAP_PIXELFLAVOR 0x111f
#define ICAP_PLANARCHUNKY 0x1120
#define ICAP_ROTATION 0x1121
#define ICAP_SUPPORTEDSIZES 0x1122
#define ICAP_THRESHOLD 0x1123
#define ICAP_XSCALING 0x1124
#define ICAP_YSCALING 0x1125
#define ICAP_BITORDERCODES 0x1126
#define ICAP_PIXELFLAVORCODES 0x1127
#define ICAP_JPEGPIXELTYPE 0x1128
#define ICAP_TIMEFILL 0x112a
#define ICAP_BITDEPTH 0x112b
#define ICAP_BITDEPTHREDUCTION 0x112c
#define ICAP_UNDEFINEDIMAGESIZE 0x112d
#define ICAP_IMAGEDATASET 0x112e
#define ICAP_EXTIMAGEINFO 0x112f
#define ICAP_MINIMUMHEIGHT 0x1130
#define ICAP_MINIMUMWIDTH 0x1131

/* ---- Capability values ----------------------------------------------------------------- */

/* ICAP_PIXELTYPE */
#define TWPT_BW 0
#define TWPT_GRAY 1
#define TWPT_RGB 2
#define TWPT_PALETTE 3
#define TWPT_CMY 4
#define TWPT_CMYK 5

/* ICAP_XFERMECH */
#define TWSX_NATIVE 0
#define TWSX_FILE 1
#define TWSX_MEMORY 2

/* ICAP_UNITS */
#define TWUN_INCHES 0
#define TWUN_CENTIMETERS 1
#define TWUN_PICAS 2
#define TWUN_POINTS 3
#define TWUN_TWIPS 4
#define TWUN_PIXELS 5

/* ICAP_COMPRESSION */
#define TWCP_NONE 0

/* ICAP_BITORDER */
#define TWBO_LSBFIRST 0
#define TWBO_MSBFIRST 1

/* ICAP_PIXELFLAVOR */
#define TWPF_CHOCOLATE 0
#define TWPF_VANILLA 1

/* ICAP_PLANARCHUNKY */
#define TWPC_CHUNKY 0
#define TWPC_PLANAR 1

/* ICAP_SUPPORTEDSIZES */
#define TWSS_NONE 0
#define TWSS_A4 1
#define TWSS_A4LETTER TWSS_A4
#define TWSS_B5LETTER 2
#define TWSS_USLETTER 3
#define TWSS_USLEGAL 4
#define TWSS_A5 5
#define TWSS_B4 6
#define TWSS_B6 7
#define TWSS_USLEDGER 9
#define TWSS_USEXECUTIVE 10
#define TWSS_A3 11
#define TWSS_B3 12
#define TWSS_A6 13

/* TW_MEMORY.Flags */
#define TWMF_APPOWNS 0x0001
#define TWMF_DSMOWNS 0x0002
#define TWMF_DSOWNS 0x0004
#define TWMF_POINTER 0x0008
#define TWMF_HANDLE 0x0010

/* TW_VERSION.Language and Country */
#define TWLG_USA 13
#define TWCY_USA 1

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks (LP64) -------------------------------------------------------------- */

#ifdef __cplusplus
#define VELMORA_TW_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VELMORA_TW_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

VELMORA_TW_ASSERT(sizeof(TW_FIX32) == 4 && offsetof(TW_FIX32, Frac) == 2, "TW_FIX32");
VELMORA_TW_ASSERT(sizeof(TW_FRAME) == 16, "TW_FRAME");
VELMORA_TW_ASSERT(sizeof(TW_VERSION) == 42 && offsetof(TW_VERSION, Info) == 8, "TW_VERSION");
VELMORA_TW_ASSERT(sizeof(TW_IDENTITY) == 160, "TW_IDENTITY size");
VELMORA_TW_ASSERT(offsetof(TW_IDENTITY, Version) == 4 && offsetof(TW_IDENTITY, ProtocolMajor) == 46 &&
                      offsetof(TW_IDENTITY, ProtocolMinor) == 48 &&
                      offsetof(TW_IDENTITY, SupportedGroups) == 52 &&
                      offsetof(TW_IDENTITY, Manufacturer) == 56 &&
                      offsetof(TW_IDENTITY, ProductFamily) == 90 &&
                      offsetof(TW_IDENTITY, ProductName) == 124,
                  "TW_IDENTITY offsets");
VELMORA_TW_ASSERT(sizeof(TW_ONEVALUE) == 8 && offsetof(TW_ONEVALUE, Item) == 4, "TW_ONEVALUE");
VELMORA_TW_ASSERT(sizeof(TW_RANGE) == 24 && offsetof(TW_RANGE, CurrentValue) == 20, "TW_RANGE");
VELMORA_TW_ASSERT(sizeof(TW_ARRAY) == 12 && offsetof(TW_ARRAY, NumItems) == 4 &&
                      offsetof(TW_ARRAY, ItemList) == 8,
                  "TW_ARRAY");
VELMORA_TW_ASSERT(sizeof(TW_ENUMERATION) == 20 && offsetof(TW_ENUMERATION, CurrentIndex) == 8 &&
                      offsetof(TW_ENUMERATION, DefaultIndex) == 12 &&
                      offsetof(TW_ENUMERATION, ItemList) == 16,
                  "TW_ENUMERATION");
VELMORA_TW_ASSERT(sizeof(TW_CAPABILITY) == 16 && offsetof(TW_CAPABILITY, hContainer) == 8,
                  "TW_CAPABILITY");
VELMORA_TW_ASSERT(sizeof(TW_EVENT) == 16 && offsetof(TW_EVENT, TWMessage) == 8, "TW_EVENT");
VELMORA_TW_ASSERT(sizeof(TW_PENDINGXFERS) == 8, "TW_PENDINGXFERS");
VELMORA_TW_ASSERT(sizeof(TW_SETUPMEMXFER) == 12, "TW_SETUPMEMXFER");
VELMORA_TW_ASSERT(sizeof(TW_SETUPFILEXFER) == 260 && offsetof(TW_SETUPFILEXFER, Format) == 256,
                  "TW_SETUPFILEXFER");
VELMORA_TW_ASSERT(sizeof(TW_STATUS) == 4, "TW_STATUS");
VELMORA_TW_ASSERT(sizeof(TW_USERINTERFACE) == 16 && offsetof(TW_USERINTERFACE, hParent) == 8,
                  "TW_USERINTERFACE");
VELMORA_TW_ASSERT(sizeof(TW_IMAGEINFO) == 44 && offsetof(TW_IMAGEINFO, ImageWidth) == 8 &&
                      offsetof(TW_IMAGEINFO, SamplesPerPixel) == 16 &&
                      offsetof(TW_IMAGEINFO, BitsPerSample) == 18 &&
                      offsetof(TW_IMAGEINFO, BitsPerPixel) == 34 &&
                      offsetof(TW_IMAGEINFO, Planar) == 36 &&
                      offsetof(TW_IMAGEINFO, PixelType) == 38 &&
                      offsetof(TW_IMAGEINFO, Compression) == 40,
                  "TW_IMAGEINFO");
VELMORA_TW_ASSERT(sizeof(TW_IMAGELAYOUT) == 28 && offsetof(TW_IMAGELAYOUT, DocumentNumber) == 16 &&
                      offsetof(TW_IMAGELAYOUT, FrameNumber) == 24,
                  "TW_IMAGELAYOUT");
VELMORA_TW_ASSERT(sizeof(TW_MEMORY) == 16 && offsetof(TW_MEMORY, TheMem) == 8, "TW_MEMORY");
VELMORA_TW_ASSERT(sizeof(TW_IMAGEMEMXFER) == 48 && offsetof(TW_IMAGEMEMXFER, BytesPerRow) == 4 &&
                      offsetof(TW_IMAGEMEMXFER, BytesWritten) == 24 &&
                      offsetof(TW_IMAGEMEMXFER, Memory) == 32,
                  "TW_IMAGEMEMXFER");
VELMORA_TW_ASSERT(sizeof(TW_CALLBACK) == 24 && offsetof(TW_CALLBACK, RefCon) == 8 &&
                      offsetof(TW_CALLBACK, Message) == 16,
                  "TW_CALLBACK");

#undef VELMORA_TW_ASSERT

#endif /* VELMORA_TWAINDSM_TWAIN_H */

/* The ZQVCMS print colour library: records and calls shared by its loaders and the library. */
#ifndef PRINTCOLOR_ZQVCMS_H
#define PRINTCOLOR_ZQVCMS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Callbacks through which an instance hands each converted line back, on the thread that
 * called ZQVCMS or EndZQVCMS. LockProc answers the converted-line buffer: on a colour
 * instance 4 x (HTWidth / 8) bytes taking the C, M, Y and K plane lines in that order, on a
 * mono instance the K line alone (HTWidth / 8 bytes). Bits are MSB first, 1 = ink. The library
 * then writes the line there and calls UnlockProc. nJobNum is the instance number, nBytes the
 * bytes the library will write, nLine the line's index as given to ZQVCMS; callers may ignore
 * every argument. A null LockProc answer drops the line. */
typedef unsigned char *(*ZQVLOCKPROC)(int32_t nJobNum, uint32_t nBytes);
typedef int32_t (*ZQVUNLOCKPROC)(int32_t nJobNum, uint32_t nLine);

/* Colour parameter record handed to InitZQVCMS; the library copies it. Clear it to zero
 * before filling it. Pointer fields take the host's pointer width. */
typedef struct ZQVCOLOR {
    ZQVLOCKPROC LockProc;
    ZQVUNLOCKPROC UnlockProc;
    uint32_t reserved0;
    uint32_t ModeFlags;      /* colour 68; mono 72, 76 with a recognised image type */
    uint32_t HTWidth;        /* device line width in pixels, a multiple of 8 */
    uint32_t HTScaleX;       /* 10000 */
    uint32_t HTScaleY;       /* 10000 */
    uint32_t ImageType;      /* 0..4 */
    uint32_t ScreenFlags;    /* 1 OR a screen code (0, 512, 768); fax 1, 2 or 4 */
    uint32_t ResolutionCode; /* 12 at 600 dpi, else 24 */
    uint32_t reserved1;
    uint8_t OutputKind;      /* 2 colour (C, M, Y, K planes), 1 mono (K plane) */
    uint8_t OutputCode;      /* colour 4, mono 9 */
    uint8_t Enable1;         /* 1 */
    uint8_t Enable2;         /* 1 */
    uint32_t OutputParam1;   /* colour 2222, mono 2 */
    uint32_t OutputParam2;   /* colour 2, mono 0 */
    const char *ModelPrefix; /* model path prefix or null; not kept past InitZQVCMS */
} ZQVCOLOR;

/* Values of the ZQVCOLOR fields as the loaders fill them. */
#define ZQV_MODE_COLOR 68u
#define ZQV_MODE_MONO 72u
#define ZQV_MODE_MONO_IMAGETYPE 76u
#define ZQV_HTSCALE 10000u
#define ZQV_SCREEN_BASE 1u
#define ZQV_RESOLUTION_600 12u
#define ZQV_RESOLUTION_OTHER 24u
#define ZQV_OUTPUT_KIND_COLOR 2u
#define ZQV_OUTPUT_KIND_MONO 1u

/* Adjustment block handed to StartAdjustJob / StartColorAdjust: 21 words of 32 bits, host
 * order. Groups of four are in object-class order background, image, graphic, text. */
typedef struct ADJUSTSTR {
    uint32_t AdjustFlags;     /* ZQV_ADJUST_DENSITY | ZQV_ADJUST_BRIGHTNESS */
    uint32_t reserved[4];
    int32_t BrightnessOf[4];  /* -100..100 */
    int32_t ContrastOf[4];    /* -100..100 */
    int32_t ChromaOf[4];      /* -100..100 */
    uint32_t DensityK;        /* nibble(High) << 8 | nibble(Mid) << 4 | nibble(Low) */
    uint32_t DensityC;
    uint32_t DensityM;
    uint32_t DensityY;
} ADJUSTSTR;

#define ZQV_ADJUST_BRIGHTNESS 4u
#define ZQV_ADJUST_DENSITY 8u
#define ZQV_ADJUST_WORDS 21

/* Density nibbles: level -3..+3 map to 1, 2, 3, 0, 4, 5, 6 (0 is the level 0). */
#define ZQV_DENSITY_HIGH_SHIFT 8
#define ZQV_DENSITY_MID_SHIFT 4
#define ZQV_DENSITY_LOW_SHIFT 0

/* Size of the device status block given to UpdateScreenTonerTRC; byte 0 & 0x7F is the black
 * toner level in percent. */
#define ZQV_DEVICE_STATUS_SIZE 108

/* Results: instance numbers are 0 or more; negative is failure. */
#define ZQV_OK 0
#define ZQV_ERR_ARGUMENT (-1)
#define ZQV_ERR_NO_INSTANCE (-2) /* unknown or ended instance number */
#define ZQV_ERR_FULL (-3)        /* too many live instances */
#define ZQV_ERR_STATE (-4)       /* e.g. a line before CreateZQVCMS */

/* Makes an instance from the record (copied); answers its number or a negative failure. */
int32_t InitZQVCMS(const ZQVCOLOR *pColor);
/* Adjustment of one instance, before CreateZQVCMS. */
int32_t StartAdjustJob(int32_t nJobNum, const ADJUSTSTR *pAdjust);
/* Adjustment of the instance this thread made last with InitZQVCMS (single-instance users). */
int32_t StartColorAdjust(const ADJUSTSTR *pAdjust);
/* Builds the instance's tables; after it the instance takes lines. */
int32_t CreateZQVCMS(int32_t nJobNum);
/* Tells the instance it is worker nIndex of nThreads that take lines in turn: its line i is
 * then the page's line i x nThreads + nIndex, which keys the screen. */
int32_t UpdateScreenThread(int32_t nJobNum, int32_t nThreads, int32_t nIndex);
/* Tone curve of one plane (0 C, 1 M, 2 Y, 3 K) as 256 output levels; null restores the
 * built-in curve. Before CreateZQVCMS. */
int32_t UpdateScreenTRC(int32_t nJobNum, int32_t nPlane, const uint8_t *pCurve256);
/* Toner saving (nTonerMode 1) and the device status block (ZQV_DEVICE_STATUS_SIZE bytes or
 * null). Before or after CreateZQVCMS; it applies to the lines given after it. */
int32_t UpdateScreenTonerTRC(int32_t nJobNum, int32_t nTonerMode, const uint8_t *pStatus);
/* Converts nLines lines of HTWidth pixels (1 byte each on a mono instance, 3 on a colour
 * instance, consecutive in pLine) and hands each back through the callbacks before it
 * returns. nLineIndex is the first line's index among this instance's lines; nReserved is 0. */
int32_t ZQVCMS(int32_t nJobNum, const unsigned char *pLine, int32_t nReserved, int32_t nLines,
               int32_t nLineIndex);
/* Ends the instance; its number may be given out again. */
int32_t EndZQVCMS(int32_t nJobNum);

/* Function pointer types for binding by name. */
typedef int32_t (*PFN_InitZQVCMS)(const ZQVCOLOR *);
typedef int32_t (*PFN_StartAdjustJob)(int32_t, const ADJUSTSTR *);
typedef int32_t (*PFN_StartColorAdjust)(const ADJUSTSTR *);
typedef int32_t (*PFN_CreateZQVCMS)(int32_t);
typedef int32_t (*PFN_UpdateScreenThread)(int32_t, int32_t, int32_t);
typedef int32_t (*PFN_UpdateScreenTRC)(int32_t, int32_t, const uint8_t *);
typedef int32_t (*PFN_UpdateScreenTonerTRC)(int32_t, int32_t, const uint8_t *);
typedef int32_t (*PFN_ZQVCMS)(int32_t, const unsigned char *, int32_t, int32_t, int32_t);
typedef int32_t (*PFN_EndZQVCMS)(int32_t);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(ADJUSTSTR) == 84, "the adjustment block is 21 words");
static_assert(offsetof(ADJUSTSTR, BrightnessOf) == 5 * 4);
static_assert(offsetof(ADJUSTSTR, ContrastOf) == 9 * 4);
static_assert(offsetof(ADJUSTSTR, ChromaOf) == 13 * 4);
static_assert(offsetof(ADJUSTSTR, DensityK) == 17 * 4);
static_assert(offsetof(ADJUSTSTR, DensityY) == 20 * 4);
static_assert(offsetof(ZQVCOLOR, OutputKind) + 4 == offsetof(ZQVCOLOR, OutputParam1));
#else
_Static_assert(sizeof(ADJUSTSTR) == 84, "the adjustment block is 21 words");
#endif

#endif /* PRINTCOLOR_ZQVCMS_H */

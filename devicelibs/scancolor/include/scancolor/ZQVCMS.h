/* C interface of the scan colour library kwscn2bcl.so and the records it shares with the
 * colour wrapper; pointer-carrying records are laid out for 64-bit builds. */
#ifndef VELMORA_SCANCOLOR_ZQVCMS_H
#define VELMORA_SCANCOLOR_ZQVCMS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* LockBuffer answers the buffer the library writes the next output line into; UnlockBuffer
 * tells that the line is complete (the four arguments carry nothing the wrapper needs). Both
 * are called synchronously, from inside ZQVCMS and EndZQVCMS only. */
typedef uint8_t* (*ZQVLockBufferProc)(void);
typedef void (*ZQVUnlockBufferProc)(int, int, int, int);

/* Mode bits. The output kind is black and white when ZQV_MODE_BW_BIT is set, else gray when
 * ImageKind is 1, else colour. */
#define ZQV_MODE_BW 0x28
#define ZQV_MODE_BW_BIT 0x20
#define ZQV_MODE_GRAY 0x08
#define ZQV_MODE_SRGB 0x02
#define ZQV_MODE_SCALE 0x100
#define ZQV_MODE_DESCREEN 0x200

/* The job record handed to InitZQVCMS. The fields keep the order of the 32-bit form; the two
 * callbacks and ProfileFolder are full pointers here, and the output width and the size of the
 * LockBuffer buffer travel explicitly so that the library never derives them from a rounded
 * scale. The library copies what it needs; the record may go away after InitZQVCMS. */
typedef struct ZQVCOLOR {
    ZQVLockBufferProc LockBuffer;
    ZQVUnlockBufferProc UnlockBuffer;
    int32_t Word2;        /* 0 */
    int32_t Mode;         /* ZQV_MODE_... */
    int32_t HTWidth;      /* pixels of an input line */
    int32_t HTScaleX;     /* horizontal scale x 10000 */
    int32_t HTScaleY;     /* vertical scale x 10000 */
    int32_t Word7;        /* 5 */
    int32_t Word8;        /* 0 */
    int32_t Word9;        /* 1 */
    int32_t Descreen;     /* descreen setting 0..3 */
    uint8_t OutputForm;   /* 1 or 2 (the wrapper's business; the library writes by Mode) */
    uint8_t ImageKind;    /* 1 black and white and gray, 2 colour */
    uint8_t DescreenOn;   /* 1 when descreening */
    uint8_t Level;        /* black and white: threshold; descreening: 1, 2 or 3 */
    int32_t Word12;       /* 0 */
    int32_t Word13;       /* 0 */
    const char* ProfileFolder; /* resources folder followed by the library's base name */
    int32_t OutWidth;     /* pixels of an output line; 0: HTWidth x HTScaleX / 10000 */
    int32_t OutBufferBytes; /* bytes the LockBuffer buffer holds; 0: exactly one output line */
} ZQVCOLOR;

/* Output line the library writes through LockBuffer, by kind: black and white
 * (OutWidth + 7) / 8 bytes, first pixel in the MSB, a set bit white (gray above Level);
 * gray OutWidth bytes; colour 3 x OutWidth bytes (red, green, blue). Input lines are
 * HTWidth pixels of one byte (black and white and gray) or three (colour), lines of one
 * ZQVCMS call following each other without gaps. */

/* Handed to StartAdjustCurveJob. */
typedef struct ADJUSTSTR {
    int32_t Kind;              /* 5 */
    const char* ProfilePathI;  /* scanner input profile */
    const char* ProfilePathO;  /* output (sRGB) profile */
    int32_t Word3;             /* 0 */
    int32_t Gamma;             /* gamma x 100 */
    int32_t Reserved7[4];      /* copies of the adjustment record's reserved words */
    int32_t Reserved8[4];
    int32_t Reserved10[4];
    int32_t Word17[4];         /* 0 */
} ADJUSTSTR;

/* The curve table CreateRGBCurve fills; the wrapper only hands it through. */
#define ZQV_CURVE_TABLE_BYTES 780
#define ZQV_CURVE_ALL 4
#define ZQV_CURVE_PER_CHANNEL 5

/* Jobs are ints; negative means none or failure. */
int InitZQVCMS(const ZQVCOLOR* color);
/* strength: 20 sharpen, 50 more sharpen, 0 none; the other arguments are 0. */
int StartFilterJob(int job, int a1, int a2, int strength, int a4, int a5, int a6);
/* Each pointer to three ints (red, green, blue): gamma x 100, input shadow, input highlight,
 * output minimum, output maximum. Kind 4 sets the curve of all channels, kind 5 adds a
 * per-channel curve after it. Answers 0, or -1 for bad arguments. */
int CreateRGBCurve(int kind, const int* gamma, const int* shadow, const int* highlight,
                   const int* minimum, const int* maximum, void* curveTable);
int StartAdjustCurveJob(int job, const void* curveTable, const ADJUSTSTR* adjust);
/* Completes the job; 0, or -1 (then the job takes no lines). */
int CreateZQVCMS(int job);
/* count lines of 1..200; firstIndex is the index of the first within the caller's batch.
 * Answers 0, or -1 for a job that is not ready. */
int ZQVCMS(int job, const uint8_t* lines, int zero, int count, int firstIndex);
/* Delivers the lines still held and frees the job; 0, or -1 for an unknown job. */
int EndZQVCMS(int job);
/* Present for the binding; they do nothing and answer -1. */
int StartFilter(void);
int StartZQVCMS(void);
int StartColorAdjust(void);
int StartAdjustJob(void);

typedef int (*PFN_InitZQVCMS)(const ZQVCOLOR*);
typedef int (*PFN_StartFilterJob)(int, int, int, int, int, int, int);
typedef int (*PFN_CreateRGBCurve)(int, const int*, const int*, const int*, const int*,
                                  const int*, void*);
typedef int (*PFN_StartAdjustCurveJob)(int, const void*, const ADJUSTSTR*);
typedef int (*PFN_CreateZQVCMS)(int);
typedef int (*PFN_ZQVCMS)(int, const uint8_t*, int, int, int);
typedef int (*PFN_EndZQVCMS)(int);
typedef int (*PFN_StartFilter)(void);
typedef int (*PFN_StartZQVCMS)(void);
typedef int (*PFN_StartColorAdjust)(void);
typedef int (*PFN_StartAdjustJob)(void);

#ifdef __cplusplus
} /* extern "C" */
static_assert(offsetof(ZQVCOLOR, Mode) == 20);
static_assert(offsetof(ZQVCOLOR, OutputForm) == 52);
static_assert(offsetof(ZQVCOLOR, ProfileFolder) == 64);
#endif

#endif /* VELMORA_SCANCOLOR_ZQVCMS_H */

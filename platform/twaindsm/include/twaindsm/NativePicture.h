/* The picture a native transfer hands the host, in place of the platform's picture handle:
 * one block (a Handle) holding this header, then the colour table, then the pixel rows.
 * Pixels: depth 1 (bit 7 first; value 1 is the table's second colour), depth 8 (a table
 * index) or depth 32 (the bytes 0, red, green, blue). The frame is the picture's size at
 * 72 dpi; hRes and vRes the resolution of the pixels. */
#ifndef VELMORA_TWAINDSM_NATIVEPICTURE_H
#define VELMORA_TWAINDSM_NATIVEPICTURE_H

#include "twaindsm/twain.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TW_PICTURE_MAGIC 0x43495056UL /* "VPIC" in memory order */

typedef struct TW_PICTURECOLOR {
    TW_UINT16 Value;
    TW_UINT16 Red;
    TW_UINT16 Green;
    TW_UINT16 Blue;
} TW_PICTURECOLOR;

typedef struct TW_PICTUREHEADER {
    TW_UINT32 Magic;      /* TW_PICTURE_MAGIC */
    TW_UINT16 Version;    /* -2 as the platform's extended picture version, i.e. 0xFFFE */
    TW_UINT16 Depth;      /* 1, 8 or 32 */
    TW_INT32 Width;       /* pixels */
    TW_INT32 Height;      /* rows */
    TW_UINT32 RowBytes;   /* stride of the pixel rows */
    TW_INT16 FrameTop;    /* the picture frame at 72 dpi */
    TW_INT16 FrameLeft;
    TW_INT16 FrameBottom;
    TW_INT16 FrameRight;
    TW_FIX32 HRes;
    TW_FIX32 VRes;
    TW_UINT32 ColorCount; /* entries of the colour table that follows */
    TW_UINT32 Seed;       /* colour table seed */
    TW_UINT32 PixelOffset;/* offset of the first pixel row from the start of the block */
} TW_PICTUREHEADER;

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(TW_PICTUREHEADER) == 48, "TW_PICTUREHEADER");
static_assert(sizeof(TW_PICTURECOLOR) == 8, "TW_PICTURECOLOR");
#endif

#endif /* VELMORA_TWAINDSM_NATIVEPICTURE_H */

/* The jbf JBIG (T.82) bi-level plane encoder: the C interface its loaders bind by name. */
#ifndef JBF_JBF_H
#define JBF_JBF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the caller-owned encoder context block. The caller keeps one block per encoding
 * (usually on its stack) and hands it to every call of that encoding; its content is the
 * library's. Any alignment is accepted. */
#define JBF_CONTEXT_SIZE 52816u

/* The version the loaders ask for in jbfEncodeInitWithVersion. */
#define JBF_VERSION_MAJOR 1
#define JBF_VERSION_MINOR 5

/* Option flags for jbfSetOptions (T.82 header option bits). */
#define JBF_OPTION_TPBON 0x08  /* typical prediction */
#define JBF_OPTION_LRLTWO 0x40 /* two-line template */

/* Results: 0 success, negative failure. */
#define JBF_OK 0
#define JBF_ERR_ARGUMENT (-1)  /* null context, bad size, bad value */
#define JBF_ERR_VERSION (-2)   /* version the library does not speak */
#define JBF_ERR_STATE (-3)     /* call out of order (e.g. a line before jbfEncodeStart) */
#define JBF_ERR_MEMORY (-4)    /* the allocation callback gave nothing */
#define JBF_ERR_OVERFLOW (-5)  /* more lines than the image size declared */

/* Memory for the encoder's line store; user is the value given with the handler. */
typedef void *(*JBFALLOCPROC)(size_t nBytes, void *user);
typedef void (*JBFFREEPROC)(void *block, void *user);
/* Receives every byte of the stream, one at a time, in stream order. */
typedef void (*JBFOUTPUTPROC)(void *user, unsigned char byte);

/* Prepares ctx (a block of contextSize bytes). flags must be 0. */
int32_t jbfEncodeInitWithVersion(void *ctx, int32_t flags, int32_t versionMajor,
                                 int32_t versionMinor, uint32_t contextSize);
/* Image width in pixels (lines are (width + 7) / 8 bytes, MSB first, 1 = black) and height. */
int32_t jbfSetImageSize(void *ctx, uint32_t width, uint32_t lines);
/* Bit planes per stream; only 1 is supported. */
int32_t jbfSetPlanes(void *ctx, int32_t planes);
/* Lines per stripe, 1 or more; it is cut to the image height when that is smaller. */
int32_t jbfSetStripeHeight(void *ctx, uint32_t stripeLines);
/* Order flags of the T.82 header; only 0 is supported. */
int32_t jbfSetOrder(void *ctx, int32_t order);
/* JBF_OPTION_* flags. */
int32_t jbfSetOptions(void *ctx, int32_t options);
/* Without these handlers the library uses the C heap. */
int32_t jbfSetAllocHandler(void *ctx, JBFALLOCPROC proc, void *user);
int32_t jbfSetFreeHandler(void *ctx, JBFFREEPROC proc, void *user);
int32_t jbfEncodeSetOutputHandler(void *ctx, JBFOUTPUTPROC proc, void *user);
/* Asks for the 20-byte header; it goes out with the first stream bytes. */
int32_t jbfEncodeWriteHeader(void *ctx);
int32_t jbfEncodeStart(void *ctx);
/* One line of (width + 7) / 8 bytes, top line first; the library copies what it keeps. */
int32_t jbfEncodeLine(void *ctx, const unsigned char *line);
/* Completes the stream (lines not given are encoded white) and releases the line store;
 * after it the stream is a whole T.82 image entity. */
int32_t jbfEncodeEnd(void *ctx);

/* Function pointer types for binding by name. */
typedef int32_t (*PFN_jbfEncodeInitWithVersion)(void *, int32_t, int32_t, int32_t, uint32_t);
typedef int32_t (*PFN_jbfSetImageSize)(void *, uint32_t, uint32_t);
typedef int32_t (*PFN_jbfSetPlanes)(void *, int32_t);
typedef int32_t (*PFN_jbfSetStripeHeight)(void *, uint32_t);
typedef int32_t (*PFN_jbfSetOrder)(void *, int32_t);
typedef int32_t (*PFN_jbfSetOptions)(void *, int32_t);
typedef int32_t (*PFN_jbfSetAllocHandler)(void *, JBFALLOCPROC, void *);
typedef int32_t (*PFN_jbfSetFreeHandler)(void *, JBFFREEPROC, void *);
typedef int32_t (*PFN_jbfEncodeSetOutputHandler)(void *, JBFOUTPUTPROC, void *);
typedef int32_t (*PFN_jbfEncodeWriteHeader)(void *);
typedef int32_t (*PFN_jbfEncodeStart)(void *);
typedef int32_t (*PFN_jbfEncodeLine)(void *, const unsigned char *);
typedef int32_t (*PFN_jbfEncodeEnd)(void *);

#ifdef __cplusplus
}
#endif

#endif /* JBF_JBF_H */

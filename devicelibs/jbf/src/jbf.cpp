// The jbf encoder: T.82 (single-plane, T.85 profile) streams from our own plane encoder, or
// from jbigkit's line encoder when VELMORA_JBF_ENCODER=jbigkit (the reference for the tests).
#include "jbf/jbf.h"

#include "PlaneEncoder.h"

extern "C" {
#include <jbig85.h>
}

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#define JBF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kMagic = 0x4A424631; // "JBF1"

enum class Phase : uint32_t { Configuring = 1, Encoding, Ended };

// Lives inside the caller's context block; everything the encoder needs beyond it (three
// line buffers) comes from the allocation handler at jbfEncodeStart.
struct Context {
    uint32_t magic;
    Phase phase;
    uint32_t width;
    uint32_t lines;
    uint32_t stripe;
    int32_t options;
    bool headerRequested;
    JBFALLOCPROC allocProc;
    void *allocUser;
    JBFFREEPROC freeProc;
    void *freeUser;
    JBFOUTPUTPROC outputProc;
    void *outputUser;
    size_t lineBytes;
    size_t lineStride;    // lineBytes with the zero padding around each stored line
    unsigned char *store; // three lines (the current one and the two before it), a zero line
    uint32_t linesDone;
    bool useJbigkit;
    jbf::PlaneEncoder own;
    jbg85_enc_state enc;
};

constexpr size_t kAlign = alignof(Context);
static_assert(sizeof(Context) + kAlign <= JBF_CONTEXT_SIZE, "context block too small");

// Any alignment of the caller's block is accepted: the state sits at its first aligned byte.
Context *placeIn(void *block)
{
    auto addr = reinterpret_cast<uintptr_t>(block);
    addr = (addr + kAlign - 1) & ~(uintptr_t(kAlign) - 1);
    return reinterpret_cast<Context *>(addr);
}

Context *contextOf(void *block)
{
    if (!block)
        return nullptr;
    Context *c = placeIn(block);
    return c->magic == kMagic ? c : nullptr;
}

Context *configuring(void *block)
{
    Context *c = contextOf(block);
    return c && c->phase == Phase::Configuring ? c : nullptr;
}

void forwardBytes(unsigned char *start, size_t len, void *file)
{
    auto *c = static_cast<Context *>(file);
    if (!c->outputProc)
        return;
    for (size_t i = 0; i < len; ++i)
        c->outputProc(c->outputUser, start[i]);
}

void releaseStore(Context *c)
{
    if (!c->store)
        return;
    if (c->freeProc)
        c->freeProc(c->store, c->freeUser);
    else
        std::free(c->store);
    c->store = nullptr;
}

unsigned char *lineAt(Context *c, uint32_t y)
{
    return c->store + (y % 3) * c->lineStride + jbf::kLeadPad;
}

unsigned char *zeroLine(Context *c) { return c->store + 3 * c->lineStride + jbf::kLeadPad; }

// Hands the line held in slot y to the encoder with its two predecessors.
void encodeHeldLine(Context *c)
{
    const uint32_t y = c->linesDone;
    if (c->useJbigkit) {
        unsigned char *prev = y >= 1 ? lineAt(c, y - 1) : nullptr;
        unsigned char *prevprev = y >= 2 ? lineAt(c, y - 2) : nullptr;
        jbg85_enc_lineout(&c->enc, lineAt(c, y), prev, prevprev);
    } else {
        const unsigned char *prev = y >= 1 ? lineAt(c, y - 1) : zeroLine(c);
        const unsigned char *prevprev = y >= 2 ? lineAt(c, y - 2) : zeroLine(c);
        jbf::planeEncoderLine(c->own, lineAt(c, y), prev, prevprev);
    }
    ++c->linesDone;
}

// Every setter works alike: only while configuring (else a state error), only a valid value
// (else an argument error), then `store` keeps it.
template <typename Store>
int32_t configure(void *ctx, bool valid, Store store)
{
    Context *c = configuring(ctx);
    if (!c)
        return JBF_ERR_STATE;
    if (!valid)
        return JBF_ERR_ARGUMENT;
    store(*c);
    return JBF_OK;
}

bool jbigkitRequested()
{
    const char *v = std::getenv("VELMORA_JBF_ENCODER");
    return v && std::strcmp(v, "jbigkit") == 0;
}

} // namespace

JBF_EXPORT int32_t jbfEncodeInitWithVersion(void *ctx, int32_t flags, int32_t versionMajor,
                                            int32_t versionMinor, uint32_t contextSize)
{
    if (!ctx || flags != 0 || contextSize < JBF_CONTEXT_SIZE)
        return JBF_ERR_ARGUMENT;
    if (versionMajor != JBF_VERSION_MAJOR || versionMinor < 0 || versionMinor > JBF_VERSION_MINOR)
        return JBF_ERR_VERSION;
    // The block's old content is never trusted (it may be stale stack bytes), so nothing in
    // it is released here.
    Context *c = placeIn(ctx);
    std::memset(static_cast<void *>(c), 0, sizeof(Context));
    c->magic = kMagic;
    c->phase = Phase::Configuring;
    c->stripe = 128;
    return JBF_OK;
}

JBF_EXPORT int32_t jbfSetImageSize(void *ctx, uint32_t width, uint32_t lines)
{
    // T.82 allows at most 2^32 - 1 in each dimension; an empty image has no stream.
    return configure(ctx, width != 0 && lines != 0, [&](Context &c) {
        c.width = width;
        c.lines = lines;
    });
}

JBF_EXPORT int32_t jbfSetPlanes(void *ctx, int32_t planes)
{
    return configure(ctx, planes == 1, [](Context &) {});
}

JBF_EXPORT int32_t jbfSetStripeHeight(void *ctx, uint32_t stripeLines)
{
    return configure(ctx, stripeLines != 0, [&](Context &c) { c.stripe = stripeLines; });
}

JBF_EXPORT int32_t jbfSetOrder(void *ctx, int32_t order)
{
    return configure(ctx, order == 0, [](Context &) {});
}

JBF_EXPORT int32_t jbfSetOptions(void *ctx, int32_t options)
{
    return configure(ctx, (options & ~(JBF_OPTION_TPBON | JBF_OPTION_LRLTWO)) == 0,
                     [&](Context &c) { c.options = options; });
}

JBF_EXPORT int32_t jbfSetAllocHandler(void *ctx, JBFALLOCPROC proc, void *user)
{
    return configure(ctx, true, [&](Context &c) {
        c.allocProc = proc;
        c.allocUser = user;
    });
}

JBF_EXPORT int32_t jbfSetFreeHandler(void *ctx, JBFFREEPROC proc, void *user)
{
    return configure(ctx, true, [&](Context &c) {
        c.freeProc = proc;
        c.freeUser = user;
    });
}

JBF_EXPORT int32_t jbfEncodeSetOutputHandler(void *ctx, JBFOUTPUTPROC proc, void *user)
{
    return configure(ctx, proc != nullptr, [&](Context &c) {
        c.outputProc = proc;
        c.outputUser = user;
    });
}

JBF_EXPORT int32_t jbfEncodeWriteHeader(void *ctx)
{
    // The line encoder emits the header with its first bytes; this only records the request.
    return configure(ctx, true, [](Context &c) { c.headerRequested = true; });
}

JBF_EXPORT int32_t jbfEncodeStart(void *ctx)
{
    Context *c = configuring(ctx);
    if (!c || c->width == 0 || !c->outputProc)
        return JBF_ERR_STATE;
    c->lineBytes = (size_t(c->width) + 7) / 8;
    c->lineStride = jbf::kLeadPad + c->lineBytes + jbf::kTailPad;
    const size_t storeBytes = 4 * c->lineStride;
    // Both handlers or neither: a block from one heap must go back to the same heap.
    if ((c->allocProc != nullptr) != (c->freeProc != nullptr))
        return JBF_ERR_STATE;
    void *block = c->allocProc ? c->allocProc(storeBytes, c->allocUser) : std::malloc(storeBytes);
    if (!block)
        return JBF_ERR_MEMORY;
    c->store = static_cast<unsigned char *>(block);
    std::memset(c->store, 0, storeBytes);
    const unsigned long stripe = c->stripe < c->lines ? c->stripe : c->lines;
    c->useJbigkit = jbigkitRequested();
    if (c->useJbigkit) {
        jbg85_enc_init(&c->enc, c->width, c->lines, forwardBytes, c);
        jbg85_enc_options(&c->enc, c->options, stripe, -1);
    } else {
        jbf::planeEncoderInit(c->own, c->width, c->lines, static_cast<uint32_t>(stripe),
                              c->options, c->outputProc, c->outputUser);
    }
    c->linesDone = 0;
    c->phase = Phase::Encoding;
    return JBF_OK;
}

JBF_EXPORT int32_t jbfEncodeLine(void *ctx, const unsigned char *line)
{
    Context *c = contextOf(ctx);
    if (!c || c->phase != Phase::Encoding)
        return JBF_ERR_STATE;
    if (!line)
        return JBF_ERR_ARGUMENT;
    if (c->linesDone >= c->lines)
        return JBF_ERR_OVERFLOW;
    unsigned char *slot = lineAt(c, c->linesDone);
    std::memcpy(slot, line, c->lineBytes);
    // Bits past the image width must be 0 for the encoder.
    if (const unsigned spare = c->lineBytes * 8 - c->width)
        slot[c->lineBytes - 1] &= static_cast<unsigned char>(0xFF << spare);
    encodeHeldLine(c);
    return JBF_OK;
}

JBF_EXPORT int32_t jbfEncodeEnd(void *ctx)
{
    Context *c = contextOf(ctx);
    if (!c || c->phase != Phase::Encoding)
        return JBF_ERR_STATE;
    // A short page still yields a whole image entity: the missing lines are white.
    while (c->linesDone < c->lines) {
        std::memset(lineAt(c, c->linesDone), 0, c->lineBytes);
        encodeHeldLine(c);
    }
    releaseStore(c);
    c->phase = Phase::Ended;
    return JBF_OK;
}

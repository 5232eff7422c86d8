// Round trips of the jbf encoder through libjbig's decoder and jbigkit's jbgtopbm.
#include "jbf/jbf.h"
#include "jobstream/JbigDecode.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmora::jobstream::decodeJbig;

// The thirteen operations, bound either statically or from a loaded library.
struct JbfApi {
    // The initialisers point at the encoder linked into the test, so JbfApi{} is usable as it
    // stands. The library test overwrites all thirteen pointers, and a new operation needs both an
    // initialiser here and a bind line there, or that test would run the linked function instead.
    PFN_jbfEncodeInitWithVersion init = jbfEncodeInitWithVersion;
    PFN_jbfSetImageSize setImageSize = jbfSetImageSize;
    PFN_jbfSetPlanes setPlanes = jbfSetPlanes;
    PFN_jbfSetStripeHeight setStripeHeight = jbfSetStripeHeight;
    PFN_jbfSetOrder setOrder = jbfSetOrder;
    PFN_jbfSetOptions setOptions = jbfSetOptions;
    PFN_jbfSetAllocHandler setAlloc = jbfSetAllocHandler;
    PFN_jbfSetFreeHandler setFree = jbfSetFreeHandler;
    PFN_jbfEncodeSetOutputHandler setOutput = jbfEncodeSetOutputHandler;
    PFN_jbfEncodeWriteHeader writeHeader = jbfEncodeWriteHeader;
    PFN_jbfEncodeStart start = jbfEncodeStart;
    PFN_jbfEncodeLine line = jbfEncodeLine;
    PFN_jbfEncodeEnd end = jbfEncodeEnd;
};

// A one-bit image packed with the leftmost pixel in the top bit, 1 meaning ink. Lines follow each
// other without gaps, each padded to a whole byte, so bits holds bpl() * lines bytes.
struct Plane {
    uint32_t width;
    uint32_t lines;
    std::vector<uint8_t> bits;
    // Rounds up to whole bytes: width 13 gives 20 / 8 = 2, width 1000 gives 125. Widening to
    // size_t first keeps the + 7 from wrapping in 32 bits.
    size_t bpl() const { return (size_t(width) + 7) / 8; }
};

using Pattern = std::function<bool(uint32_t x, uint32_t y)>;

// Asks the pattern once per pixel, left to right and top to bottom. That order matters to a
// pattern with state, such as the one drawing from rng().
Plane makePlane(uint32_t width, uint32_t lines, const Pattern &ink)
{
    // Starting from zero means just the inked pixels are written and padding bits stay 0, which
    // the bytewise comparisons with decoded images rely on.
    Plane p{width, lines, std::vector<uint8_t>((size_t(width) + 7) / 8 * lines, 0)};
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (ink(x, y))
                p.bits[y * p.bpl() + x / 8] |= uint8_t(0x80 >> (x % 8));
    return p;
}

// Output handler whose user pointer must be the std::vector<uint8_t> that collects the stream. The
// vector has to outlive the last encoder call that can emit a byte, including the end call.
void appendByte(void *user, unsigned char byte)
{
    static_cast<std::vector<uint8_t> *>(user)->push_back(byte);
}

// The call sequence a plane encoding makes, with the values the loaders pass.
std::vector<uint8_t> encode(const JbfApi &api, const Plane &p, void *ctx = nullptr,
                            JBFALLOCPROC alloc = nullptr, JBFFREEPROC release = nullptr,
                            void *user = nullptr)
{
    std::vector<unsigned char> block;
    // Without a context from the caller, a local block serves for this one encoding. Tests pass
    // their own block to reuse it for a second page or to place it at an odd address.
    if (!ctx) {
        block.resize(JBF_CONTEXT_SIZE);
        ctx = block.data();
    }
    std::vector<uint8_t> out;
    // The stripe is at most 128 lines and never more than the page: 40 lines give 40, 300 lines
    // give 128.
    const uint32_t stripe = p.lines < 128 ? p.lines : 128;
    // EXPECT is used throughout because the ASSERT macros need a function returning void. A failed
    // step is recorded and the sequence goes on, so later failures may just follow from the first
    // one.
    EXPECT_EQ(api.init(ctx, 0, 1, 5, JBF_CONTEXT_SIZE), JBF_OK);
    EXPECT_EQ(api.setImageSize(ctx, p.width, p.lines), JBF_OK);
    EXPECT_EQ(api.setPlanes(ctx, 1), JBF_OK);
    EXPECT_EQ(api.setStripeHeight(ctx, stripe), JBF_OK);
    EXPECT_EQ(api.setOrder(ctx, 0), JBF_OK);
    EXPECT_EQ(api.setOptions(ctx, 64), JBF_OK);
    // The two handlers go in as a pair, since the start call refuses an allocator that has no
    // release handler.
    if (alloc) {
        EXPECT_EQ(api.setAlloc(ctx, alloc, user), JBF_OK);
        EXPECT_EQ(api.setFree(ctx, release, user), JBF_OK);
    }
    EXPECT_EQ(api.setOutput(ctx, appendByte, &out), JBF_OK);
    EXPECT_EQ(api.writeHeader(ctx), JBF_OK);
    EXPECT_EQ(api.start(ctx), JBF_OK);
    for (uint32_t i = 0; i < p.lines; ++i)
        EXPECT_EQ(api.line(ctx, p.bits.data() + i * p.bpl()), JBF_OK);
    EXPECT_EQ(api.end(ctx), JBF_OK);
    return out;
}

// Decodes with libjbig and says where the planes differ.
void expectDecodesTo(const std::vector<uint8_t> &bie, const Plane &p)
{
    // The ASSERTs here leave just this helper, not the calling test, which carries on marked as
    // failed.
    const auto r = decodeJbig(bie.data(), bie.size());
    ASSERT_TRUE(r.ok) << r.error;
    // The decoder must use up the whole stream, so stray bytes after the image count as a failure
    // even when the pixels agree.
    EXPECT_EQ(r.consumed, bie.size());
    ASSERT_EQ(r.image.width, p.width);
    ASSERT_EQ(r.image.height, p.lines);
    ASSERT_EQ(r.image.bits.size(), p.bits.size());
    for (size_t i = 0; i < p.bits.size(); ++i)
        ASSERT_EQ(r.image.bits[i], p.bits[i]) << "first difference at line " << i / p.bpl()
                                              << ", byte " << i % p.bpl();
}

struct RoundTripCase {
    // Becomes the suffix of the test's name, so it must be unique in its table and hold nothing
    // but letters and digits, or underscores where gtest allows them.
    const char *name;
    uint32_t width;
    uint32_t lines;
    Pattern ink;
};

// One generator with a fixed seed, shared by all callers in the process. Its state moves on with
// each draw, so a second plane made from it differs from the first; a pattern needing the same
// value twice for a pixel should use hash() instead.
std::mt19937 &rng()
{
    static std::mt19937 g(12345);
    return g;
}

// The line counts sit around the 128-line stripe: 128 fills exactly one, 129 leaves a last stripe
// of one line, and 261 makes two full stripes and one of 5. Width 13 leaves three padding bits in
// each line.
const RoundTripCase kRoundTrips[] = {
    {"WhiteA4Width", 5120, 300, [](uint32_t, uint32_t) { return false; }},
    {"BlackSeveralStripes", 5120, 261, [](uint32_t, uint32_t) { return true; }},
    {"Checkerboard", 1024, 129, [](uint32_t x, uint32_t y) { return ((x / 3) + (y / 2)) % 2; }},
    {"Diagonals", 2048, 200, [](uint32_t x, uint32_t y) { return (x + y) % 17 == 0; }},
    {"NoiseHalfInk", 512, 140, [](uint32_t, uint32_t) { return rng()() & 1; }},
    {"OddWidthShortPage", 13, 7, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; }},
    {"SingleLine", 512, 1, [](uint32_t x, uint32_t) { return x % 5 == 0; }},
    {"ExactlyOneStripe", 600, 128, [](uint32_t x, uint32_t y) { return x == y; }},
};

class JbfRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JbfRoundTrip, DecodesToThePlaneWithTheRequestedHeader)
{
    const auto &c = GetParam();
    const Plane p = makePlane(c.width, c.lines, c.ink);
    const auto bie = encode(JbfApi{}, p);
    velmora::jobstream::BieHeader h;
    std::string err;
    ASSERT_TRUE(velmora::jobstream::parseBieHeader(bie.data(), bie.size(), h, err)) << err;
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.lines);
    // The stripe height is cut to a page shorter than 128 lines.
    EXPECT_EQ(h.stripe, c.lines < 128 ? c.lines : 128u);
    EXPECT_EQ(h.order, 0);
    // The same value that encode() passes as decimal 64.
    EXPECT_EQ(h.options, 0x40);
    expectDecodesTo(bie, p);
}

INSTANTIATE_TEST_SUITE_P(Planes, JbfRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto &info) { return std::string(info.param.name); });

// Every byte goes through the output callback; a blank plane compresses far below raw size.
TEST(Jbf, BlankPlaneIsSmallAndTallPageAfterShortOneGetsFullStripes)
{
    // Both pages go through one context block, the short one first. Initialising again must drop
    // the 40-line stripe of the first page, or the second would not report 128.
    const Plane shortPage = makePlane(5120, 40, [](uint32_t, uint32_t) { return false; });
    const Plane tallPage = makePlane(5120, 300, [](uint32_t x, uint32_t) { return x < 8; });
    std::vector<unsigned char> ctx(JBF_CONTEXT_SIZE);
    const auto a = encode(JbfApi{}, shortPage, ctx.data());
    const auto b = encode(JbfApi{}, tallPage, ctx.data());
    // The raw plane is 640 bytes a line times 40 lines, 25600 bytes, so the bound asks for a
    // stream under a hundredth of that.
    EXPECT_LT(a.size(), 200u);
    velmora::jobstream::BieHeader h;
    std::string err;
    ASSERT_TRUE(velmora::jobstream::parseBieHeader(b.data(), b.size(), h, err));
    EXPECT_EQ(h.stripe, 128u);
    expectDecodesTo(a, shortPage);
    expectDecodesTo(b, tallPage);
}

// Counters reached through the handlers' user pointer. They are atomic so the counts stay right
// even if handlers run on several threads.
struct Heap {
    std::atomic<int> allocs{0};
    std::atomic<int> frees{0};
};

// Counts the request before malloc answers, so a failed allocation would be counted too.
void *countingAlloc(size_t n, void *user)
{
    ++static_cast<Heap *>(user)->allocs;
    return std::malloc(n);
}

void countingFree(void *p, void *user)
{
    ++static_cast<Heap *>(user)->frees;
    std::free(p);
}

void *failingAlloc(size_t, void *) { return nullptr; }

TEST(Jbf, MemoryComesFromTheHandlersAndGoesBack)
{
    Heap heap;
    const Plane p = makePlane(700, 50, [](uint32_t x, uint32_t y) { return (x * y) % 7 == 1; });
    std::vector<unsigned char> ctx(JBF_CONTEXT_SIZE);
    const auto bie = encode(JbfApi{}, p, ctx.data(), countingAlloc, countingFree, &heap);
    // Without this check the next one would also pass for an encoder that ignored the handlers,
    // with zero on both sides.
    EXPECT_GE(heap.allocs.load(), 1);
    EXPECT_EQ(heap.allocs.load(), heap.frees.load());
    expectDecodesTo(bie, p);
}

TEST(Jbf, RefusesCallsOutOfOrderAndBadValues)
{
    // The vector is zero-filled, so the first line call below meets a block of zeros, not leftover
    // memory.
    std::vector<unsigned char> ctx(JBF_CONTEXT_SIZE);
    std::vector<uint8_t> out;
    // 64 bytes are one line of 512 pixels, the width set further down.
    const uint8_t line[64] = {};
    void *c = ctx.data();
    EXPECT_EQ(jbfEncodeInitWithVersion(nullptr, 0, 1, 5, JBF_CONTEXT_SIZE), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfEncodeInitWithVersion(c, 0, 1, 5, JBF_CONTEXT_SIZE - 1), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfEncodeInitWithVersion(c, 0, 2, 0, JBF_CONTEXT_SIZE), JBF_ERR_VERSION);
    // A block never initialised is no context.
    EXPECT_EQ(jbfEncodeLine(c, line), JBF_ERR_STATE);
    ASSERT_EQ(jbfEncodeInitWithVersion(c, 0, 1, 5, JBF_CONTEXT_SIZE), JBF_OK);
    EXPECT_EQ(jbfEncodeLine(c, line), JBF_ERR_STATE);
    EXPECT_EQ(jbfEncodeStart(c), JBF_ERR_STATE) << "no size and no output handler yet";
    // Each of these refusals happens after a good init, so it is the value that is refused and not
    // the state. Planes, stripe height, order and options are never set successfully in this test,
    // so the start that succeeds later runs on their defaults.
    EXPECT_EQ(jbfSetImageSize(c, 0, 10), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfSetImageSize(c, 10, 0), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfSetPlanes(c, 2), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfSetStripeHeight(c, 0), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfSetOrder(c, 1), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfSetOptions(c, 0x100), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfEncodeSetOutputHandler(c, nullptr, nullptr), JBF_ERR_ARGUMENT);
    ASSERT_EQ(jbfSetImageSize(c, 512, 2), JBF_OK);
    ASSERT_EQ(jbfEncodeSetOutputHandler(c, appendByte, &out), JBF_OK);
    // Setting one handler alone is accepted; the pair is checked at start. With both set, the
    // failing allocator turns the error from a state error into a memory error.
    ASSERT_EQ(jbfSetAllocHandler(c, failingAlloc, nullptr), JBF_OK);
    EXPECT_EQ(jbfEncodeStart(c), JBF_ERR_STATE) << "an allocator without a release handler";
    // countingFree gets a null user here, which it would dereference. The test therefore also
    // depends on the encoder releasing nothing when its allocation failed.
    ASSERT_EQ(jbfSetFreeHandler(c, countingFree, nullptr), JBF_OK);
    EXPECT_EQ(jbfEncodeStart(c), JBF_ERR_MEMORY);
    // Null for both handlers brings back the default memory functions. The start that follows also
    // shows that a context can be corrected and started after a failed start.
    ASSERT_EQ(jbfSetAllocHandler(c, nullptr, nullptr), JBF_OK);
    ASSERT_EQ(jbfSetFreeHandler(c, nullptr, nullptr), JBF_OK);
    ASSERT_EQ(jbfEncodeStart(c), JBF_OK);
    EXPECT_EQ(jbfSetImageSize(c, 512, 3), JBF_ERR_STATE) << "settings are fixed once started";
    // The refused null line does not use up one of the two lines of the image: two real ones are
    // still accepted after it, and the next is the overflow.
    EXPECT_EQ(jbfEncodeLine(c, nullptr), JBF_ERR_ARGUMENT);
    EXPECT_EQ(jbfEncodeLine(c, line), JBF_OK);
    EXPECT_EQ(jbfEncodeLine(c, line), JBF_OK);
    EXPECT_EQ(jbfEncodeLine(c, line), JBF_ERR_OVERFLOW);
    // The overflow before this does not spoil the stream: the end call still succeeds, once, and
    // the output decodes.
    EXPECT_EQ(jbfEncodeEnd(c), JBF_OK);
    EXPECT_EQ(jbfEncodeEnd(c), JBF_ERR_STATE);
    EXPECT_EQ(jbfEncodeLine(c, line), JBF_ERR_STATE);
    // This sequence has no jbfEncodeWriteHeader call, so a stream that decodes shows that the
    // header comes out without one.
    EXPECT_TRUE(decodeJbig(out.data(), out.size()).ok);
}

TEST(Jbf, StripeTallerThanTheImageIsCutToIt)
{
    const Plane p = makePlane(64, 7, [](uint32_t x, uint32_t y) { return x == y; });
    std::vector<unsigned char> ctx(JBF_CONTEXT_SIZE);
    std::vector<uint8_t> out;
    void *c = ctx.data();
    ASSERT_EQ(jbfEncodeInitWithVersion(c, 0, 1, 5, JBF_CONTEXT_SIZE), JBF_OK);
    ASSERT_EQ(jbfSetImageSize(c, 64, 7), JBF_OK);
    // The helper encode() cuts the stripe height itself, so the calls are spelled out here to hand
    // over 128 for a 7-line image and leave the cutting to the encoder.
    ASSERT_EQ(jbfSetStripeHeight(c, 128), JBF_OK);
    ASSERT_EQ(jbfEncodeSetOutputHandler(c, appendByte, &out), JBF_OK);
    ASSERT_EQ(jbfEncodeStart(c), JBF_OK);
    for (uint32_t i = 0; i < 7; ++i)
        ASSERT_EQ(jbfEncodeLine(c, p.bits.data() + i * p.bpl()), JBF_OK);
    ASSERT_EQ(jbfEncodeEnd(c), JBF_OK);
    velmora::jobstream::BieHeader h;
    std::string err;
    ASSERT_TRUE(velmora::jobstream::parseBieHeader(out.data(), out.size(), h, err)) << err;
    EXPECT_EQ(h.stripe, 7u);
    expectDecodesTo(out, p);
}

TEST(Jbf, ShortPageIsCompletedWithWhiteLines)
{
    // Ink is confined to the first 3 lines, the ones handed over. The other 17 are white in the
    // expected plane, so it must equal the decoded image as a whole.
    const Plane full = makePlane(256, 20, [](uint32_t x, uint32_t y) { return y < 3 && x < 100; });
    std::vector<unsigned char> ctx(JBF_CONTEXT_SIZE);
    std::vector<uint8_t> out;
    void *c = ctx.data();
    ASSERT_EQ(jbfEncodeInitWithVersion(c, 0, 1, 5, JBF_CONTEXT_SIZE), JBF_OK);
    ASSERT_EQ(jbfSetImageSize(c, 256, 20), JBF_OK);
    ASSERT_EQ(jbfEncodeSetOutputHandler(c, appendByte, &out), JBF_OK);
    ASSERT_EQ(jbfEncodeStart(c), JBF_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(jbfEncodeLine(c, full.bits.data() + i * full.bpl()), JBF_OK);
    ASSERT_EQ(jbfEncodeEnd(c), JBF_OK);
    expectDecodesTo(out, full);
}

// Bits past the image width are not part of the image whatever the caller left there.
TEST(Jbf, PaddingBitsOfTheLastByteAreIgnored)
{
    // Ten pixels take two bytes a line. Pixel 9 is bit 0x40 of the second byte and the six padding
    // bits are 0x3F, so the dirty byte is 0x7F where the expected one is 0x40.
    Plane p = makePlane(10, 4, [](uint32_t x, uint32_t) { return x == 9; });
    Plane dirty = p;
    for (uint32_t y = 0; y < 4; ++y)
        dirty.bits[y * 2 + 1] |= 0x3F;
    expectDecodesTo(encode(JbfApi{}, dirty), p);
}

TEST(Jbf, ContextBlockMayBeUnaligned)
{
    // The 8 spare bytes leave a full JBF_CONTEXT_SIZE behind the offset of 3 used below. The
    // vector's storage is aligned, so adding 3 gives an odd address.
    std::vector<unsigned char> block(JBF_CONTEXT_SIZE + 8);
    const Plane p = makePlane(300, 30, [](uint32_t x, uint32_t y) { return (x + 2 * y) % 9 < 2; });
    expectDecodesTo(encode(JbfApi{}, p, block.data() + 3), p);
}

TEST(Jbf, FourPlanesEncodeAtOnceAsTheyDoOneAfterAnother)
{
    std::vector<Plane> planes;
    // The multipliers give each plane its own pattern, 3x + y for k = 0 and 6x + 4y for k = 3, so
    // output mixed up between encoders would show.
    for (int k = 0; k < 4; ++k)
        planes.push_back(makePlane(2048, 150, [k](uint32_t x, uint32_t y) {
            return (x * (k + 3) + y * (k + 1)) % 11 < 3;
        }));
    // parallel gets its four elements up front, so each thread assigns to its own one and the
    // outer vector never reallocates under them.
    std::vector<std::vector<uint8_t>> serial, parallel(4);
    for (const auto &p : planes)
        serial.push_back(encode(JbfApi{}, p));
    std::vector<std::thread> threads;
    // k is captured by value because the loop changes it while threads are starting; planes is
    // shared but just read.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] { parallel[k] = encode(JbfApi{}, planes[k]); });
    // All threads must be joined before the results are read, and before the vectors they refer to
    // go out of scope.
    for (auto &t : threads)
        t.join();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(parallel[k], serial[k]) << "plane " << k;
}

// unique_ptr skips its deleter for a null pointer, so a failed dlopen never leads to dlclose.
struct DlCloser {
    void operator()(void *h) const { dlclose(h); }
};

class JbfLibrary : public ::testing::TestWithParam<const char *> {};

// Each installed name is a whole library that a loader binds by the thirteen names.
TEST_P(JbfLibrary, BindsEveryOperationAndRoundTrips)
{
    // An unset variable fails the test instead of skipping it.
    const char *root = std::getenv("VELMORA_ROOT");
    ASSERT_NE(root, nullptr);
    const std::string path = std::string(root) + "/lib/" + GetParam() + ".so";
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of an encoding.
    // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded later. The
    // handle must stay open as long as the pointers in api are used.
    std::unique_ptr<void, DlCloser> h(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(h) << dlerror();
    JbfApi api;
    // An ASSERT in this lambda returns from the lambda alone. After a missing name the test runs
    // on, already failed, with that pointer still at its linked default.
    auto bind = [&](auto &fn, const char *name) {
        void *sym = dlsym(h.get(), name);
        ASSERT_NE(sym, nullptr) << name;
        // decltype(fn) is a reference to the field, so the reference is removed to get the
        // function pointer type that the void pointer is cast to.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    };
    bind(api.init, "jbfEncodeInitWithVersion");
    bind(api.setImageSize, "jbfSetImageSize");
    bind(api.setPlanes, "jbfSetPlanes");
    bind(api.setStripeHeight, "jbfSetStripeHeight");
    bind(api.setOrder, "jbfSetOrder");
    bind(api.setOptions, "jbfSetOptions");
    bind(api.setAlloc, "jbfSetAllocHandler");
    bind(api.setFree, "jbfSetFreeHandler");
    bind(api.setOutput, "jbfEncodeSetOutputHandler");
    bind(api.writeHeader, "jbfEncodeWriteHeader");
    bind(api.start, "jbfEncodeStart");
    bind(api.line, "jbfEncodeLine");
    bind(api.end, "jbfEncodeEnd");
    Heap heap;
    const Plane p = makePlane(1024, 160, [](uint32_t x, uint32_t y) { return (x / 8 + y) % 3 == 0; });
    expectDecodesTo(encode(api, p, nullptr, countingAlloc, countingFree, &heap), p);
    EXPECT_EQ(heap.allocs.load(), heap.frees.load());
}

INSTANTIATE_TEST_SUITE_P(InstalledNames, JbfLibrary,
                         ::testing::Values("kwprn1bjbf", "kwprn2bjbf", "kwfax1bjbf", "kwfax2bjbf"));

// Reads a binary PBM (P4) as jbgtopbm writes it.
bool readPbm(const std::string &data, uint32_t &w, uint32_t &h, std::string &bits)
{
    std::istringstream in(data);
    std::string magic;
    in >> magic >> w >> h;
    // The stream state also covers a width or height that is missing or not a number.
    if (magic != "P4" || !in)
        return false;
    // Exactly one whitespace byte separates the height from the pixels. Skipping more would
    // swallow pixel bytes that happen to equal a space or newline.
    in.get();
    // istreambuf_iterator reads raw characters, where formatted input would drop whitespace bytes
    // from the image.
    bits.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

TEST(Jbf, JbigkitToolReadsTheStream)
{
    const char *tool = "/usr/bin/jbgtopbm";
    if (access(tool, X_OK) != 0)
        GTEST_SKIP() << "jbgtopbm (jbigkit-bin) is not installed";
    velmora::testing::TempDir dir;
    // A disc of radius 150 around (500, 160). Left of or above the centre the unsigned differences
    // wrap, but their squares come out right modulo 2^32: for x = 499 the difference is 0xFFFFFFFF
    // and its square is 1.
    const Plane p = makePlane(1000, 333, [](uint32_t x, uint32_t y) {
        return (x - 500) * (x - 500) + (y - 160) * (y - 160) < 150u * 150u;
    });
    const auto bie = encode(JbfApi{}, p);
    const auto in = dir.write("plane.jbg", std::string(bie.begin(), bie.end()));
    const auto out = dir / "plane.pbm";
    ASSERT_EQ(velmora::testing::runProgram({tool, in.string(), out.string()}), 0);
    uint32_t w = 0, h = 0;
    std::string bits;
    ASSERT_TRUE(readPbm(velmora::testing::readFile(out), w, h, bits));
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(h, p.lines);
    // P4 packs pixels as Plane does, so the bytes compare directly. Comparing inside EXPECT_TRUE
    // keeps a failure from printing 41625 bytes of image twice.
    EXPECT_TRUE(bits == std::string(p.bits.begin(), p.bits.end()));
}

// Our plane encoder against jbigkit's line encoder: the streams must match byte for byte.

// Encodes with the encoder the environment selects; `given` lines are handed over, the rest
// are left for jbfEncodeEnd to complete.
std::vector<uint8_t> encodeWith(bool jbigkit, const Plane &p, uint32_t stripe, int32_t options,
                                uint32_t given)
{
    // The variable belongs to the whole process, so two calls must not overlap in different
    // threads. The else branch also clears a value inherited from the shell.
    if (jbigkit)
        setenv("VELMORA_JBF_ENCODER", "jbigkit", 1);
    else
        unsetenv("VELMORA_JBF_ENCODER");
    std::vector<unsigned char> block(JBF_CONTEXT_SIZE);
    void *ctx = block.data();
    std::vector<uint8_t> out;
    EXPECT_EQ(jbfEncodeInitWithVersion(ctx, 0, 1, 5, JBF_CONTEXT_SIZE), JBF_OK);
    EXPECT_EQ(jbfSetImageSize(ctx, p.width, p.lines), JBF_OK);
    EXPECT_EQ(jbfSetPlanes(ctx, 1), JBF_OK);
    EXPECT_EQ(jbfSetStripeHeight(ctx, stripe), JBF_OK);
    EXPECT_EQ(jbfSetOptions(ctx, options), JBF_OK);
    EXPECT_EQ(jbfEncodeSetOutputHandler(ctx, appendByte, &out), JBF_OK);
    EXPECT_EQ(jbfEncodeWriteHeader(ctx), JBF_OK);
    EXPECT_EQ(jbfEncodeStart(ctx), JBF_OK);
    // Stopping at given leaves the page short on purpose; a given above the page height is capped
    // so that no line past the buffer is read.
    for (uint32_t y = 0; y < given && y < p.lines; ++y)
        EXPECT_EQ(jbfEncodeLine(ctx, p.bits.data() + y * p.bpl()), JBF_OK);
    EXPECT_EQ(jbfEncodeEnd(ctx), JBF_OK);
    // Cleared after the end call, so the choice holds for the whole encoding and does not leak
    // into later tests.
    unsetenv("VELMORA_JBF_ENCODER");
    return out;
}

// Depends on its two arguments alone, so a pixel gets the same value however often and in whatever
// order it is asked. The products wrap in 32 bits, which is well defined for unsigned values.
uint32_t hash(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ (h >> 13);
}

// An 8x8 ordered dither of a horizontal ramp: the printed-photo case, whose period makes the
// encoder move its adaptive pixel.
bool ditheredRamp(uint32_t x, uint32_t y, uint32_t width)
{
    static const int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // The level runs from 0 at the left edge to 63 at the right, and a pixel is inked where it
    // exceeds its threshold. At width 4960, x = 2480 gives level 32, which beats thresholds 0 to
    // 31 and inks half the pixels; level 0 inks none.
    return int(x * 64 / width) > bayer[y % 8][x % 8];
}

// Glyph-like strokes in lines of text with white margins and gaps.
bool textLike(uint32_t x, uint32_t y)
{
    const uint32_t row = y % 48, col = x % 28;
    if (row >= 32 || x < 200 || (x / 28) % 9 == 8)
        return false;
    // Hashing the cell's position and not the pixel's gives all pixels of a cell the same one of
    // five shapes.
    const uint32_t glyph = hash(x / 28, y / 48) % 5;
    switch (glyph) {
    case 0: return col < 4;
    case 1: return row < 4 || row > 27;
    case 2: return col > 18 && col < 23;
    case 3: return (col + row) % 20 < 4;
    default: return col < 3 || row == 15 || row == 16;
    }
}

struct Case {
    const char *name;
    uint32_t width;
    uint32_t lines;
    uint32_t stripe;
    int32_t options;
    uint32_t given; // lines handed over before the end call
    Pattern ink;
    bool movesAt = false; // the adaptive template pixel should move somewhere on the page
};

// Cases without kTwo use JBIG's three-line template, with it the two-line one; kTp turns on
// typical prediction. They are bits and can be combined.
constexpr int32_t kTwo = JBF_OPTION_LRLTWO, kTp = JBF_OPTION_TPBON;

// ShortPlaneCompletedWhite is the one case that hands over fewer lines than the page has, 77 of
// 300. The flagged cases repeat across the line, for instance every 15 pixels in VerticalStripes
// and every 8 in the dithered ramps.
const Case kCases[] = {
    {"White", 4960, 300, 128, kTwo, 300, [](uint32_t, uint32_t) { return false; }},
    {"Black", 4960, 270, 128, kTwo, 270, [](uint32_t, uint32_t) { return true; }},
    {"TextLike", 2480, 400, 128, kTwo, 400, textLike},
    {"TextLikeThreeLineTp", 2480, 400, 128, kTp, 400, textLike},
    {"NoiseHalf", 1000, 300, 128, kTwo, 300, [](uint32_t x, uint32_t y) { return hash(x, y) & 1; }},
    {"NoiseSparse", 3000, 260, 128, kTwo, 260,
     [](uint32_t x, uint32_t y) { return hash(x, y) % 97 == 0; }},
    {"NoiseSparseThreeLine", 3000, 260, 64, 0, 260,
     [](uint32_t x, uint32_t y) { return hash(x, y) % 61 == 0; }},
    {"DitheredRamp", 4960, 400, 128, kTwo, 400,
     [](uint32_t x, uint32_t y) { return ditheredRamp(x, y, 4960); }, true},
    {"DitheredRampThreeLineTp", 2000, 300, 100, kTp, 300,
     [](uint32_t x, uint32_t y) { return ditheredRamp(x, y, 2000); }, true},
    {"PeriodThirtyMovesAtIntoRegister", 3000, 300, 128, kTwo, 300,
     [](uint32_t x, uint32_t y) { return hash(x % 30, y) & 1; }, true},
    {"PeriodSeventyMovesAtFarBack", 3000, 300, 128, kTwo, 300,
     [](uint32_t x, uint32_t y) { return hash(x % 70, y) & 1; }, true},
    {"PeriodTwentyThreeLine", 3000, 300, 128, kTp, 300,
     [](uint32_t x, uint32_t y) { return hash(x % 20, y) & 1; }, true},
    {"VerticalStripes", 1024, 200, 128, kTwo, 200, [](uint32_t x, uint32_t) { return x / 5 % 3 == 0; }, true},
    {"HorizontalStripesTp", 1024, 200, 128, kTwo | kTp, 200,
     [](uint32_t, uint32_t y) { return y / 7 % 2 == 0; }},
    {"OddWidth131", 131, 150, 128, kTwo, 150, [](uint32_t x, uint32_t y) { return hash(x, y) % 3 == 0; }},
    {"OddWidth13", 13, 9, 9, kTwo, 9, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; }},
    {"WidthOne", 1, 40, 16, kTwo, 40, [](uint32_t, uint32_t y) { return y % 3 == 0; }},
    {"ShortPlaneCompletedWhite", 2000, 300, 128, kTwo, 77,
     [](uint32_t x, uint32_t y) { return (x + y) % 11 < 3; }, true},
    {"StripeOfOneLine", 640, 20, 1, kTwo | kTp, 20, [](uint32_t x, uint32_t y) { return (x * y) % 7 == 1; }},
    {"SingleLine", 512, 1, 1, kTwo, 1, [](uint32_t x, uint32_t) { return x % 5 == 0; }},
    {"WhiteMarginsAroundBlock", 4960, 260, 128, kTwo, 260,
     [](uint32_t x, uint32_t y) { return x > 1500 && x < 1900 && y > 50 && y < 200 && hash(x, y) % 4; }},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// makes failures show the case's name.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class JbfMatchesJbigkit : public ::testing::TestWithParam<Case> {};

TEST_P(JbfMatchesJbigkit, StreamIsByteIdenticalAndDecodes)
{
    const Case &c = GetParam();
    const Plane p = makePlane(c.width, c.lines, c.ink);
    const auto reference = encodeWith(true, p, c.stripe, c.options, c.given);
    const auto ours = encodeWith(false, p, c.stripe, c.options, c.given);
    // Two empty streams would compare equal, so the reference must hold something first.
    ASSERT_FALSE(reference.empty());
    // Ends at the first mismatch or at the end of the shorter stream. If ours were 100 bytes and
    // matched the start of a 120-byte reference, it would stop at 100 and both checks below would
    // fail.
    size_t firstDiff = 0;
    while (firstDiff < ours.size() && firstDiff < reference.size() &&
           ours[firstDiff] == reference[firstDiff])
        ++firstDiff;
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_EQ(firstDiff, reference.size()) << "streams part at byte " << firstDiff;
    const auto r = velmora::jobstream::decodeJbig(ours.data(), ours.size());
    ASSERT_TRUE(r.ok) << r.error;
    // Lines not handed over must decode as white. With 77 lines of 250 bytes given, clearing
    // starts at byte 19250; when the whole page was given the loop does nothing.
    Plane expected = p;
    for (size_t i = size_t(c.given) * p.bpl(); i < expected.bits.size(); ++i)
        expected.bits[i] = 0;
    EXPECT_EQ(r.image.bits, expected.bits);
    // Inside coded data 0xFF is always stuffed with 0x00, so this pair is an ATMOVE marker.
    bool moved = false;
    // The search starts behind the 20-byte JBIG header, whose fields are not stuffed and could
    // hold the same pair by chance.
    for (size_t i = 20; i + 1 < ours.size(); ++i)
        moved = moved || (ours[i] == 0xff && ours[i + 1] == 0x06);
    // Checked both ways: a case without the flag fails if the pixel moves at all, so a new case
    // needs the flag to match its pattern.
    EXPECT_EQ(moved, c.movesAt);
}

INSTANTIATE_TEST_SUITE_P(Planes, JbfMatchesJbigkit, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Random pages of random sizes, ink densities and options.
TEST(JbfMatchesJbigkitRandom, RandomPlanesAgree)
{
    // The fixed seed gives the same twelve rounds on each run, so a failing round can be repeated.
    std::mt19937 g(2026);
    for (int round = 0; round < 12; ++round) {
        const uint32_t width = 1 + g() % 1500, lines = 1 + g() % 300;
        const uint32_t density = 1 + g() % 40, period = 1 + g() % 90;
        const int32_t options = static_cast<int32_t>(g() % 2 ? kTwo : 0) | (g() % 2 ? kTp : 0);
        // Up to 140 lines while a page may have as few as one, so stripes taller than the page are
        // compared as well.
        const uint32_t stripe = 1 + g() % 140;
        const Plane p = makePlane(width, lines, [&](uint32_t x, uint32_t y) {
            // Density 1 inks the whole page and 40 about one pixel in forty. The pattern repeats
            // across the line with the drawn period, and period 1 makes each line a single colour.
            return hash(x % period + (y / 5) * 131, y) % density == 0;
        });
        // Each call sets the encoder choice for itself, so it does not matter which of the two
        // arguments is evaluated first.
        EXPECT_EQ(encodeWith(false, p, stripe, options, lines),
                  encodeWith(true, p, stripe, options, lines))
            << "round " << round << ": " << width << "x" << lines << " stripe " << stripe
            << " options " << options;
    }
}

} // namespace

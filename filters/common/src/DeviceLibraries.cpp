// Binding of the colour and JBIG libraries, and the per-plane JBIG encoding.
#include "filtercommon/DeviceLibraries.h"

#include "filtercommon/Text.h"

#include <foundation/Root.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace velmora::filters {
namespace {

// Candidate names are tried in order, and the first library that opens is bound symbol by symbol
// into a struct of function pointers that also keeps the library handle. The plain loaders accept
// a library with gaps and leave them listed in `missing`; the job variants add a status line, and
// the JBIG one turns a gap into a failure. JBIGCompress relies on every pointer being bound, which
// openJbigLibraryForJob ensures. Its encoder state is local to the call, and it only reads the
// struct it is given.
std::unique_ptr<DynamicLibrary> openFirst(std::initializer_list<const char*> fileNames, std::string* error) {
    std::string why;
    for (const char* name : fileNames) {
        auto lib = DynamicLibrary::open(rootPath("lib") / name, &why);
        if (lib)
            return lib;
    }
    // Reached with an empty list too, which gives an empty message; on success `error` is left
    // untouched.
    if (error)
        *error = why;
    return nullptr;
}

template <typename T>
void bind(DynamicLibrary& lib, T& entry, const char* name, std::vector<std::string>& missing) {
    // A name that isn't found doesn't stop the binding, so `missing` ends up with each gap, in the
    // order the operations were given.
    entry = reinterpret_cast<T>(lib.symbol(name));
    if (!entry)
        missing.emplace_back(name);
}

// Opens the first library of `fileNames` that loads and binds each operation, given as its
// member and its exported name, in order.
template <typename Lib, typename... Ops>
std::unique_ptr<Lib> loadBound(std::initializer_list<const char*> fileNames, std::string* error,
                               std::pair<Ops Lib::*, const char*>... ops) {
    auto lib = openFirst(fileNames, error);
    if (!lib)
        return nullptr;
    auto bound = std::make_unique<Lib>();
    // The struct takes the handle before binding, so the library stays loaded as long as the
    // pointers into it are held.
    bound->library = std::move(lib);
    (bind(*bound->library, (*bound).*(ops.first), ops.second, bound->missing), ...);
    return bound;
}

// An operation of the library type L in scope: its member and its exported name, which match.
#define VELMORA_OP(name) std::pair{&L::name, #name}

void* allocHandler(size_t bytes, void*) { return std::malloc(bytes); }
void freeHandler(void* block, void*) { std::free(block); }
// `user` is the vector that JBIGCompress registers with this handler.
void outputHandler(void* user, unsigned char byte) { static_cast<std::vector<uint8_t>*>(user)->push_back(byte); }

} // namespace

std::unique_ptr<ColorLibrary> loadColorLibrary(std::initializer_list<const char*> fileNames, std::string* error) {
    using L = ColorLibrary;
    return loadBound<L>(fileNames, error, VELMORA_OP(ZQVCMS), VELMORA_OP(InitZQVCMS), VELMORA_OP(CreateZQVCMS),
                        VELMORA_OP(EndZQVCMS), VELMORA_OP(StartColorAdjust), VELMORA_OP(StartAdjustJob),
                        VELMORA_OP(UpdateScreenThread), VELMORA_OP(UpdateScreenTRC), VELMORA_OP(UpdateScreenTonerTRC));
}

std::unique_ptr<JbigLibrary> loadJbigLibrary(std::initializer_list<const char*> fileNames, std::string* error) {
    using L = JbigLibrary;
    return loadBound<L>(fileNames, error, VELMORA_OP(jbfEncodeInitWithVersion), VELMORA_OP(jbfSetImageSize),
                        VELMORA_OP(jbfSetPlanes), VELMORA_OP(jbfSetStripeHeight), VELMORA_OP(jbfSetOrder),
                        VELMORA_OP(jbfSetOptions), VELMORA_OP(jbfSetAllocHandler), VELMORA_OP(jbfSetFreeHandler),
                        VELMORA_OP(jbfEncodeSetOutputHandler), VELMORA_OP(jbfEncodeWriteHeader),
                        VELMORA_OP(jbfEncodeStart), VELMORA_OP(jbfEncodeLine), VELMORA_OP(jbfEncodeEnd));
}

#undef VELMORA_OP

std::unique_ptr<ColorLibrary> openColorLibraryForJob(std::initializer_list<const char*> fileNames) {
    std::string why;
    auto color = loadColorLibrary(fileNames, &why);
    if (!color)
        statusLinef("ERROR: zqvcmsmac open fail:%s", why.c_str());
    return color;
}

std::unique_ptr<JbigLibrary> openJbigLibraryForJob(std::initializer_list<const char*> fileNames) {
    std::string why;
    auto jbig = loadJbigLibrary(fileNames, &why);
    if (!jbig) {
        statusLinef("ERROR: libjbf open fail:%s", why.c_str());
    } else if (!jbig->missing.empty()) {
        // Names only the first gap, and has to run before the reset below, which destroys the
        // list.
        statusLinef("ERROR: libjbf open fail:no %s", jbig->missing.front().c_str());
        jbig.reset();
    }
    return jbig;
}

int32_t JBIGCompress(const JbigLibrary& jbig, uint32_t width, uint32_t lines, const uint8_t* plane,
                     std::vector<uint8_t>& out, const std::function<void(uint32_t)>& beforeLine) {
    out.clear();
    // A starting guess of a quarter of the raw plane: 4096 pixels by 6400 lines reserves 512 *
    // 6400 / 4 + 64 = 819264 bytes. The cast keeps the product out of 32-bit arithmetic.
    out.reserve(static_cast<size_t>(width / 8) * lines / 4 + 64);
    std::vector<unsigned char> context(JBF_CONTEXT_SIZE);
    void* ctx = context.data();
    // A stripe is never taller than the image: 6400 lines give 128, 50 lines give 50.
    uint32_t stripe = std::min<uint32_t>(128, lines);
    jbig.jbfEncodeInitWithVersion(ctx, 0, JBF_VERSION_MAJOR, JBF_VERSION_MINOR, JBF_CONTEXT_SIZE);
    jbig.jbfSetImageSize(ctx, width, lines);
    jbig.jbfSetPlanes(ctx, 1);
    jbig.jbfSetStripeHeight(ctx, stripe);
    jbig.jbfSetOrder(ctx, 0);
    jbig.jbfSetOptions(ctx, JBF_OPTION_LRLTWO);
    jbig.jbfSetAllocHandler(ctx, allocHandler, nullptr);
    jbig.jbfSetFreeHandler(ctx, freeHandler, nullptr);
    // Set before the header and line calls, so that the bytes they emit land in `out`.
    jbig.jbfEncodeSetOutputHandler(ctx, outputHandler, &out);
    jbig.jbfEncodeWriteHeader(ctx);
    jbig.jbfEncodeStart(ctx);
    const size_t bytesPerLine = width / 8;
    for (uint32_t i = 0; i < lines; ++i) {
        // The default argument is an empty function, and calling that would throw.
        if (beforeLine)
            beforeLine(i);
        jbig.jbfEncodeLine(ctx, plane + i * bytesPerLine);
    }
    return jbig.jbfEncodeEnd(ctx);
}

} // namespace velmora::filters

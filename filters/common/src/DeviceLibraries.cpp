// Binding of the colour and JBIG libraries, and the per-plane JBIG encoding.
#include "filtercommon/DeviceLibraries.h"

#include "filtercommon/Text.h"

#include <foundation/Root.h>

#include <algorithm>
#include <cstdlib>

namespace velmora::filters {
namespace {

std::unique_ptr<DynamicLibrary> openFirst(std::initializer_list<const char*> fileNames, std::string* error) {
    std::string why;
    for (const char* name : fileNames) {
        auto lib = DynamicLibrary::open(rootPath("lib") / name, &why);
        if (lib)
            return lib;
    }
    if (error)
        *error = why;
    return nullptr;
}

template <typename T>
void bind(DynamicLibrary& lib, T& entry, const char* name, std::vector<std::string>& missing) {
    entry = reinterpret_cast<T>(lib.symbol(name));
    if (!entry)
        missing.emplace_back(name);
}

void* allocHandler(size_t bytes, void*) { return std::malloc(bytes); }
void freeHandler(void* block, void*) { std::free(block); }
void outputHandler(void* user, unsigned char byte) { static_cast<std::vector<uint8_t>*>(user)->push_back(byte); }

} // namespace

std::unique_ptr<ColorLibrary> loadColorLibrary(std::initializer_list<const char*> fileNames, std::string* error) {
    auto lib = openFirst(fileNames, error);
    if (!lib)
        return nullptr;
    auto c = std::make_unique<ColorLibrary>();
    c->library = std::move(lib);
    DynamicLibrary& l = *c->library;
    bind(l, c->ZQVCMS, "ZQVCMS", c->missing);
    bind(l, c->InitZQVCMS, "InitZQVCMS", c->missing);
    bind(l, c->CreateZQVCMS, "CreateZQVCMS", c->missing);
    bind(l, c->EndZQVCMS, "EndZQVCMS", c->missing);
    bind(l, c->StartColorAdjust, "StartColorAdjust", c->missing);
    bind(l, c->StartAdjustJob, "StartAdjustJob", c->missing);
    bind(l, c->UpdateScreenThread, "UpdateScreenThread", c->missing);
    bind(l, c->UpdateScreenTRC, "UpdateScreenTRC", c->missing);
    bind(l, c->UpdateScreenTonerTRC, "UpdateScreenTonerTRC", c->missing);
    return c;
}

std::unique_ptr<JbigLibrary> loadJbigLibrary(std::initializer_list<const char*> fileNames, std::string* error) {
    auto lib = openFirst(fileNames, error);
    if (!lib)
        return nullptr;
    auto j = std::make_unique<JbigLibrary>();
    j->library = std::move(lib);
    DynamicLibrary& l = *j->library;
    bind(l, j->jbfEncodeInitWithVersion, "jbfEncodeInitWithVersion", j->missing);
    bind(l, j->jbfSetImageSize, "jbfSetImageSize", j->missing);
    bind(l, j->jbfSetPlanes, "jbfSetPlanes", j->missing);
    bind(l, j->jbfSetStripeHeight, "jbfSetStripeHeight", j->missing);
    bind(l, j->jbfSetOrder, "jbfSetOrder", j->missing);
    bind(l, j->jbfSetOptions, "jbfSetOptions", j->missing);
    bind(l, j->jbfSetAllocHandler, "jbfSetAllocHandler", j->missing);
    bind(l, j->jbfSetFreeHandler, "jbfSetFreeHandler", j->missing);
    bind(l, j->jbfEncodeSetOutputHandler, "jbfEncodeSetOutputHandler", j->missing);
    bind(l, j->jbfEncodeWriteHeader, "jbfEncodeWriteHeader", j->missing);
    bind(l, j->jbfEncodeStart, "jbfEncodeStart", j->missing);
    bind(l, j->jbfEncodeLine, "jbfEncodeLine", j->missing);
    bind(l, j->jbfEncodeEnd, "jbfEncodeEnd", j->missing);
    return j;
}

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
        statusLinef("ERROR: libjbf open fail:no %s", jbig->missing.front().c_str());
        jbig.reset();
    }
    return jbig;
}

int32_t JBIGCompress(const JbigLibrary& jbig, uint32_t width, uint32_t lines, const uint8_t* plane,
                     std::vector<uint8_t>& out, const std::function<void(uint32_t)>& beforeLine) {
    out.clear();
    out.reserve(static_cast<size_t>(width / 8) * lines / 4 + 64);
    std::vector<unsigned char> context(JBF_CONTEXT_SIZE);
    void* ctx = context.data();
    uint32_t stripe = std::min<uint32_t>(128, lines);
    jbig.jbfEncodeInitWithVersion(ctx, 0, JBF_VERSION_MAJOR, JBF_VERSION_MINOR, JBF_CONTEXT_SIZE);
    jbig.jbfSetImageSize(ctx, width, lines);
    jbig.jbfSetPlanes(ctx, 1);
    jbig.jbfSetStripeHeight(ctx, stripe);
    jbig.jbfSetOrder(ctx, 0);
    jbig.jbfSetOptions(ctx, JBF_OPTION_LRLTWO);
    jbig.jbfSetAllocHandler(ctx, allocHandler, nullptr);
    jbig.jbfSetFreeHandler(ctx, freeHandler, nullptr);
    jbig.jbfEncodeSetOutputHandler(ctx, outputHandler, &out);
    jbig.jbfEncodeWriteHeader(ctx);
    jbig.jbfEncodeStart(ctx);
    const size_t bytesPerLine = width / 8;
    for (uint32_t i = 0; i < lines; ++i) {
        if (beforeLine)
            beforeLine(i);
        jbig.jbfEncodeLine(ctx, plane + i * bytesPerLine);
    }
    return jbig.jbfEncodeEnd(ctx);
}

} // namespace velmora::filters

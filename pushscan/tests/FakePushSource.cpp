// A scripted data source: pages of known rows in scripted blocks, announced through the
// manager the way a real source announces them.
#include "FakePushSource.h"

#include "twaindsm/DSM.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps its own copy of the blocks, because the pointer inside FakePage belongs to the caller.
struct Page {
    FakePage info;
    std::vector<FakeBlock> blocks;
};

// The identity received at opening. notify() sends it as the origin, so the manager can tell which
// source is speaking.
TW_IDENTITY g_given{};
std::vector<Page> g_pages;
// The position in the script: current page, next block of that page, and rows already delivered
// from it. Only MSG_ENDXFER moves to another page.
size_t g_page = 0, g_block = 0;
uint32_t g_nextRow = 0;
TW_UINT32 g_preferred = 131071;
// 0 means that no close request is sent.
int g_closeAfter = 0;
bool g_open = false;
std::string g_calls;

void notify(TW_UINT16 message) {
    TW_CALLBACK cb{};
    cb.Message = message;
    DSM_Entry(&g_given, nullptr, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &cb);
}

// The minimum keeps the unsigned subtraction from wrapping once the script is used up: with 2
// pages and g_page at 3, it gives 2 - 2 = 0.
TW_UINT16 remaining() { return TW_UINT16(g_pages.size() - std::min(g_page, g_pages.size())); }

// A planar page's rows are rows of one plane.
size_t rowBytes(const FakePage& p) {
    // Rounds bits up to whole bytes: 601 one-bit pixels give 608 / 8 = 76, and 40 colour pixels of
    // 24 bits give 120.
    return (size_t(p.width) * p.bitsPerSample * (p.planar ? 1 : p.samplesPerPixel) + 7) / 8;
}

TW_UINT16 memoryTransfer(pTW_IMAGEMEMXFER xfer) {
    // Each call consumes one scripted block. Asking for more than the script holds fails, and the
    // position stays where it is.
    if (g_page >= g_pages.size() || g_block >= g_pages[g_page].blocks.size())
        return TWRC_FAILURE;
    const Page& page = g_pages[g_page];
    const FakeBlock& b = page.blocks[g_block++];
    const size_t tight = rowBytes(page.info);
    const size_t stride = b.bytesPerRow ? b.bytesPerRow : tight;
    auto* out = static_cast<uint8_t*>(xfer->Memory.TheMem);
    const size_t length = xfer->Memory.Length;
    // Rows that really fit are written; a block may claim more, which the host must notice.
    for (uint32_t r = 0; r < b.rows; ++r) {
        if (size_t(r) * stride + tight > length)
            break;
        // Bytes past the real row are 0xEE, so padding that a host copies by mistake shows up in
        // the pixels.
        for (size_t i = 0; i < stride; ++i)
            out[size_t(r) * stride + i] = i < tight ? fakeRowByte(g_nextRow + r, i) : 0xEE;
    }
    xfer->Compression = 0;
    xfer->BytesPerRow = TW_UINT32(stride);
    xfer->Columns = TW_UINT32(page.info.width);
    xfer->Rows = b.rows;
    xfer->XOffset = 0;
    xfer->YOffset = g_nextRow;
    // Capped at the buffer's length although Rows keeps the full claim: 3000 rows of 50 bytes
    // report 131071 bytes, not 150000.
    xfer->BytesWritten = TW_UINT32(std::min<size_t>(size_t(b.rows) * stride, length));
    g_nextRow += b.rows;
    return b.rc;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void FakePush_Reset(void) {
    g_pages.clear();
    g_page = g_block = 0;
    g_nextRow = 0;
    g_preferred = 131071;
    g_closeAfter = 0;
    g_calls.clear();
}

__attribute__((visibility("default"))) void FakePush_AddPage(const FakePage* page) {
    Page p{*page, {page->blocks, page->blocks + page->blockCount}};
    // The caller's array may be gone after this call, so no pointer to it is kept.
    p.info.blocks = nullptr;
    g_pages.push_back(std::move(p));
}

__attribute__((visibility("default"))) void FakePush_SetPreferred(TW_UINT32 bytes) {
    g_preferred = bytes;
}

__attribute__((visibility("default"))) void FakePush_CloseRequestAfter(int page) {
    g_closeAfter = page;
}

// The text belongs to g_calls, so read it before the next logged call or reset changes it.
__attribute__((visibility("default"))) const char* FakePush_Calls(void) { return g_calls.c_str(); }

__attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat,
                                                         TW_UINT16 msg, TW_MEMREF data) {
    char line[32];
    // Logged before the request is handled, so refused calls are counted too.
    std::snprintf(line, sizeof line, "%04X/%04X\n", unsigned(dat), unsigned(msg));
    g_calls += line;
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS) {
        g_given = *static_cast<pTW_IDENTITY>(data);
        g_open = true;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS) {
        g_open = false;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
        // Enabling with no pages succeeds but announces nothing. Disabling also ends up here and
        // needs no work.
        if (msg == MSG_ENABLEDS && !g_pages.empty())
            notify(MSG_XFERREADY);
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS) {
        auto* pending = static_cast<pTW_PENDINGXFERS>(data);
        if (msg == MSG_ENDXFER) {
            ++g_page;
            g_block = 0;
            g_nextRow = 0;
            // The position and the count are complete before notify(), since the host's callback
            // may come straight back into this function.
            pending->Count = remaining();
            // The close request takes the place of the next page's announcement, even while pages
            // remain.
            if (g_closeAfter && int(g_page) == g_closeAfter)
                notify(MSG_CLOSEDSREQ);
            else if (pending->Count)
                notify(MSG_XFERREADY);
            return TWRC_SUCCESS;
        }
        pending->Count = remaining();
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_SETUPMEMXFER) {
        auto* setup = static_cast<pTW_SETUPMEMXFER>(data);
        setup->MinBufSize = 16384;
        setup->MaxBufSize = 131071;
        setup->Preferred = g_preferred;
        return TWRC_SUCCESS;
    }
    // Past the last page the condition fails, and the request falls through to TWRC_FAILURE at the
    // end.
    if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && g_page < g_pages.size()) {
        const FakePage& p = g_pages[g_page].info;
        auto* info = static_cast<pTW_IMAGEINFO>(data);
        info->XResolution = p.xResolution;
        info->YResolution = p.yResolution;
        info->ImageWidth = p.width;
        info->ImageLength = p.length;
        info->SamplesPerPixel = p.samplesPerPixel;
        for (int i = 0; i < 8; ++i)
            info->BitsPerSample[i] = i < p.samplesPerPixel ? p.bitsPerSample : 0;
        info->BitsPerPixel = TW_INT16(p.bitsPerSample * p.samplesPerPixel);
        info->Planar = p.planar;
        // Three samples mean colour at any depth. Otherwise one bit is black and white, and deeper
        // pages, such as 4, 8 or 16 bits, are gray.
        info->PixelType = p.samplesPerPixel == 3 ? TWPT_RGB : p.bitsPerSample == 1 ? TWPT_BW : TWPT_GRAY;
        info->Compression = 0;
        return TWRC_SUCCESS;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGEMEMXFER)
        return memoryTransfer(static_cast<pTW_IMAGEMEMXFER>(data));
    return TWRC_FAILURE;
}
}

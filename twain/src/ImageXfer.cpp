// Image triplets: the image information, the layout frame, the memory transfer in strips (or
// from a page buffer) and the native transfer as one picture.
#include "twain/Capability.h"
#include "twain/DataSource.h"
#include "twain/MainScanSettingDlg.h"
#include "twain/TransferMath.h"
#include "DataSourceInternal.h"

#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"
#include "scanner/ScannerStatus.h"
#include "twaindsm/Fix32.h"
#include "twaindsm/Handles.h"
#include "twaindsm/NativePicture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

using velmora::scanner::DS_LogText;
using namespace velmora::twain;

namespace {

// Filled by firstCallOfPage, handed out over several calls by pageModeCall and emptied after the
// last row or on failure.
std::vector<uint8_t> g_pImage;         // the buffered page (page mode)
// g_xOffset is the read position in this row; zero means that no piece is waiting.
std::vector<uint8_t> g_pBufferPerRow;  // the held row of rows wider than the host's buffer
// Chosen on a page's first call and then kept, so that all calls for the page take the same way.
bool g_bPageMode = false;

// Refuses the call but leaves the state alone, so the host can correct the call and repeat it.
// cancelTo500 is for ending the page.
TW_UINT16 fail(TW_UINT16 cc) {
    gConditionCode = cc;
    return TWRC_FAILURE;
}

// Ends the page and falls back to the enabled state. It does not touch the device, so a caller
// with a running scan stops it first. DS_EntryImpl may still put an alert's condition in place of
// TWCC_SEQERROR.
TW_UINT16 cancelTo500() {
    gCurrentState = 500;
    gConditionCode = TWCC_SEQERROR;
    return TWRC_CANCEL;
}

MAINSETTING& record() {
    return MainScanSettingDlg::m_MainSettings;
}

// The host's buffer: TheMem, or the block of the handle it holds.
uint8_t* destination(pTW_IMAGEMEMXFER pXfer) {
    if (pXfer->Memory.Flags & TWMF_HANDLE) {
        DS_LogText("pImageXfer->Memory.Flags & TWMF_HANDLE\n");
        auto h = static_cast<Handle>(pXfer->Memory.TheMem);
        // A handle whose block is smaller than the length the host gave is not written past.
        if (!h || static_cast<TW_UINT32>(GetHandleSize(h)) < pXfer->Memory.Length)
            return nullptr;
        return HandleBlock<uint8_t>(h);
    }
    return static_cast<uint8_t*>(pXfer->Memory.TheMem);
}

// Describes the rows this call delivers (uncompressed, `columns` wide, from the page's left
// edge and row `firstRow`) and gives the host's buffer they go into, null if it is unusable.
uint8_t* describeRows(pTW_IMAGEMEMXFER pXfer, TW_UINT32 bytesPerRow, TW_UINT32 columns, TW_UINT32 firstRow) {
    pXfer->Compression = TWCP_NONE;
    pXfer->BytesPerRow = bytesPerRow;
    pXfer->Columns = columns;
    pXfer->XOffset = g_xOffset;
    // A default that callers correct for a wide row, whose counter has already moved on. Rows and
    // BytesWritten are left to them too, as these are known only after the rows are made.
    pXfer->YOffset = firstRow;
    return destination(pXfer);
}

// Turns a buffered page. Gray and colour pages turn in place, so that a page never needs room
// for two copies; one-bit pages (small) go through the operator. False when memory is short.
bool turnPage(std::vector<uint8_t>& page, int w, int h, int pixelType, int rotation) {
    // The one-bit way builds a second page and moves it in, so on failure the old page is still
    // whole. The in-place way needs the bytes per pixel: 1 for gray, 3 for colour.
    if (pixelType == 0) {
        auto turned = g_LLD.ImageRotation(std::span<const uint8_t>(page), w, h, pixelType, rotation);
        if (!turned)
            return false;
        page = std::move(*turned);
        return true;
    }
    return rotateInPlace(page, w, h, pixelType == 1 ? 1 : 3, rotation);
}

} // namespace

void DS_FreeHeldRow() {
    // clear() alone would keep the memory reserved; the shrink asks for it to be given back.
    g_pBufferPerRow.clear();
    g_pBufferPerRow.shrink_to_fit();
}

// An A4 page, 8.27 by 11.69 inches, from the top left corner. The values are inches whatever
// g_Units says, and the document, page and frame numbers are zero.
TW_UINT16 GetDefaultImageLayout(TW_IMAGELAYOUT* pLayout) {
    std::memset(pLayout, 0, sizeof *pLayout);
    pLayout->Frame.Left = FloatToFIX32(0.0f);
    pLayout->Frame.Top = FloatToFIX32(0.0f);
    pLayout->Frame.Right = FloatToFIX32(8.27f);
    pLayout->Frame.Bottom = FloatToFIX32(11.69f);
    return 0;
}

// ---- Image information ----------------------------------------------------------------------

TW_UINT16 DS_Image_ImageInfo(pTW_IDENTITY, TW_UINT16 MSG, pTW_IMAGEINFO pInfo) {
    if (MSG != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    // Once this flag is set there is no scan to describe. The host gets a small, consistent
    // description instead, 100 by 100 pixels with three samples of 8 bits making 24, and both
    // transfer calls then refuse with TWCC_SEQERROR.
    if (g_bGIMPClosed) {
        DS_DeleteSettingsWindow();
        gCurrentState = 500;
        if (pInfo) {
            std::memset(pInfo, 0, sizeof *pInfo);
            pInfo->XResolution = FloatToFIX32(300.0f);
            pInfo->YResolution = FloatToFIX32(300.0f);
            pInfo->ImageWidth = pInfo->ImageLength = 100;
            pInfo->SamplesPerPixel = 3;
            for (auto& b : pInfo->BitsPerSample)
                b = 8;
            pInfo->BitsPerPixel = 24;
            pInfo->PixelType = TWPT_RGB;
        }
        return TWRC_SUCCESS;
    }
    TW_UINT16 rc = TWRC_SUCCESS;
    if (gCurrentState != 600) {
        rc = fail(TWCC_SEQERROR);
    } else if (g_pMainScanSettingDlg && pInfo) {
        if (!g_pMainScanSettingDlg->GetImageInfo(pInfo))
            rc = fail(TWCC_SEQERROR);
        // Rotations 1 and 2 are quarter turns, so the host has to see the sides exchanged: 2480 by
        // 3508 is reported as 3508 by 2480. The transfer code asks the dialog itself and gets the
        // unturned sizes, so it makes its own exchange.
        int rotation = record().imageOptions.nRotation;
        if (rotation == 1 || rotation == 2)
            std::swap(pInfo->ImageWidth, pInfo->ImageLength);
        DS_LogText("pImageInfo->ImageWidth=%d pImageInfo->ImageLength=%d\n", pInfo->ImageWidth, pInfo->ImageLength);
    }
    DS_LogText("DS_Image_ImageInfo result=%d, TWRC_FAILURE=%d\n", rc, TWRC_FAILURE);
    return rc;
}

// ---- Image layout ---------------------------------------------------------------------------

TW_UINT16 DS_Image_ImageLayout(pTW_IDENTITY, TW_UINT16 MSG, pTW_IMAGELAYOUT pLayout) {
    switch (MSG) {
    case MSG_GET:
        if (gCurrentState < 400 || gCurrentState > 600)
            return fail(TWCC_SEQERROR);
        // For this host the layout also depends on the device: it is refused unless the chosen
        // scan source reports status 0.
        if (hostContains("TWAINBridge") && g_LLD.DevMon_CheckStatus(record().basicScanning.nScanSource) != 0)
            return fail(TWCC_SEQERROR);
        if (pLayout)
            *pLayout = ImageLayout;
        return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
        if (gCurrentState < 400 || gCurrentState > 600)
            return fail(TWCC_SEQERROR);
        if (pLayout)
            GetDefaultImageLayout(pLayout);
        return TWRC_SUCCESS;
    case MSG_RESET:
        // The layout changes only while the source is open but not enabled; from 500 on a scan may
        // already be using it.
        if (gCurrentState != 400)
            return fail(TWCC_SEQERROR);
        GetDefaultImageLayout(&ImageLayout);
        if (pLayout)
            *pLayout = ImageLayout;
        return TWRC_SUCCESS;
    case MSG_SET: {
        if (gCurrentState != 400)
            return fail(TWCC_SEQERROR);
        if (!pLayout)
            return fail(TWCC_BADVALUE);
        DS_LogText("g_Units = %d\n", static_cast<int>(g_Units));
        // The whole structure is taken first for its document, page and frame numbers. Its frame
        // is in the host's units and is replaced below by the same frame in inches.
        ImageLayout = *pLayout;
        LayoutInches f = layoutToInches(pLayout->Frame, g_Units, g_xResolution, g_yResolution,
                                        record().basicScanning.nScanSource == 1);
        DS_LogText("pImageLayout.Left=%.2f\n", f.left);
        DS_LogText("pImageLayout.Top=%.2f\n", f.top);
        DS_LogText("pImageLayout.Right=%.2f\n", f.right);
        DS_LogText("pImageLayout.Bottom=%.2f\n", f.bottom);
        ImageLayout.Frame.Left = FloatToFIX32(f.left);
        ImageLayout.Frame.Top = FloatToFIX32(f.top);
        ImageLayout.Frame.Right = FloatToFIX32(f.right);
        ImageLayout.Frame.Bottom = FloatToFIX32(f.bottom);
        return TWRC_SUCCESS;
    }
    default:
        return fail(TWCC_BADPROTOCOL);
    }
}

// ---- Memory transfer ------------------------------------------------------------------------

namespace {

// Gives the host the next piece of the held row; Rows 1 while the row lasts.
void deliverPiece(pTW_IMAGEMEMXFER pXfer, uint8_t* dest, TW_UINT32 bytesPerRow) {
    // For a row of 29772 bytes and a buffer of 16384, the first piece is 16384 bytes and moves the
    // offset to 16384. The second is the remaining 13388; the offset then reaches 32768, past the
    // row, and returns to 0, which tells the callers to make a new row.
    TW_UINT32 piece = std::min(bytesPerRow - g_xOffset, pXfer->Memory.Length);
    std::memcpy(dest, g_pBufferPerRow.data() + g_xOffset, piece);
    pXfer->Rows = 1;
    pXfer->XOffset = g_xOffset;
    pXfer->BytesWritten = piece;
    g_xOffset += pXfer->Memory.Length;
    if (g_xOffset >= bytesPerRow)
        g_xOffset = 0;
}

bool holdRow(TW_UINT32 bytes) {
    // Rows of one page have the same size, so the buffer is allocated once and reused. False means
    // that memory is short.
    if (g_pBufferPerRow.size() == bytes)
        return true;
    return allocateZeroed(g_pBufferPerRow, bytes);
}

// Runs at state 600 only. It starts the scan if need be, picks strip or page mode, and in page
// mode reads and turns the whole page before the first row goes out. On failure the source is
// already at 500 and the result is TWRC_CANCEL.
TW_UINT16 firstCallOfPage(int res, pTW_IMAGEMEMXFER) {
    MainScanSettingDlg* dlg = g_pMainScanSettingDlg;
    const int rotation = record().imageOptions.nRotation;
    // The flag keeps a page from being started twice; MSG_ENDXFER clears it before it looks for
    // the next page.
    if (!g_bStartScan && !g_bImageCaptureFail) {
        DS_LogText("DS_Image_MemXfer111 DevMon_StartScan\n");
        if (g_LLD.DevMon_StartScan(true) != 0) {
            DS_LogText("DS_Image_MemXfer111 DevMon_StartScan End\n");
            if (hostContains("TWAINBridge")) {
                DS_LogText("DS_Image_MemXfer g_bImageCaptureFail=%d\n", g_bImageCaptureFail);
                g_bImageCaptureFail = true;
            }
            return cancelTo500();
        }
        DS_LogText("DS_Image_MemXfer1 end! twRc=%d\n", 0);
        g_bStartScan = true;
    }
    // Above 600 dpi the rows are made from a page scanned at 600, and a turned row needs pixels
    // from every scanned row, so both need the whole page in memory. 300 or 600 dpi unturned goes
    // out in strips; 1200 dpi, or any turn, takes the buffer.
    g_bPageMode = res > 600 || rotation != 0;
    if (g_bPageMode) {
        g_pImage.clear();
        // Stays at -1 when there is no settings object, so that case ends in the cancel below.
        int status = -1;
        if (dlg)
            g_pImage = res > 600 ? dlg->Scan600DPIToImageBuf(status) : dlg->ScanToImageBuf(status);
        if (status == -1 || status == -2 || g_pImage.empty()) {
            g_LLD.DevMon_StopScan(true);
            return cancelTo500();
        }
        if (rotation != 0) {
            TW_IMAGEINFO info{};
            int w = 300, h = 300, type = 1;
            if (dlg && dlg->GetImageInfo(&info)) {
                w = info.ImageWidth;
                h = info.ImageLength;
                type = info.PixelType;
            }
            // GetImageInfo gives sizes at the requested resolution, but the buffer holds 600 dpi
            // lines. At 1200 dpi a width of 9924 becomes 9924 * 600 / 1200 = 4962. Multiplying
            // first keeps the integer division from losing the fraction.
            if (res > 600) {
                w = w * 600 / res;
                h = h * 600 / res;
                if (type == 0)
                    type = 1; // the 600 dpi lines of a black-and-white scan are gray
            }
            if (!turnPage(g_pImage, w, h, type, rotation)) {
                if (type != 0)
                    g_LLD.ShowMessage(velmora::scanner::OUT_OF_MEMERY);
                g_pImage.clear();
                g_LLD.DevMon_StopScan(true);
                return cancelTo500();
            }
        }
    } else if (dlg) {
        // In strip mode the lines are adjusted and counted as the host fetches them, so the
        // progress window and the colour adjustment have to be ready before the first line is
        // read.
        dlg->ShowProgressDlg();
        dlg->ImageColorAdjustStart(false, g_LLD.m_fScaleX);
    }
    // Reset only once the page is ready. Both modes rely on it: a leftover g_xOffset would be
    // taken for a piece of a row still to be sent.
    g_xOffset = g_yOffset = gRowsTransfered = 0;
    return TWRC_SUCCESS;
}

// Serves the buffered page over as many calls as the host's buffer needs: TWRC_SUCCESS while
// something remains, TWRC_XFERDONE with the last row, after which the page is freed.
TW_UINT16 pageModeCall(pTW_IMAGEMEMXFER pXfer, int res, TW_UINT32 W, TW_UINT32 H, int bitsPerPixel) {
    MainScanSettingDlg* dlg = g_pMainScanSettingDlg;
    if (g_pImage.empty())
        return cancelTo500();
    const int rotation = record().imageOptions.nRotation;
    const bool turned = rotation == 1 || rotation == 2;
    // W and H come from the unturned description, while the buffer is already turned.
    if (turned)
        std::swap(W, H);
    RowSizes sizes = rowSizes(W, bitsPerPixel, hostContains("microsoft"));
    // Rows lie in the buffer end to end without padding, so its step is the unpadded size, while
    // the host's rows are bytesPerRow apart.
    const TW_UINT32 sourceRow = sizes.unpadded;
    uint8_t* dest = describeRows(pXfer, sizes.bytesPerRow, W, gRowsTransfered);
    if (!dest)
        return fail(TWCC_BADVALUE);

    // Makes page row `index` into `out` (bytesPerRow bytes of room).
    auto makeRow = [&](uint8_t* out, TW_UINT32 index) -> bool {
        // Above 600 dpi ReadDataFromImage keeps its own place in the page through g_yOffset and
        // `index` is not used, so rows can only be made in order, each once.
        if (res > 600) {
            int row = static_cast<int>(g_yOffset);
            bool ok = dlg && dlg->ReadDataFromImage(out, static_cast<int>(W), row, static_cast<int>(H), res,
                                                     record().basicScanning.nImageType, g_pImage, turned) == 0;
            g_yOffset = static_cast<TW_UINT32>(row);
            return ok;
        }
        // Worked out in size_t, as the offset into a large page may not fit 32 bits. A page
        // shorter than its description ends in false and cancels the transfer.
        size_t at = static_cast<size_t>(index) * sourceRow;
        if (at + sourceRow > g_pImage.size())
            return false;
        std::memcpy(out, g_pImage.data() + at, sourceRow);
        return true;
    };

    if (sizes.bytesPerRow > pXfer->Memory.Length) {
        // A row wider than the host's buffer goes out in pieces, as in strip mode.
        if (g_xOffset == 0) {
            if (!holdRow(sizes.bytesPerRow) || !makeRow(g_pBufferPerRow.data(), gRowsTransfered)) {
                g_pImage.clear();
                gConditionCode = TWCC_LOWMEMORY;
                gCurrentState = 500;
                return TWRC_CANCEL;
            }
            // Counted when the row is made, not when its last piece leaves. That is why the row's
            // number below is the counter less one.
            ++gRowsTransfered;
        }
        // Every piece names the row it belongs to.
        pXfer->YOffset = gRowsTransfered - 1;
        deliverPiece(pXfer, dest, sizes.bytesPerRow);
    } else {
        // The buffer holds at least one row here, as a wider row took the branch above. With 14886
        // bytes per row a buffer of 131071 takes 8 rows, 119088 bytes; the last call takes only
        // the rows that are left.
        TW_UINT32 rows = std::min(pXfer->Memory.Length / sizes.bytesPerRow, H - gRowsTransfered);
        for (TW_UINT32 i = 0; i < rows; ++i) {
            if (!makeRow(dest, gRowsTransfered + i)) {
                g_pImage.clear();
                return cancelTo500();
            }
            dest += sizes.bytesPerRow;
        }
        gRowsTransfered += rows;
        pXfer->Rows = rows;
        pXfer->BytesWritten = rows * sizes.bytesPerRow;
    }
    // Both tests are needed. When the last row goes out in two pieces, the counter already equals
    // H after the first, and only the offset shows that the second is still to come.
    if (gRowsTransfered < H || g_xOffset != 0)
        return TWRC_SUCCESS;
    g_pImage.clear();
    g_pImage.shrink_to_fit();
    return TWRC_XFERDONE;
}

// Stops a failed strip transfer: scan cancelled, device closed, colour job ended.
TW_UINT16 stripFailure(int state) {
    // Always leaves TWCC_SEQERROR, so callers with a more exact condition set it after this call.
    // They also choose the state: 600 after a read error, 500 after a cancel or a lack of memory.
    g_LLD.DevMon_StopScan(true);
    g_LLD.DevMon_Close();
    gCurrentState = static_cast<TW_INT16>(state);
    gConditionCode = TWCC_SEQERROR;
    g_ZqvCms.EndZQVCMS();
    return TWRC_CANCEL;
}

// Reads lines from the scanner only as the host asks for them, so no page is held in memory. The
// place in the page is kept between calls in gRowsTransfered and g_yOffset, and within a wide row
// in g_xOffset.
TW_UINT16 stripModeCall(pTW_IMAGEMEMXFER pXfer, TW_UINT32 W, TW_UINT32 H, int bitsPerPixel) {
    MainScanSettingDlg* dlg = g_pMainScanSettingDlg;
    RowSizes sizes = rowSizes(W, bitsPerPixel, hostContains("microsoft"));
    uint8_t* dest = describeRows(pXfer, sizes.bytesPerRow, W, g_yOffset);
    if (!dest)
        return fail(TWCC_BADVALUE);

    // A wide row is read once into the held row and then sent piece by piece; the later pieces
    // read nothing from the scanner.
    const bool wide = sizes.bytesPerRow > pXfer->Memory.Length;
    if (wide && g_xOffset != 0) {
        // The next piece of the row already read; its row is the one before the counter.
        pXfer->YOffset = g_yOffset - 1;
        deliverPiece(pXfer, dest, sizes.bytesPerRow);
    } else {
        // Comes to 0 for a wide row and is replaced by 1 below.
        TW_UINT32 rows = pXfer->Memory.Length / sizes.bytesPerRow;
        uint8_t* out = dest;
        if (wide) {
            if (!holdRow(sizes.bytesPerRow)) {
                DS_LogText("Fail to allocate g_pBufferPerRow'\n");
                TW_UINT16 rc = stripFailure(500);
                gConditionCode = TWCC_LOWMEMORY;
                return rc;
            }
            rows = 1;
            // The row is read into the held row because the host's buffer is too small for it.
            out = g_pBufferPerRow.data();
        }
        // Stops at the page's last row, even when the buffer has room for more.
        rows = std::min(rows, H - gRowsTransfered);
        std::vector<uint8_t> line;
        // A line is read here first and only its unpadded bytes are copied on, so anything the
        // read puts behind them does not reach the following row.
        if (!allocateZeroed(line, 2 * static_cast<size_t>(sizes.lineSize))) {
            TW_UINT16 rc = stripFailure(500);
            gConditionCode = TWCC_LOWMEMORY;
            return rc;
        }
        TW_UINT32 delivered = 0;
        for (TW_UINT32 i = 0; i < rows; ++i) {
            // The percentage of rows done so far, 1754 of 3508 giving 50. The product is made in
            // 64 bits so that it cannot overflow, and a non-zero result means that the user
            // cancelled.
            if (dlg && dlg->SetProgressDlg(static_cast<int>(static_cast<uint64_t>(gRowsTransfered) * 100 / H))) {
                DS_LogText("Cancel Scan!\n");
                return stripFailure(500);
            }
            ++gRowsTransfered;
            uint32_t count = 0;
            if (g_LLD.DevMon_ReadDataScale(line.data(), static_cast<int>(sizes.unpadded), &count) == -1) {
                DS_LogText("Fail mem transfer:ReadScan'\n");
                if (dlg)
                    dlg->DestroyProgressDlg();
                TW_UINT16 rc = stripFailure(600);
                g_LLD.DevMon_GetScannerStatus(false, true);
                return rc;
            }
            std::memcpy(out, line.data(), sizes.unpadded);
            ++g_yOffset;
            // Works on the row in `out`, so it has to come before deliverPiece copies a wide row
            // to the host. The counter was just raised, so the first row is passed as 1.
            if (dlg)
                dlg->EdgesErase(out, static_cast<int>(sizes.unpadded), static_cast<int>(g_yOffset));
            out += sizes.bytesPerRow;
            ++delivered;
        }
        if (wide) {
            deliverPiece(pXfer, dest, sizes.bytesPerRow);
        } else {
            pXfer->Rows = delivered;
            pXfer->BytesWritten = delivered * sizes.bytesPerRow;
        }
    }
    // As in page mode, a last row sent in pieces is finished only when the offset is back at 0.
    if (gRowsTransfered < H || g_xOffset != 0)
        return TWRC_SUCCESS;
    // Read by MSG_ENDXFER to decide between starting another page and closing the device.
    g_bTWRC_XFERDONE = true;
    return g_bImageCaptureFail ? TWRC_CANCEL : TWRC_XFERDONE;
}

} // namespace

// The host calls this repeatedly for one page: the first call, at 600, prepares it, and those at
// 700 carry on until TWRC_XFERDONE or TWRC_CANCEL.
TW_UINT16 DS_Image_MemXfer(pTW_IDENTITY, TW_UINT16 MSG, pTW_IMAGEMEMXFER pXfer) {
    if (g_bImageCaptureFail)
        DS_LogText("===============DS_Image_MemXfer================= g_bImageCaptureFail=%d\n", g_bImageCaptureFail);
    if (g_bGIMPClosed) {
        gCurrentState = 500;
        return fail(TWCC_SEQERROR);
    }
    const int res = g_pMainScanSettingDlg ? g_pMainScanSettingDlg->GetResolution() : 75;
    g_bTWRC_XFERDONE = false;
    if ((gCurrentState != 600 && gCurrentState != 700) || MSG != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    // A length of 0 would yield empty pieces that never move the offset on, so the page would not
    // end.
    if (!pXfer || pXfer->Memory.Length == 0 || !pXfer->Memory.TheMem)
        return fail(TWCC_BADVALUE);
    if (gCurrentState == 600) {
        TW_UINT16 rc = firstCallOfPage(res, pXfer);
        if (rc != TWRC_SUCCESS)
            return rc;
    }
    // From here on MSG_ENDXFER, MSG_RESET and MSG_DISABLEDS treat the page as under way and stop
    // the device.
    gCurrentState = 700;
    TW_IMAGEINFO info{};
    if (g_pMainScanSettingDlg)
        g_pMainScanSettingDlg->GetImageInfo(&info);
    // A negative size is raised to 0 before the cast; -1 would otherwise turn into 4294967295
    // rows.
    const TW_UINT32 W = static_cast<TW_UINT32>(std::max(info.ImageWidth, 0));
    const TW_UINT32 H = static_cast<TW_UINT32>(std::max(info.ImageLength, 0));
    if (g_bPageMode)
        return pageModeCall(pXfer, res, W, H, info.BitsPerPixel);
    return stripModeCall(pXfer, W, H, info.BitsPerPixel);
}

// ---- Native transfer ------------------------------------------------------------------------

namespace {

// Hands the host its picture (or lets it go when the host gave nowhere to put it).
TW_UINT16 deliverPicture(Handle picture, TW_HANDLE* pPicture) {
    // A null handle means that there was no memory for the picture. The state is then still 600
    // and the host's pointer still null.
    if (!picture)
        return fail(TWCC_LOWMEMORY);
    // MSG_ENDXFER does its work only at 700, so the state has to get there even though the page
    // goes out in a single call. The host owns the handle from then on.
    gCurrentState = 700;
    if (pPicture)
        *pPicture = picture;
    else
        DisposeHandle(picture);
    return TWRC_XFERDONE;
}

} // namespace

TW_UINT16 DS_Image_NativeXfer(pTW_IDENTITY, TW_UINT16 MSG, TW_HANDLE* pPicture) {
    DS_LogText("DS_Image_NativeXfer enter!\n");
    if (g_bGIMPClosed) {
        gCurrentState = 500;
        return fail(TWCC_SEQERROR);
    }
    if (MSG != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    if (gCurrentState != 600)
        return fail(TWCC_SEQERROR);
    // Cleared before the scan, so that a later failure does not leave an old handle for the host
    // to use or free.
    if (pPicture)
        *pPicture = nullptr;
    // Started once per page, under the same flag as the memory transfer.
    if (!g_bStartScan) {
        if (g_LLD.DevMon_StartScan(true) != 0) {
            gCurrentState = 500;
            return fail(TWCC_SEQERROR);
        }
        g_bStartScan = true;
    }
    MainScanSettingDlg* dlg = g_pMainScanSettingDlg;
    TW_IMAGEINFO info{};
    int W = 300, H = 300, bits = 8, type = 1;
    float xres = 300, yres = 300;
    if (dlg && dlg->GetImageInfo(&info)) {
        W = info.ImageWidth;
        H = info.ImageLength;
        bits = info.BitsPerPixel;
        type = info.PixelType;
        // Only the whole part of the resolution is used; a fraction is dropped.
        xres = info.XResolution.Whole;
        yres = info.YResolution.Whole;
    }
    const int rotation = record().imageOptions.nRotation;
    const bool imageCapture = hostContains("ImageCaptureApp");
    int status = -1;
    // The direct way is for an unturned page whose picture is not reduced, as turning needs all
    // the rows at hand. It avoids holding both a page buffer and the finished picture.
    if (dlg && rotation == 0 && !NativePictureRows::reduces(bits, xres)) {
        // The rows go straight into the picture as they are read. Without room for it, or when
        // the rows are not the picture's (the image type changed since the sizes were given),
        // the page takes the buffered way below, which reports either as it always has.
        NativePictureRows picture(W, H, bits, xres, yres, imageCapture);
        if (picture.ok() && picture.sourceRowBytes() == dlg->rowBytesOfScan()) {
            dlg->ScanRowsTo([&](const uint8_t* row, uint32_t y) { picture.putRow(row, static_cast<int>(y)); },
                            status);
            DS_LogText("DS_Image_NativeXfer enter!status=%d\n", status);
            // Any status but 0 cancels here, since rows already put into the picture do not make a
            // complete page.
            if (status != 0) {
                g_LLD.DevMon_StopScan(true);
                return cancelTo500();
            }
            // release() hands the picture over, and deliverPicture passes it on to the host or
            // disposes of it.
            return deliverPicture(picture.release(), pPicture);
        }
    }
    std::vector<uint8_t> page;
    if (dlg)
        page = dlg->ScanToImageBuf(status);
    DS_LogText("DS_Image_NativeXfer enter!status=%d\n", status);
    // With no settings object the status is still -1, so that case also ends here. An empty page
    // is treated as a failure whatever the status.
    if (status == -1 || status == -2 || page.empty()) {
        g_LLD.DevMon_StopScan(true);
        return cancelTo500();
    }
    if (rotation > 0) {
        // Without memory for the turn the page goes out as scanned.
        turnPage(page, W, H, type, rotation);
        if (rotation == 1 || rotation == 2) {
            std::swap(W, H);
            std::swap(xres, yres);
        }
    }

    return deliverPicture(makeNativePicture(page, W, H, bits, xres, yres, imageCapture), pPicture);
}

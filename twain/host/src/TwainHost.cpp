// The host's session: manager, source, negotiation, enable, the page loop and the files.
#include "TwainHost.h"

#include "twaindsm/DSM.h"
#include "twaindsm/Fix32.h"
#include "twaindsm/Handles.h"
#include "twaindsm/NativePicture.h"
#include "twaindsm/PascalString.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <sstream>
#include <system_error>

namespace velmora::twainhost {

namespace {

// Notices of the source, set by the manager's callback on this thread.
struct Notices {
    // run() needs this only before the first page; from then on the source's count of pending
    // transfers drives the loop.
    bool transferReady = false;
    bool closeRequested = false;
};
// Shared by the whole process, because onNotice() does not get at the session; sessions must
// therefore not overlap. run() clears it so that a notice from an earlier session does not count.
Notices g_notices;

// Other messages are acknowledged and ignored. Only a flag is set here; the transfer itself starts
// later from run(), outside the source's call.
TW_UINT16 onNotice(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF) {
    if (msg == MSG_XFERREADY)
        g_notices.transferReady = true;
    else if (msg == MSG_CLOSEDSREQ)
        g_notices.closeRequested = true;
    return TWRC_SUCCESS;
}

// One scan from opening the manager to closing it. run() opens the manager and the source,
// registers the callback, negotiates, enables the source and fetches pages; each flag is set only
// once its step has succeeded, so close() undoes exactly what was done, whichever way run()
// returns. The options and the log are held by reference and must outlive the session.
class Session {
public:
    Session(const HostOptions& options, const std::function<void(const std::string&)>& log)
        : m_options(options), m_log(log) {
        twain::setPascalString(m_host.ProductName, "twainhost");
        twain::setPascalString(m_host.Manufacturer, "Velmora");
        m_host.Version.MajorNum = 1;
        m_host.ProtocolMajor = 1;
        m_host.ProtocolMinor = 9;
        m_host.SupportedGroups = DG_CONTROL | DG_IMAGE;
    }
    ~Session() { close(); }

    HostResult run();

private:
    TW_UINT16 call(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        // The same m_host goes with each call: the manager gives the application its id when it
        // opens and knows it by that id later.
        return DSM_Entry(&m_host, dest, dg, dat, msg, data);
    }
    // Asks the open source, or the manager while no source is open. A condition belongs to the
    // latest call, so this has to come before any other call after a failure.
    TW_UINT16 sourceCondition() {
        TW_STATUS status{};
        call(m_sourceOpen ? &m_source : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }
    // Returns false so that a step can fail and report in one statement. Host-side failures, such
    // as a file that cannot be written, pass fromSource as false, since the source's condition
    // would have nothing to do with them. Exit code 1 marks these errors; run() uses 2 for a page
    // that was cancelled or failed in transfer.
    bool failed(HostResult& result, const std::string& what, bool fromSource = true) {
        result.condition = fromSource ? sourceCondition() : 0;
        result.error = what + (result.condition ? " (" + conditionName(result.condition) + ")" : "");
        result.exitCode = 1;
        m_log("twainhost: " + result.error);
        return false;
    }
    bool setOneValue(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value);
    bool negotiate(HostResult& result);
    bool memoryTransfer(Page& page, TW_UINT16& rc, HostResult& result);
    bool nativeTransfer(Page& page, TW_UINT16& rc, HostResult& result);
    void close();

    const HostOptions& m_options;
    const std::function<void(const std::string&)>& m_log;
    TW_IDENTITY m_host{};
    TW_IDENTITY m_source{};
    bool m_managerOpen = false;
    bool m_sourceOpen = false;
    bool m_enabled = false;
};

// Sets one capability to one value. The host allocates the container and frees it whatever the
// source answers.
bool Session::setOneValue(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value) {
    TW_CAPABILITY c{};
    c.Cap = cap;
    c.ConType = TWON_ONEVALUE;
    c.hContainer = NewHandle(sizeof(TW_ONEVALUE));
    if (!c.hContainer)
        return false;
    auto* one = HandleBlock<TW_ONEVALUE>(c.hContainer);
    one->ItemType = type;
    one->Item = value;
    TW_UINT16 rc = call(&m_source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    DisposeHandle(c.hContainer);
    // A source that accepts only a nearby value answers TWRC_CHECKSTATUS, which counts as a
    // refusal here: the user gets the setting asked for or an error.
    return rc == TWRC_SUCCESS;
}

// Settings that were not asked for are left to the source, except the transfer mechanism, which
// must match the transfer method run() will call. Stops at the first refusal.
bool Session::negotiate(HostResult& result) {
    // An option that is present but false is still sent: it switches the feeder off, so flatbed is
    // chosen rather than left to the source's default.
    if (m_options.feeder && !setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, *m_options.feeder ? 1 : 0))
        return failed(result, "the source refused the document source");
    if (m_options.pixelType && !setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, static_cast<TW_UINT32>(*m_options.pixelType)))
        return failed(result, "the source refused the pixel type");
    if (m_options.resolution) {
        // A capability item is a plain 32-bit value, so the fixed-point number is packed into it.
        TW_UINT32 item = twain::fix32ToItem(twain::fix32(*m_options.resolution));
        if (!setOneValue(ICAP_XRESOLUTION, TWTY_FIX32, item) || !setOneValue(ICAP_YRESOLUTION, TWTY_FIX32, item))
            return failed(result, "the source refused the resolution " + std::to_string(*m_options.resolution));
    }
    if (!setOneValue(ICAP_XFERMECH, TWTY_UINT16, m_options.native ? TWSX_NATIVE : TWSX_MEMORY))
        return failed(result, "the source refused the transfer mechanism");
    if (m_options.area) {
        // The frame is read in the source's current units, so inches must be set before the
        // layout.
        if (!setOneValue(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES))
            return failed(result, "the source refused inches");
        TW_IMAGELAYOUT layout{};
        layout.Frame = *m_options.area;
        if (call(&m_source, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout) != TWRC_SUCCESS)
            return failed(result, "the source refused the scan area");
    }
    return true;
}

// Fetches one page in buffers and writes its rows as they come. False means an error that failed()
// has already recorded. True means only that the transfer came to an end: rc tells run() whether
// the page is complete, and unless it is TWRC_XFERDONE the writer is dropped unfinished and its
// file removed.
bool Session::memoryTransfer(Page& page, TW_UINT16& rc, HostResult& result) {
    TW_SETUPMEMXFER setup{};
    if (call(&m_source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS)
        return failed(result, "no memory transfer set-up");
    std::string error;
    auto writer = PageWriter::create(m_options.format, page, page.file, error);
    if (!writer)
        return failed(result, "cannot write " + page.file.string() + ": " + error, false);
    // Without a size from the user, the one the source prefers is used.
    const uint32_t size = m_options.bufferSize ? m_options.bufferSize : setup.Preferred;
    std::vector<uint8_t> buffer(size);
    // Bytes of a row without the source's padding: 1001 pixels at one bit take (1001 + 7) / 8 =
    // 126. This matches the row length the writers work with.
    const uint32_t unpadded = page.bitsPerPixel == 1 ? (page.width + 7) / 8
                                                     : static_cast<uint32_t>(page.width) * (page.bitsPerPixel / 8);
    // The row being put together from pieces; rows go to the file in order as they complete.
    std::vector<uint8_t> row(unpadded, 0xff);
    uint32_t rowFilled = 0;
    uint32_t nextRow = 0;
    int rowsSeen = 0;
    // The one way rows reach the writer, so nextRow is the number of rows written. Rows beyond the
    // announced height are dropped, because the file's header already states that height.
    auto emit = [&](const uint8_t* data) -> bool {
        if (nextRow >= static_cast<uint32_t>(page.height))
            return true;
        ++nextRow;
        return writer->writeRow(data);
    };
    for (;;) {
        // Made afresh for each buffer, since the source fills in the same structure.
        TW_IMAGEMEMXFER xfer{};
        // The memory is the host's and is given as a plain pointer, not a handle.
        xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        xfer.Memory.Length = size;
        xfer.Memory.TheMem = buffer.data();
        rc = call(&m_source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        // Cancelled or failed: rc carries the reason to run(), which reports it.
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE)
            return true;
        const uint32_t bytesPerRow = xfer.BytesPerRow;
        // nextRow moves on only when a row is complete, so the pieces of one wide row must all
        // carry the same YOffset. A gap or a repeated row ends the scan instead of shifting the
        // image.
        if (xfer.YOffset != nextRow || bytesPerRow < unpadded)
            return failed(result, "the source sent rows out of order", false);
        if (xfer.Rows == 1 && (xfer.XOffset != 0 || xfer.BytesWritten < unpadded)) {
            // A piece of a row wider than the buffer.
            uint32_t x = xfer.XOffset;
            // Cut to the room left in the row, so that the copy stays inside it.
            uint32_t piece = x < unpadded ? std::min(xfer.BytesWritten, unpadded - x) : 0;
            std::memcpy(row.data() + x, buffer.data(), piece);
            rowFilled = std::max(rowFilled, x + piece);
            if (rowFilled >= unpadded) {
                if (!emit(row.data()))
                    return failed(result, "cannot write " + page.file.string(), false);
                // The row's old bytes stay; the pieces of the next row overwrite them.
                rowFilled = 0;
            }
        } else {
            // Takes only rows that lie wholly within the bytes written: with 2552 bytes per row
            // and 8000 written, 3 * 2552 = 7656 fits and a fourth row does not. The product is
            // 64-bit so that it cannot wrap.
            for (uint32_t r = 0; r < xfer.Rows && static_cast<uint64_t>(r + 1) * bytesPerRow <= xfer.BytesWritten; ++r) {
                // Steps by the source's row length, while the writer takes only the unpadded part,
                // so padding does not reach the file.
                if (!emit(buffer.data() + static_cast<size_t>(r) * bytesPerRow))
                    return failed(result, "cannot write " + page.file.string(), false);
            }
        }
        rowsSeen += static_cast<int>(xfer.Rows);
        if (rc == TWRC_XFERDONE) {
            // A page that ended early is filled up with white rows (0xff is white at each depth)
            // to the height in the header. The result of emit() can be ignored: the writers
            // remember a failure and finish() returns it.
            while (nextRow < static_cast<uint32_t>(page.height))
                emit(std::vector<uint8_t>(unpadded, 0xff).data());
            if (!writer->finish(error))
                return failed(result, "cannot write " + page.file.string() + ": " + error, false);
            return true;
        }
        // Checked between buffers, and only when the page is not finished yet; a negative number
        // switches it off.
        if (m_options.cancelAfterRows >= 0 && rowsSeen >= m_options.cancelAfterRows) {
            // A moment for the device to be well into the page, as a person's Cancel would be;
            // SANE's test backend can hang when a page it is still starting is cut short.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // MSG_RESET drops all pending transfers, not just this page. rc is then set by hand,
            // since the last transfer call itself succeeded.
            TW_PENDINGXFERS pending{};
            call(&m_source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            rc = TWRC_CANCEL;
            m_log("twainhost: cancelled after " + std::to_string(rowsSeen) + " rows");
            return true;
        }
    }
}

// Fetches one page as a whole picture in memory, then writes its rows. The return value and rc
// mean the same as in memoryTransfer(). Once the source has handed over the picture, the host must
// dispose of it on each way out.
bool Session::nativeTransfer(Page& page, TW_UINT16& rc, HostResult& result) {
    TW_HANDLE picture = nullptr;
    rc = call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &picture);
    if (rc != TWRC_XFERDONE)
        return true;
    const auto* header = HandleBlock<TW_PICTUREHEADER>(picture);
    Size size = GetHandleSize(picture);
    // The order matters: the handle and the size are checked before a header field is read. The
    // end of the pixels is computed in 64 bits, so large values do not wrap round below the
    // picture's size.
    if (!header || size < static_cast<Size>(sizeof *header) || header->Magic != TW_PICTURE_MAGIC ||
        header->PixelOffset + static_cast<uint64_t>(header->RowBytes) * header->Height > static_cast<uint64_t>(size)) {
        DisposeHandle(picture);
        return failed(result, "the source's picture is damaged", false);
    }
    // The colour table follows the header directly; the pixels start at their own offset.
    const auto* table = reinterpret_cast<const TW_PICTURECOLOR*>(header + 1);
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(header) + header->PixelOffset;
    // From here the picture's own size, resolution and depth replace those of the image
    // information.
    page.width = header->Width;
    page.height = header->Height;
    page.xResolution = twain::fix32ToFloat(header->HRes);
    page.yResolution = twain::fix32ToFloat(header->VRes);
    // Four-byte pixels lose their unused byte, as the files hold three bytes per colour pixel.
    page.bitsPerPixel = header->Depth == 32 ? 24 : header->Depth;
    const size_t row = page.bitsPerPixel == 1 ? (page.width + 7) / 8 : static_cast<size_t>(page.width) * (page.bitsPerPixel / 8);
    // Rows go to the file straight from the picture; only a row that needs changing passes
    // through one row of room (one byte more, for the four-byte stores of the colour packing).
    enum class Form { AsIs, Colour, Table, Inverted } form = Form::AsIs;
    uint8_t levels[256];
    if (header->Depth == 32) {
        form = Form::Colour;
    } else if (header->Depth == 8 && header->ColorCount == 256) {
        // A table that maps each value to itself changes nothing, so such rows can go out as they
        // are.
        bool identity = true;
        for (int i = 0; i < 256; ++i) {
            // Table entries have 16 bits, of which the upper eight are kept: 0xFFFF becomes 255.
            // Red alone serves as the grey level.
            levels[i] = static_cast<uint8_t>(table[i].Red >> 8);
            identity = identity && levels[i] == i;
        }
        if (!identity)
            form = Form::Table;
    } else if (header->Depth == 1 && header->ColorCount == 2 && table[1].Red < table[0].Red) {
        // Entry 1 is darker than entry 0, so a set bit means black here, while the writers take it
        // as white.
        form = Form::Inverted;
    }
    std::string error;
    auto writer = PageWriter::create(m_options.format, page, page.file, error);
    if (!writer) {
        DisposeHandle(picture);
        return failed(result, "cannot write " + page.file.string() + ": " + error, false);
    }
    // No room is needed when rows go out unchanged; dst then points into the picture instead.
    std::vector<uint8_t> line(form == Form::AsIs ? 0 : row + 1);
    bool written = true;
    for (int y = 0; y < page.height && written; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(header->RowBytes) * y;
        uint8_t* dst = line.data();
        switch (form) {
        case Form::Colour:
            packXrgbRow(src, dst, static_cast<size_t>(page.width));
            break;
        case Form::Table:
            for (int x = 0; x < page.width; ++x)
                dst[x] = levels[src[x]];
            break;
        case Form::Inverted:
            for (size_t i = 0; i < row; ++i)
                dst[i] = static_cast<uint8_t>(~src[i]);
            break;
        case Form::AsIs:
            // The cast only fits the shared pointer type; writeRow() takes the row as const.
            dst = const_cast<uint8_t*>(src);
            break;
        }
        written = writer->writeRow(dst);
    }
    // Each row has been handed to its writer by now and the header is not needed again, so the
    // large picture is freed before the file is finished.
    DisposeHandle(picture);
    if (!written)
        error = "the file could not be written";
    // finish() is called only when all rows were written; otherwise the text set just above is
    // reported.
    if (!written || !writer->finish(error))
        return failed(result, "cannot write " + page.file.string() + ": " + error, false);
    return true;
}

// Takes the session through its states in the order TWAIN demands. Each early return leaves the
// closing to the destructor, and pages already written stay in the result.
HostResult Session::run() {
    HostResult result;
    g_notices = {};
    // Has to be in place before the manager opens. An empty identity is passed on too; only an
    // unset one is skipped.
    if (m_options.identity)
        DSM_SetMainBundleIdentifier(m_options.identity->c_str());
    if (call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr) != TWRC_SUCCESS) {
        failed(result, "the source manager would not open");
        return result;
    }
    m_managerOpen = true;
    // An empty name asks the manager for its default source.
    twain::setPascalString(m_source.ProductName, m_options.product);
    if (call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_source) != TWRC_SUCCESS) {
        failed(result, m_options.product.empty() ? "no source to open" : "no source \"" + m_options.product + "\"");
        return result;
    }
    // From here on, sourceCondition() asks the source instead of the manager.
    m_sourceOpen = true;
    // Registered before the source is enabled, because the source may announce a page during that
    // very call.
    TW_CALLBACK callback{};
    callback.CallBackProc = reinterpret_cast<TW_MEMREF>(&onNotice);
    if (call(&m_source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback) != TWRC_SUCCESS) {
        failed(result, "the manager took no callback");
        return result;
    }
    if (!negotiate(result))
        return result;

    TW_USERINTERFACE ui{};
    ui.ShowUI = m_options.showUI ? 1 : 0;
    ui.ModalUI = 0;
    if (call(&m_source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
        failed(result, "the source would not start the scan");
        return result;
    }
    m_enabled = true;
    // The source's window: the user chooses, then presses Scan or Close.
    while (m_options.showUI && m_options.waitForEvents && !g_notices.transferReady && !g_notices.closeRequested)
        m_options.waitForEvents();
    // Without the source's window nothing waits, so the notice must have come while the source was
    // being enabled. If both notices are set, the transfer goes ahead.
    if (!g_notices.transferReady) {
        failed(result, g_notices.closeRequested ? "the source was closed before a page came"
                                                : "the source never said a transfer was ready", false);
        return result;
    }

    std::error_code ec;
    // The error is not looked at: if the folder is not there, creating the page's file fails and
    // is reported.
    std::filesystem::create_directories(m_options.outFolder, ec);
    for (int number = 1;; ++number) {
        g_notices.transferReady = false;
        TW_IMAGEINFO info{};
        // Asked anew for each page, since size and depth may differ from page to page.
        if (call(&m_source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
            failed(result, "no image information");
            return result;
        }
        Page page;
        page.width = info.ImageWidth;
        page.height = info.ImageLength;
        page.bitsPerPixel = info.BitsPerPixel;
        page.xResolution = info.XResolution.Whole;
        page.yResolution = info.YResolution.Whole;
        // Pages count from 1, so the prefix "scan" gives scan-1.png, scan-2.png and so on.
        page.file = m_options.outFolder /
                    (m_options.prefix + "-" + std::to_string(number) + fileSuffix(m_options.format, page.bitsPerPixel));
        TW_UINT16 rc = TWRC_FAILURE;
        bool ok = m_options.native ? nativeTransfer(page, rc, result) : memoryTransfer(page, rc, result);
        // failed() has already filled in the result and logged it.
        if (!ok)
            return result;
        if (rc != TWRC_XFERDONE) {
            // When the user asked for a cancel after some rows, a cancelled page is no fault of
            // the source, so no condition is looked up or shown.
            TW_UINT16 cc = rc == TWRC_CANCEL && m_options.cancelAfterRows >= 0 ? 0 : sourceCondition();
            result.condition = cc;
            result.exitCode = 2;
            result.error = std::string(rc == TWRC_CANCEL ? "page " + std::to_string(number) + " cancelled"
                                                         : "page " + std::to_string(number) + " failed") +
                           (cc ? " (" + conditionName(cc) + ")" : "");
            m_log("twainhost: " + result.error);
            return result;
        }
        TW_PENDINGXFERS pending{};
        // Ends this page's transfer and brings back how many are left. The structure starts as
        // zero, so if the call leaves it untouched the loop ends.
        call(&m_source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        std::ostringstream line;
        line << page.file.string() << ": " << page.width << "x" << page.height << ", " << page.bitsPerPixel
             << "-bit, " << page.xResolution << " dpi, " << (m_options.native ? "native" : "memory") << " transfer";
        m_log(line.str());
        // Moved only after the log line has been built from it.
        result.pages.push_back(std::move(page));
        // TWAIN sources may report a count of -1 when they do not know how many pages follow; it
        // is not 0, so the loop goes on. A limit of 0 means all pages.
        if (pending.Count == 0 || (m_options.maxPages > 0 && number >= m_options.maxPages))
            break;
    }
    return result;
}

// Undoes the steps in reverse order, as TWAIN requires: disable, close the source, close the
// manager. Each flag is cleared, so a second call does nothing.
void Session::close() {
    if (m_enabled) {
        TW_USERINTERFACE ui{};
        call(&m_source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        m_enabled = false;
    }
    if (m_sourceOpen) {
        call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_source);
        m_sourceOpen = false;
    }
    if (m_managerOpen) {
        call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
        m_managerOpen = false;
    }
}

} // namespace

// Drops the leading unused byte of each pixel. The output needs 3 * pixels + 1 bytes, because the
// little-endian path stores four bytes per pixel.
void packXrgbRow(const uint8_t* xrgb, uint8_t* rgb, size_t pixels) {
    if constexpr (std::endian::native == std::endian::little) {
        // The picture's four bytes (zero, R, G, B) shifted down by one byte are R, G, B and a
        // zero that the next pixel overwrites; the row has one byte of room past its end.
        for (size_t i = 0; i < pixels; ++i) {
            uint32_t v;
            // memcpy, since neither buffer need be aligned for 32-bit access, least of all the
            // output at steps of three.
            std::memcpy(&v, xrgb + 4 * i, 4);
            // Bytes 00 11 22 33 load as 0x33221100; shifted they are 0x00332211, stored as 11 22
            // 33 00.
            v >>= 8;
            std::memcpy(rgb + 3 * i, &v, 4);
        }
        return;
    }
    // Other byte orders take the bytes one by one, as the shift would move them the wrong way.
    for (size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = xrgb[4 * i + 1];
        rgb[3 * i + 1] = xrgb[4 * i + 2];
        rgb[3 * i + 2] = xrgb[4 * i + 3];
    }
}

HostResult runHost(const HostOptions& options, const std::function<void(const std::string&)>& log) {
    // The source and the manager are closed when this goes out of scope, so they are no longer
    // open when the caller gets the result.
    Session session(options, log);
    HostResult result = session.run();
    return result;
}

std::string conditionName(TW_UINT16 cc) {
    // Indexed by the code itself, so the placeholders "7" and "8" must stay to keep later names in
    // place: 20 gives TWCC_PAPERJAM.
    static const char* names[] = {"TWCC_SUCCESS",       "TWCC_BUMMER",         "TWCC_LOWMEMORY",
                                  "TWCC_NODS",          "TWCC_MAXCONNECTIONS", "TWCC_OPERATIONERROR",
                                  "TWCC_BADCAP",        "7",                   "8",
                                  "TWCC_BADPROTOCOL",   "TWCC_BADVALUE",       "TWCC_SEQERROR",
                                  "TWCC_BADDEST",       "TWCC_CAPUNSUPPORTED", "TWCC_CAPBADOPERATION",
                                  "TWCC_CAPSEQERROR",   "TWCC_DENIED",         "TWCC_FILEEXISTS",
                                  "TWCC_FILENOTFOUND",  "TWCC_NOTEMPTY",       "TWCC_PAPERJAM",
                                  "TWCC_PAPERDOUBLEFEED", "TWCC_FILEWRITEERROR", "TWCC_CHECKDEVICEONLINE"};
    // Codes past the table, from 24 on, are shown as numbers.
    if (cc < sizeof names / sizeof names[0])
        return names[cc];
    return "condition " + std::to_string(cc);
}

} // namespace velmora::twainhost

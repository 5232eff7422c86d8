// CLLDOperator's scan members: parameters in device terms, page start and stop, line reading
// paced by the vertical scale, and image rotation.
#include "scanner/LLDOperator.h"

#include "scanner/ScannerStatus.h"

#include "Guarded.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmora::scanner {

using detail::guarded;

namespace {
// The device scans at 300 or 600 dpi; everything else is reached by scaling.
int deviceResolution(int requested) {
    return requested > 300 ? 600 : 300;
}
} // namespace

int CLLDOperator::deviceLineBytes() const {
    switch (m_LastParameter.ColorMode) {
    case 0:
        return (m_nPixelNum + 7) / 8;
    case 2:
        return m_nPixelNum;
    default:
        return 3 * m_nPixelNum;
    }
}

// Feeder state before parameters or a page: 0 ready, -1 not (with the message the caller's
// step asks for).
int CLLDOperator::checkFeeder(bool showEmpty) {
    if (!m_entries.GetADFMode)
        return -1;
    ADFModeRecord mode;
    if (!guarded(m_entries.GetADFMode, &mode))
        return DevMon_GetScannerStatus(true, true);
    return feederVerdict(mode, showEmpty);
}

int CLLDOperator::feederVerdict(const ADFModeRecord& mode, bool showEmpty) {
    if (mode.Connect == 0)
        return -1;
    if (mode.Status == 0) {
        if (showEmpty)
            ShowMessage(PAPER_EMPTY);
        return -1;
    }
    if (mode.Status == 4) {
        ShowMessage(PAPER_JAM);
        return -1;
    }
    return 0;
}

int CLLDOperator::DevMon_SetScanParameter(_ScanParameter* rec) {
    if (!rec)
        return -1;
    if (rec->ScanFrom == 1 && checkFeeder(true) == -1)
        return -1;
    if (!m_entries.SetScanParameter)
        return -1;
    // A resolution of 0 would divide by zero below.
    if (rec->XResolution == 0 || rec->YResolution == 0)
        return -1;

    const int rx = rec->XResolution, ry = rec->YResolution;
    const int dx = deviceResolution(rx), dy = deviceResolution(ry);
    const _ScanParameter requested = *rec;
    const long left = long(rec->Left) * dx / rx;
    const long top = long(rec->Top) * dy / ry;
    const long width = long(rec->Width) * dx / rx + 1;
    const long length = static_cast<long>(float(rec->Length) * float(dy) / float(ry));
    // An area that does not fit the record's 16-bit fields would wrap into a wrong one.
    if (left > 0xffff || top > 0xffff || width > 0xffff || length > 0xffff)
        return -1;

    m_nXResolution = rx;
    m_nYResolution = ry;
    m_nColorMode = rec->ColorMode;
    m_fScaledLines = m_fOutLines = 0;
    m_fScaleX = float(rx) / float(dx);
    m_fScaleY = float(ry) / float(dy);

    rec->XResolution = static_cast<uint16_t>(dx);
    rec->YResolution = static_cast<uint16_t>(dy);
    rec->Left = static_cast<uint16_t>(left);
    rec->Top = static_cast<uint16_t>(top);
    rec->Width = static_cast<uint16_t>(width);
    rec->Length = static_cast<uint16_t>(length);
    m_nLineNum = rec->Length;
    m_LastParameter = *rec;

    if (!guarded(m_entries.SetScanParameter, rec)) {
        *rec = requested;
        return DevMon_GetScannerStatus(true, true);
    }
    if (m_entries.GetScanParameter)
        guarded(m_entries.GetScanParameter, rec);
    m_nPixelNum = rec->PixelNum;

    *rec = requested;
    rec->PixelNum = requested.Width;
    rec->LineNum = requested.Length;
    m_nScanFrom = requested.ScanFrom;
    m_bSetParametered = true;
    return 0;
}

int CLLDOperator::DevMon_StartScan(bool start) {
    if (m_bScanning)
        return 0;
    m_fScaledLines = m_fOutLines = 0;
    if (!m_bNextPage)
        return -1;
    // The module also runs both-sides feeder scans (ScanFrom 2) page after page.
    const bool feeder = isModule() ? m_nScanFrom != 0 : m_nScanFrom == 1;
    if (feeder) {
        // Between pages an empty feeder ends the job silently; at the first page of a job
        // (parameters just sent) nothing was said yet, since a library without a paper sensor
        // learns of it only now, so it is shown.
        if (checkFeeder(start && m_bSetParametered) == -1)
            return -1;
        if (!start)
            return 0;
    } else {
        m_bNextPage = false;
    }
    if (m_bSetParametered) {
        m_bSetParametered = false;
    } else if (m_entries.SetScanParameter) {
        _ScanParameter again = m_LastParameter;
        if (!guarded(m_entries.SetScanParameter, &again))
            return DevMon_GetScannerStatus(true, true);
    }
    if (!guarded(m_entries.StartScan))
        return -1;
    m_nReadLines = 0;
    m_bLineStored = false;
    m_bScanning = true;
    return 0;
}

int CLLDOperator::DevMon_StopScan(bool cancel) {
    if (!m_bScanning)
        return 0;
    m_bScanning = false;
    auto* fn = cancel ? m_entries.CancelScan : m_entries.StopScan;
    if (!fn)
        return -1;
    return guarded(fn) ? 1 : 0;
}

int CLLDOperator::pacedRead(uint8_t* out, int size, const std::function<std::optional<int>()>& readLine,
                            bool* lineGiven) {
    if (lineGiven)
        *lineGiven = true;
    for (;;) {
        // Keep the device lines ahead of the output by the vertical scale.
        while (double(m_fOutLines) + 1 > double(m_fScaledLines)) {
            if (++m_nReadLines > m_nLineNum)
                break;
            if (auto answer = readLine())
                return *answer;
            m_fScaledLines += m_fScaleY;
        }
        m_fOutLines += 1;
        if (m_hooks.colour && m_hooks.colour->GetZQVCMSData(out, size) == size)
            return 0;
        // Past the last device line the colour job still holds lines; they come out when the
        // caller ends it. `out` is left as it was.
        if (m_nReadLines >= m_nLineNum) {
            if (lineGiven)
                *lineGiven = false;
            return 0;
        }
    }
}

// The start both output-line reads share: -1 for a bad line or an unbound library, 0 with a
// white line while a bridge host's scan has failed, none to go on reading.
std::optional<int> CLLDOperator::outputLineStart(uint8_t* out, int size) {
    if (!out || size <= 0)
        return -1;
    if (m_bImageCaptureFail) {
        std::memset(out, 0xFF, size_t(size));
        return 0;
    }
    if (!m_entries.ReadScan)
        return -1;
    return std::nullopt;
}

// A failed device line read: the bridge host gets white lines to the end of the scan instead
// of an error; everybody else the status code (shown when `show`) and -1.
int CLLDOperator::deviceReadFailed(uint8_t* out, int size, bool show) {
    if (hostContains("TWAINBridge")) {
        std::memset(out, 0xFF, size_t(size));
        m_bImageCaptureFail = true;
        return 0;
    }
    return DevMon_GetScannerStatus(true, show);
}

int CLLDOperator::DevMon_ReadDataScale(uint8_t* out, int size, uint32_t* count) {
    // A line given counts `size` bytes, the white line of a failed bridge scan among them.
    if (count)
        *count = static_cast<uint32_t>(std::max(size, 0));
    if (auto answer = outputLineStart(out, size))
        return *answer;
    bool given = true;
    const int d = deviceLineBytes();
    // One device line's room, kept from line to line (zero past the device line, which the
    // library writes whole).
    const size_t room = 2 * size_t(std::max(d, size));
    if (m_scaleWork.size() != room || m_scaleWorkLine != d) {
        m_scaleWork.assign(room, 0);
        m_scaleWorkLine = d;
    }
    uint8_t* work = m_scaleWork.data();
    const int answer = pacedRead(
        out, size,
        [&]() -> std::optional<int> {
            uint8_t status = 0;
            uint32_t got = 0;
            if (!guarded(m_entries.ReadScan, &status, work, uint32_t(d), &got))
                return deviceReadFailed(out, size, false);
            if (m_hooks.colour)
                m_hooks.colour->ImageColorAdjustProcess(work, 1);
            return std::nullopt;
        },
        &given);
    if (count && !given)
        *count = 0;
    return answer;
}

int CLLDOperator::DevMon_ReadDataScalePreview(uint8_t* out, uint8_t* store, size_t storeRoom, int size,
                                              uint32_t* advance) {
    if (!out || !store || size <= 0 || !advance)
        return -1;
    *advance = 0;
    if (!m_entries.ReadScan)
        return -1;
    const size_t d = 3 * size_t(std::max(m_nPixelNum, 0));
    const size_t slot = 4 * size_t(size);
    return pacedRead(out, size, [&]() -> std::optional<int> {
        // The caller's store must hold the whole device line at the current position.
        if (*advance + d > storeRoom)
            return -1;
        uint8_t* line = store + *advance;
        uint8_t status = 0;
        uint32_t got = 0;
        if (!guarded(m_entries.ReadScan, &status, line, uint32_t(d), &got))
            return DevMon_GetScannerStatus(true, true);
        if (m_hooks.colour)
            m_hooks.colour->ImageColorAdjustProcess(line, 1);
        *advance += static_cast<uint32_t>(slot);
        return std::nullopt;
    });
}

int CLLDOperator::DevMon_ReadData(uint8_t* out, int size, uint32_t* count) {
    if (auto answer = outputLineStart(out, size))
        return *answer;
    const size_t d = size_t(std::max(deviceLineBytes(), 0));
    if (m_pLineBuf.size() != d) {
        m_pLineBuf.assign(d, 0);
        m_nLineBufSize = static_cast<int>(d);
        m_bLineStored = false;
    }
    // A new device line whenever the output has caught up with the scaled device lines.
    while (double(m_fOutLines) >= double(m_fScaledLines) && m_nReadLines < m_nLineNum) {
        ++m_nReadLines;
        uint8_t status = 0;
        uint32_t got = 0;
        if (!guarded(m_entries.ReadScan, &status, m_pLineBuf.data(), uint32_t(d), &got))
            return deviceReadFailed(out, size, true);
        m_bLineStored = true;
        m_fScaledLines += m_fScaleY;
    }
    if (!m_bLineStored)
        return -1;

    // Nearest neighbour across, never past the stored line's pixels.
    const double step = 1.0 / double(m_fScaleX);
    const size_t pixels = size_t(std::max(m_nPixelNum, 0));
    auto source = [&](size_t i) { return std::min(size_t(double(i) * step), pixels ? pixels - 1 : 0); };
    const int mode = m_LastParameter.ColorMode;
    if (mode == 0) {
        std::memset(out, 0, size_t(size));
        for (size_t i = 0; i < size_t(size) * 8; ++i) {
            size_t j = source(i);
            if (j / 8 < d && (m_pLineBuf[j / 8] & (0x80 >> (j % 8))))
                out[i / 8] |= uint8_t(0x80 >> (i % 8));
        }
    } else {
        const size_t bpp = mode == 2 ? 1 : 3;
        for (size_t i = 0; i + bpp <= size_t(size); i += bpp) {
            size_t j = source(i / bpp) * bpp;
            if (j + bpp <= d)
                std::memcpy(out + i, &m_pLineBuf[j], bpp);
        }
    }
    m_fOutLines += 1;
    if (count)
        *count = static_cast<uint32_t>(size);
    return 0;
}

int CLLDOperator::DevMon_ReadData600DPI(uint8_t* buffer, uint32_t size, uint32_t* count) {
    // The library writes a whole device line; a smaller buffer would be overrun.
    const uint32_t d = static_cast<uint32_t>(deviceLineBytes());
    if (!buffer || size < d)
        return -1;
    if (++m_nReadLines > m_nLineNum)
        return 0;
    if (!m_entries.ReadScan)
        return -1;
    uint8_t status = 0;
    uint32_t got = 0;
    if (!guarded(m_entries.ReadScan, &status, buffer, d, &got))
        return DevMon_GetScannerStatus(true, false);
    if (count)
        *count = got;
    return 0;
}

std::optional<std::vector<uint8_t>> CLLDOperator::ImageRotation(std::span<const uint8_t> image, int W, int H,
                                                                int type, int r) {
    if (W < 0 || H < 0)
        return std::nullopt;
    auto rowBytes = [type](size_t w) -> size_t {
        return type == 0 ? (w + 7) / 8 : type == 1 ? w : 3 * w;
    };
    const size_t w = size_t(W), h = size_t(H);
    if (image.size() < rowBytes(w) * h)
        return std::nullopt;
    const bool swap = r == 1 || r == 2;
    const size_t nw = swap ? h : w, nh = swap ? w : h;
    const size_t srcRow = rowBytes(w), dstRow = rowBytes(nw);

    std::vector<uint8_t> out;
    try {
        out.assign(dstRow * nh, 0);
    } catch (const std::bad_alloc&) {
        ShowMessage(OUT_OF_MEMERY);
        return std::nullopt;
    }
    if (r < 1 || r > 3)
        return out;

    const size_t bpp = type == 1 ? 1 : 3;
    for (size_t y = 0; y < nh; ++y) {
        for (size_t x = 0; x < nw; ++x) {
            size_t sr, sc;
            if (r == 1)
                sr = h - 1 - x, sc = y;
            else if (r == 2)
                sr = x, sc = w - 1 - y;
            else
                sr = h - 1 - y, sc = w - 1 - x;
            if (type == 0) {
                if (image[sr * srcRow + sc / 8] & (0x80 >> (sc % 8)))
                    out[y * dstRow + x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                std::memcpy(&out[y * dstRow + x * bpp], &image[sr * srcRow + sc * bpp], bpp);
            }
        }
    }
    return out;
}

} // namespace velmora::scanner

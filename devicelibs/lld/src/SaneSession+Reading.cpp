// The SANE session's page reading: the page's SANE parameters checked and its pixel map made,
// SANE data read in large pieces and cut into lines, each converted to the record's exact
// device line, the page's end read off or cancelled.
#include "SaneSession.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::lld {

namespace {

// Backends hand out lines far smaller than this; anything bigger is a broken parameter set.
constexpr SANE_Int kMaxSaneLineBytes = 64 * 1024 * 1024;
// A blocking sane_read that keeps answering no data is treated as a dead link after this many.
constexpr int kMaxEmptyReads = 100000;
// Bytes asked of SANE per read.
constexpr size_t kRawChunk = 256 * 1024;

} // namespace

bool SaneSession::setUpPage()
{
    if (sane_get_parameters(m_handle, &m_sp) != SANE_STATUS_GOOD)
        return false;
    int channels = m_sp.format == SANE_FRAME_RGB ? 3 : m_sp.format == SANE_FRAME_GRAY ? 1 : 0;
    bool depthOk = m_sp.depth == 8 || m_sp.depth == 16 || (m_sp.depth == 1 && channels == 1);
    if (channels == 0 || !depthOk || m_sp.pixels_per_line <= 0 || m_sp.bytes_per_line <= 0 ||
        m_sp.bytes_per_line > kMaxSaneLineBytes ||
        int64_t(m_sp.bytes_per_line) * 8 < int64_t(m_sp.pixels_per_line) * channels * m_sp.depth)
        return false;
    m_saneLine.assign(static_cast<size_t>(m_sp.bytes_per_line), 0);

    const _ScanParameter& p = m_param;
    m_xmap.resize(p.Width);
    for (uint32_t i = 0; i < p.Width; ++i) {
        double inch = (p.Left + i + 0.5) / p.XResolution;
        int64_t sx = static_cast<int64_t>(std::floor((inch - m_areaLeft) * m_resX));
        m_xmap[i] = (sx >= 0 && sx < m_sp.pixels_per_line) ? static_cast<int32_t>(sx) : -1;
    }
    // A run of SANE pixels followed by white only: copied as a block.
    uint32_t run = 0;
    while (run < p.Width && m_xmap[run] >= 0 && m_xmap[run] == m_xmap[0] + int32_t(run))
        ++run;
    bool restWhite = std::all_of(m_xmap.begin() + run, m_xmap.end(), [](int32_t v) { return v < 0; });
    bool sameForm = m_sp.depth == 8 && (channels == 3) == (p.ColorMode == VRLLD_COLOR_RGB) &&
                    p.ColorMode != VRLLD_COLOR_LINEART;
    m_xcopyFrom = (run > 0 && restWhite && sameForm) ? m_xmap[0] : -1;
    m_xcopyCount = run;
    if (m_raw.size() < kRawChunk)
        m_raw.resize(kRawChunk);
    m_rawPos = m_rawLen = 0;
    m_saneLinesRead = 0;
    m_linesDelivered = 0;
    m_eof = false;
    return true;
}

bool SaneSession::startPage()
{
    if (!m_handle || !m_paramSet) {
        m_status = m_handle ? VRLLD_DRIVER_ERROR : VRLLD_OPEN_DEVICE_FAIL;
        return false;
    }
    if (m_scanning)
        return true;
    SANE_Status st;
    if (m_pending) {
        m_pending = false;
        st = m_pendingStatus;
    } else {
        st = beginSanePage();
    }
    if (st != SANE_STATUS_GOOD) {
        fail(st);
        return false;
    }
    m_scanning = true;
    m_status = VRLLD_SUCCESS;
    return true;
}

bool SaneSession::fillSaneLine()
{
    const size_t want = size_t(m_sp.bytes_per_line);
    size_t got = 0;
    int empty = 0;
    while (got < want) {
        if (m_rawPos < m_rawLen) {
            size_t n = std::min(want - got, m_rawLen - m_rawPos);
            std::memcpy(m_saneLine.data() + got, m_raw.data() + m_rawPos, n);
            m_rawPos += n;
            got += n;
            continue;
        }
        SANE_Int len = 0;
        SANE_Status st = sane_read(m_handle, m_raw.data(), SANE_Int(m_raw.size()), &len);
        if (st == SANE_STATUS_EOF) {
            m_eof = true;
            return true; // a partial last line is dropped
        }
        if (st != SANE_STATUS_GOOD) {
            fail(st);
            return false;
        }
        if (len < 0 || size_t(len) > m_raw.size()) {
            fail(SANE_STATUS_IO_ERROR);
            return false;
        }
        if (len == 0 && ++empty > kMaxEmptyReads) {
            fail(SANE_STATUS_IO_ERROR);
            return false;
        }
        m_rawPos = 0;
        m_rawLen = size_t(len);
    }
    ++m_saneLinesRead;
    return true;
}

uint32_t SaneSession::deviceLineBytes() const
{
    switch (m_param.ColorMode) {
    case VRLLD_COLOR_LINEART: return (m_param.Width + 7u) / 8u;
    case VRLLD_COLOR_GRAY: return m_param.Width;
    default: return 3u * m_param.Width;
    }
}

// One device line from the SANE line held: the record's pixels, white where the backend's
// area does not reach.
void SaneSession::convertLine(uint8_t* out) const
{
    const _ScanParameter& p = m_param;
    const uint8_t* in = m_saneLine.data();
    const bool rgbIn = m_sp.format == SANE_FRAME_RGB;
    if (m_xcopyFrom >= 0) {
        size_t bpp = rgbIn ? 3 : 1;
        std::memcpy(out, in + size_t(m_xcopyFrom) * bpp, size_t(m_xcopyCount) * bpp);
        std::memset(out + size_t(m_xcopyCount) * bpp, 0xFF, size_t(p.Width - m_xcopyCount) * bpp);
        return;
    }
    auto sample = [&](int32_t sx, int c) -> uint8_t {
        if (m_sp.depth == 1)
            return (in[sx >> 3] >> (7 - (sx & 7))) & 1 ? 0 : 255; // SANE: a set bit is black
        size_t idx = size_t(sx) * (rgbIn ? 3 : 1) + (rgbIn ? c : 0);
        if (m_sp.depth == 16) {
            uint16_t v;
            std::memcpy(&v, in + idx * 2, 2);
            return static_cast<uint8_t>(v >> 8);
        }
        return in[idx];
    };
    auto gray = [&](int32_t sx) -> uint8_t {
        if (!rgbIn)
            return sample(sx, 0);
        return static_cast<uint8_t>((299 * sample(sx, 0) + 587 * sample(sx, 1) +
                                     114 * sample(sx, 2)) / 1000);
    };
    switch (p.ColorMode) {
    case VRLLD_COLOR_LINEART:
        std::memset(out, 0, deviceLineBytes());
        for (uint32_t i = 0; i < p.Width; ++i)
            if (m_xmap[i] < 0 || gray(m_xmap[i]) > 127)
                out[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
        break;
    case VRLLD_COLOR_GRAY:
        for (uint32_t i = 0; i < p.Width; ++i)
            out[i] = m_xmap[i] < 0 ? 255 : gray(m_xmap[i]);
        break;
    default:
        for (uint32_t i = 0; i < p.Width; ++i)
            for (int c = 0; c < 3; ++c)
                out[3 * i + c] = m_xmap[i] < 0 ? 255 : sample(m_xmap[i], rgbIn ? c : 0);
        break;
    }
}

bool SaneSession::readLine(uint8_t* buffer, uint32_t count, uint32_t& delivered)
{
    delivered = 0;
    if (!m_scanning) {
        m_status = VRLLD_GENERAL_ERROR;
        return false;
    }
    uint32_t d = deviceLineBytes();
    if (count < d || m_linesDelivered >= m_param.Length) {
        m_status = VRLLD_DRIVER_ERROR;
        return false;
    }
    const _ScanParameter& p = m_param;
    double inch = (p.Top + m_linesDelivered + 0.5) / p.YResolution;
    int64_t sy = static_cast<int64_t>(std::floor((inch - m_areaTop) * m_resY));
    bool white = sy < 0 || (m_sp.lines > 0 && sy >= m_sp.lines);
    while (!white && !m_eof && m_saneLinesRead <= sy)
        if (!fillSaneLine())
            return false;
    if (white || m_saneLinesRead <= sy) {
        std::memset(buffer, 0xFF, d);
        if (p.ColorMode == VRLLD_COLOR_LINEART && (p.Width & 7))
            buffer[d - 1] = static_cast<uint8_t>(0xFF00u >> (p.Width & 7)); // no stray bits
    } else {
        convertLine(buffer);
    }
    ++m_linesDelivered;
    delivered = d;
    m_status = VRLLD_SUCCESS;
    return true;
}

bool SaneSession::stopPage()
{
    if (!m_scanning)
        return true;
    m_scanning = false;
    // The rest of a finished page is read off rather than cut: the feeder goes on with the
    // next start only after a page's data is all read, and a backend whose data is cut
    // mid-transfer may not clean up. Only a remainder of more than a few lines is cancelled.
    int64_t limit = m_sp.lines > 0 ? int64_t(m_sp.lines) + 1 : int64_t(1) << 24;
    if (!m_batch && m_sp.lines > 0 && m_sp.lines - m_saneLinesRead > 64)
        limit = 0;
    while (!m_eof && m_saneLinesRead < limit)
        if (!fillSaneLine())
            return false;
    if (!m_eof)
        cancel();
    else if (!m_batch)
        sane_cancel(m_handle);
    return true;
}

void SaneSession::cancel()
{
    if (m_handle && (m_scanning || m_pending || m_batch))
        sane_cancel(m_handle);
    m_scanning = false;
    m_pending = false;
    m_batch = false;
    m_eof = false;
}

void SaneSession::fail(SANE_Status status)
{
    m_status = statusFromSane(status, m_network);
    cancel();
}

} // namespace velmora::lld

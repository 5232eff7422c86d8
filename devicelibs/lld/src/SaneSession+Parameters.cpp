// The SANE session's scan parameters: the record checked and kept, and put into the backend's
// mode, source, resolution and area options with the real area read back.
#include "SaneSession.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>

namespace velmora::lld {

namespace {

constexpr double kMmPerInch = 25.4;

} // namespace

// Puts the accepted record into the backend's options. The area is widened to the backend's
// steps and its real start read back, so that the lines can be cut exactly afterwards.
bool SaneSession::applyParameters()
{
    const _ScanParameter& p = m_param;
    std::optional<std::string> mode =
        p.ColorMode == VRLLD_COLOR_RGB ? pickChoice(SANE_NAME_SCAN_MODE, {"color", "colour", "rgb"})
                                       : pickChoice(SANE_NAME_SCAN_MODE, {"gray", "grey"});
    if (mode)
        setString(SANE_NAME_SCAN_MODE, *mode);
    setNumber(SANE_NAME_BIT_DEPTH, 8, nullptr);

    std::optional<std::string> source;
    if (p.ScanFrom == VRLLD_FROM_FLATBED) {
        source = pickChoice(SANE_NAME_SCAN_SOURCE, {"flatbed"});
    } else {
        std::vector<std::string> words{"automatic document feeder", "adf", "feeder"};
        if (p.ScanFrom == VRLLD_FROM_ADF_DUPLEX)
            words.insert(words.begin(), "duplex");
        source = pickChoice(SANE_NAME_SCAN_SOURCE, words);
        if (!source) {
            m_status = VRLLD_PAPER_EMPTY; // no feeder on this device
            return false;
        }
    }
    if (source)
        setString(SANE_NAME_SCAN_SOURCE, *source);

    // One resolution for both axes unless the backend has a separate y resolution; the lines
    // are resampled to the record's resolutions either way.
    double rx = 0, ry = 0;
    if (option(SANE_NAME_SCAN_Y_RESOLUTION).desc) {
        bool okX = setNumber(SANE_NAME_SCAN_RESOLUTION, p.XResolution, &rx) ||
                   setNumber(SANE_NAME_SCAN_X_RESOLUTION, p.XResolution, &rx);
        if (!okX || !setNumber(SANE_NAME_SCAN_Y_RESOLUTION, p.YResolution, &ry)) {
            m_status = VRLLD_DRIVER_ERROR;
            return false;
        }
    } else {
        if (!setNumber(SANE_NAME_SCAN_RESOLUTION, std::max(p.XResolution, p.YResolution), &rx)) {
            m_status = VRLLD_DRIVER_ERROR;
            return false;
        }
        ry = rx;
    }
    if (rx <= 0 || ry <= 0) {
        m_status = VRLLD_DRIVER_ERROR;
        return false;
    }
    m_resX = rx;
    m_resY = ry;

    // Edges in inches; an edge beyond the backend's range is clamped (the rest comes out
    // white).
    const double edges[4] = {double(p.Left) / p.XResolution, double(p.Top) / p.YResolution,
                             double(p.Left + p.Width) / p.XResolution,
                             double(p.Top + p.Length) / p.YResolution};
    const char* names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                            SANE_NAME_SCAN_BR_Y};
    double actual[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        Option o = option(names[i]);
        if (!o.desc)
            continue;
        double perInch = o.desc->unit == SANE_UNIT_PIXEL ? (i % 2 ? ry : rx) : kMmPerInch;
        double v = edges[i] * perInch;
        if (o.desc->constraint_type == SANE_CONSTRAINT_RANGE && o.desc->constraint.range) {
            const SANE_Range* r = o.desc->constraint.range;
            bool fixed = o.desc->type == SANE_TYPE_FIXED;
            double lo = fixed ? SANE_UNFIX(r->min) : r->min;
            double hi = fixed ? SANE_UNFIX(r->max) : r->max;
            double q = fixed ? SANE_UNFIX(r->quant) : r->quant;
            if (q > 0)
                v = lo + (i < 2 ? std::floor((v - lo) / q + 1e-9) : std::ceil((v - lo) / q - 1e-9)) * q;
            v = std::clamp(v, lo, hi);
        }
        double got = 0;
        if (!setNumber(names[i], v, &got)) {
            m_status = VRLLD_DRIVER_ERROR;
            return false;
        }
        actual[i] = got / perInch;
    }
    m_areaLeft = actual[0];
    m_areaTop = actual[1];
    m_status = VRLLD_SUCCESS;
    return true;
}

bool SaneSession::setParameters(const _ScanParameter& p)
{
    if (!m_handle) {
        m_status = VRLLD_OPEN_DEVICE_FAIL;
        return false;
    }
    if (p.XResolution == 0 || p.YResolution == 0 || p.Width == 0 || p.Length == 0) {
        m_status = VRLLD_DRIVER_ERROR;
        return false;
    }
    auto same = [](const _ScanParameter& a, const _ScanParameter& b) {
        return a.XResolution == b.XResolution && a.YResolution == b.YResolution &&
               a.Left == b.Left && a.Top == b.Top && a.Width == b.Width &&
               a.Length == b.Length && a.ColorMode == b.ColorMode && a.ScanFrom == b.ScanFrom;
    };
    // The same record again for a page the feeder query already started keeps that page.
    if (m_paramSet && !m_scanning && same(p, m_param))
        return true;
    if (m_scanning || m_pending || m_batch)
        cancel();
    m_param = p;
    m_param.PixelNum = p.Width;
    m_param.LineNum = p.Length;
    m_paramSet = applyParameters();
    return m_paramSet;
}

bool SaneSession::getParameters(_ScanParameter& p) const
{
    if (!m_paramSet)
        return false;
    p.PixelNum = m_param.Width;
    p.LineNum = m_param.Length;
    return true;
}

} // namespace velmora::lld

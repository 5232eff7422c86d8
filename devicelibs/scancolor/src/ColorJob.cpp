// One colour job of the scan colour library, line by line.
#include "ColorJob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include <sys/stat.h>

namespace velmora::scancolor {

namespace {

// Widths beyond this are no scan line but a broken record.
constexpr int kMaxWidth = 1 << 20;
// Scales beyond 20x either way are no scan either.
constexpr int kMinScale = 500, kMaxScale = 200000;

uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

} // namespace

std::shared_ptr<const LcmsTransform> sharedTransform(const std::string& in, const std::string& out)
{
    struct Key {
        std::string in, out;
        int64_t inStamp, outStamp;
        bool operator<(const Key& o) const
        {
            return std::tie(in, out, inStamp, outStamp) < std::tie(o.in, o.out, o.inStamp, o.outStamp);
        }
    };
    auto stamp = [](const std::string& path) -> int64_t {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return -1;
        return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + int64_t(st.st_size) * 7;
    };
    static std::map<Key, std::shared_ptr<const LcmsTransform>> cache;
    Key key{in, out, stamp(in), stamp(out)};
    if (key.inStamp < 0 || key.outStamp < 0)
        return nullptr;
    if (auto it = cache.find(key); it != cache.end())
        return it->second;

    auto result = std::make_shared<LcmsTransform>();
    result->context.reset(cmsCreateContext(nullptr, nullptr), cmsDeleteContext);
    if (!result->context)
        return nullptr;
    cmsHPROFILE pin = cmsOpenProfileFromFileTHR(result->context.get(), in.c_str(), "r");
    cmsHPROFILE pout = cmsOpenProfileFromFileTHR(result->context.get(), out.c_str(), "r");
    // No lcms2 pixel cache: the job keeps its own, and the transform is shared.
    if (pin && pout)
        result->transform = cmsCreateTransformTHR(result->context.get(), pin, TYPE_RGB_8, pout,
                                                  TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (pin)
        cmsCloseProfile(pin);
    if (pout)
        cmsCloseProfile(pout);
    if (!result->transform)
        return nullptr;
    if (cache.size() >= 8)
        cache.clear();
    cache.emplace(key, result);
    return result;
}

bool buildLevels(int gamma100, int shadow, int highlight, int minimum, int maximum,
                 uint8_t lut[256])
{
    if (gamma100 < 1 || gamma100 > 10000 || shadow < 0 || shadow > 254 || highlight < 1 ||
        highlight > 255 || shadow >= highlight || minimum < 0 || minimum > 254 || maximum < 1 ||
        maximum > 255)
        return false;
    const double g = gamma100 / 100.0;
    for (int v = 0; v < 256; ++v) {
        double t = std::clamp(double(v - shadow) / double(highlight - shadow), 0.0, 1.0);
        t = std::pow(t, 1.0 / g);
        lut[v] = clampByte(int(std::lround(minimum + t * (maximum - minimum))));
    }
    return true;
}

LineFilter::LineFilter(int width, int channels, int centre, int edge, int corner)
    : m_width(width), m_channels(channels), m_centre(centre), m_edge(edge), m_corner(corner)
{
    for (auto& l : m_lines)
        l.assign(size_t(width) * channels, 0);
}

void LineFilter::filter(const uint8_t* up, const uint8_t* mid, const uint8_t* down)
{
    uint8_t* out = m_lines[2].data();
    const int ch = m_channels;
    const int last = m_width - 1;
    for (int x = 0; x < m_width; ++x) {
        const int l = x > 0 ? x - 1 : 0, r = x < last ? x + 1 : last;
        for (int c = 0; c < ch; ++c) {
            const size_t i = size_t(x) * ch + c;
            const size_t il = size_t(l) * ch + c, ir = size_t(r) * ch + c;
            int edges = up[i] + down[i] + mid[il] + mid[ir];
            int corners = m_corner ? up[il] + up[ir] + down[il] + down[ir] : 0;
            out[i] = clampByte((m_centre * mid[i] + m_edge * edges + m_corner * corners + 128) >> 8);
        }
    }
}

const uint8_t* LineFilter::push(const uint8_t* line)
{
    auto& prev = m_lines[0];
    auto& cur = m_lines[1];
    const size_t n = cur.size();
    if (m_held == 0) {
        std::memcpy(cur.data(), line, n);
        m_held = 1;
        return nullptr;
    }
    filter(m_held == 1 ? cur.data() : prev.data(), cur.data(), line);
    std::swap(prev, cur);
    std::memcpy(cur.data(), line, n);
    m_held = 2;
    return m_lines[2].data();
}

const uint8_t* LineFilter::flush()
{
    if (m_held == 0)
        return nullptr;
    const uint8_t* cur = m_lines[1].data();
    filter(m_held == 1 ? cur : m_lines[0].data(), cur, cur);
    m_held = 0;
    return m_lines[2].data();
}

bool ColorJob::init(const ZQVCOLOR& c)
{
    if (!c.LockBuffer || !c.UnlockBuffer || c.HTWidth < 1 || c.HTWidth > kMaxWidth)
        return false;
    m_lock = c.LockBuffer;
    m_unlock = c.UnlockBuffer;
    if (c.Mode & ZQV_MODE_BW_BIT)
        m_kind = Kind::BlackWhite;
    else if (c.ImageKind == 1 || (c.Mode & ZQV_MODE_GRAY))
        m_kind = Kind::Gray;
    else
        m_kind = Kind::Colour;
    m_srgb = m_kind == Kind::Colour && (c.Mode & ZQV_MODE_SRGB);
    m_inWidth = c.HTWidth;
    if (c.Mode & ZQV_MODE_SCALE) {
        if (c.HTScaleX < kMinScale || c.HTScaleX > kMaxScale || c.HTScaleY < kMinScale ||
            c.HTScaleY > kMaxScale)
            return false;
        m_scaleX = c.HTScaleX;
        m_scaleY = c.HTScaleY;
    }
    m_outWidth = c.OutWidth > 0 ? c.OutWidth
                                : static_cast<int>(int64_t(m_inWidth) * m_scaleX / 10000);
    if (m_outWidth < 1 || m_outWidth > kMaxWidth || c.OutBufferBytes < 0)
        return false;
    m_outBufferBytes = c.OutBufferBytes;
    m_threshold = m_kind == Kind::BlackWhite ? c.Level : 128;
    m_descreen = (c.Mode & ZQV_MODE_DESCREEN) && m_kind != Kind::BlackWhite
                     ? std::clamp<int>(c.DescreenOn ? c.Level : c.Descreen, 0, 3)
                     : 0;
    if (c.ProfileFolder)
        m_profileFolder.assign(c.ProfileFolder, strnlen(c.ProfileFolder, 4096));
    return true;
}

void ColorJob::setCurves(const CurveTable& table)
{
    if (table.magic != kCurveMagic || !(table.kinds & 3))
        return;
    std::memcpy(m_lut, table.lut, sizeof m_lut);
    m_curvesOn = false;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            m_curvesOn |= m_lut[c][v] != v;
}

void ColorJob::setProfiles(const char* input, const char* output)
{
    if (input)
        m_profileIn.assign(input, strnlen(input, 4096));
    if (output)
        m_profileOut.assign(output, strnlen(output, 4096));
}

bool ColorJob::create()
{
    if (m_srgb) {
        // Profiles not named through the curve job lie beside the library's base name.
        std::string in = m_profileIn, out = m_profileOut;
        if (in.empty() && !m_profileFolder.empty())
            in = m_profileFolder + "N.icm";
        if (out.empty() && !m_profileFolder.empty()) {
            size_t slash = m_profileFolder.rfind('/');
            out = (slash == std::string::npos ? std::string() : m_profileFolder.substr(0, slash + 1)) +
                  "sRGB Color Space Profile.icm";
        }
        m_transform = sharedTransform(in, out);
        if (!m_transform)
            return false;
    }

    // Horizontal weights: each output pixel averages the input it covers.
    const int ch = inChannels();
    const double sx = m_scaleX / 10000.0;
    m_xIdentity = m_scaleX == 10000 && m_outWidth <= m_inWidth;
    if (!m_xIdentity) {
        m_xFirst.resize(m_outWidth);
        m_xCount.resize(m_outWidth);
        m_xWeights.clear();
        for (int x = 0; x < m_outWidth; ++x) {
            double a = std::min(x / sx, double(m_inWidth));
            double b = std::min((x + 1) / sx, double(m_inWidth));
            m_xFirst[x] = static_cast<int32_t>(m_xWeights.size());
            if (b - a < 1e-9) { // past the input: the last pixel stands in
                m_xWeights.push_back({m_inWidth - 1, 65536});
                m_xCount[x] = 1;
                continue;
            }
            int first = int(std::floor(a)), last = std::min(int(std::ceil(b)), m_inWidth) - 1;
            uint32_t total = 0;
            size_t start = m_xWeights.size();
            for (int i = first; i <= last; ++i) {
                double overlap = std::min(b, double(i + 1)) - std::max(a, double(i));
                uint32_t w = uint32_t(std::lround(overlap / (b - a) * 65536.0));
                m_xWeights.push_back({i, std::min(w, 65536u)});
                total += std::min(w, 65536u);
            }
            // Rounding goes to the first pixel so that every run sums to one.
            m_xWeights[start].weight += 65536 - total;
            m_xCount[x] = last - first + 1;
        }
    }
    const size_t outSamples = size_t(m_outWidth) * ch;
    m_scaled.assign(outSamples, 0);
    m_prev.assign(outSamples, 0);
    m_vertical.assign(outSamples, 0);
    m_work.assign(outSamples, 0);
    m_sum.assign(outSamples, 0);
    m_out.assign(outSamples, 0);

    // Descreen blurs harder the coarser the screen (1: 175 lpi, 2: 135 lpi, 3: 85 lpi).
    static const int kDescreen[4][3] = {{256, 0, 0}, {64, 32, 16}, {48, 30, 22}, {32, 28, 28}};
    if (m_descreen > 0)
        m_filters.push_back(std::make_unique<LineFilter>(m_outWidth, ch, kDescreen[m_descreen][0],
                                                         kDescreen[m_descreen][1],
                                                         kDescreen[m_descreen][2]));
    if (m_sharpen > 0) {
        int a = m_sharpen * 256 / 100;
        m_filters.push_back(std::make_unique<LineFilter>(m_outWidth, ch, 256 + 4 * a, -a, 0));
    }
    m_created = true;
    return true;
}

void ColorJob::scaleLine(const uint8_t* in, uint8_t* out) const
{
    const int ch = inChannels();
    for (int x = 0; x < m_outWidth; ++x) {
        const Tap* w = m_xWeights.data() + m_xFirst[x];
        const int n = m_xCount[x];
        for (int c = 0; c < ch; ++c) {
            uint64_t acc = 0;
            for (int k = 0; k < n; ++k)
                acc += uint64_t(in[size_t(w[k].index) * ch + c]) * w[k].weight;
            out[size_t(x) * ch + c] = clampByte(int((acc + 32768) >> 16));
        }
    }
}

// Output lines owed after each input line: floor(lines in x vertical scale); shrinking
// averages the lines that make one output line, enlarging blends from the previous line.
void ColorJob::verticalStep(const uint8_t* scaled)
{
    const size_t n = m_scaled.size();
    ++m_inLines;
    const int64_t owed = m_inLines * m_scaleY / 10000 - m_outLines;
    if (m_scaleY == 10000) {
        m_outLines += owed;
        for (int64_t k = 0; k < owed; ++k)
            filtered(scaled);
        return;
    }
    if (m_scaleY < 10000) {
        for (size_t i = 0; i < n; ++i)
            m_sum[i] += scaled[i];
        ++m_summed;
        if (owed <= 0)
            return;
        for (size_t i = 0; i < n; ++i)
            m_vertical[i] = static_cast<uint8_t>((m_sum[i] + m_summed / 2) / m_summed);
        std::fill(m_sum.begin(), m_sum.end(), 0u);
        m_summed = 0;
        for (int64_t k = 0; k < owed; ++k) {
            ++m_outLines;
            filtered(m_vertical.data());
        }
        return;
    }
    if (!m_havePrev) {
        std::memcpy(m_prev.data(), scaled, n);
        m_havePrev = true;
    }
    for (int64_t k = 0; k < owed; ++k) {
        const uint32_t t = uint32_t((k + 1) * 256 / owed);
        for (size_t i = 0; i < n; ++i)
            m_vertical[i] = static_cast<uint8_t>((m_prev[i] * (256 - t) + scaled[i] * t + 128) >> 8);
        ++m_outLines;
        filtered(m_vertical.data());
    }
    std::memcpy(m_prev.data(), scaled, n);
}

void ColorJob::filtered(const uint8_t* line)
{
    for (auto& f : m_filters) {
        line = f->push(line);
        if (!line)
            return;
    }
    deliver(line);
}

void ColorJob::deliver(const uint8_t* line)
{
    uint8_t* dst = m_lock();
    if (!dst)
        return;
    const size_t samples = m_out.size();
    const bool bw = m_kind == Kind::BlackWhite;
    size_t bytes = bw ? (size_t(m_outWidth) + 7) / 8 : samples;
    if (m_outBufferBytes > 0)
        bytes = std::min(bytes, size_t(m_outBufferBytes));
    // Colour and gray lines are made straight in the caller's buffer when it has the room.
    uint8_t* work = (!bw && bytes == samples) ? dst : m_work.data();
    if (m_transform)
        convertColour(line, work);
    else
        std::memcpy(work, line, samples);
    if (m_curvesOn) {
        const int ch = inChannels();
        for (size_t i = 0; i < samples; ++i)
            work[i] = m_lut[ch == 3 ? i % 3 : 0][work[i]];
    }
    if (bw) {
        std::memset(m_out.data(), 0, (size_t(m_outWidth) + 7) / 8);
        for (int x = 0; x < m_outWidth; ++x)
            if (work[x] > m_threshold)
                m_out[size_t(x) >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        std::memcpy(dst, m_out.data(), bytes);
    } else if (work != dst) {
        std::memcpy(dst, work, bytes);
    }
    m_unlock(int(m_outLines - 1), int(bytes), m_outWidth, 0);
}

void ColorJob::convertColour(const uint8_t* in, uint8_t* out)
{
    const size_t bytes = size_t(m_outWidth) * 3;
    if (m_cache.empty()) {
        m_cache.assign(kCacheSize, CacheEntry{0, 0});
        m_missIn.resize(bytes);
        m_missOut.resize(bytes);
        m_missAt.resize(size_t(m_outWidth));
        m_lastIn.resize(bytes);
        m_lastOut.resize(bytes);
    }
    if (m_haveLast && std::memcmp(in, m_lastIn.data(), bytes) == 0) {
        std::memcpy(out, m_lastOut.data(), bytes);
        return;
    }
    auto slotOf = [](uint32_t key) { return ((key * 2654435761u) >> 18) & (kCacheSize - 1); };
    size_t misses = 0;
    uint32_t lastKey = 0, lastValue = 0;
    for (int x = 0; x < m_outWidth; ++x) {
        const uint8_t* px = in + size_t(x) * 3;
        const uint32_t key = 1u << 24 | uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        uint32_t value;
        if (key == lastKey) {
            value = lastValue;
        } else {
            const CacheEntry& e = m_cache[slotOf(key)];
            if (e.key != key) {
                std::memcpy(&m_missIn[misses * 3], px, 3);
                m_missAt[misses++] = uint32_t(x);
                lastKey = 0;
                continue;
            }
            value = e.value;
            lastKey = key;
            lastValue = value;
        }
        out[size_t(x) * 3] = uint8_t(value >> 16);
        out[size_t(x) * 3 + 1] = uint8_t(value >> 8);
        out[size_t(x) * 3 + 2] = uint8_t(value);
    }
    if (misses > 0) {
        cmsDoTransform(m_transform->transform, m_missIn.data(), m_missOut.data(),
                       cmsUInt32Number(misses));
        for (size_t i = 0; i < misses; ++i) {
            const uint8_t* src = &m_missIn[i * 3];
            const uint8_t* res = &m_missOut[i * 3];
            std::memcpy(out + size_t(m_missAt[i]) * 3, res, 3);
            const uint32_t key = 1u << 24 | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
            m_cache[slotOf(key)] = {key, uint32_t(res[0]) << 16 | uint32_t(res[1]) << 8 | res[2]};
        }
    }
    std::memcpy(m_lastIn.data(), in, bytes);
    std::memcpy(m_lastOut.data(), out, bytes);
    m_haveLast = true;
}

void ColorJob::process(const uint8_t* lines, int count)
{
    const size_t pitch = size_t(inputLineBytes());
    for (int i = 0; i < count; ++i) {
        const uint8_t* in = lines + pitch * i;
        if (m_xIdentity) {
            verticalStep(in); // the line's first pixels are the output line
        } else {
            scaleLine(in, m_scaled.data());
            verticalStep(m_scaled.data());
        }
    }
}

void ColorJob::finish()
{
    if (!m_created)
        return;
    for (size_t i = 0; i < m_filters.size(); ++i) {
        const uint8_t* line = m_filters[i]->flush();
        for (size_t j = i + 1; line && j < m_filters.size(); ++j)
            line = m_filters[j]->push(line);
        if (line)
            deliver(line);
    }
}

} // namespace velmora::scancolor

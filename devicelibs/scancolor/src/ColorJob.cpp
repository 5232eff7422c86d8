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

// Takes an int so that filter sums below 0 or above 255 saturate instead of wrapping when narrowed
// to a byte.
uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

} // namespace

namespace {

// Results made from two profile files, kept for as long as neither file changes (by path,
// modification time and size).
template <typename T, typename Make>
std::shared_ptr<const T> cachedForProfiles(const std::string& in, const std::string& out, Make make)
{
    // The stamps are part of the key, so a changed profile file simply stops matching its old
    // entry, which stays until the map is cleared.
    struct Key {
        std::string in, out;
        int64_t inStamp, outStamp;
        bool operator<(const Key& o) const
        {
            return std::tie(in, out, inStamp, outStamp) < std::tie(o.in, o.out, o.inStamp, o.outStamp);
        }
    };
    // Modification time in nanoseconds with the size mixed in; -1 marks a path that stat cannot
    // read.
    auto stamp = [](const std::string& path) -> int64_t {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return -1;
        return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + int64_t(st.st_size) * 7;
    };
    // Static inside a template, so transforms and tables have separate maps, and one kind cannot
    // push out the other.
    static std::map<Key, std::shared_ptr<const T>> cache;
    Key key{in, out, stamp(in), stamp(out)};
    // An unreadable path ends here, before make() runs and before anything is stored under a stamp
    // of -1.
    if (key.inStamp < 0 || key.outStamp < 0)
        return nullptr;
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    // A null result is not stored, so the next call with the same files tries again.
    std::shared_ptr<const T> result = make();
    if (!result)
        return nullptr;
    // The whole map is dropped once it holds eight results. Jobs still using one keep it alive
    // through their own shared_ptr.
    if (cache.size() >= 8)
        cache.clear();
    cache.emplace(key, result);
    return result;
}

// The two profiles of a conversion, opened in a context of their own.
struct ProfilePair {
    // Shared because a transform made from this pair needs its context after the pair itself is
    // gone; sharedTransform copies this pointer into its result.
    std::shared_ptr<_cmsContext_struct> context;
    cmsHPROFILE in = nullptr, out = nullptr;
    ProfilePair(const std::string& inPath, const std::string& outPath)
        : context(cmsCreateContext(nullptr, nullptr), cmsDeleteContext)
    {
        // Without a context both handles stay null and usable() answers false.
        if (!context)
            return;
        in = cmsOpenProfileFromFileTHR(context.get(), inPath.c_str(), "r");
        out = cmsOpenProfileFromFileTHR(context.get(), outPath.c_str(), "r");
    }
    // The profiles are closed in the destructor body, before the members go and this reference to
    // the context is released; the reverse order could free the context under open profiles.
    ~ProfilePair()
    {
        if (in)
            cmsCloseProfile(in);
        if (out)
            cmsCloseProfile(out);
    }
    bool usable() const { return in && out; }
};

// The colorant matrix (linear RGB to XYZ, columns red, green, blue) and the three tone curves
// of a matrix-shaper RGB profile; false for any other profile.
bool readMatrixShaper(cmsHPROFILE p, double m[3][3], const cmsToneCurve* curves[3])
{
    // lcms2 also counts a gray profile with a tone curve as a matrix shaper, hence the separate
    // test for RGB data.
    if (!cmsIsMatrixShaper(p) || cmsGetColorSpace(p) != cmsSigRgbData)
        return false;
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        // The tags read here belong to the profile. The curve pointers handed back are valid only
        // while it stays open, so callers must evaluate them before closing it.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, colorants[c]));
        curves[c] = static_cast<const cmsToneCurve*>(cmsReadTag(p, trcs[c]));
        if (!xyz || !curves[c])
            return false;
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return true;
}

// Inverse by cofactors over the determinant. When it answers false, r has not been written.
bool invert3(const double m[3][3], double r[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A determinant this close to zero means the colorants do not span three dimensions, and
    // dividing by it would give useless entries.
    if (std::fabs(det) < 1e-12)
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the next two rows and columns cyclically gives each cofactor its sign without
            // a separate factor. For i = 0, j = 1 this is (m[2][1] * m[0][2] - m[2][2] * m[0][1])
            // / det. The row index comes from j and the column index from i, which supplies the
            // transposition.
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    return true;
}

} // namespace

// The profiles are closed when the lambda returns. An lcms2 transform does not need them after its
// creation, but it does need its context, which the result therefore holds too.
std::shared_ptr<const LcmsTransform> sharedTransform(const std::string& in, const std::string& out)
{
    return cachedForProfiles<LcmsTransform>(in, out, [&]() -> std::shared_ptr<const LcmsTransform> {
        ProfilePair profiles(in, out);
        if (!profiles.usable())
            return nullptr;
        auto result = std::make_shared<LcmsTransform>();
        result->context = profiles.context;
        // No lcms2 pixel cache: the job keeps its own, and the transform is shared.
        result->transform = cmsCreateTransformTHR(profiles.context.get(), profiles.in, TYPE_RGB_8,
                                                  profiles.out, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                                  cmsFLAGS_NOCACHE);
        // On failure the half-filled result is released here together with its reference to the
        // context, and null tells cachedForProfiles to store nothing.
        return result->transform ? result : nullptr;
    });
}

// All curve evaluation happens inside the lambda, while the profile pair that owns the curves is
// still open. The finished tables hold plain numbers and depend on neither lcms2 nor the files.
std::shared_ptr<const SrgbTables> sharedSrgbTables(const std::string& in, const std::string& out)
{
    return cachedForProfiles<SrgbTables>(in, out, [&]() -> std::shared_ptr<const SrgbTables> {
        ProfilePair profiles(in, out);
        double mIn[3][3], mOut[3][3], toOut[3][3];
        const cmsToneCurve *curvesIn[3], *curvesOut[3];
        // The order matters: usable() must hold before the profiles are read, and mOut must be
        // filled before it is inverted.
        if (!profiles.usable() || !readMatrixShaper(profiles.in, mIn, curvesIn) ||
            !readMatrixShaper(profiles.out, mOut, curvesOut) || !invert3(mOut, toOut))
            return nullptr;
        auto t = std::make_shared<SrgbTables>();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // The product inverse(mOut) * mIn takes linear input RGB to XYZ and on to linear
                // output RGB in one step, so a pixel needs a single matrix.
                double v = 0;
                for (int k = 0; k < 3; ++k)
                    v += toOut[i][k] * mIn[k][j];
                t->matrix[i][j] = float(v);
            }
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 256; ++v)
                t->in[c][v] = std::clamp(cmsEvalToneCurveFloat(curvesIn[c], float(v / 255.0)), 0.0f, 1.0f);
            // Code k starts where the output curve crosses k - 0.5: each 16-bit linear value
            // gets the nearest code of the inverse curve.
            int code = 0;
            // The inverse is found by walking the curve upwards once per channel, which relies on
            // it not falling. With a straight curve the first crossing is at 0.5 / 255 * 65535 =
            // 128.5, so entries 0 to 128 get code 0 and entry 129 gets code 1.
            float next = cmsEvalToneCurveFloat(curvesOut[c], float(0.5 / 255.0));
            for (int i = 0; i < 65536; ++i) {
                const float y = float(i / 65535.0);
                // A loop rather than a single test, because where the curve is flat several codes
                // can begin between two neighbouring 16-bit values.
                while (code < 255 && y >= next) {
                    ++code;
                    // After code 255 there is no further crossing; 2.0 lies above every y.
                    next = code < 255 ? cmsEvalToneCurveFloat(curvesOut[c], float((code + 0.5) / 255.0)) : 2.0f;
                }
                t->out[c][i] = uint8_t(code);
            }
        }
        return t;
    });
}

// Maps shadow..highlight to 0..1, applies the exponent 1 / gamma, then spreads the result over
// minimum..maximum. With shadow 55, highlight 255, gamma 200 and output 0 to 255, v = 105 gives 50
// / 200 = 0.25, its square root 0.5, and 127.5 rounded to 128. The table is untouched when the
// answer is false.
bool buildLevels(int gamma100, int shadow, int highlight, int minimum, int maximum,
                 uint8_t lut[256])
{
    // shadow < highlight keeps the division below from hitting zero. minimum and maximum are not
    // compared with each other: a minimum above the maximum gives a falling ramp.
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

// All three lines are sized once here; push() and filter() rely on that size and expect width *
// channels bytes in every line passed in.
LineFilter::LineFilter(int width, int channels, int centre, int edge, int corner)
    : m_width(width), m_channels(channels), m_centre(centre), m_edge(edge), m_corner(corner)
{
    for (auto& l : m_lines)
        l.assign(size_t(width) * channels, 0);
}

// Writes into m_lines[2], so none of the three sources may be that buffer; up or down may be the
// same line as mid. Weights that add up to 256 leave flat areas unchanged, and the 128 rounds the
// division by 256.
void LineFilter::filter(const uint8_t* up, const uint8_t* mid, const uint8_t* down)
{
    uint8_t* out = m_lines[2].data();
    const int ch = m_channels;
    const int last = m_width - 1;
    for (int x = 0; x < m_width; ++x) {
        // At the left and right border the missing neighbour is replaced by the border pixel
        // itself.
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

// The first line is only stored and answers null. From the second on, the line before the new one
// is filtered, as its lower neighbour has now arrived. The returned pointer is the filter's own
// buffer and holds until the next push() or flush().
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
    // With one line held there is nothing above it, so the first line serves as its own upper
    // neighbour.
    filter(m_held == 1 ? cur.data() : prev.data(), cur.data(), line);
    // Swapping the vectors makes the current line the previous one without copying; the new line
    // then overwrites the oldest. This has to follow the filtering, which still needs that oldest
    // line.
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
    // For an image of one line all three sources are that line.
    filter(m_held == 1 ? cur : m_lines[0].data(), cur, cur);
    // Resetting the count makes a second flush answer null and lets the next push start a new
    // image.
    m_held = 0;
    return m_lines[2].data();
}

// Checks the record and copies what the job needs, including the folder name. After false, some
// members may already be set, so the job must not be carried on.
bool ColorJob::init(const ZQVCOLOR& c)
{
    if (!c.LockBuffer || !c.UnlockBuffer || c.HTWidth < 1 || c.HTWidth > kMaxWidth)
        return false;
    m_lock = c.LockBuffer;
    m_unlock = c.UnlockBuffer;
    // The black-and-white bit wins over the gray flag and the image kind.
    if (c.Mode & ZQV_MODE_BW_BIT)
        m_kind = Kind::BlackWhite;
    else if (c.ImageKind == 1 || (c.Mode & ZQV_MODE_GRAY))
        m_kind = Kind::Gray;
    else
        m_kind = Kind::Colour;
    // The conversion works on three-channel pixels, so the flag is ignored for gray and
    // black-and-white jobs. convertLine() depends on this.
    m_srgb = m_kind == Kind::Colour && (c.Mode & ZQV_MODE_SRGB);
    m_inWidth = c.HTWidth;
    if (c.Mode & ZQV_MODE_SCALE) {
        if (c.HTScaleX < kMinScale || c.HTScaleX > kMaxScale || c.HTScaleY < kMinScale ||
            c.HTScaleY > kMaxScale)
            return false;
        m_scaleX = c.HTScaleX;
        m_scaleY = c.HTScaleY;
    }
    // Scales are in 1/10000: 2480 pixels at 5000 give 1240. The product is taken in 64 bits
    // because the largest permitted width and scale would overflow an int.
    m_outWidth = c.OutWidth > 0 ? c.OutWidth
                                : static_cast<int>(int64_t(m_inWidth) * m_scaleX / 10000);
    if (m_outWidth < 1 || m_outWidth > kMaxWidth || c.OutBufferBytes < 0)
        return false;
    m_outBufferBytes = c.OutBufferBytes;
    // Level has two uses: the threshold of a black-and-white job, or the descreen step of another
    // job when DescreenOn is set.
    m_threshold = m_kind == Kind::BlackWhite ? c.Level : 128;
    // The clamp to 0..3 keeps the value a valid row of the kDescreen table in create().
    m_descreen = (c.Mode & ZQV_MODE_DESCREEN) && m_kind != Kind::BlackWhite
                     ? std::clamp<int>(c.DescreenOn ? c.Level : c.Descreen, 0, 3)
                     : 0;
    if (c.ProfileFolder)
        m_profileFolder.assign(c.ProfileFolder, strnlen(c.ProfileFolder, 4096));
    return true;
}

// Must come before create(), which may fold the curves into the output tables. A table with the
// wrong magic or neither kind bit is ignored; m_lut then stays unset, and m_curvesOn being false
// keeps it from being read.
void ColorJob::setCurves(const CurveTable& table)
{
    if (table.magic != kCurveMagic || !(table.kinds & 3))
        return;
    std::memcpy(m_lut, table.lut, sizeof m_lut);
    // Curves that map every code to itself leave the flag off, so deliver() skips the look-up.
    m_curvesOn = false;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            m_curvesOn |= m_lut[c][v] != v;
}

// A null name leaves the earlier one in place. Names still empty at create() are filled in from
// the profile folder where there is one.
void ColorJob::setProfiles(const char* input, const char* output)
{
    if (input)
        m_profileIn.assign(input, strnlen(input, 4096));
    if (output)
        m_profileOut.assign(output, strnlen(output, 4096));
}

// Runs after init() and the setters, as it turns their values into weights, buffers and filters.
// Call it once per job, since the filters are appended to the list.
bool ColorJob::create()
{
    if (m_srgb) {
        // Profiles not named through the curve job lie beside the library's base name.
        std::string in = m_profileIn, out = m_profileOut;
        // The base name is a prefix, not a directory: "/opt/lib/scan" gives "/opt/lib/scanN.icm"
        // here, while the output profile below replaces everything after the last slash.
        if (in.empty() && !m_profileFolder.empty())
            in = m_profileFolder + "N.icm";
        if (out.empty() && !m_profileFolder.empty()) {
            size_t slash = m_profileFolder.rfind('/');
            out = (slash == std::string::npos ? std::string() : m_profileFolder.substr(0, slash + 1)) +
                  "sRGB Color Space Profile.icm";
        }
        // Tables are tried first. Null, for instance for a profile that is no matrix shaper, falls
        // through to lcms2, so at most one of m_srgbTables and m_transform is set.
        if (m_fastPaths)
            m_srgbTables = sharedSrgbTables(in, out);
        if (!m_srgbTables) {
            m_transform = sharedTransform(in, out);
            if (!m_transform)
                return false;
        }
        // The curves follow the conversion: with tables they go into the output tables.
        if (m_srgbTables && m_curvesOn) {
            // Composing curve and inverse tone curve gives one look-up per sample in
            // convertByTables(); deliver() must then not apply the curves again.
            m_curvedOut.resize(3 * 65536);
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 65536; ++i)
                    m_curvedOut[size_t(c) * 65536 + i] = m_lut[c][m_srgbTables->out[c][i]];
        }
    }

    // Horizontal weights: each output pixel averages the input it covers.
    const int ch = inChannels();
    const double sx = m_scaleX / 10000.0;
    // An output wider than the input cannot take this path, as it would read past the end of the
    // input line. The weights below repeat the last pixel instead.
    m_xIdentity = m_scaleX == 10000 && m_outWidth <= m_inWidth;
    if (!m_xIdentity) {
        m_xFirst.resize(m_outWidth);
        m_xCount.resize(m_outWidth);
        m_xWeights.clear();
        for (int x = 0; x < m_outWidth; ++x) {
            // Output pixel x covers the input from a to b. At scale 4000, pixel 0 covers 0 to 2.5:
            // pixels 0 and 1 weigh 26214 each and pixel 2 weighs 13107. That makes 65535, and the
            // missing 1 goes to pixel 0.
            double a = std::min(x / sx, double(m_inWidth));
            double b = std::min((x + 1) / sx, double(m_inWidth));
            m_xFirst[x] = static_cast<int32_t>(m_xWeights.size());
            if (b - a < 1e-9) { // past the input: the last pixel stands in
                m_xWeights.push_back({m_inWidth - 1, 65536});
                m_xCount[x] = 1;
                continue;
            }
            int first = int(std::floor(a)), last = std::min(int(std::ceil(b)), m_inWidth) - 1;
            // Unsigned on purpose of the correction below: when rounding overshoots 65536, the
            // difference wraps and adding it still lowers the first weight by the excess.
            uint32_t total = 0;
            // Kept as an index because push_back may move the vector's storage.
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
    m_boxK = 0;
    // The box path needs equal scales that divide 10000 and enough input pixels for every output
    // pixel: 2500 gives k = 4, and 620 output pixels then need 2480 input pixels. This also keeps
    // boxStep() inside the input line.
    if (m_fastPaths && m_scaleX == m_scaleY && m_scaleX < 10000 && 10000 % m_scaleX == 0 &&
        int64_t(m_outWidth) * (10000 / m_scaleX) <= m_inWidth) {
        const int k = 10000 / m_scaleX;
        m_boxK = k;
        m_boxLines = 0;
        // Sixteen bits are enough: the smallest scale, 500, gives k = 20, and 20 lines of 255 add
        // up to 5100.
        m_boxSum.assign(size_t(m_outWidth) * k * ch, 0);
        m_boxReciprocal = ((uint64_t(1) << 32) + uint64_t(k * k) - 1) / uint64_t(k * k);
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
    // Every row of weights adds up to 256, as in 64 + 4 * 32 + 4 * 16, so brightness is kept.
    // Descreening is added first because filtered() runs the list in order, and sharpening then
    // works on the smoothed line.
    if (m_descreen > 0)
        m_filters.push_back(std::make_unique<LineFilter>(m_outWidth, ch, kDescreen[m_descreen][0],
                                                         kDescreen[m_descreen][1],
                                                         kDescreen[m_descreen][2]));
    if (m_sharpen > 0) {
        // A strength of 50 gives a = 128: centre 768 less four neighbours of 128 leaves 256, so
        // flat areas stay as they are.
        int a = m_sharpen * 256 / 100;
        m_filters.push_back(std::make_unique<LineFilter>(m_outWidth, ch, 256 + 4 * a, -a, 0));
    }
    m_created = true;
    return true;
}

// Each run of weights adds up to 65536, hence the shift by 16 after adding half for rounding.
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

namespace {

// The k neighbours of each line sum, their total rounded to the mean of k x k pixels. The
// reciprocal division is exact: totals stay below 2^17 and k^2 below 2^9.
template <int CH, int K>
void boxRow(const uint16_t* sum, uint8_t* out, int outWidth, int k, uint64_t reciprocal)
{
    // Ratios fixed as template arguments give the compiler constant loop bounds; K = 0 means the
    // ratio comes from k at run time.
    const int kk = K ? K : k;
    const uint32_t half = uint32_t(kk * kk) / 2;
    for (int x = 0; x < outWidth; ++x) {
        const uint16_t* s = sum + size_t(x) * kk * CH;
        for (int c = 0; c < CH; ++c) {
            uint32_t t = 0;
            for (int j = 0; j < kk; ++j)
                t += s[j * CH + c];
            // Multiplying by the rounded-up reciprocal replaces a division. For k = 3 a total of
            // 1000 becomes 1004, and 1004 / 9 cut to a whole number is 111.
            out[size_t(x) * CH + c] = uint8_t(((t + half) * reciprocal) >> 32);
        }
    }
}

} // namespace

// Adds up k lines and then emits one, doing the work of both scaleLine() and verticalStep(). A
// last group of fewer than k lines yields no output, which matches the rounding down in
// verticalStep().
void ColorJob::boxStep(const uint8_t* __restrict in)
{
    const size_t n = m_boxSum.size();
    uint16_t* __restrict sum = m_boxSum.data();
    // The first line of a group overwrites the sums, so they need no clearing between groups.
    if (m_boxLines == 0) {
        for (size_t i = 0; i < n; ++i)
            sum[i] = in[i];
    } else {
        for (size_t i = 0; i < n; ++i)
            sum[i] = uint16_t(sum[i] + in[i]);
    }
    ++m_inLines;
    if (++m_boxLines < m_boxK)
        return;
    m_boxLines = 0;
    uint8_t* out = m_vertical.data();
    const bool colour = inChannels() == 3;
    if (colour && m_boxK == 4)
        boxRow<3, 4>(sum, out, m_outWidth, 4, m_boxReciprocal);
    else if (colour && m_boxK == 2)
        boxRow<3, 2>(sum, out, m_outWidth, 2, m_boxReciprocal);
    else if (colour)
        boxRow<3, 0>(sum, out, m_outWidth, m_boxK, m_boxReciprocal);
    else if (m_boxK == 4)
        boxRow<1, 4>(sum, out, m_outWidth, 4, m_boxReciprocal);
    else
        boxRow<1, 0>(sum, out, m_outWidth, m_boxK, m_boxReciprocal);
    // Counted before the line goes on, because deliver() reports m_outLines - 1.
    ++m_outLines;
    filtered(out);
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
        // Divides by the number of lines really summed, which varies within a job: at 4000 the
        // first output line averages three input lines and the second averages two.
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
    // The first line has no predecessor and is blended with itself.
    if (!m_havePrev) {
        std::memcpy(m_prev.data(), scaled, n);
        m_havePrev = true;
    }
    for (int64_t k = 0; k < owed; ++k) {
        // The last owed line gets t = 256 and is the new line itself. With two owed, t is 128 and
        // then 256: one line halfway, then the new one.
        const uint32_t t = uint32_t((k + 1) * 256 / owed);
        for (size_t i = 0; i < n; ++i)
            m_vertical[i] = static_cast<uint8_t>((m_prev[i] * (256 - t) + scaled[i] * t + 128) >> 8);
        ++m_outLines;
        filtered(m_vertical.data());
    }
    // Saved after the loop, since the blending still needs the older line.
    std::memcpy(m_prev.data(), scaled, n);
}

// Passes the line through the filters in order. A filter that has just received its first line
// answers null, and the chain stops there until the next line or finish().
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
    // If the callback gives no buffer, the line is dropped and the unlock callback is not called
    // for it.
    uint8_t* dst = m_lock();
    if (!dst)
        return;
    const size_t samples = m_out.size();
    const bool bw = m_kind == Kind::BlackWhite;
    // Black-and-white lines are packed eight pixels to a byte, rounded up: 1241 pixels take 156
    // bytes. A smaller buffer size given by the caller cuts the end of the line off.
    size_t bytes = bw ? (size_t(m_outWidth) + 7) / 8 : samples;
    if (m_outBufferBytes > 0)
        bytes = std::min(bytes, size_t(m_outBufferBytes));
    // Colour and gray lines are made straight in the caller's buffer when it has the room.
    uint8_t* work = (!bw && bytes == samples) ? dst : m_work.data();
    // The line may still be the caller's input, so it is converted or copied into work and the
    // curves change only that copy.
    if (m_srgbTables || m_transform)
        convertLine(line, work);
    else
        std::memcpy(work, line, samples);
    // Skipped with tables, because m_curvedOut already contains the curves.
    if (m_curvesOn && !m_srgbTables) {
        if (inChannels() == 3) {
            for (size_t i = 0; i + 2 < samples; i += 3) {
                work[i] = m_lut[0][work[i]];
                work[i + 1] = m_lut[1][work[i + 1]];
                work[i + 2] = m_lut[2][work[i + 2]];
            }
        } else {
            for (size_t i = 0; i < samples; ++i)
                work[i] = m_lut[0][work[i]];
        }
    }
    if (bw) {
        std::memset(m_out.data(), 0, (size_t(m_outWidth) + 7) / 8);
        // Pixels brighter than the threshold set a bit, leftmost pixel in the highest bit: pixel
        // 10 sets 0x20 in byte 1.
        for (int x = 0; x < m_outWidth; ++x)
            if (work[x] > m_threshold)
                m_out[size_t(x) >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        std::memcpy(dst, m_out.data(), bytes);
    } else if (work != dst) {
        std::memcpy(dst, work, bytes);
    }
    m_unlock(int(m_outLines - 1), int(bytes), m_outWidth, 0);
}

// Repeats the previous result when the line equals the one before it, whichever conversion is in
// use. Expects three bytes per pixel, which holds because m_srgb is set for colour jobs alone.
void ColorJob::convertLine(const uint8_t* in, uint8_t* out)
{
    const size_t bytes = size_t(m_outWidth) * 3;
    if (m_lastIn.size() != bytes) {
        m_lastIn.resize(bytes);
        m_lastOut.resize(bytes);
    }
    if (m_haveLast && std::memcmp(in, m_lastIn.data(), bytes) == 0) {
        std::memcpy(out, m_lastOut.data(), bytes);
        return;
    }
    if (m_srgbTables)
        convertByTables(in, out);
    else
        convertColour(in, out);
    std::memcpy(m_lastIn.data(), in, bytes);
    std::memcpy(m_lastOut.data(), out, bytes);
    m_haveLast = true;
}

void ColorJob::convertByTables(const uint8_t* in, uint8_t* out) const
{
    const SrgbTables& t = *m_srgbTables;
    // Either the profile's own inverse curves or the copies with the job's curves folded in, laid
    // out as three blocks of 65536.
    const uint8_t* outR = m_curvedOut.empty() ? t.out[0] : m_curvedOut.data();
    const uint8_t* outG = m_curvedOut.empty() ? t.out[1] : m_curvedOut.data() + 65536;
    const uint8_t* outB = m_curvedOut.empty() ? t.out[2] : m_curvedOut.data() + 2 * 65536;
    // The matrix by columns, four lanes wide (the fourth unused): one pixel is three
    // multiply-adds of whole columns.
    typedef float v4f __attribute__((vector_size(16)));
    typedef int32_t v4i __attribute__((vector_size(16)));
    const v4f red = {t.matrix[0][0], t.matrix[1][0], t.matrix[2][0], 0};
    const v4f green = {t.matrix[0][1], t.matrix[1][1], t.matrix[2][1], 0};
    const v4f blue = {t.matrix[0][2], t.matrix[1][2], t.matrix[2][2], 0};
    const v4f zero = {0, 0, 0, 0}, one = {1, 1, 1, 1}, scale = {65535, 65535, 65535, 65535},
              half = {0.5f, 0.5f, 0.5f, 0.5f};
    for (int x = 0; x < m_outWidth; ++x) {
        const uint8_t* px = in + size_t(x) * 3;
        v4f y = red * t.in[0][px[0]] + green * t.in[1][px[1]] + blue * t.in[2][px[2]];
        // Colours outside the output gamut give linear values below 0 or above 1. They must be
        // limited here, since the values become table indices below.
        y = y < zero ? zero : y;
        y = y > one ? one : y;
        // The conversion truncates, so adding a half rounds to nearest. A full 1.0 becomes 65535.5
        // and then 65535, the last entry.
        const v4i i = __builtin_convertvector(y * scale + half, v4i);
        uint8_t* o = out + size_t(x) * 3;
        o[0] = outR[i[0]];
        o[1] = outG[i[1]];
        o[2] = outB[i[2]];
    }
}

// Looks every pixel up first, gathers the ones not found, and converts those with a single lcms2
// call, which costs less than a call per pixel. The cache is filled after the loop, so a new
// colour is gathered every time it occurs in that line.
void ColorJob::convertColour(const uint8_t* in, uint8_t* out)
{
    // Allocated on first use, so jobs that convert through tables or not at all do not pay for it.
    if (m_cache.empty()) {
        m_cache.assign(kCacheSize, CacheEntry{0, 0});
        m_missIn.resize(size_t(m_outWidth) * 3);
        m_missOut.resize(size_t(m_outWidth) * 3);
        m_missAt.resize(size_t(m_outWidth));
    }
    // The shift by 18 leaves the top 14 bits of the product, matching the 2^14 slots.
    auto slotOf = [](uint32_t key) { return ((key * 2654435761u) >> 18) & (kCacheSize - 1); };
    size_t misses = 0;
    uint32_t lastKey = 0, lastValue = 0;
    for (int x = 0; x < m_outWidth; ++x) {
        const uint8_t* px = in + size_t(x) * 3;
        const uint32_t key = 1u << 24 | uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        uint32_t value;
        // Runs of one colour skip even the cache. lastKey 0 matches no pixel, as real keys have
        // bit 24 set: white is 0x1FFFFFF.
        if (key == lastKey) {
            value = lastValue;
        } else {
            const CacheEntry& e = m_cache[slotOf(key)];
            // Different colours can share a slot, so the full key is compared. A mismatch is
            // treated as a miss, and the entry is replaced later.
            if (e.key != key) {
                std::memcpy(&m_missIn[misses * 3], px, 3);
                // The position is kept so that the result can be put back at its pixel once the
                // gathered colours are converted.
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
}

// Needs a successful create(), which sizes the buffers and chooses the path. Lines are handled one
// at a time, so a page may be split over calls at any line.
void ColorJob::process(const uint8_t* lines, int count)
{
    const size_t pitch = size_t(inputLineBytes());
    for (int i = 0; i < count; ++i) {
        const uint8_t* in = lines + pitch * i;
        // The box scaler comes first because it handles both directions itself; the other two
        // paths differ just in the horizontal step.
        if (m_boxK) {
            boxStep(in);
        } else if (m_xIdentity) {
            verticalStep(in); // the line's first pixels are the output line
        } else {
            scaleLine(in, m_scaled.data());
            verticalStep(m_scaled.data());
        }
    }
}

// Each filter still holds one line. Flushing goes front to back, and a flushed line is pushed
// through the later filters before they are flushed in turn: with two filters, the first flush
// brings out the last line but one and the second the last. Without filters there is nothing to
// deliver.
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

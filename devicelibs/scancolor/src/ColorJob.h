// One colour job of the scan colour library: sRGB conversion, scaling, filters, curves and
// the output form, line by line.
#pragma once

#include <scancolor/ZQVCMS.h>

#include <lcms2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::scancolor {

// An lcms2 transform with the context it was made in, kept alive as long as it is used.
struct LcmsTransform {
    std::shared_ptr<_cmsContext_struct> context;
    cmsHTRANSFORM transform = nullptr;
    ~LcmsTransform()
    {
        if (transform)
            cmsDeleteTransform(transform);
    }
};

// The profile-to-profile transform for two profile files, made once for as long as neither
// file changes (making one costs more than converting a page of repeated colours). Null when
// either profile cannot be used. Callers hold the library's lock.
std::shared_ptr<const LcmsTransform> sharedTransform(const std::string& in, const std::string& out);

// The sRGB conversion of two matrix-shaper profiles as tables: the input profile's tone curves
// (linear light of each of the 256 codes of a channel), the one matrix from the input's linear
// RGB to the output's, and the output profile's inverse tone curves (the code of each 16-bit
// linear value, one table a channel).
struct SrgbTables {
    float in[3][256];
    float matrix[3][3];
    uint8_t out[3][65536];
};

// The tables for two profile files, made once for as long as neither file changes, like
// sharedTransform. Null when either profile cannot be read or is not a matrix-shaper profile
// (the job then converts through lcms2). Callers hold the library's lock.
std::shared_ptr<const SrgbTables> sharedSrgbTables(const std::string& in, const std::string& out);

// The curve table handed through the wrapper (ZQV_CURVE_TABLE_BYTES).
struct CurveTable {
    uint32_t magic;
    uint32_t kinds; // bit 0: all-channel curve set, bit 1: per-channel curve added
    uint32_t reserved;
    uint8_t lut[3][256];
};
static_assert(sizeof(CurveTable) == ZQV_CURVE_TABLE_BYTES);
constexpr uint32_t kCurveMagic = 0x5a435256; // "ZCRV"

// Levels of one channel: input shadow and highlight stretched to the output minimum and
// maximum with gamma (x 100) between. False for values out of range.
bool buildLevels(int gamma100, int shadow, int highlight, int minimum, int maximum,
                 uint8_t lut[256]);

// A 3 x 3 filter over output lines, one line behind its input.
class LineFilter {
public:
    // Weights in 1/256: the centre, each of the four direct neighbours, each corner.
    LineFilter(int width, int channels, int centre, int edge, int corner);
    // Takes the next line; answers the line one behind it when there is one.
    const uint8_t* push(const uint8_t* line);
    // The last line, with its missing neighbour taken as itself.
    const uint8_t* flush();

private:
    void filter(const uint8_t* up, const uint8_t* mid, const uint8_t* down);
    int m_width, m_channels, m_centre, m_edge, m_corner;
    std::vector<uint8_t> m_lines[3]; // previous, current, output
    int m_held = 0;
};

class ColorJob {
public:
    enum class Kind { BlackWhite, Gray, Colour };

    // False when the record is unusable.
    bool init(const ZQVCOLOR& c);
    void setSharpen(int strength) { m_sharpen = strength; }
    void setCurves(const CurveTable& table);
    void setProfiles(const char* input, const char* output);
    // Completes the job; false when a needed profile cannot be used.
    bool create();
    bool created() const { return m_created; }
    // `count` input lines following each other without gaps.
    void process(const uint8_t* lines, int count);
    // Delivers what is held.
    void finish();

    int inputLineBytes() const { return m_inWidth * inChannels(); }

    // The fast paths (the box scaler, the sRGB tables) stand in for the plain computations
    // wherever they apply; switched off, every job takes the plain ones (for comparing the two).
    // Takes effect at create().
    void setFastPaths(bool on) { m_fastPaths = on; }
    // The integer ratio the box scaler shrinks by, 0 when the job does not use it.
    int boxRatio() const { return m_boxK; }
    // True when the sRGB conversion runs through the job's tables rather than lcms2.
    bool srgbByTables() const { return bool(m_srgbTables); }

    // Set while a call feeds or ends the job, so that a callback ending it does not run it
    // again from inside.
    bool busy = false;

private:
    int inChannels() const { return m_kind == Kind::Colour ? 3 : 1; }
    void scaleLine(const uint8_t* in, uint8_t* out) const;
    void boxStep(const uint8_t* in);
    void verticalStep(const uint8_t* scaled);
    void filtered(const uint8_t* line);
    void deliver(const uint8_t* line);

    ZQVLockBufferProc m_lock = nullptr;
    ZQVUnlockBufferProc m_unlock = nullptr;
    Kind m_kind = Kind::Gray;
    bool m_srgb = false;
    int m_inWidth = 0, m_outWidth = 0, m_outBufferBytes = 0;
    int m_scaleX = 10000, m_scaleY = 10000;
    int m_threshold = 128, m_descreen = 0, m_sharpen = 0;
    std::string m_profileFolder, m_profileIn, m_profileOut;
    bool m_curvesOn = false;
    uint8_t m_lut[3][256];
    bool m_created = false;

    // Horizontal resampling: per output pixel a run of input pixels with weights (1/65536).
    struct Tap {
        int32_t index;
        uint32_t weight;
    };
    std::vector<int32_t> m_xFirst, m_xCount;
    std::vector<Tap> m_xWeights;
    bool m_xIdentity = false;

    // The box scaler: shrinking by a whole number k on both axes, each output pixel is the
    // rounded mean of the k x k input pixels it covers. k input lines are summed first (the
    // sums of a line's pixels in m_boxSum), then k neighbours of each sum, once per output line.
    int m_boxK = 0;
    int m_boxLines = 0;
    uint64_t m_boxReciprocal = 0; // 2^32 / k^2, rounded up
    std::vector<uint16_t> m_boxSum;
    bool m_fastPaths = true;

    // Vertical resampling.
    int64_t m_inLines = 0, m_outLines = 0;
    std::vector<uint32_t> m_sum;
    int m_summed = 0;
    std::vector<uint8_t> m_prev, m_scaled, m_vertical, m_work, m_out;
    bool m_havePrev = false;

    std::vector<std::unique_ptr<LineFilter>> m_filters;

    // The sRGB conversion by tables, and the output tables with the job's curves folded in
    // (empty when the job has no curves).
    std::shared_ptr<const SrgbTables> m_srgbTables;
    std::vector<uint8_t> m_curvedOut;
    void convertByTables(const uint8_t* in, uint8_t* out) const;

    // Converted colours: scans repeat colours a lot (paper white, flat areas), and a look-up
    // costs a fraction of a conversion. Keys carry bit 24 so that 0 means empty.
    void convertLine(const uint8_t* in, uint8_t* out);
    void convertColour(const uint8_t* in, uint8_t* out);
    static constexpr size_t kCacheSize = 1 << 14;
    struct CacheEntry {
        uint32_t key;
        uint32_t value;
    };
    std::vector<CacheEntry> m_cache;
    // The last line converted, in and out: flat areas and paper margins repeat whole lines.
    std::vector<uint8_t> m_lastIn, m_lastOut;
    bool m_haveLast = false;
    std::vector<uint8_t> m_missIn, m_missOut;
    std::vector<uint32_t> m_missAt;

    // Shared between the jobs that use the same profile files (see sharedTransform).
    std::shared_ptr<const LcmsTransform> m_transform;
};

} // namespace velmora::scancolor

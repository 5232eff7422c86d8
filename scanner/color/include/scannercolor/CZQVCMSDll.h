// The colour wrapper: binds the scan colour library, runs one colour job at a time and
// collects its finished lines in the process-wide output ring.
#pragma once

#include <scancolor/ZQVCMS.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora {
class DynamicLibrary;
}

// The adjustment record of a colour job (176 bytes, no pointers: its layout is kept).
struct ADJUSTPARAMETER {
    int32_t nWidth;        // output pixels per line
    int32_t nHeight;       // lines of a whole image; 1 for line-wise jobs
    int32_t nOutputForm;   // 1: one sample a pixel; 2: three bytes a pixel
    int32_t nImageType;    // 0 black and white, 1 gray, 2 colour
    int32_t nThreshold;    // 0..255, low byte used
    int32_t nSharpness;    // 0 none, 1 sharpen, 2 more sharpen
    int32_t nDescreen;     // 0 none, 1, 2, 3
    int32_t nReserved7;    // copied into ADJUSTSTR; 0
    int32_t nReserved8;    // copied into ADJUSTSTR; 0
    float fGamma;          // 1.0 neutral
    int32_t nReserved10;   // copied into ADJUSTSTR; 0
    int32_t nCurveType;    // 4
    int32_t nGamma[3];
    int32_t nShadow[3];
    int32_t nHighlight[3];
    int32_t nMin[3];
    int32_t nMax[3];
    int32_t nCurveTypeRGB; // 5
    int32_t nGammaRGB[3];
    int32_t nShadowRGB[3];
    int32_t nHighlightRGB[3];
    int32_t nMinRGB[3];
    int32_t nMaxRGB[3];
    uint8_t bSRGB;         // 1: convert colour to sRGB
    uint8_t bPad[3];
};
static_assert(sizeof(ADJUSTPARAMETER) == 176);
static_assert(offsetof(ADJUSTPARAMETER, fGamma) == 36);
static_assert(offsetof(ADJUSTPARAMETER, nCurveTypeRGB) == 108);
static_assert(offsetof(ADJUSTPARAMETER, bSRGB) == 172);

// Fills `p` with the neutral levels (gamma 100, shadow 0, highlight 255, minimum 0, maximum
// 255, curve kinds 4 and 5, fGamma 1.0) and zero elsewhere.
void SetNeutralAdjustParameter(ADJUSTPARAMETER& p);

// True when a job of this record gives back exactly the colour pixels it was fed, scaled and
// nothing else: colour output of three bytes a pixel, no sRGB conversion, no sharpening or
// descreening, and curves that are neutral or that the library refuses (a job then runs
// without curves). Two scaled jobs of such records over the same lines make the same pixels.
bool AdjustsOnlyScale(const ADJUSTPARAMETER& p);

// How a deliverable binds the library. The data source and the Image Capture module differ
// only here.
struct ZQVCMSBindingPolicy {
    // The bundle's resources folder (with or without a trailing '/'); empty when there is no
    // bundle, which makes the binding answer 0.
    std::function<std::string()> resourcePath;
    // Keep a library that is already loaded instead of loading it again.
    bool keepLoadedLibrary = false;
    // True while a push scan runs (its jobs get no colour-mode bits); empty: never.
    std::function<bool()> isPushScan;
    // Receives "Load library:%s Fail, dlerror=%s\n" when loading fails; empty: silent.
    std::function<void(const std::string&)> log;

    // The data source: reload at every binding, push scans apply.
    static ZQVCMSBindingPolicy dataSource(std::function<std::string()> resourcePath,
                                          std::function<bool()> isPushScan);
    // The Image Capture module: keeps a loaded library, logs a failed load, no push scan.
    static ZQVCMSBindingPolicy imageCaptureModule(std::function<std::string()> resourcePath,
                                                  std::function<void(const std::string&)> log);
};

class CZQVCMSDll {
public:
    static constexpr int kRingBytes = 432000;
    static constexpr const char* kBaseName = "kwscn2b";

    CZQVCMSDll();
    explicit CZQVCMSDll(ZQVCMSBindingPolicy policy);
    // Frees the process-wide ring and line buffer and closes the library.
    virtual ~CZQVCMSDll();
    CZQVCMSDll(const CZQVCMSDll&) = delete;
    CZQVCMSDll& operator=(const CZQVCMSDll&) = delete;

    // Takes effect at the next InitDllInterface.
    void setBindingPolicy(ZQVCMSBindingPolicy policy);

    // 1 bound, 0 not.
    int InitDllInterface();

    // Job number, or -1. scale: requested / device resolution. The one-scale form uses it for
    // both axes; readers of a scan whose X and Y resolutions differ pass both.
    int ImageColorAdjustStart(ADJUSTPARAMETER* p, float scale);
    int ImageColorAdjustStart(ADJUSTPARAMETER* p, float scaleX, float scaleY);
    // The library's last answer; -1 without a job. Lines follow each other without gaps, each
    // of the job's input line size (InputLineBytes()).
    int ImageColorAdjustProcess(const uint8_t* lines, int lineCount);
    // n when n bytes were taken from the ring, 0 when they are not all there. The ring holds
    // whole rows of RingRowBytes(); a request takes ceil(n / row) rows and copies their first n
    // bytes, so n = OutLineBytes() takes one line without its padding.
    int GetZQVCMSData(uint8_t* out, int n);
    // The library's answer; -1 without a job or entry. Then drain the ring.
    int EndZQVCMS();

    // Whole image in place (rows of 3 x nWidth rounded up to 4 bytes); 0 while another call
    // runs or when the job fails to start, else the last process answer.
    int ImageColorAdjust(uint8_t* image, ADJUSTPARAMETER* p);
    // 4 x p->nHeight input lines from `store` at a pitch of 4 rows; p->nHeight rows to `out`.
    int ImageColorAdjustForPreview(uint8_t* out, const uint8_t* store, ADJUSTPARAMETER* p,
                                   float scale);

    // The library's callbacks (placed in m_zqvColor).
    static uint8_t* LockBuffer();
    static void UnlockBuffer(int, int, int, int);

    // Forwarders: -1 when the entry is not bound; those that take the job -1 without one.
    int StartFilterJob(int sharpness);
    int CreateRGBCurve(int kind, const int* gamma, const int* shadow, const int* highlight,
                       const int* minimum, const int* maximum, void* curveTable);
    int StartAdjustCurveJob(const void* curveTable, const ADJUSTSTR* adjust);
    int ZQVCMS(const uint8_t* lines, int zero, int count, int firstIndex);
    int InitZQVCMS(const ZQVCOLOR* color);
    int CreateZQVCMS();
    int StartZQVCMS();
    int StartFilter();
    int StartColorAdjust();
    int StartAdjustJob();

    // Sizes of the current job as the caller sees them.
    static int OutLineBytes();   // g_OutLineByte
    static int RingRowBytes();   // g_OutLineByte rounded up to a multiple of 4
    int InputLineBytes() const;  // HTWidth x (1 or 3)
    int JobNumber() const { return m_nJobNum; }
    const ZQVCOLOR& JobRecord() const { return m_zqvColor; }
    const ADJUSTSTR& AdjustRecord() const { return m_AdjustStr; }

private:
    // inputWidth 0: the device line width nWidth / scale + 1.
    int startJob(ADJUSTPARAMETER* p, float scaleX, float scaleY, int inputWidth);
    void unbind();

    PFN_StartFilter m_StartFilter = nullptr;
    PFN_StartFilterJob m_StartFilterJob = nullptr;
    PFN_ZQVCMS m_ZQVCMS = nullptr;
    PFN_StartZQVCMS m_StartZQVCMS = nullptr;
    PFN_InitZQVCMS m_InitZQVCMS = nullptr;
    PFN_CreateZQVCMS m_CreateZQVCMS = nullptr;
    PFN_EndZQVCMS m_EndZQVCMS = nullptr;
    PFN_StartColorAdjust m_StartColorAdjust = nullptr;
    PFN_StartAdjustJob m_StartAdjustJob = nullptr;
    PFN_CreateRGBCurve m_CreateRGBCurve = nullptr;
    PFN_StartAdjustCurveJob m_StartAdjustCurveJob = nullptr;
    std::unique_ptr<velmora::DynamicLibrary> m_hZQVCMS;
    ADJUSTSTR m_AdjustStr{};
    ZQVCOLOR m_zqvColor{};
    char strProfilePathI[256] = {};
    char strProfilePathO[256] = {};
    char strProfileFolder[256] = {};
    int m_nJobNum = -1;

    ZQVCMSBindingPolicy m_policy;
    uint8_t m_curveTable[ZQV_CURVE_TABLE_BYTES] = {};
};

// Plain black-and-white and gray conversions of whole images (three-byte rows of 3 x width
// rounded up to 4 bytes; gray rows of width rounded up to 4).
struct CDIP {
    static void DoClrToGray(uint8_t* image, int width, int height);
    static void DoClrToBW(uint8_t* image, int width, int height, int threshold);
    // Packs gray rows into one-bit rows ((width + 7) / 8 rounded up to 4) in place; a bit is
    // set where the gray value is above the threshold.
    static void DoGrayToBW(uint8_t* image, int width, int height, int threshold);
};

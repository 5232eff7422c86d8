// The colour wrapper: binding of the scan colour library, job start, feeding and the output
// ring that the library's callbacks fill.
#include <scannercolor/CZQVCMSDll.h>

#include <foundation/DynamicLibrary.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Process-wide output side: the line buffer the library writes into, the ring of finished
// rows, and the sizes of the current job. The two buffers are never destroyed: a wrapper that
// is itself a process-wide object (a data source's) may be torn down after this file's
// objects at exit, and its destructor still empties them.
std::vector<uint8_t>& pImageBuffer = *new std::vector<uint8_t>;
std::vector<uint8_t>& pUnLockBuffer = *new std::vector<uint8_t>;
int g_nStart = 0;
int g_nEnd = 0;
bool g_bNull = true;
int g_OutLineByte = 0;
int bwBytesPerRow = 0;
int grayBytesPerRow = 0;

constexpr int kMaxLinesPerPiece = 200;

int rowBytes() { return (g_OutLineByte + 3) & ~3; }

// The ring holds whole rows only: its usable size is the largest multiple of the row size,
// so that a row never wraps and a reader never gets half of one.
int ringCapacity()
{
    const int r = rowBytes();
    return r > 0 ? (CZQVCMSDll::kRingBytes / r) * r : 0;
}

int ringUsed()
{
    const int cap = ringCapacity();
    if (g_bNull || cap == 0)
        return 0;
    if (g_nStart == g_nEnd)
        return cap;
    return g_nEnd > g_nStart ? g_nEnd - g_nStart : g_nEnd + cap - g_nStart;
}

void emptyRing()
{
    g_nStart = g_nEnd = 0;
    g_bNull = true;
}

int sharpnessStrength(int sharpness) { return sharpness == 1 ? 20 : sharpness == 2 ? 50 : 0; }

bool copyPath(char (&dest)[256], const std::string& text)
{
    if (text.size() >= sizeof dest)
        return false; // a cut path would name another file
    std::memcpy(dest, text.c_str(), text.size() + 1);
    return true;
}

// Feeds `inputRows` rows (row(y) gives each) through the job that is running, ends it, and
// collects at most `outputRows` adjusted rows of `s` bytes into `out`. Answers the last
// process result.
template <typename Row>
int adjustRows(CZQVCMSDll& cms, int inputRows, Row row, uint8_t* out, int outputRows, size_t s)
{
    int answer = 0;
    int written = 0;
    auto drain = [&] {
        while (written < outputRows && cms.GetZQVCMSData(out, int(s)) == int(s)) {
            out += s;
            ++written;
        }
    };
    for (int y = 0; y < inputRows; ++y) {
        answer = cms.ImageColorAdjustProcess(row(y), 1);
        drain();
    }
    cms.EndZQVCMS();
    drain();
    return answer;
}

} // namespace

void SetNeutralAdjustParameter(ADJUSTPARAMETER& p)
{
    p = ADJUSTPARAMETER{};
    p.fGamma = 1.0f;
    p.nCurveType = ZQV_CURVE_ALL;
    p.nCurveTypeRGB = ZQV_CURVE_PER_CHANNEL;
    for (int c = 0; c < 3; ++c) {
        p.nGamma[c] = p.nGammaRGB[c] = 100;
        p.nHighlight[c] = p.nHighlightRGB[c] = 255;
        p.nMax[c] = p.nMaxRGB[c] = 255;
    }
}

bool AdjustsOnlyScale(const ADJUSTPARAMETER& p)
{
    if (p.nImageType != 2 || p.nOutputForm != 2 || p.bSRGB || p.nSharpness != 0 ||
        (p.nDescreen >= 1 && p.nDescreen <= 3))
        return false;
    auto neutral = [](const int32_t* gamma, const int32_t* shadow, const int32_t* highlight,
                      const int32_t* minimum, const int32_t* maximum) {
        for (int c = 0; c < 3; ++c)
            if (gamma[c] != 100 || shadow[c] != 0 || highlight[c] != 255 || minimum[c] != 0 ||
                maximum[c] != 255)
                return false;
        return true;
    };
    // The colour library takes a curve of either kind in either call (the job is built so) and
    // refuses any other kind; a job whose first curve is refused runs without curves.
    auto curveTaken = [](int kind) { return kind == ZQV_CURVE_ALL || kind == ZQV_CURVE_PER_CHANNEL; };
    if (!curveTaken(p.nCurveType))
        return true;
    if (!neutral(p.nGamma, p.nShadow, p.nHighlight, p.nMin, p.nMax))
        return false;
    return !curveTaken(p.nCurveTypeRGB) ||
           neutral(p.nGammaRGB, p.nShadowRGB, p.nHighlightRGB, p.nMinRGB, p.nMaxRGB);
}

ZQVCMSBindingPolicy ZQVCMSBindingPolicy::dataSource(std::function<std::string()> resourcePath,
                                                    std::function<bool()> isPushScan)
{
    ZQVCMSBindingPolicy p;
    p.resourcePath = std::move(resourcePath);
    p.isPushScan = std::move(isPushScan);
    return p;
}

ZQVCMSBindingPolicy ZQVCMSBindingPolicy::imageCaptureModule(
    std::function<std::string()> resourcePath, std::function<void(const std::string&)> log)
{
    ZQVCMSBindingPolicy p;
    p.resourcePath = std::move(resourcePath);
    p.keepLoadedLibrary = true;
    p.log = std::move(log);
    return p;
}

CZQVCMSDll::CZQVCMSDll() = default;

CZQVCMSDll::CZQVCMSDll(ZQVCMSBindingPolicy policy) : m_policy(std::move(policy)) {}

CZQVCMSDll::~CZQVCMSDll()
{
    // An open job is ended while its ring still exists; its lines are of no use now.
    EndZQVCMS();
    std::vector<uint8_t>().swap(pUnLockBuffer);
    std::vector<uint8_t>().swap(pImageBuffer);
    emptyRing();
    m_hZQVCMS.reset();
}

void CZQVCMSDll::setBindingPolicy(ZQVCMSBindingPolicy policy) { m_policy = std::move(policy); }

// Entry points die with the library they came from.
void CZQVCMSDll::unbind()
{
    m_StartFilter = nullptr;
    m_StartFilterJob = nullptr;
    m_ZQVCMS = nullptr;
    m_StartZQVCMS = nullptr;
    m_InitZQVCMS = nullptr;
    m_CreateZQVCMS = nullptr;
    m_EndZQVCMS = nullptr;
    m_StartColorAdjust = nullptr;
    m_StartAdjustJob = nullptr;
    m_CreateRGBCurve = nullptr;
    m_StartAdjustCurveJob = nullptr;
    m_hZQVCMS.reset();
}

int CZQVCMSDll::InitDllInterface()
{
    if (m_policy.keepLoadedLibrary && m_hZQVCMS)
        return 1;
    // A job still open in the old library is ended there, not left behind in it.
    EndZQVCMS();
    unbind();
    m_nJobNum = -1;

    std::string resources = m_policy.resourcePath ? m_policy.resourcePath() : std::string();
    if (resources.empty())
        return 0;
    if (resources.back() != '/')
        resources += '/';
    const std::string path = resources + kBaseName + "cl.so";
    std::string error;
    m_hZQVCMS = velmora::DynamicLibrary::open(path, &error);
    if (!m_hZQVCMS) {
        if (m_policy.log) {
            char line[1024];
            std::snprintf(line, sizeof line, "Load library:%s Fail, dlerror=%s\n", path.c_str(),
                          error.c_str());
            m_policy.log(line);
        }
        return 0;
    }
    velmora::DynamicLibrary& lib = *m_hZQVCMS;
    m_StartFilter = lib.function<int()>("StartFilter");
    m_StartFilterJob = lib.function<int(int, int, int, int, int, int, int)>("StartFilterJob");
    m_ZQVCMS = lib.function<int(int, const uint8_t*, int, int, int)>("ZQVCMS");
    m_StartZQVCMS = lib.function<int()>("StartZQVCMS");
    m_InitZQVCMS = lib.function<int(const ZQVCOLOR*)>("InitZQVCMS");
    m_CreateZQVCMS = lib.function<int(int)>("CreateZQVCMS");
    m_EndZQVCMS = lib.function<int(int)>("EndZQVCMS");
    m_StartColorAdjust = lib.function<int()>("StartColorAdjust");
    m_StartAdjustJob = lib.function<int()>("StartAdjustJob");
    m_CreateRGBCurve = lib.function<int(int, const int*, const int*, const int*, const int*,
                                        const int*, void*)>("CreateRGBCurve");
    m_StartAdjustCurveJob =
        lib.function<int(int, const void*, const ADJUSTSTR*)>("StartAdjustCurveJob");

    m_AdjustStr = ADJUSTSTR{};
    m_AdjustStr.Kind = 5;
    if (!copyPath(strProfilePathI, resources + kBaseName + "N.icm") ||
        !copyPath(strProfilePathO, resources + "sRGB Color Space Profile.icm") ||
        !copyPath(strProfileFolder, resources + kBaseName)) {
        unbind();
        return 0;
    }
    m_AdjustStr.ProfilePathI = strProfilePathI;
    m_AdjustStr.ProfilePathO = strProfilePathO;

    m_zqvColor = ZQVCOLOR{};
    m_zqvColor.Word7 = 5;
    m_zqvColor.Word9 = 1;
    m_zqvColor.HTScaleX = m_zqvColor.HTScaleY = 10000;
    m_zqvColor.ProfileFolder = strProfileFolder;
    m_zqvColor.LockBuffer = &CZQVCMSDll::LockBuffer;
    m_zqvColor.UnlockBuffer = &CZQVCMSDll::UnlockBuffer;
    return 1;
}

int CZQVCMSDll::ImageColorAdjustStart(ADJUSTPARAMETER* p, float scale)
{
    return ImageColorAdjustStart(p, scale, scale);
}

int CZQVCMSDll::ImageColorAdjustStart(ADJUSTPARAMETER* p, float scaleX, float scaleY)
{
    if (!p)
        return -1;
    return startJob(p, scaleX, scaleY, 0);
}

int CZQVCMSDll::startJob(ADJUSTPARAMETER* p, float scaleX, float scaleY, int inputWidth)
{
    if (!(scaleX > 0.0f) || !(scaleY > 0.0f) || !std::isfinite(scaleX) || !std::isfinite(scaleY) ||
        p->nWidth <= 0 || p->nWidth > (1 << 20))
        return -1;
    // An open job ends first: its last lines belong to it, not to the ring of the new one.
    if (m_nJobNum >= 0)
        EndZQVCMS();

    try {
        if (pUnLockBuffer.empty())
            pUnLockBuffer.resize(kRingBytes);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    emptyRing();

    ZQVCOLOR& z = m_zqvColor;
    z.OutputForm = static_cast<uint8_t>(p->nOutputForm);
    z.DescreenOn = 0;
    z.Level = 0;
    if (p->nImageType == 0) {
        z.Mode = ZQV_MODE_BW;
        z.ImageKind = 1;
        z.Level = static_cast<uint8_t>(p->nThreshold & 0xFF);
    } else if (p->nImageType == 1) {
        z.Mode = ZQV_MODE_GRAY;
        z.ImageKind = 1;
    } else {
        z.Mode = p->bSRGB ? ZQV_MODE_SRGB : 0;
        z.ImageKind = static_cast<uint8_t>(p->nImageType);
    }
    if (p->nImageType != 0 && p->nDescreen >= 1 && p->nDescreen <= 3) {
        z.DescreenOn = 1;
        z.Level = static_cast<uint8_t>(p->nDescreen);
        z.Mode |= ZQV_MODE_DESCREEN;
    }
    z.Descreen = p->nDescreen;

    z.HTWidth = inputWidth > 0 ? inputWidth
                               : static_cast<int32_t>(float(p->nWidth) / scaleX + 1.0f);
    z.HTScaleX = static_cast<int32_t>(scaleX * 10000.0f);
    // The vertical scale follows the vertical resolution, so that the library makes as many
    // lines as the reader paces for.
    z.HTScaleY = static_cast<int32_t>(scaleY * 10000.0f);
    if (z.HTScaleX != 10000 || z.HTScaleY != 10000)
        z.Mode |= ZQV_MODE_SCALE;
    if (m_policy.isPushScan && m_policy.isPushScan())
        z.Mode &= 0xFFF0;

    m_AdjustStr.Word3 = 0;
    m_AdjustStr.Gamma = static_cast<int32_t>(p->fGamma * 100.0f);
    for (int i = 0; i < 4; ++i) {
        m_AdjustStr.Reserved7[i] = p->nReserved7;
        m_AdjustStr.Reserved8[i] = p->nReserved8;
        m_AdjustStr.Reserved10[i] = p->nReserved10;
    }

    g_OutLineByte = p->nWidth * (p->nOutputForm != 1 ? 3 : 1);
    bwBytesPerRow = grayBytesPerRow = 0;
    if (p->nOutputForm == 2) {
        if (p->nImageType == 0)
            bwBytesPerRow = (p->nWidth + 7) / 8;
        else if (p->nImageType == 1)
            grayBytesPerRow = p->nWidth;
    }
    try {
        std::vector<uint8_t>(size_t(g_OutLineByte) + 4, 0).swap(pImageBuffer);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    z.OutWidth = p->nWidth;
    z.OutBufferBytes = g_OutLineByte + 4;

    m_nJobNum = m_InitZQVCMS ? m_InitZQVCMS(&m_zqvColor) : -1;
    if (m_nJobNum < 0) {
        int failed = m_nJobNum;
        m_nJobNum = -1;
        return failed;
    }
    if (p->nImageType != 0) {
        if (p->nSharpness != 0)
            StartFilterJob(p->nSharpness);
        if (m_CreateRGBCurve && m_StartAdjustCurveJob &&
            m_CreateRGBCurve(p->nCurveType, p->nGamma, p->nShadow, p->nHighlight, p->nMin,
                             p->nMax, m_curveTable) != -1) {
            if (p->nImageType == 2)
                m_CreateRGBCurve(p->nCurveTypeRGB, p->nGammaRGB, p->nShadowRGB, p->nHighlightRGB,
                                 p->nMinRGB, p->nMaxRGB, m_curveTable);
            m_StartAdjustCurveJob(m_nJobNum, m_curveTable, &m_AdjustStr);
        }
    }
    // A job the library cannot complete (a profile it cannot use) takes no lines: say so now.
    if (!m_CreateZQVCMS || m_CreateZQVCMS(m_nJobNum) < 0) {
        EndZQVCMS();
        return -1;
    }
    return m_nJobNum;
}

int CZQVCMSDll::InputLineBytes() const
{
    const ZQVCOLOR& z = m_zqvColor;
    const bool single = (z.Mode & ZQV_MODE_BW_BIT) || z.ImageKind == 1 || (z.Mode & ZQV_MODE_GRAY);
    return z.HTWidth * (single ? 1 : 3);
}

int CZQVCMSDll::ImageColorAdjustProcess(const uint8_t* lines, int lineCount)
{
    if (m_nJobNum < 0 || !m_ZQVCMS || !lines || lineCount < 0)
        return -1;
    // Pieces advance by the input line size, the pitch the library reads them at.
    const size_t pitch = size_t(InputLineBytes());
    int answer = 0;
    for (int first = 0; first < lineCount; first += kMaxLinesPerPiece) {
        const int n = std::min(kMaxLinesPerPiece, lineCount - first);
        answer = m_ZQVCMS(m_nJobNum, lines + pitch * first, 0, n, first);
    }
    return answer;
}

int CZQVCMSDll::GetZQVCMSData(uint8_t* out, int n)
{
    const int r = rowBytes();
    if (!out || n <= 0 || pUnLockBuffer.empty() || g_bNull || r == 0)
        return 0;
    const int rows = (n + r - 1) / r;
    if (ringUsed() < rows * r)
        return 0;
    const int cap = ringCapacity();
    for (int i = 0; i < rows; ++i) {
        const int take = std::min(r, n - i * r);
        std::memcpy(out + size_t(i) * r, pUnLockBuffer.data() + g_nStart, size_t(take));
        g_nStart = (g_nStart + r) % cap;
    }
    if (g_nStart == g_nEnd)
        g_bNull = true;
    return n;
}

int CZQVCMSDll::EndZQVCMS()
{
    if (m_nJobNum < 0 || !m_EndZQVCMS)
        return -1;
    const int job = m_nJobNum;
    const int answer = m_EndZQVCMS(job);
    m_nJobNum = -1;
    return answer;
}

uint8_t* CZQVCMSDll::LockBuffer() { return pImageBuffer.empty() ? nullptr : pImageBuffer.data(); }

void CZQVCMSDll::UnlockBuffer(int, int, int, int)
{
    if (pImageBuffer.empty())
        return;
    uint8_t* line = pImageBuffer.data();
    if (grayBytesPerRow > 0) {
        for (int i = grayBytesPerRow - 1; i >= 0; --i)
            line[3 * i] = line[3 * i + 1] = line[3 * i + 2] = line[i];
    }
    if (bwBytesPerRow > 0) {
        // Backwards, so that no packed byte is overwritten before it is read.
        const int pixels = g_OutLineByte / 3;
        for (int x = pixels - 1; x >= 0; --x) {
            const uint8_t v = (line[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0x00;
            line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = v;
        }
    }
    const int r = rowBytes();
    const int cap = ringCapacity();
    if (pUnLockBuffer.empty() || cap == 0 || cap - ringUsed() < r)
        return; // a full ring drops the line whole
    std::memset(line + g_OutLineByte, 0, size_t(r - g_OutLineByte));
    std::memcpy(pUnLockBuffer.data() + g_nEnd, line, size_t(r));
    g_nEnd = (g_nEnd + r) % cap;
    g_bNull = false;
}

int CZQVCMSDll::OutLineBytes() { return g_OutLineByte; }
int CZQVCMSDll::RingRowBytes() { return rowBytes(); }

int CZQVCMSDll::ImageColorAdjust(uint8_t* image, ADJUSTPARAMETER* p)
{
    static bool running = false;
    if (running || !image || !p || p->nHeight <= 0 || p->nWidth <= 0)
        return 0;
    running = true;
    const size_t s = (size_t(p->nWidth) * 3 + 3) & ~size_t(3);
    // The rows are exactly nWidth pixels: the job reads no more than that from each.
    if (startJob(p, 1.0f, 1.0f, p->nWidth) < 0) {
        running = false;
        return 0;
    }
    const int answer = adjustRows(*this, p->nHeight, [&](int y) { return image + size_t(y) * s; },
                                  image, p->nHeight, s);
    running = false;
    return answer;
}

int CZQVCMSDll::ImageColorAdjustForPreview(uint8_t* out, const uint8_t* store, ADJUSTPARAMETER* p,
                                           float scale)
{
    static bool running = false;
    if (running || !out || !store || !p || p->nHeight <= 0 || p->nWidth <= 0)
        return 0;
    running = true;
    const size_t s = (size_t(p->nWidth) * 3 + 3) & ~size_t(3);
    // The library reads a whole device line from each slot of 4 rows; never more than a slot.
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        running = false;
        return 0;
    }
    const int deviceWidth = static_cast<int>(float(p->nWidth) / scale + 1.0f);
    const int slotWidth = static_cast<int>(4 * s / 3);
    if (startJob(p, scale, scale, std::min(deviceWidth, slotWidth)) < 0) {
        running = false;
        return 0;
    }
    const int answer = adjustRows(*this, 4 * p->nHeight,
                                  [&](int y) { return store + size_t(y) * 4 * s; }, out, p->nHeight, s);
    running = false;
    return answer;
}

int CZQVCMSDll::StartFilterJob(int sharpness)
{
    if (!m_StartFilterJob || m_nJobNum < 0)
        return -1;
    return m_StartFilterJob(m_nJobNum, 0, 0, sharpnessStrength(sharpness), 0, 0, 0);
}

int CZQVCMSDll::CreateRGBCurve(int kind, const int* gamma, const int* shadow, const int* highlight,
                               const int* minimum, const int* maximum, void* curveTable)
{
    if (!m_CreateRGBCurve)
        return -1;
    return m_CreateRGBCurve(kind, gamma, shadow, highlight, minimum, maximum, curveTable);
}

int CZQVCMSDll::StartAdjustCurveJob(const void* curveTable, const ADJUSTSTR* adjust)
{
    if (!m_StartAdjustCurveJob || m_nJobNum < 0)
        return -1;
    return m_StartAdjustCurveJob(m_nJobNum, curveTable, adjust);
}

int CZQVCMSDll::ZQVCMS(const uint8_t* lines, int zero, int count, int firstIndex)
{
    if (!m_ZQVCMS || m_nJobNum < 0)
        return -1;
    return m_ZQVCMS(m_nJobNum, lines, zero, count, firstIndex);
}

int CZQVCMSDll::InitZQVCMS(const ZQVCOLOR* color)
{
    return m_InitZQVCMS ? m_InitZQVCMS(color) : -1;
}

int CZQVCMSDll::CreateZQVCMS()
{
    if (!m_CreateZQVCMS || m_nJobNum < 0)
        return -1;
    return m_CreateZQVCMS(m_nJobNum);
}

int CZQVCMSDll::StartZQVCMS() { return m_StartZQVCMS ? m_StartZQVCMS() : -1; }
int CZQVCMSDll::StartFilter() { return m_StartFilter ? m_StartFilter() : -1; }
int CZQVCMSDll::StartColorAdjust() { return m_StartColorAdjust ? m_StartColorAdjust() : -1; }
int CZQVCMSDll::StartAdjustJob() { return m_StartAdjustJob ? m_StartAdjustJob() : -1; }

namespace {

int luminance(const uint8_t* px)
{
    return static_cast<int>(0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]);
}

} // namespace

void CDIP::DoClrToGray(uint8_t* image, int width, int height)
{
    if (!image || width <= 0 || height <= 0)
        return;
    const size_t row = (size_t(width) * 3 + 3) & ~size_t(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = image + row * y + size_t(x) * 3;
            px[0] = px[1] = px[2] = static_cast<uint8_t>(luminance(px));
        }
}

void CDIP::DoClrToBW(uint8_t* image, int width, int height, int threshold)
{
    if (!image || width <= 0 || height <= 0)
        return;
    const size_t row = (size_t(width) * 3 + 3) & ~size_t(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = image + row * y + size_t(x) * 3;
            px[0] = px[1] = px[2] = luminance(px) <= threshold ? 0 : 255;
        }
}

void CDIP::DoGrayToBW(uint8_t* image, int width, int height, int threshold)
{
    if (!image || width <= 0 || height <= 0)
        return;
    const size_t grayRow = (size_t(width) + 3) & ~size_t(3);
    const size_t bitRow = ((size_t(width) + 7) / 8 + 3) & ~size_t(3);
    std::vector<uint8_t> bits(bitRow);
    // Each packed row is shorter than the gray row it comes from, so front to back is safe.
    for (int y = 0; y < height; ++y) {
        std::fill(bits.begin(), bits.end(), 0);
        const uint8_t* gray = image + grayRow * y;
        for (int x = 0; x < width; ++x)
            if (gray[x] > threshold)
                bits[size_t(x) >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        std::memcpy(image + bitRow * y, bits.data(), bitRow);
    }
}

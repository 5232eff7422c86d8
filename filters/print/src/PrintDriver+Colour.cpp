// The print job's colour side: the page's four colour instances and their options, the
// library's line callbacks, the blank test and mirroring of each line on the workers, and the
// JBIG plane encoders that run while an upright colour page is converted.
#include "PrintJob.h"

#include <filtercommon/OptionReaders.h>

#include <cstring>

namespace velmora::printfilter::detail {

namespace {

template <int N>
unsigned char* LockBuffer(int32_t, uint32_t) {
    return g_work->slots[N].converted.data();
}

// Stores the slot's next converted line in its final place: raster line y = 4k + N goes to
// plane line y, or H - 1 - y on a turned page. Lines past the page are dropped.
void storeLine(int n) {
    PageWork& w = *g_work;
    auto& slot = w.slots[n];
    uint32_t y = slot.stored.load(std::memory_order_relaxed) * 4 + static_cast<uint32_t>(n);
    if (y >= w.H) {
        slot.stored.fetch_add(1, std::memory_order_release);
        return;
    }
    uint32_t dest = w.turned ? w.H - 1 - y : y;
    fileConvertedLine(w.plane, slot.converted.data(), dest, w.W / 8, w.colour);
    slot.stored.fetch_add(1, std::memory_order_release);
}

// One store callback serves simplex and duplex pages: the page has decided `turned`.
template <int N>
int32_t UnlockBuffer(int32_t, uint32_t) {
    storeLine(N);
    return 0;
}

constexpr ZQVLOCKPROC kLockProcs[4] = {LockBuffer<0>, LockBuffer<1>, LockBuffer<2>, LockBuffer<3>};
constexpr ZQVUNLOCKPROC kUnlockProcs[4] = {UnlockBuffer<0>, UnlockBuffer<1>, UnlockBuffer<2>, UnlockBuffer<3>};

// One raster line of a block: blank test, and the mirrored copy on a turned page. Answers the
// line to convert.
const uint8_t* prepareLine(PageWork& w, const uint8_t* line, uint8_t* mirrored) {
    const uint32_t bpp = w.bytesPerPixel;
    if (!w.pageNotBlank.load(std::memory_order_relaxed)) {
        if (!w.saveBlank) {
            w.pageNotBlank.store(1);
        } else {
            const size_t n = size_t(w.W) * bpp;
            for (size_t i = 0; i < n; ++i) {
                if (line[i] < 255) {
                    w.pageNotBlank.store(1);
                    break;
                }
                if ((i & 4095) == 0 && w.pageNotBlank.load(std::memory_order_relaxed))
                    break;
            }
        }
    }
    if (w.turned) {
        mirrorLine(mirrored, line, w.W, w.mirrorShift, bpp);
        line = mirrored;
    }
    return line;
}

} // namespace

// A block of the slot's own lines, `count` of them from its line `firstLine` on, converted by
// one library call.
void convertBlock(int s, int firstLine, int count, int buffer) {
    PageWork& w = *g_work;
    auto& slot = w.slots[s];
    const uint8_t* lines = slot.block[buffer].data();
    for (int i = 0; i < count; ++i)
        prepareLine(w, lines + size_t(i) * w.lineBytes, slot.scratch.data() + size_t(i) * w.lineBytes);
    if (w.turned)
        lines = slot.scratch.data();
    w.color->ZQVCMS(w.instance[s], lines, 0, count, firstLine);
    w.announceReady();
}

std::optional<int> Job::setUpColour(const cups_page_header2_t& header) {
    PageWork& w = m_work;
    ADJUSTSTR adjust{};
    int8_t levels[12] = {};
    static const char* const densityKeys[12] = {
        "KWColorDensityBlackHigh",   "KWColorDensityBlackMid",   "KWColorDensityBlackLow",
        "KWColorDensityCyanHigh",    "KWColorDensityCyanMid",    "KWColorDensityCyanLow",
        "KWColorDensityMagentaHigh", "KWColorDensityMagentaMid", "KWColorDensityMagentaLow",
        "KWColorDensityYellowHigh",  "KWColorDensityYellowMid",  "KWColorDensityYellowLow"};
    const int densityCount = w.colour ? 12 : 3;
    for (int i = 0; i < densityCount; ++i)
        fillColorBalance(densityKeys[i], m_options.count, m_options.options, &levels[i], m_ppd.get());
    int brightness = 0;
    fillBrightness("Brightness", m_options.count, m_options.options, &brightness);
    static const char* const contrastKeys[4] = {"Contrastbackground", "Contrastimage", "Contrastgraphic",
                                                "Contrasttext"};
    static const char* const chromaKeys[4] = {"Chromabackground", "Chromaimage", "Chromagraphic", "Chromatext"};
    for (int i = 0; i < 4; ++i) {
        fillContrast(contrastKeys[i], m_options.count, m_options.options, &adjust.ContrastOf[i], m_ppd.get());
        fillChroma(chromaKeys[i], m_options.count, m_options.options, &adjust.ChromaOf[i], m_ppd.get());
        adjust.BrightnessOf[i] = brightness;
    }
    static constexpr uint32_t DensityCode[7] = {1, 2, 3, 0, 4, 5, 6};
    auto nibble = [&](int i) { return DensityCode[levels[i] + 3]; };
    bool anyDensity = std::any_of(std::begin(levels), std::end(levels), [](int8_t l) { return l != 0; });
    adjust.AdjustFlags = (anyDensity ? ZQV_ADJUST_DENSITY : 0) | (brightness != 0 ? ZQV_ADJUST_BRIGHTNESS : 0);
    if (anyDensity) {
        uint32_t* words[4] = {&adjust.DensityK, &adjust.DensityC, &adjust.DensityM, &adjust.DensityY};
        for (int c = 0; c < 4; ++c)
            *words[c] = nibble(3 * c) << 8 | nibble(3 * c + 1) << 4 | nibble(3 * c + 2);
    }

    ImageTypeValue imageType;
    fillImgType("ImageType", m_options.count, m_options.options, &imageType, m_ppd.get());
    int screen = 0;
    fillScreen("Screen", m_options.count, m_options.options, &screen, m_ppd.get());

    ZQVCOLOR base{};
    base.ModeFlags = w.colour ? ZQV_MODE_COLOR : (imageType.recognised ? ZQV_MODE_MONO_IMAGETYPE : ZQV_MODE_MONO);
    base.ImageType = static_cast<uint32_t>(imageType.type);
    base.ScreenFlags = ZQV_SCREEN_BASE | static_cast<uint32_t>(screen);
    base.ResolutionCode = header.HWResolution[0] == 600 ? ZQV_RESOLUTION_600 : ZQV_RESOLUTION_OTHER;
    setOutputFields(base, w.colour, w.W, m_modelPrefix);

    const ColorLibrary& lib = *m_color;
    for (int i = 0; i < 4; ++i) {
        ZQVCOLOR record = base;
        record.LockProc = kLockProcs[i];
        record.UnlockProc = kUnlockProcs[i];
        w.instance[i] = lib.InitZQVCMS(&record);
    }
    for (int i = 0; i < 4; ++i)
        if (w.instance[i] < 0)
            return 255;
    for (int i = 0; i < 4; ++i) {
        ADJUSTSTR own = adjust;
        lib.StartAdjustJob(w.instance[i], &own);
    }
    for (int i = 0; i < 4; ++i)
        lib.CreateZQVCMS(w.instance[i]);
    if (lib.UpdateScreenThread) {
        for (int i = 0; i < 4; ++i)
            if (lib.UpdateScreenThread(w.instance[i], 4, i) < 0)
                return 255;
    }
    uint8_t status[ZQV_DEVICE_STATUS_SIZE] = {};
    bool haveStatus = w.colour && m_env.readStatus && m_env.readStatus(status);
    for (int i = 0; i < 4; ++i)
        lib.UpdateScreenTonerTRC(w.instance[i], m_TonerMode, haveStatus ? status : nullptr);
    return std::nullopt;
}

void Job::startEncoders() {
    // K, C, M, Y started in this order, each with its own plane, stream and length; each waits
    // for the lines it needs while the page is still being converted.
    for (int p : {kK, kC, kM, kY}) {
        m_encoders.emplace_back([this, p] {
            PageWork& w = m_work;
            uint32_t known = 0;
            JBIGCompress(*m_jbig, w.W, w.H, w.plane[p].data(), m_stream[p], [&](uint32_t line) {
                if (line < known)
                    return;
                std::unique_lock lock(w.readyMutex);
                w.readyCv.wait(lock, [&] {
                    known = w.readyLines();
                    return known > line || w.allStored.load();
                });
            });
        });
    }
}

void Job::joinEncoders() {
    {
        std::scoped_lock lock(m_work.readyMutex);
        m_work.allStored.store(true);
        m_work.readyCv.notify_all();
    }
    for (auto& t : m_encoders)
        t.join();
    m_encoders.clear();
}

// The page start record's stream lengths of the four colour planes.
void Job::recordStreamLengths() {
    m_start.setStreamLengths(static_cast<uint32_t>(m_stream[kY].size()), static_cast<uint32_t>(m_stream[kM].size()),
                             static_cast<uint32_t>(m_stream[kC].size()), static_cast<uint32_t>(m_stream[kK].size()));
    m_start.setTotalStreamBytes(static_cast<uint32_t>(m_stream[kY].size() + m_stream[kM].size() +
                                                      m_stream[kC].size() + m_stream[kK].size()));
}

} // namespace velmora::printfilter::detail

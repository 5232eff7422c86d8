// The scan start and the scan buffers: settings and layout into scan parameters, the device
// connection, the page read into one buffer, rows made from 600 dpi lines, and the edge erase.
#include "twain/MainScanSettingDlg.h"

#include "twain/Capability.h"
#include "twain/SourceState.h"
#include "twain/PaperSize.h"
#include "twain/TransferMath.h"

#include "scandiscovery/NetworkDiscovery.h"
#include "scanner/LLDOperator.h"
#include "scanner/PushScanParameter.h"
#include "scanner/ScanUtilities.h"
#include "scanner/ScannerStatus.h"
#include "twaindsm/Fix32.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <strings.h>

#include <scannercolor/CZQVCMSDll.h>

using velmora::scanner::DS_LogText;
using velmora::twain::allocateZeroed;

namespace {

// A colour job started by ReadDataFromImage for the rows of a 600 dpi page.
bool g_bColourJobRuns = false;

// Rounds up to the next multiple of four: 2550 becomes 2552, and 2552 stays as it is.
uint32_t pitchOf(uint32_t rowBytes) {
    return (rowBytes + 3) & ~3u;
}

// The record's push-scan fields as the push-scan parameter reader names them.
struct PushScanView {
    // The members are references, so what applyPushScanParameters writes through the view lands
    // directly in m_MainSettings. StartScan fills them by position, so the order here must match
    // its initialiser.
    uint8_t& nResolution;
    uint8_t& nImageType;
    uint8_t& nScanSize;
    uint8_t& nScanSource;
    uint8_t& bEraseTopBottom;
    uint8_t& nWidthTopBottom;
    uint8_t& bEraseLeftRight;
    uint8_t& nWidthLeftRight;
    uint8_t& bEraseBinding;
};

int networkSearchCallback(const char* address, int, void* context) {
    GetIpByHostname(const_cast<char*>(address), nullptr, context);
    return 0;
}

} // namespace

// The result is true on every path and says nothing about a match; a match shows only in g_HostIP.
// Addresses with a colon are passed over, names are compared without regard to case, and when
// several devices match, the last one reported wins.
bool GetIpByHostname(char* address, char*, void*) {
    if (!address || std::strchr(address, ':'))
        return true;
    char name[256] = {};
    if (velmora::scan::MarloNetworkGetPrinterName(address, 0, name, sizeof name) == 0 && name[0] &&
        strcasecmp(name, g_HostName) == 0) {
        std::strncpy(g_HostIP, address, sizeof g_HostIP - 1);
        // strncpy leaves no terminator when the source fills the room, so the last byte is set by
        // hand.
        g_HostIP[sizeof g_HostIP - 1] = '\0';
    }
    return true;
}

// Looks up the current address of a device whose address may have changed. g_HostIP starts as the
// saved address, so that address is returned when no device answers to the name. g_HostName must
// be set before the search, because the callback compares against it.
std::string MainScanSettingDlg::FindDeviceAgain(const PORTSETTING& port) {
    std::memcpy(g_HostIP, port.szMachineIP, sizeof g_HostIP);
    g_HostIP[sizeof g_HostIP - 1] = '\0';
    std::memcpy(g_HostName, port.szLocationIp, sizeof g_HostName);
    g_HostName[sizeof g_HostName - 1] = '\0';
    // The length is bounded by the field size, so a community string that fills its field without
    // a terminator is still read correctly.
    std::string community(port.szCommunity, strnlen(port.szCommunity, sizeof port.szCommunity));
    g_LLD.DevMon_FindNetworkDevice("255.255.255.255", velmora::scan::oidSNMP, networkSearchCallback, nullptr, false,
                                   community);
    return g_HostIP;
}

// Returns 0 when the scan has been started and -1 when it has not. The layout in inches becomes
// pixels, is clamped to the scan area, checked for size, and only then is the device opened and
// given the parameters.
int MainScanSettingDlg::StartScan() {
    if (m_bPreviewScan)
        return -1;
    BASICSCANNING& basic = m_MainSettings.basicScanning;
    IMAGEOPTIONS& options = m_MainSettings.imageOptions;
    unsigned long locationId = 0;
    g_bPushScan = false;
    g_bStartScan = false;
    g_bImageCaptureFail = false;
    g_LLD.imageCaptureFail() = false;
    // Must come before the push-scan branch: the scan agent call is handed this struct, and
    // clearing it later would wipe anything that call put there.
    std::memset(&m_ScanParameter, 0, sizeof m_ScanParameter);
    // The options are a reference into m_MainSettings, so this switches the erasing off in the
    // stored settings too. It runs before the push-scan branch, which may set the same fields
    // again.
    if (m_bNoUI) {
        options.bEraseTopBottom = options.bEraseLeftRight = options.bEraseBinding = 0;
    }

    if (hostContains("com.VELMORA.Presswatch")) {
        g_bPushScan = true;
        velmora::scanner::PushScanParameters p;
        if (g_LLD.DevMon_GetScanAgentParameter(p, &m_ScanParameter, locationId) == 0) {
            PushScanView view{basic.nResolution,     basic.nImageType,        basic.nScanSize,
                              basic.nScanSource,     options.bEraseTopBottom, options.nWidthTopBottom,
                              options.bEraseLeftRight, options.nWidthLeftRight, options.bEraseBinding};
            velmora::scanner::applyPushScanParameters(p, view, g_xResolution, g_yResolution);
        }
        float w = 0, h = 0;
        paperSizeInches(1, basic.nScanSize, w, h);
        // Source 1 centres the paper on a width of 8.5 inches: paper 5.5 inches wide gets a left
        // edge of 1.5 and a right edge of 7. Other sources start at the left edge.
        float x = basic.nScanSource == 1 ? (8.5f - w) / 2 : 0.0f;
        ImageLayout.Frame.Left = FloatToFIX32(x);
        ImageLayout.Frame.Top = FloatToFIX32(0.0f);
        ImageLayout.Frame.Right = FloatToFIX32(x + w);
        ImageLayout.Frame.Bottom = FloatToFIX32(h);
    }

    const float fLeft = velmora::twain::fix32ToFloat(ImageLayout.Frame.Left);
    const float fTop = velmora::twain::fix32ToFloat(ImageLayout.Frame.Top);
    const float fRight = velmora::twain::fix32ToFloat(ImageLayout.Frame.Right);
    const float fBottom = velmora::twain::fix32ToFloat(ImageLayout.Frame.Bottom);
    // The floor of 0.4 inch also catches an empty or reversed frame, whose difference would be
    // zero or negative.
    const float width = std::max(fRight - fLeft, 0.4f);
    const float height = std::max(fBottom - fTop, 0.4f);
    const float M = (g_bPushScan || basic.nScanSource == 1) ? 14.0f : 11.7f;

    m_ScanParameter.ScanFrom = basic.nScanSource;
    // Types 0 and 1 ask the device for the same 8-bit data. They differ in m_nBitDepth, which
    // makes EdgesErase and GetImageInfo treat type 0 as one bit per pixel.
    switch (basic.nImageType) {
    case 0:
        m_ScanParameter.ColorMode = 2;
        m_ScanParameter.BitsPerPixel = 8;
        m_nPixelType = 0;
        m_nBitDepth = 1;
        break;
    case 1:
        m_ScanParameter.ColorMode = 2;
        m_ScanParameter.BitsPerPixel = 8;
        m_nPixelType = 1;
        m_nBitDepth = 8;
        break;
    default:
        m_ScanParameter.ColorMode = 4;
        m_ScanParameter.BitsPerPixel = 24;
        m_nPixelType = 2;
        m_nBitDepth = 24;
        break;
    }
    const int xres = static_cast<int>(g_xResolution);
    const int yres = static_cast<int>(g_yResolution);
    m_ScanParameter.XResolution = static_cast<decltype(m_ScanParameter.XResolution)>(xres);
    m_ScanParameter.YResolution = static_cast<decltype(m_ScanParameter.YResolution)>(yres);
    int left = static_cast<int>(fLeft * xres);
    int top = static_cast<int>(fTop * yres);
    // A product that falls just short of a whole number would lose a pixel in the cast: 2549.95
    // gives 2549, but with the slack it gives 2550.
    const float slack = hostContains("TWAINBridge") ? 0.0f : 0.1f;
    int pixels = static_cast<int>(width * xres + slack);
    int lines = static_cast<int>(height * yres + slack);

    const double R = xres;
    // The offset is settled before the extent, since the extent is cut to what remains. At 300 dpi
    // the width is 2550 pixels: a left of 3000 becomes 2546, and a width of 1000 is then cut to 4.
    if (left > 8.5 * R)
        left = static_cast<int>(8.5 * R - 4);
    if (top > M * R)
        top = static_cast<int>(M * R - 4);
    if (pixels < 4)
        pixels = 4;
    if (pixels + left > 8.5 * R)
        pixels = static_cast<int>(8.5 * R - left);
    if (lines < 4)
        lines = 4;
    if (lines + top > M * R)
        lines = static_cast<int>(M * R - top);

    // The pixel count is reckoned in 64 bits: a 2400 dpi page holds more than 2^31 bytes.
    const bool photoshop = hostContains("Photoshop") && !hostContains("PhotoshopElements");
    // The area limit applies only above 2000 dpi, the side limit at every resolution. A page of
    // 20400 by 28080 pixels at 2400 dpi has about 573 million pixels and is refused. Photoshop is
    // exempt from both limits, PhotoshopElements is not.
    if (!photoshop && ((xres > 2000 && static_cast<int64_t>(pixels) * lines > 218000000LL) || pixels > 30000 ||
                       lines > 30000)) {
        g_LLD.ShowMessage(velmora::scanner::IMAGE_TOO_LARGE);
        return -1;
    }
    m_ScanParameter.Left = static_cast<decltype(m_ScanParameter.Left)>(left);
    m_ScanParameter.Top = static_cast<decltype(m_ScanParameter.Top)>(top);
    m_ScanParameter.Width = static_cast<decltype(m_ScanParameter.Width)>(pixels);
    m_ScanParameter.Length = static_cast<decltype(m_ScanParameter.Length)>(lines);

    bool network = false;
    std::string address;
    const PORTSETTING& port = basic.portSetting;
    // The TWAINBridge host takes the local connection whatever the port settings say. For the
    // others, mode 1 uses the saved address as it stands and mode 2 searches for the device by
    // name first; any other mode stays local.
    if (hostContains("TWAINBridge")) {
        network = false;
    } else if (port.nDeviceMode == 1) {
        network = true;
        address.assign(port.szMachineIP, strnlen(port.szMachineIP, sizeof port.szMachineIP));
    } else if (port.nDeviceMode == 2) {
        network = true;
        address = FindDeviceAgain(port);
    }
    if (g_LLD.DevMon_Open(network, address, static_cast<uint32_t>(locationId)) == -1)
        return -1;
    if (g_LLD.DevMon_SetScanParameter(&m_ScanParameter) == -1) {
        if (hostContains("TWAINBridge")) {
            // This host is told the scan started, with a page of one pixel and the capture failure
            // flags set, instead of getting an error. The size is set here because the row and
            // buffer sizes come from PixelNum and LineNum, not from Width and Length.
            m_ScanParameter.PixelNum = 1;
            m_ScanParameter.LineNum = 1;
            g_bImageCaptureFail = true;
            g_LLD.imageCaptureFail() = true;
            g_LLD.DevMon_Close();
            DS_StartScan();
            return 0;
        }
        g_LLD.DevMon_Close();
        return -1;
    }
    DS_StartScan();
    return 0;
}

// Bytes in one finished row without padding. For 1275 pixels: 160 for type 0, whose pixels are
// packed eight to a byte, 1275 for type 1, and 3825 for colour.
uint32_t MainScanSettingDlg::rowBytesOfScan() const {
    const uint32_t W = m_ScanParameter.PixelNum;
    const int type = m_MainSettings.basicScanning.nImageType;
    return type == 0 ? (W + 7) / 8 : type == 1 ? W : 3 * W;
}

// Returns the page with its rows packed end to end. On failure the result is empty and status is
// -1 for an error or -2 for a cancel.
std::vector<uint8_t> MainScanSettingDlg::ScanToImageBuf(int& status) {
    status = 0;
    const uint32_t rowBytes = rowBytesOfScan();
    const uint32_t L = m_ScanParameter.LineNum;
    std::vector<uint8_t> page;
    if (!allocateZeroed(page, static_cast<size_t>(pitchOf(rowBytes)) * L)) {
        g_LLD.ShowMessage(velmora::scanner::OUT_OF_MEMERY);
        status = -1;
        return {};
    }
    // The empty sink is never called, because ScanRowsTo uses the sink only when it gets no page.
    ScanRowsTo({}, status, page.data());
    if (status != 0)
        return {};
    // Cuts off the room reserved for padding. A colour page of 850 by 1100 pixels is allocated as
    // 2552 * 1100 bytes and returned as 2550 * 1100.
    page.resize(static_cast<size_t>(rowBytes) * L);
    return page;
}

// Reads the page row by row, either into the page given or, when that is null, through one reused
// row handed to the sink. The sink must use or copy the row before it returns, since the next row
// overwrites it.
void MainScanSettingDlg::ScanRowsTo(const RowSink& sink, int& status, uint8_t* page) {
    status = 0;
    const uint32_t W = m_ScanParameter.PixelNum;
    const uint32_t L = m_ScanParameter.LineNum;
    const uint32_t rowBytes = rowBytesOfScan();
    // Type 0 reserves a byte per pixel here although its finished row is packed: 1275 pixels give
    // a pitch of 1276 and a line buffer of 2552 bytes, while the row takes 160.
    const uint32_t pitch = pitchOf(m_MainSettings.basicScanning.nImageType == 0 ? W : rowBytes);
    // The line read keeps its bytes from one read to the next: a read that gives no new line
    // (the device's lines ran out before the page's) repeats the last one. Edge bands are erased
    // in a copy, so that a repeated line is erased again for its own row.
    std::vector<uint8_t> line, row;
    if (!allocateZeroed(line, 2 * static_cast<size_t>(pitch)) || !allocateZeroed(row, rowBytes)) {
        g_LLD.ShowMessage(velmora::scanner::OUT_OF_MEMERY);
        status = -1;
        return;
    }
    ShowProgressDlg();
    // Starts the colour job, so every way out from here on must call EndZQVCMS. The buffers are
    // allocated earlier so that running out of memory can return without that.
    ImageColorAdjustStart(false, g_LLD.m_fScaleX);
    for (uint32_t k = 0; k < L; ++k) {
        // A nonzero result means the user cancelled. The row is counted from one, so the last row
        // shows 100 percent.
        if (SetProgressDlg(static_cast<int>(100ull * (k + 1) / L))) {
            DestroyProgressDlg();
            g_LLD.DevMon_StopScan(true);
            g_LLD.DevMon_Close();
            g_ZqvCms.EndZQVCMS();
            status = -2;
            return;
        }
        uint32_t count = 0;
        if (g_LLD.DevMon_ReadDataScale(line.data(), static_cast<int>(rowBytes), &count) == -1) {
            DestroyProgressDlg();
            g_LLD.DevMon_StopScan(true);
            g_LLD.DevMon_Close();
            g_ZqvCms.EndZQVCMS();
            g_LLD.DevMon_GetScannerStatus(false, true);
            status = -1;
            return;
        }
        uint8_t* out = page ? page + size_t(k) * rowBytes : row.data();
        std::memcpy(out, line.data(), rowBytes);
        // EdgesErase counts rows from one, hence k + 1.
        EdgesErase(out, static_cast<int>(rowBytes), static_cast<int>(k + 1), false, false, false);
        if (!page)
            sink(out, k);
    }
    g_ZqvCms.EndZQVCMS();
    HideProgressDlg();
    // After a complete page the scan is stopped but the device stays open; only the cancel and
    // error paths close it here.
    g_LLD.DevMon_StopScan(false);
}

// Reads the whole page at 600 dpi whatever resolution was asked for: 850 pixels at 100 dpi become
// 5100. Type 0 keeps one byte per pixel here. No colour job or edge erase runs; both are left to
// ReadDataFromImage, which makes the final rows from this buffer.
std::vector<uint8_t> MainScanSettingDlg::Scan600DPIToImageBuf(int& status) {
    status = 0;
    const int xres = std::max<int>(static_cast<int>(m_ScanParameter.XResolution), 1);
    const int yres = std::max<int>(static_cast<int>(m_ScanParameter.YResolution), 1);
    const uint32_t W600 = static_cast<uint32_t>(static_cast<uint64_t>(m_ScanParameter.PixelNum) * 600 / xres);
    const uint32_t L600 = static_cast<uint32_t>(static_cast<uint64_t>(m_ScanParameter.LineNum) * 600 / yres);
    const uint32_t rowBytes = m_MainSettings.basicScanning.nImageType == 2 ? 3 * W600 : W600;
    const uint32_t pitch = pitchOf(rowBytes);
    std::vector<uint8_t> page;
    if (!allocateZeroed(page, static_cast<size_t>(pitch) * L600)) {
        g_LLD.ShowMessage(velmora::scanner::OUT_OF_MEMERY);
        status = -1;
        return {};
    }
    ShowProgressDlg();
    for (uint32_t k = 0; k < L600; ++k) {
        if (SetProgressDlg(static_cast<int>(100ull * (k + 1) / L600))) {
            DestroyProgressDlg();
            g_LLD.DevMon_StopScan(true);
            g_LLD.DevMon_Close();
            status = -2;
            return {};
        }
        uint32_t count = 0;
        // Rows start rowBytes apart although the read is given the padded pitch. Padding after one
        // row is overwritten by the next, and the last row still fits because the page was
        // allocated with the full pitch for every row.
        if (g_LLD.DevMon_ReadData600DPI(page.data() + static_cast<size_t>(k) * rowBytes, pitch, &count) == -1) {
            DestroyProgressDlg();
            g_LLD.DevMon_StopScan(true);
            g_LLD.DevMon_Close();
            g_LLD.DevMon_GetScannerStatus(false, true);
            status = -1;
            return {};
        }
    }
    // The exact size matters: ReadDataFromImage finds the number of source rows by dividing the
    // buffer size by the row bytes.
    page.resize(static_cast<size_t>(rowBytes) * L600);
    HideProgressDlg();
    g_LLD.DevMon_StopScan(false);
    return page;
}

// Makes one output row per call from the 600 dpi buffer. The caller starts row at 0, which starts
// the colour job, and passes the same variable back each time; it may advance by more than one in
// a call.
int MainScanSettingDlg::ReadDataFromImage(uint8_t* out, int width, int& row, int rows, int resolution, int imageType,
                                          const std::vector<uint8_t>& buffer600, bool turned) {
    if (resolution <= 0 || width <= 0 || rows <= 0)
        return -1;
    if (row == 0) {
        ImageColorAdjustStart(turned, 1.0f);
        g_bColourJobRuns = true;
    }
    // The work row holds one byte per sample even for type 0, because the colour step takes
    // unpacked samples. Only outBytes, the finished size, is copied out.
    const int samples = imageType == 2 ? 3 * width : width;
    const int outBytes = imageType == 0 ? (width + 7) / 8 : samples;
    const size_t sourceWidth = static_cast<size_t>(width) * 600 / resolution;
    const size_t sourceRowBytes = imageType == 2 ? 3 * sourceWidth : sourceWidth;
    const int sourceRows = sourceRowBytes ? static_cast<int>(buffer600.size() / sourceRowBytes) : 0;
    // The row's room is kept from row to row.
    std::vector<uint8_t>& work = m_rowWork;
    if (!allocateZeroed(work, pitchOf(static_cast<uint32_t>(samples)))) {
        g_LLD.ShowMessage(velmora::scanner::OUT_OF_MEMERY);
        return -1;
    }
    // Feeds source rows to the colour job until it hands back a complete row, so a call can use up
    // several rows before it returns one.
    for (;;) {
        // Picks the source row by scaling: at 200 dpi, row 3 takes source row 9, and at 1200 dpi,
        // rows 4 and 5 both take source row 2. The clamps keep the last rows inside the buffer.
        int sourceRow = std::min(static_cast<int>(static_cast<int64_t>(row) * 600 / resolution),
                                 static_cast<int>(static_cast<int64_t>(rows) * 600 / resolution) - 1);
        sourceRow = std::clamp(sourceRow, 0, std::max(sourceRows - 1, 0));
        std::fill(work.begin(), work.end(), 0);
        ++row;
        // With the input used up, the job is ended once and one more row is fetched from it on
        // this and each later call. Setting row back to rows keeps the counter from growing and
        // gives the edge erase a valid row number.
        if (row > rows) {
            row = rows;
            if (g_bColourJobRuns) {
                g_ZqvCms.EndZQVCMS();
                g_bColourJobRuns = false;
            }
            g_ZqvCms.GetZQVCMSData(work.data(), outBytes);
            break;
        }
        if (sourceRows > 0) {
            const uint8_t* src = buffer600.data() + static_cast<size_t>(sourceRow) * sourceRowBytes;
            for (int i = 0; i < width; ++i) {
                // sourceWidth cannot be zero here, since sourceRows is above zero only when a
                // source row has bytes, so the subtraction does not wrap.
                size_t sx = std::min(static_cast<size_t>(static_cast<int64_t>(i) * 600 / resolution), sourceWidth - 1);
                if (imageType == 2) {
                    work[3 * i] = src[3 * sx];
                    work[3 * i + 1] = src[3 * sx + 1];
                    work[3 * i + 2] = src[3 * sx + 2];
                } else {
                    work[i] = src[sx];
                }
            }
        }
        g_ZqvCms.ImageColorAdjustProcess(work.data(), 1);
        if (g_ZqvCms.GetZQVCMSData(work.data(), outBytes) == outBytes)
            break;
    }
    std::memcpy(out, work.data(), static_cast<size_t>(outBytes));
    EdgesErase(out, outBytes, row, false, false, turned);
    return 0;
}

// Whitens the configured bands in one row; rowNumber counts from one. In a turned page each row
// runs along the page length, so left and right bands cover whole rows, while top, bottom and
// binding bands become stretches within a row.
void MainScanSettingDlg::EdgesErase(uint8_t* rowData, int bytes, int rowNumber, bool bwAsBytes, bool,
                                    bool turned) {
    if (!rowData || bytes <= 0)
        return;
    const IMAGEOPTIONS& o = m_MainSettings.imageOptions;
    // The bands are measured at the resolution the page was really scanned at.
    const int R = m_ScanParameter.XResolution > 0 ? static_cast<int>(m_ScanParameter.XResolution) : GetResolution();
    const int P = static_cast<int>(m_ScanParameter.PixelNum);
    const int L = static_cast<int>(m_ScanParameter.LineNum);
    const bool bits = m_nBitDepth == 1 && !bwAsBytes;
    const int bytesPerPixel = m_nBitDepth == 24 ? 3 : 1;
    // Converts millimetres to pixels and caps the band at the page side, so the subtractions from
    // L and P below do not go negative.
    auto band = [&](int mm, int limit) { return std::min(velmora::twain::edgeBandPixels(mm, R), std::max(limit, 0)); };
    auto wholeRow = [&] { std::memset(rowData, 0xFF, static_cast<size_t>(bytes)); };
    // Whitens pixels [from, to) of the row, never past its bytes.
    auto pixels = [&](int from, int to) {
        from = std::max(from, 0);
        if (bits) {
            to = std::min(to, bytes * 8);
            // The highest bit is the leftmost pixel: pixel 10 sets 0x20 in byte 1.
            for (int n = from; n < to; ++n)
                rowData[n / 8] |= static_cast<uint8_t>(1u << (7 - n % 8));
        } else {
            int a = std::min(from * bytesPerPixel, bytes);
            int b = std::min(to * bytesPerPixel, bytes);
            if (b > a)
                std::memset(rowData + a, 0xFF, static_cast<size_t>(b - a));
        }
    };
    // Reaches the end of the bytes rather than the last pixel, so padding is whitened too: 1275
    // one-bit pixels fill 160 bytes, and the range runs to 1280.
    const int endOfRow = bits ? bytes * 8 : (bytes + bytesPerPixel - 1) / bytesPerPixel;
    if (!turned) {
        if (o.bEraseTopBottom) {
            int w = band(o.nWidthTopBottom, L);
            // With 3300 lines and a band of 100, this covers rows 1 to 100 and 3201 to 3300.
            if (rowNumber <= w || rowNumber > L - w)
                return wholeRow();
        }
        if (o.bEraseBinding) {
            int w = band(o.nWidthBinding, L);
            // Centres the band on the middle of the page: 3300 lines and a band of 100 give a
            // start of 1600, so rows 1601 to 1700 are whitened.
            int start = L / 2 - w / 2;
            if (rowNumber > start && rowNumber <= start + w)
                return wholeRow();
        }
        if (o.bEraseLeftRight) {
            int w = band(o.nWidthLeftRight, P);
            pixels(0, w);
            pixels(P - w, endOfRow);
        }
        return;
    }
    if (o.bEraseLeftRight && o.nWidthLeftRight) {
        int w = band(o.nWidthLeftRight, P);
        if (rowNumber <= w || rowNumber > P - w)
            return wholeRow();
    }
    if (o.bEraseBinding && o.nWidthBinding) {
        int w = band(o.nWidthBinding, L);
        pixels(L / 2 - w / 2, L / 2 - w / 2 + w);
    }
    if (o.bEraseTopBottom && o.nWidthTopBottom) {
        int w = band(o.nWidthTopBottom, L);
        pixels(0, w);
        pixels(L - w, endOfRow);
    }
}

// Describes the page as delivered, not as read from the device: type 0 is scanned at 8 bits but
// reported as 1, from m_nBitDepth. Size and resolution come from the scan parameters, so they must
// be set first.
int MainScanSettingDlg::GetImageInfo(TW_IMAGEINFO* pInfo) {
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->XResolution = velmora::twain::fix32(static_cast<int>(m_ScanParameter.XResolution));
    pInfo->YResolution = velmora::twain::fix32(static_cast<int>(m_ScanParameter.YResolution));
    pInfo->ImageWidth = static_cast<TW_INT32>(m_ScanParameter.PixelNum);
    pInfo->ImageLength = static_cast<TW_INT32>(m_ScanParameter.LineNum);
    pInfo->BitsPerPixel = static_cast<TW_INT16>(m_nBitDepth);
    const bool three = m_ScanParameter.BitsPerPixel > 23;
    pInfo->SamplesPerPixel = three ? 3 : 1;
    // Fills every entry of the array, including those past the samples in use. Colour gives 24 / 3
    // = 8 bits per sample.
    for (auto& b : pInfo->BitsPerSample)
        b = static_cast<TW_INT16>(three ? m_nBitDepth / 3 : m_nBitDepth);
    pInfo->Planar = 0;
    pInfo->PixelType = static_cast<TW_INT16>(m_nPixelType);
    pInfo->Compression = TWCP_NONE;
    return 1;
}

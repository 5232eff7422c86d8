// The scan loop: area checks, the device start, bands drawn into the page's layout and
// handed to the client, page ends, further feeder pages and the scan's end.
#include "VirtualScanner.h"

#include "ModuleServices.h"

#include <scanner/ScanUtilities.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace velmora::ica {

using velmora::PlistDictionary;
using velmora::PlistValue;
using scanner::DS_LogText;

std::optional<BandGeometry> bandGeometry(uint32_t pixelType, uint32_t depth, uint32_t width, uint32_t height,
                                         uint32_t bandLimit) {
    BandGeometry g;
    switch (pixelType) {
    case 0:
        g.colorSpaceBits = 8, g.colorSpaceSamples = 1, g.bpc = 8, g.bpp = 8;
        break;
    case 1:
        if (depth != 1 && depth != 8 && depth != 16)
            return std::nullopt;
        g.colorSpaceBits = depth, g.colorSpaceSamples = 1, g.bpc = depth, g.bpp = depth;
        break;
    case 2:
        if (depth != 8 && depth != 16)
            return std::nullopt;
        g.colorSpaceBits = 3 * depth, g.colorSpaceSamples = 3, g.bpc = depth, g.bpp = depth / 8 * 24;
        break;
    case 5:
        if (depth != 8 && depth != 16)
            return std::nullopt;
        g.colorSpaceBits = 4 * depth, g.colorSpaceSamples = 4, g.bpc = depth, g.bpp = 4 * depth / 32 * 32;
        break;
    default:
        return std::nullopt;
    }
    g.model = g.colorSpaceSamples == 1 ? icd::ICDColorSpace::Monochrome
              : g.colorSpaceSamples == 3 ? icd::ICDColorSpace::RGB
                                         : icd::ICDColorSpace::CMYK;
    g.components = g.bpp / g.bpc;
    g.bytesPerComponent = g.bpc < 8 ? 1 : g.bpc / 8;
    g.alpha = g.model == icd::ICDColorSpace::RGB;
    uint32_t pixelBytes = g.components * g.bytesPerComponent;
    g.drawingRowBytes = width * (pixelBytes + (g.alpha ? g.bytesPerComponent : 0));
    g.packedRowBytes = width * pixelBytes;
    g.rowsPerBand = g.drawingRowBytes < bandLimit ? bandLimit / g.drawingRowBytes : 1;
    // A band never needs more rows than the page has; this also keeps a huge band limit
    // from sizing a buffer far beyond the page.
    g.rowsPerBand = std::clamp<uint32_t>(g.rowsPerBand, 1, std::max<uint32_t>(height, 1));
    g.fullBands = height / g.rowsPerBand;
    g.remainderRows = height % g.rowsPerBand;
    g.pixelDataType = g.model == icd::ICDColorSpace::Monochrome ? 1 : g.model == icd::ICDColorSpace::CMYK ? 5 : 2;
    return g;
}

namespace {

// Whether the device's rows are already the page's: same width, samples and size.
bool shapeIsPage(const BandImage& image, const BandGeometry& g, uint32_t width) {
    const uint32_t srcSamples = image.bitsPerPixel >= 24 ? 3 : 1;
    return uint32_t(std::max(1, image.width)) == width && srcSamples == g.components && g.bytesPerComponent == 1 &&
           g.model != icd::ICDColorSpace::CMYK;
}

// Whether the device's band is byte for byte what drawBand would make of it.
bool bandIsPacked(const BandImage& image, const BandGeometry& g, uint32_t width, uint32_t rows) {
    return shapeIsPage(image, g, width) && uint32_t(std::max(0, image.rows)) >= rows &&
           uint32_t(std::max(0, image.bytesPerRow)) == g.packedRowBytes &&
           image.data.size() >= size_t(g.packedRowBytes) * rows;
}

// Draws the band image into `out` in the page's packed layout: samples converted to the
// page's colour model and size, the picture stretched across when the device gave fewer
// pixels than asked for.
void drawBand(const BandImage& image, const BandGeometry& g, uint32_t width, uint32_t rows, uint8_t* out) {
    const uint32_t srcSamples = image.bitsPerPixel >= 24 ? 3 : 1;
    const uint32_t srcWidth = std::max(1, image.width);
    const uint32_t pixelBytes = g.components * g.bytesPerComponent;
    const bool sameShape = shapeIsPage(image, g, width);
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* dst = out + size_t(y) * g.packedRowBytes;
        if (y >= uint32_t(image.rows)) {
            std::memset(dst, 0xff, g.packedRowBytes);
            continue;
        }
        const uint8_t* src = image.data.data() + size_t(y) * size_t(image.bytesPerRow);
        if (sameShape) {
            std::memcpy(dst, src, g.packedRowBytes);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t sx = srcWidth == width ? x : uint32_t(uint64_t(x) * srcWidth / width);
            const uint8_t* s = src + size_t(sx) * srcSamples;
            uint8_t r = s[0], gr = srcSamples == 3 ? s[1] : s[0], b = srcSamples == 3 ? s[2] : s[0];
            uint8_t samples[4];
            switch (g.model) {
            case icd::ICDColorSpace::Monochrome:
                samples[0] = srcSamples == 3 ? uint8_t((r * 77 + gr * 151 + b * 28) >> 8) : r;
                break;
            case icd::ICDColorSpace::RGB:
                samples[0] = r, samples[1] = gr, samples[2] = b;
                break;
            case icd::ICDColorSpace::CMYK: {
                uint8_t k = uint8_t(255 - std::max({r, gr, b}));
                samples[0] = uint8_t(255 - r - k), samples[1] = uint8_t(255 - gr - k), samples[2] = uint8_t(255 - b - k);
                samples[3] = k;
                break;
            }
            }
            uint8_t* d = dst + size_t(x) * pixelBytes;
            for (uint32_t c = 0; c < g.components; ++c) {
                if (g.bytesPerComponent == 2) {
                    uint16_t wide = uint16_t(samples[c] * 257);
                    std::memcpy(d + 2 * c, &wide, 2);
                } else {
                    d[c] = samples[c];
                }
            }
        }
    }
}

const char* errorKeyForStatus(int code) {
    switch (code) {
    case 0: case 7: return nullptr;
    case 3: case 4: return "kICAErrStrScannerBusyErr";
    case 8: return "kICAErrStrDFPaperErr";
    case 9: return "kICAErrStrDFEmptyErr";
    case 10: return "kICAErrStrScannerComErr";
    case 11: case 12: case -1: return "kICAErrStrScanErr";
    case 16: return "kICAErrStrSannerMemErr";
    default: return "kICAErrStrAccessDeniedErr";
    }
}

VirtualScanner::BandInfoFn lookUpBandInfoByName() {
    return reinterpret_cast<VirtualScanner::BandInfoFn>(::dlsym(RTLD_DEFAULT, "ICDAddBandInfoToNotificationDictionary"));
}

} // namespace

int32_t VirtualScanner::sendNotification(const char* type, const char* subType) {
    PlistDictionary n{{icd::kICANotificationICAObjectKey, _deviceObjectInfo ? _deviceObjectInfo->icaObject : 0u},
                      {icd::kICANotificationTypeKey, type}};
    if (subType)
        n.set(icd::kICANotificationSubTypeKey, subType);
    return ICDSendNotification(&n);
}

void VirtualScanner::showWarmUpMsg() {
    sendNotification(icd::kICANotificationTypeDeviceStatusInfo, icd::kICANotificationSubTypeWarmUpStarted);
}

void VirtualScanner::doneWarmUpMsg() {
    sendNotification(icd::kICANotificationTypeDeviceStatusInfo, icd::kICANotificationSubTypeWarmUpDone);
}

void VirtualScanner::showErrorMsg(int kind) {
    const char* key = "kICAErrStrScanErr";
    if (kind == 0)
        key = errorKeyForStatus(scanBridge() ? scanBridge()->GetErrorCode() : -1);
    if (key)
        sendNotification(icd::kICANotificationTypeDeviceStatusError, key);
}

int32_t VirtualScanner::sendProgress(PlistDictionary& notification, bool& cancelled) {
    icd::ICASendNotificationPB pb;
    pb.notificationDictionary = std::move(notification);
    int32_t err = ICDSendNotificationAndWaitForReply(&pb);
    if (err == icd::kICANoErr && pb.replyCode == icd::kICAUserCanceledErr)
        cancelled = true;
    return err;
}

bool VirtualScanner::deliverBand(const BandImage& image, const BandGeometry& g, uint32_t width, uint32_t height,
                                 uint32_t firstRow, uint32_t rows, bool& cancelled) {
    uint32_t size = g.packedRowBytes * rows;
    // A band the device gave in the page's own layout goes out as it is, without drawing.
    const uint8_t* band = m_bandBuffer.data();
    if (bandIsPacked(image, g, width, rows))
        band = image.data.data();
    else
        drawBand(image, g, width, rows, m_bandBuffer.data());
    PlistDictionary n{{icd::kICANotificationICAObjectKey, _deviceObjectInfo ? _deviceObjectInfo->icaObject : 0u},
                      {icd::kICANotificationTypeKey, icd::kICANotificationTypeScanProgressStatus}};
    if (_sendProgressNotificationsWithOverviewData) {
        ICDAddImageInfoToNotificationDictionary(&n, width, height, g.packedRowBytes, firstRow, rows, size,
                                                band);
    } else if (_sendProgressNotificationsWithScanData) {
        BandInfoFn add = lookUpBandInfo ? lookUpBandInfo() : lookUpBandInfoByName();
        if (add)
            add(&n, width, height, g.bpp, g.bpc, g.components, 0, g.pixelDataType, g.packedRowBytes, firstRow, rows,
                size, band);
    } else {
        ICDAddImageInfoToNotificationDictionary(&n, width, height, g.packedRowBytes, firstRow, rows, 0, nullptr);
        // A band the page file did not take ends the page: the client is not told of rows
        // that are not in the file.
        if (_sendProgressNotificationsWithoutData && !writeRawFileWithBuffer(band, size))
            return false;
    }
    sendProgress(n, cancelled);
    return true;
}

VirtualScanner::PageEnd VirtualScanner::scanPage(uint32_t width, uint32_t height, uint32_t pixelType, uint32_t depth,
                                                 bool noData, bool& cancelled, int page, int scanMethod, double dpi) {
    ScanBridge* bridge = scanBridge();
    const bool rawFileDelivery = !_sendProgressNotificationsWithOverviewData && noData;
    const bool rawType = _documentUTI == icd::kICUTTypeRaw;

    // Feeder pages of a duplex scan alternate the two orientations, the first page odd.
    if (scanMethod != 0 && duplexEnabled() == 1) {
        PlistDictionary metadata = _scannedImageMetadata;
        int orientation = page % 2 ? nEvenPageOrientation : nOddPageOrientation;
        metadata.set("Orientation", int64_t(orientation));
        if (auto* tiff = metadata.find("{TIFF}"); tiff && tiff->dictionary())
            tiff->dictionary()->set("Orientation", int64_t(orientation));
        _pMetadata = metadata;
        _scannedImageMetadata = _pMetadata;
    }

    // The page's files as far as they were made: the raw cache, or the raw page itself
    // (a name that was free when the page began, so nothing of the user's is lost).
    auto dropPageFiles = [&] {
        closeRawFile();
        std::error_code ec;
        if (!_rawImageFileCachePath.empty())
            std::filesystem::remove(_rawImageFileCachePath, ec);
        else if (rawFileDelivery && rawType && !_documentFilePath.empty())
            std::filesystem::remove(_documentFilePath, ec);
        _rawImageFileCachePath.clear();
    };
    // The page file could not be made or written while the device scans.
    auto fileFailed = [&] {
        dropPageFiles();
        return PageEnd::FileFailed;
    };

    if (rawFileDelivery && (!setOutputFilePath() || !openRawFileForWriting()))
        return fileFailed();

    showWarmUpMsg();
    moduleServices().sleep(warmUpPause);
    doneWarmUpMsg();

    auto g = *bandGeometry(pixelType, depth, width, height, _maxProgressBandSize);
    char profile[600];
    std::snprintf(profile, sizeof profile, "%svs-%d", (temporaryFolderPath() + "/").c_str(), int(::getpid()));
    icd::ICDColorSpaceRef colorSpace;
    ICDCreateColorSpace(g.colorSpaceBits, g.colorSpaceSamples, _deviceObjectInfo ? _deviceObjectInfo->icaObject : 0,
                        _colorSyncMode.c_str(), nullptr, profile, &colorSpace);

    m_bandBuffer.assign(size_t(g.drawingRowBytes) * g.rowsPerBand, 0);

    if (noData) {
        IcaRawHeader header;
        header.imageWidth = width;
        header.imageHeight = height;
        header.bytesPerRow = g.packedRowBytes;
        header.numberOfComponents = g.components;
        header.bitsPerComponent = g.bpc;
        header.bitsPerPixel = g.bpp;
        header.cgColorSpaceModel = g.model;
        header.bitmapInfo = 0;
        header.orientation = uint32_t(metadataOrientation());
        header.dpi = uint32_t(dpi);
        setColorSyncMode(header, _colorSyncMode);
        if (rawFileDelivery && !writeRawFileWithBuffer(&header, sizeof header))
            return fileFailed();
    }

    // Full bands, then the remainder; the last band read tells the device to stop.
    uint32_t firstRow = 0;
    for (uint32_t band = 0; band < g.fullBands && !cancelled; ++band) {
        bool last = band + 1 == g.fullBands && g.remainderRows == 0;
        auto image = bridge->getImageFromScannerByBand(int(width), int(g.rowsPerBand), int(pixelType), colorSpace, last);
        if (!image) {
            dropPageFiles();
            return PageEnd::Failed;
        }
        if (!deliverBand(*image, g, width, height, firstRow, g.rowsPerBand, cancelled))
            return fileFailed();
        firstRow += g.rowsPerBand;
    }
    DS_LogText("lastBandSize=%d, userCancel=%d\n", int(g.remainderRows), int(cancelled));

    if (cancelled) {
        bridge->cancelScan();
    } else {
        if (g.remainderRows > 0) {
            auto image = bridge->getImageFromScannerByBand(int(width), int(g.remainderRows), int(pixelType), colorSpace, true);
            if (!image) {
                dropPageFiles();
                return PageEnd::Failed;
            }
            if (!deliverBand(*image, g, width, height, firstRow, g.remainderRows, cancelled))
                return fileFailed();
        }
        // The last buffered bytes reach the file only now; a page the file system cut short
        // or a conversion that failed is no page.
        if (rawFileDelivery && !closeRawFile())
            return fileFailed();
        // (The image writer leaves no file behind when it fails.)
        if (rawFileDelivery && !rawType && !cancelled && !saveImageWithWidth(width, height, g))
            return fileFailed();
        if (cancelled)
            bridge->cancelScan();
    }
    // A cancelled page is neither converted nor announced; its files go.
    if (cancelled)
        dropPageFiles();

    PlistDictionary done{{icd::kICANotificationICAObjectKey, _deviceObjectInfo ? _deviceObjectInfo->icaObject : 0u},
                         {icd::kICANotificationTypeKey, icd::kICANotificationTypeScannerPageDone}};
    if (noData)
        done.set(icd::kICANotificationScannerDocumentNameKey, _documentFilePath);
    ICDSendNotification(&done);
    m_bandBuffer.clear();
    m_bandBuffer.shrink_to_fit();

    if (!cancelled && noData && _documentFolderPath.empty())
        announceScannedImage(width, height);
    return cancelled ? PageEnd::Cancelled : PageEnd::Done;
}

int VirtualScanner::startScanningWithParams(icd::ICD_ScannerStartPB*) {
    auto number = [&](const char* key) {
        auto* v = _scanImageSettings.find(key);
        auto r = v ? v->real() : std::nullopt;
        return r.value_or(0.0);
    };
    double w = number("scanImageWidth"), h = number("scanImageHeight");
    uint32_t width = w >= 0 && w < 4e9 ? uint32_t(w) : 0;
    uint32_t height = h >= 0 && h < 4e9 ? uint32_t(h) : 0;
    if (!(width >= 2 && width <= 30000 && height >= 1 && height <= 30000 && uint32_t(width * height) < 218000001u)) {
        showErrorMsg(-1);
        return icd::kICADeviceFailedErr;
    }
    // Settings the loop cannot lay out, and file names that would leave the chosen folder,
    // are refused before the device moves.
    uint32_t pixel = pixelType(), depth = bitDepth();
    const bool noData = _sendProgressNotificationsWithoutData;
    auto geometry = bandGeometry(pixel, depth, width, height, _maxProgressBandSize);
    if (!geometry ||
        (noData && (_documentName.find('/') != std::string::npos || _documentName == ".." ||
                    _documentExtension.find('/') != std::string::npos))) {
        showErrorMsg(-1);
        return icd::kICADeviceFailedErr;
    }
    // A file type no writer here makes (or that cannot hold this page) is refused now, so
    // that page-done never names a file that is not there.
    std::string why;
    if (noData && !_sendProgressNotificationsWithOverviewData &&
        !pageFileTypeWritable(width, height, *geometry, why)) {
        DS_LogText("page file type refused: %s\n", why.c_str());
        showErrorMsg(-1);
        return icd::kICADeviceFailedErr;
    }

    int scanMethod = 0;
    if (_selectedFunctionalUnitTypeString == "3") {
        scanMethod = duplexEnabled() == 1 ? 2 : 1;
        DS_LogText("duplexEnabled:%d\n", int(duplexEnabled()));
    }
    ScanBridge* bridge = scanBridge();
    if (!bridge)
        return icd::kICADeviceFailedErr;

    double xres = xResolution(), yres = yResolution();
    double xnative = xNativeResolution(), ynative = yNativeResolution();
    double x = xnative > 0 ? number("offsetX") / xnative * xres : 0;
    double y = ynative > 0 ? number("offsetY") / ynative * yres : 0;
    if (scanMethod != 0)
        x += (8.5 * xres - width) / 2;

    if (bridge->startScan(x, y, int(width), int(height), int(pixel), xres, yres, scanMethod, _usbLocationID,
                          _ipAddress, _ipAddress6) == -1) {
        showErrorMsg(0);
        return icd::kICADeviceFailedErr;
    }
    if (std::string ip = bridge->currentIP(); !ip.empty())
        std::snprintf(_ipAddress, sizeof _ipAddress, "%s", ip.c_str());

    bool cancelled = false;
    int pagesExpected = 1;
    for (int page = 0;; ++page) {
        PageEnd end = scanPage(width, height, pixel, depth, noData, cancelled, page, scanMethod, xres);
        if (end == PageEnd::Failed) {
            showErrorMsg(0);
            return icd::kICADeviceFailedErr;
        }
        if (end == PageEnd::FileFailed) {
            // The device is still scanning or open: stop it, close it (which gives its token
            // back) and tell the client why the scan ended.
            bridge->cancelScan();
            showErrorMsg(-1);
            return icd::kICADeviceFailedErr;
        }
        --pagesExpected;
        if (scanMethod != 0 && !cancelled && bridge->CheckADFStatus() != -1)
            pagesExpected = 1;
        DS_LogText("documentFeederScans=%d\n", pagesExpected);
        if (cancelled || pagesExpected <= 0 || _selectedFunctionalUnitTypeString != "3")
            break;
    }

    bridge->closeScan();
    sendNotification(icd::kICANotificationTypeScannerScanDone);
    DS_LogText("return\n");
    if (!cancelled)
        return 0;
    std::fputs("----> User Canceled Scan! ", stdout);
    std::fflush(stdout);
    return sendNotification(icd::kICANotificationTypeTransactionCanceled);
}

} // namespace velmora::ica

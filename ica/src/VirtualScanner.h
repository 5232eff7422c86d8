// One opened device of the module: its capabilities from the bundle's property lists, the
// client's scan settings, the scan loop with its bands, and the page files it writes.
#pragma once

#include "ScanBridge.h"

#include <icd/ICD.h>
#include <foundation/PropertyList.h>
#include <imageio/ImageFiles.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ica {

class VirtualScanner;

// One file announced to the client.
class ScannedImage {
public:
    // None when the file does not exist.
    static std::unique_ptr<ScannedImage> initWithFilePath(const std::string& path, VirtualScanner* scanner,
                                                          uint32_t width, uint32_t height);
    uint32_t icaObject() const { return m_objectInfo.icaObject; }
    void setIcaObject(uint32_t id) { m_objectInfo.icaObject = id; }
    const std::string& filePath() const { return m_filePath; }
    icd::ScannerObjectInfo objectInfo() const { return m_objectInfo; }

private:
    std::string m_filePath;
    icd::ScannerObjectInfo m_objectInfo;
};

// The 112-byte head of a raw page file.
struct IcaRawHeader {
    uint32_t dataOffset = 112;
    uint32_t version = 1;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t bytesPerRow = 0;
    uint32_t numberOfComponents = 0;
    uint32_t bitsPerComponent = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t cgColorSpaceModel = 0;
    uint32_t bitmapInfo = 0;
    uint32_t orientation = 1;
    uint32_t dpi = 0;
    char colorSyncModeStr[64] = {};
};
static_assert(sizeof(IcaRawHeader) == 112);
static_assert(offsetof(IcaRawHeader, orientation) == 40);
static_assert(offsetof(IcaRawHeader, dpi) == 44);
static_assert(offsetof(IcaRawHeader, colorSyncModeStr) == 48);

// Stores `mode` cut to 63 characters and a NUL.
void setColorSyncMode(IcaRawHeader& header, const std::string& mode);

// Where one page's bands are laid out, from the pixel type, bit depth, width and band limit.
struct BandGeometry {
    icd::ICDColorSpace::Model model = icd::ICDColorSpace::RGB;
    uint32_t bpc = 0, bpp = 0;
    uint32_t components = 0;      // n
    uint32_t bytesPerComponent = 0;
    bool alpha = false;
    uint32_t drawingRowBytes = 0; // W
    uint32_t packedRowBytes = 0;  // P
    uint32_t rowsPerBand = 0;     // R
    uint32_t fullBands = 0;
    uint32_t remainderRows = 0;
    uint32_t pixelDataType = 2;   // for band notifications: 1 mono, 2 RGB, 5 CMYK
    uint32_t colorSpaceBits = 0, colorSpaceSamples = 0;
};
// None for a pixel type or bit depth the module cannot scan.
std::optional<BandGeometry> bandGeometry(uint32_t pixelType, uint32_t bitDepth, uint32_t width, uint32_t height,
                                         uint32_t bandLimit);

class VirtualScanner {
public:
    ~VirtualScanner();
    VirtualScanner(const VirtualScanner&) = delete;
    VirtualScanner& operator=(const VirtualScanner&) = delete;

    // Creation as the open callbacks do it; none when the bundle's property lists are missing.
    // `resources` is the folder holding them (empty: the module's bundle resources).
    static std::shared_ptr<VirtualScanner> initWithLocationID(uint32_t location, const std::string& resources = {});
    static std::shared_ptr<VirtualScanner> initWithGUID(uint64_t guid, const std::string& ioRegPath);
    static std::shared_ptr<VirtualScanner> initWithParameters(const velmora::PlistDictionary& params,
                                                              const std::string& resources = {});

    void setDeviceObjectInfo(icd::ScannerObjectInfo* info) { _deviceObjectInfo = info; }
    icd::ScannerObjectInfo* deviceObjectInfo() const { return _deviceObjectInfo; }
    uint32_t usbLocationID() const { return _usbLocationID; }
    uint64_t firewireGuid() const { return _firewireGuid; }
    const velmora::PlistDictionary& networkParams() const { return _networkParams; }
    const char* ipAddress() const { return _ipAddress; }
    const char* ipAddress6() const { return _ipAddress6; }
    uint32_t lastButtonPressed() const { return _lastButtonPressed; }

    // --- properties and parameters -------------------------------------------------------
    std::string name() const;
    void readProperties();
    std::optional<velmora::PlistValue> getValueForKey(const std::string& key) const;
    std::optional<velmora::PlistValue> getValueForVendorFeature(const std::string& feature) const;
    uint32_t bitDepth() const;
    uint32_t pixelType() const;
    uint32_t duplexEnabled() const;
    double xResolution() const;
    double yResolution() const;
    double xNativeResolution() const;
    double yNativeResolution() const;
    double physicalWidth() const;
    double physicalHeight() const;
    const std::string& selectedFunctionalUnit() const { return _selectedFunctionalUnitTypeString; }

    int addPropertiesToDictionary(velmora::PlistDictionary& dict) const;
    int openSessionWithParams(icd::ICD_ScannerSessionPB* pb);
    int closeSessionWithParams(icd::ICD_ScannerSessionPB* pb);
    int getSelectedFunctionalUnitParams(icd::ICD_ScannerGetParametersPB* pb) const;
    int setSelectedFunctionalUnitParams(icd::ICD_ScannerSetParametersPB* pb);
    // The inverted overview for the 'area' message; none unless the "VF_Invert" feature is on.
    std::optional<velmora::PlistData> newInvertedRect(const velmora::PlistDictionary& area) const;
    int nOddPageOrientation = 1;
    int nEvenPageOrientation = 1;
    const velmora::PlistDictionary& scannedImageMetadata() const { return _scannedImageMetadata; }
    uint32_t maxProgressBandSize() const { return _maxProgressBandSize; }

    // --- scan ----------------------------------------------------------------------------
    int startScanningWithParams(icd::ICD_ScannerStartPB* pb);
    void showWarmUpMsg();
    void doneWarmUpMsg();
    void showErrorMsg(int kind);
    void acquireButtonPress();
    // How long the warm-up notifications are apart (tests shorten it).
    std::chrono::microseconds warmUpPause{163840};
    // The band helper as looked up by name; tests replace the look-up.
    using BandInfoFn = decltype(&ICDAddBandInfoToNotificationDictionary);
    std::function<BandInfoFn()> lookUpBandInfo;

    // --- files ---------------------------------------------------------------------------
    bool setOutputFilePath();
    const std::string& documentFilePath() const { return _documentFilePath; }
    const std::string& rawImageFileCachePath() const { return _rawImageFileCachePath; }
    bool openRawFileForWriting();
    bool writeRawFileWithBuffer(const void* data, size_t size);
    bool openRawFileForReading();
    size_t readRawFileWithBuffer(void* data, size_t size);
    bool rewindRawFile();
    // The page data source over the open raw cache: the four callbacks of the platform's
    // sequential data provider call these (the provider does not own the scanner).
    size_t getBytes(void* buffer, size_t count);
    int64_t skipBytes(int64_t count);
    void rewind();
    void releaseProvider();
    // False when the buffered bytes could not all be written.
    bool closeRawFile();
    // The client's file type can hold this page (checked before the device starts); the
    // raw type always can.
    bool pageFileTypeWritable(uint32_t width, uint32_t height, const BandGeometry& g, std::string& why) const;
    // Converts the raw cache into the client's file type; false (with the texts printed)
    // when no file was written.
    bool saveImageWithWidth(uint32_t width, uint32_t height, const BandGeometry& g);
    int updateObjectInfo(icd::ScannerObjectInfo* info, uint32_t index) const;
    int readFileDataWithObjectInfo(const icd::ScannerObjectInfo* info, void* buffer, uint32_t offset,
                                   uint32_t length);
    int removeObject(const icd::ScannerObjectInfo* info);
    size_t scannedImageCount() const { return _scannedImages.size(); }
    // Announces the current page file; false when nothing was announced.
    bool announceScannedImage(uint32_t width, uint32_t height);
    // The temporary folder of page files and the raw cache (tests point it elsewhere).
    std::string temporaryFolder;

private:
    VirtualScanner() = default;
    bool init(const std::string& resources);
    void setValueForKey(const std::string& key, const velmora::PlistDictionary& from);
    void setValuesForVendorFeaturesFromDictionary(const velmora::PlistDictionary& from);
    velmora::PlistDictionary* selectedUnit();
    const velmora::PlistDictionary* selectedUnit() const;
    std::optional<double> numberForKey(const std::string& key) const;
    void resolveNetworkAddress();
    int32_t sendNotification(const char* type, const char* subType = nullptr);
    int32_t sendProgress(velmora::PlistDictionary& notification, bool& cancelled);
    // False when the band could not be added to the raw page file.
    bool deliverBand(const BandImage& image, const BandGeometry& g, uint32_t width, uint32_t height,
                     uint32_t firstRow, uint32_t rows, bool& cancelled);
    // Failed: a band could not be read (the bridge has closed the device). FileFailed: the
    // page file could not be made or written (the device still holds the scan).
    enum class PageEnd { Done, Cancelled, Failed, FileFailed };
    // "Orientation" of the scanned-image metadata (a whole or a real number), 1 when absent.
    int metadataOrientation() const;
    PageEnd scanPage(uint32_t width, uint32_t height, uint32_t pixelType, uint32_t depth, bool noData,
                     bool& cancelled, int page, int scanMethod, double dpi);
    std::string temporaryFolderPath() const;
    // The page as the image writers take it, with the metadata the file holds.
    imageio::PageFormat pageFileFormat(uint32_t width, uint32_t height, const BandGeometry& g, uint32_t dpi) const;

    uint32_t _usbLocationID = 0;
    uint64_t _firewireGuid = 0;
    velmora::PlistDictionary _networkParams;
    icd::ScannerObjectInfo* _deviceObjectInfo = nullptr;
    std::string _sampleImageFilePath;
    std::string _propertyListPath;
    std::string _deviceInfoPath;
    bool _scannerSessionOpened = false;
    velmora::PlistDictionary _propertyListDictionary;
    velmora::PlistDictionary _functionalUnitSettings;
    std::string _selectedFunctionalUnitTypeString = "0";
    velmora::PlistDictionary _scanImageSettings;
    bool _devicePollsForButtonPresses = false;
    uint32_t _lastButtonPressed = 0;
    bool _sendProgressNotificationsWithOverviewData = false;
    bool _sendProgressNotificationsWithScanData = false;
    bool _sendProgressNotificationsWithoutData = false;
    uint32_t _maxProgressBandSize = 524288;
    std::string _colorSyncMode;
    velmora::PlistDictionary _scannedImageMetadata;
    velmora::PlistDictionary _pMetadata;
    std::string _documentFolderPath, _documentName, _documentUTI, _documentExtension;
    std::string _documentFilePath;
    std::vector<std::unique_ptr<ScannedImage>> _scannedImages;
    std::string _rawImageFileCachePath;
    std::FILE* _rawImageFile = nullptr;
    char _ipAddress[256] = {};
    char _ipAddress6[256] = {};
    std::vector<uint8_t> m_bandBuffer;
};

} // namespace velmora::ica

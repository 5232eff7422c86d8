// Page files: their names, the raw page file, the conversion into the client's type, and the
// files announced to the client.
#include "VirtualScanner.h"

#include "ModuleServices.h"

#include <foundation/SafeLog.h>
#include <imageio/DataProvider.h>
#include <imageio/ImageFiles.h>
#include <scanner/ScanUtilities.h>

#include <fcntl.h>
#include <tiffio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace velmora::ica {

using scanner::DS_LogText;

// Takes a page from raw rows to a file the client knows of. setOutputFilePath chooses the final
// name and, unless the client wants raw data, creates a cache file; the raw file functions fill
// it, saveImageWithWidth converts it and deletes it, and announceScannedImage records the result.
// The cache begins with an IcaRawHeader, which rewinding skips. Writing and reading share the one
// stream _rawImageFile, so opening it for either closes it first. The records in _scannedImages
// then serve the client's lookups, reads and removals. newInvertedRect stands apart and builds an
// inverted picture from the sample image.
void setColorSyncMode(IcaRawHeader& header, const std::string& mode) {
    std::memset(header.colorSyncModeStr, 0, sizeof header.colorSyncModeStr);
    std::memcpy(header.colorSyncModeStr, mode.data(), std::min(mode.size(), sizeof header.colorSyncModeStr - 1));
}

// The file must already be on disk, as its size comes from stat; null when it is not there. The
// record keeps a plain pointer to the scanner, which it does not own.
std::unique_ptr<ScannedImage> ScannedImage::initWithFilePath(const std::string& path, VirtualScanner* scanner,
                                                             uint32_t width, uint32_t height) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return nullptr;
    auto image = std::make_unique<ScannedImage>();
    image->m_filePath = path;
    auto& info = image->m_objectInfo;
    info = {};
    info.icaObjectInfo = {icd::kICAFile, icd::kICAFileImage};
    info.dataSize = uint32_t(uint64_t(st.st_size) & 0xffffffffu);
    info.dataWidth = width;
    info.dataHeight = height;
    std::string name = std::filesystem::path(path).filename().string();
    // The record's name is cut to 31 characters; the full path stays in m_filePath, which later
    // reads and removals use.
    std::snprintf(info.name, sizeof info.name, "%.31s", name.c_str());
    fillCreationDate(info.creationDate);
    info.privateData = scanner;
    return image;
}

// A folder set on the scanner wins over the private one.
std::string VirtualScanner::temporaryFolderPath() const {
    if (!temporaryFolder.empty())
        return temporaryFolder;
    return velmora::privateTemporaryFolder().string();
}

namespace {

// The file types a raw page is converted to.
std::optional<imageio::ImageFileType> pageFileType(const std::string& uti) {
    static const std::pair<const char*, imageio::ImageFileType> types[] = {
        {icd::kUTTypeTIFF, imageio::ImageFileType::Tiff}, {icd::kUTTypePNG, imageio::ImageFileType::Png},
        {icd::kUTTypeJPEG, imageio::ImageFileType::Jpeg}, {icd::kUTTypeBMP, imageio::ImageFileType::Bmp},
        {icd::kUTTypePDF, imageio::ImageFileType::Pdf}};
    // Raw data is not in the table, so callers deal with it before they ask for a writer.
    for (auto& [type, file] : types)
        if (uti == type)
            return file;
    return std::nullopt;
}

// How the module writes its page files: LZW with the horizontal predictor, JPEG at 85,
// PNG at zlib level 3 (fast, for pages the size of a scan).
imageio::PageOptions pageFileOptions() {
    imageio::PageOptions o;
    o.tiffCompression = imageio::TiffCompression::Lzw;
    o.tiffPredictor = true;
    o.jpegQuality = 0.85f;
    o.pngCompressionLevel = 3;
    return o;
}

// lstat does not follow links, so a link whose target is gone still counts as a taken name. Only
// ENOENT means free.
bool nameIsFree(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// "~/Pictures" with HOME at /Users/a becomes "/Users/a/Pictures"; a folder without a leading tilde
// passes unchanged.
std::string expandTilde(const std::string& folder) {
    if (folder.empty() || folder[0] != '~')
        return folder;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + folder.substr(1);
}

} // namespace

// Both paths are cleared first, so that a page cannot pick up the cache of the one before. A
// document folder leads to the document's own name there; without one the file goes to the
// temporary folder under the device's id.
bool VirtualScanner::setOutputFilePath() {
    _documentFilePath.clear();
    _rawImageFileCachePath.clear();
    std::string temp = temporaryFolderPath();
    if (temp.empty())
        return false;
    char candidate[4096];
    if (!_documentFolderPath.empty()) {
        std::string folder = expandTilde(_documentFolderPath);
        std::snprintf(candidate, sizeof candidate, "%s/%s.%s", folder.c_str(), _documentName.c_str(),
                      _documentExtension.c_str());
        // Counts up until a name is free: "scan.tiff", then "scan 1.tiff", then "scan 2.tiff".
        for (unsigned n = 1; !nameIsFree(candidate); ++n)
            std::snprintf(candidate, sizeof candidate, "%s/%s %u.%s", folder.c_str(), _documentName.c_str(), n,
                          _documentExtension.c_str());
    } else {
        // The id is written as eight hex digits: 0x1a gives "0000001a_scan.tiff".
        uint32_t id = _deviceObjectInfo ? _deviceObjectInfo->icaObject : 0;
        std::snprintf(candidate, sizeof candidate, "%s/%08x_scan.%s", temp.c_str(), id, _documentExtension.c_str());
        for (unsigned n = 1; !nameIsFree(candidate); ++n)
            std::snprintf(candidate, sizeof candidate, "%s/%08x_scan %u.%s", temp.c_str(), id, n,
                          _documentExtension.c_str());
    }
    _documentFilePath = candidate;
    // Raw data goes straight into the client's file, so no cache is made and its path stays empty.
    if (_documentUTI == icd::kICUTTypeRaw)
        return true;
    std::string cache = temp + "/icaRawImageXXXXXX.ica";
    if (cache.size() > 511)
        return false;
    // The 4 is the length of ".ica", which mkstemps keeps while it replaces the X's before it. The
    // call also creates the file, so the name is taken from here on; the descriptor is not needed,
    // as openRawFileForWriting opens the path again.
    int fd = ::mkstemps(cache.data(), 4);
    if (fd < 0)
        return false;
    ::close(fd);
    _rawImageFileCachePath = cache;
    return true;
}

bool VirtualScanner::openRawFileForWriting() {
    closeRawFile();
    const std::string& path = _documentUTI == icd::kICUTTypeRaw ? _documentFilePath : _rawImageFileCachePath;
    if (path.empty())
        return false;
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and O_TRUNC drops
    // what an earlier attempt wrote.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    _rawImageFile = ::fdopen(fd, "wb");
    // fdopen takes over the descriptor only when it succeeds; otherwise it has to be closed here.
    if (!_rawImageFile)
        ::close(fd);
    return _rawImageFile != nullptr;
}

bool VirtualScanner::writeRawFileWithBuffer(const void* data, size_t size) {
    DS_LogText("writeRawFileWithBuffer enter _rawImageFile=%p, size=%d\n", static_cast<void*>(_rawImageFile), int(size));
    // True means that stdio accepted the bytes. They may still sit in its buffer, so a full disk
    // can show up as late as closeRawFile.
    return _rawImageFile && std::fwrite(data, 1, size, _rawImageFile) == size;
}

// Reads the cache only, so it fails for a raw document, which has none. On success the stream
// stands at the first row, behind the header.
bool VirtualScanner::openRawFileForReading() {
    closeRawFile();
    if (_rawImageFileCachePath.empty())
        return false;
    int fd = ::open(_rawImageFileCachePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    _rawImageFile = ::fdopen(fd, "rb");
    if (!_rawImageFile) {
        ::close(fd);
        return false;
    }
    return rewindRawFile();
}

size_t VirtualScanner::readRawFileWithBuffer(void* data, size_t size) {
    DS_LogText("readRawFileWithBuffer enter _rawImageFile=%p, size=%d\n", static_cast<void*>(_rawImageFile), int(size));
    return _rawImageFile ? std::fread(data, 1, size, _rawImageFile) : 0;
}

bool VirtualScanner::rewindRawFile() {
    return _rawImageFile && std::fseek(_rawImageFile, sizeof(IcaRawHeader), SEEK_SET) == 0;
}

// With no file open this succeeds, so it may be called repeatedly and before each open.
bool VirtualScanner::closeRawFile() {
    if (!_rawImageFile)
        return true;
    // The flush brings out write errors that were still buffered. fclose stands first in its
    // condition so that the file is closed even when the flush failed.
    bool ok = std::fflush(_rawImageFile) == 0 && !std::ferror(_rawImageFile);
    ok = std::fclose(_rawImageFile) == 0 && ok;
    _rawImageFile = nullptr;
    return ok;
}

int VirtualScanner::metadataOrientation() const {
    auto* o = _scannedImageMetadata.find("Orientation");
    auto value = o ? o->real() : std::nullopt;
    // A missing, non-numeric or out-of-range value counts as 1, the upright orientation.
    return value && *value >= 1 && *value <= 8 ? int(*value) : 1;
}

size_t VirtualScanner::getBytes(void* buffer, size_t count) {
    return readRawFileWithBuffer(buffer, count);
}

// Returns the bytes skipped, 0 on failure. Seeking beyond the end succeeds in stdio, so a skip
// that goes too far shows only when the next read comes back short.
int64_t VirtualScanner::skipBytes(int64_t count) {
    if (count <= 0 || !_rawImageFile || std::fseek(_rawImageFile, long(count), SEEK_CUR) != 0)
        return 0;
    return count;
}

void VirtualScanner::rewind() {
    rewindRawFile();
}

// Only logs: the stream belongs to the scanner, and saveImageWithWidth closes it.
void VirtualScanner::releaseProvider() {
    std::fputs("Release Provider\n", stdout);
    std::fflush(stdout);
}

namespace {

// `info` is the scanner that saveImageWithWidth passes as `this`; these plain functions only cast
// it back and forward the call.
size_t dpGetBytes(void* info, void* buffer, size_t count) {
    return static_cast<VirtualScanner*>(info)->getBytes(buffer, count);
}
int64_t dpSkipBytes(void* info, int64_t count) {
    return static_cast<VirtualScanner*>(info)->skipBytes(count);
}
void dpRewind(void* info) {
    static_cast<VirtualScanner*>(info)->rewind();
}
void dpReleaseProvider(void* info) {
    static_cast<VirtualScanner*>(info)->releaseProvider();
}

const imageio::DataProviderSequentialCallbacks kPageDataSource{dpGetBytes, dpSkipBytes, dpRewind, dpReleaseProvider};

// A text value of the metadata, or of one of its dictionaries.
std::string metadataText(const velmora::PlistDictionary& metadata, const char* dictionary, const char* key) {
    const velmora::PlistValue* v = dictionary ? metadata.find(dictionary) : nullptr;
    // A null `dictionary` searches the metadata itself. A named one that is absent or no
    // dictionary gives empty text, as does a value that is not a string.
    const velmora::PlistDictionary* d = dictionary ? (v ? v->dictionary() : nullptr) : &metadata;
    const velmora::PlistValue* t = d ? d->find(key) : nullptr;
    return t && t->string() ? *t->string() : std::string();
}

} // namespace

// Describes the page for the image writer. pageFileTypeWritable and saveImageWithWidth both build
// it here, so the check and the real write agree on all but the dpi.
imageio::PageFormat VirtualScanner::pageFileFormat(uint32_t width, uint32_t height, const BandGeometry& g,
                                                   uint32_t dpi) const {
    imageio::PageFormat format;
    format.width = width;
    format.height = height;
    format.components = g.components;
    // Samples below 8 bits travel a byte each.
    format.bitsPerComponent = g.bpc == 16 ? 16 : 8;
    format.bytesPerRow = g.packedRowBytes;
    format.orientation = metadataOrientation();
    // The client's resolution where its metadata states one, else the scan's; no dpi in the
    // cache's header states none in the file.
    auto dpiOf = [&](const char* key) {
        auto* v = _scannedImageMetadata.find(key);
        auto r = v ? v->real() : std::nullopt;
        return r && *r > 0 ? *r : 0.0;
    };
    // Without client values, a header dpi of 300 and a yResolution of 600 give 300 x 600. With a
    // dpi of 0, a client's DPIWidth of 200 alone gives 200 x 200, and no client value at all
    // leaves the resolution unset.
    double x = dpiOf("DPIWidth"), y = dpiOf("DPIHeight");
    if (x <= 0 && dpi)
        x = dpi;
    if (y <= 0)
        y = yResolution() > 0 && dpi ? yResolution() : x;
    if (x > 0 && y > 0)
        format.resolution = imageio::Resolution{x, y};
    // Colour pages are scanned in sRGB: the file carries that profile.
    if (g.model == icd::ICDColorSpace::RGB && !_propertyListPath.empty()) {
        // The profile is looked for in the property list's folder. If it cannot be opened,
        // iccProfile stays empty and the page is still written.
        auto profile = std::filesystem::path(_propertyListPath).parent_path() / "sRGB Color Space Profile.icm";
        if (std::ifstream in{profile, std::ios::binary})
            format.iccProfile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    format.dateTime = metadataText(_scannedImageMetadata, "{TIFF}", "DateTime");
    if (format.dateTime.empty())
        format.dateTime = metadataText(_scannedImageMetadata, "{Exif}", "DateTimeOriginal");
    // Last resort, the present time in the same form TIFF uses: 19 characters and the closing zero
    // fill the 20 bytes.
    if (format.dateTime.empty()) {
        char now[20];
        fillCreationDate(now);
        format.dateTime = now;
    }
    format.software = metadataText(_scannedImageMetadata, "{TIFF}", "Software");
    if (format.software.empty())
        format.software = name();
    format.description = metadataText(_scannedImageMetadata, "{TIFF}", "ImageDescription");
    return format;
}

// Answers without writing anything whether saveImageWithWidth could store such a page. The dpi is
// a fixed 72 here, whereas the real save takes it from the cache's header.
bool VirtualScanner::pageFileTypeWritable(uint32_t width, uint32_t height, const BandGeometry& g,
                                          std::string& why) const {
    if (_documentUTI == icd::kICUTTypeRaw)
        return true;
    auto type = pageFileType(_documentUTI);
    if (!type) {
        why = "no writer for " + _documentUTI;
        return false;
    }
    return imageio::canWritePage(*type, pageFileFormat(width, height, g, 72), &why);
}

// Converts the cache into the client's file. The cache is used up either way: it is deleted after
// a failure too, so another try needs a new setOutputFilePath and new rows.
bool VirtualScanner::saveImageWithWidth(uint32_t width, uint32_t height, const BandGeometry& g) {
    bool saved = false;
    if (openRawFileForReading()) {
        IcaRawHeader header;
        uint32_t dpi = 0;
        // Opening left the stream behind the header, so it goes back to 0 to read it. If that
        // fails, dpi stays 0 and the scan adds no resolution of its own.
        if (std::fseek(_rawImageFile, 0, SEEK_SET) == 0 && std::fread(&header, sizeof header, 1, _rawImageFile) == 1)
            dpi = header.dpi;
        imageio::PageFormat format = pageFileFormat(width, height, g, dpi);
        std::string error;
        if (auto type = pageFileType(_documentUTI)) {
            // The page is read from the cache through the page data source, a row at a time.
            imageio::DataProvider source(this, kPageDataSource);
            // Back to the first row: the stream's position depends on the header read above, and
            // the rows must start right after the header.
            source.rewind();
            saved = imageio::writePage(_documentFilePath, *type, format, source.rows(g.packedRowBytes),
                                       pageFileOptions(), &error);
        } else {
            error = "no writer for " + _documentUTI;
        }
        if (!saved) {
            std::fputs("    ERROR - CGImageDestinationCreateWithURL failed\n", stdout);
            DS_LogText("page not saved: %s\n", error.c_str());
        }
    } else {
        std::fputs("    ERROR - CGImageCreate failed\n", stdout);
    }
    std::fflush(stdout);
    closeRawFile();
    std::error_code ec;
    std::filesystem::remove(_rawImageFileCachePath, ec);
    _rawImageFileCachePath.clear();
    return saved;
}

// Call it once the page file is complete, since the record takes its size from the file on disk.
bool VirtualScanner::announceScannedImage(uint32_t width, uint32_t height) {
    auto image = ScannedImage::initWithFilePath(_documentFilePath, this, width, height);
    if (!image || !_deviceObjectInfo)
        return false;
    // Added before the framework is told, because it asks for the record while the call below
    // runs.
    _scannedImages.push_back(std::move(image));
    uint32_t id = 0;
    // The new file is the last one; the framework reads its record by that index.
    if (ICDScannerNewObjectInfoCreated(_deviceObjectInfo, uint32_t(_scannedImages.size() - 1), &id) != icd::kICANoErr) {
        // Taken out again, so that the list holds no file the framework does not know.
        _scannedImages.pop_back();
        return false;
    }
    // The id exists only now. Reads and removals find the file by it, so it is stored before the
    // client is notified.
    _scannedImages.back()->setIcaObject(id);
    velmora::PlistDictionary n{{icd::kICANotificationICAObjectKey, id},
                               {icd::kICANotificationTypeKey, icd::kICANotificationTypeObjectAdded}};
    ICDSendNotification(&n);
    return true;
}

// Copies out the record at a position in the list, not by id. Removing a file moves the later ones
// down: without file 0, the former file 1 is found at 0.
int VirtualScanner::updateObjectInfo(icd::ScannerObjectInfo* info, uint32_t index) const {
    if (!info || index >= _scannedImages.size())
        return icd::kICAParamErr;
    *info = _scannedImages[index]->objectInfo();
    return 0;
}

int VirtualScanner::readFileDataWithObjectInfo(const icd::ScannerObjectInfo* info, void* buffer, uint32_t offset,
                                               uint32_t length) {
    if (!info || !buffer)
        return icd::kICAParamErr;
    for (const auto& image : _scannedImages) {
        if (image->icaObject() != info->icaObject)
            continue;
        int fd = ::open(image->filePath().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return icd::kICAParamErr;
        // The whole block or an error: a short read would hand the client stale bytes.
        size_t done = 0;
        // pread may deliver less than asked, so the loop goes on behind what has arrived. An
        // interrupted call is repeated; end of file or an error stops it. With a file of 100
        // bytes, 20 bytes from offset 90 yield 10 and then 0, and the call returns kICAParamErr.
        while (done < length) {
            ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, length - done, off_t(offset) + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
        return done == length ? 0 : icd::kICAParamErr;
    }
    return icd::kICAParamErr;
}

// Deletes the file and its record. The record goes even if the file could not be removed, and the
// loop returns right after erase because the iterator is no longer valid.
int VirtualScanner::removeObject(const icd::ScannerObjectInfo* info) {
    if (!info)
        return icd::kICAParamErr;
    for (auto it = _scannedImages.begin(); it != _scannedImages.end(); ++it) {
        if ((*it)->icaObject() != info->icaObject)
            continue;
        std::error_code ec;
        std::filesystem::remove((*it)->filePath(), ec);
        _scannedImages.erase(it);
        return 0;
    }
    return icd::kICAParamErr;
}

// Returns the client's rectangle of the sample image as inverted RGB, three bytes a pixel with no
// row padding, or nothing when VF_Invert is not 1 or a needed value is missing.
std::optional<velmora::PlistData> VirtualScanner::newInvertedRect(const velmora::PlistDictionary& area) const {
    auto invert = getValueForVendorFeature("VF_Invert");
    if (!invert || invert->integer() != 1)
        return std::nullopt;
    auto number = [&](const char* key, bool capability) -> std::optional<double> {
        const velmora::PlistValue* v = area.find(key);
        // Capabilities are dictionaries that hold their number under "value"; sizes and offsets
        // are plain numbers.
        if (v && capability)
            v = v->find("value");
        return v ? v->real() : std::nullopt;
    };
    auto xres = number("ICAP_XRESOLUTION", true), yres = number("ICAP_YRESOLUTION", true);
    auto w = number("width", false), h = number("height", false);
    double ox = number("offsetX", false).value_or(0), oy = number("offsetY", false).value_or(0);
    // Sizes below 1 would truncate to no pixels. The result is limited to 64 MiB: 4000 x 5000
    // pixels need 60,000,000 bytes and pass, 5000 x 5000 need 75,000,000 and do not.
    if (!xres || !yres || !w || !h || *w < 1 || *h < 1 || *w * *h * 3 > double(64u << 20) || _sampleImageFilePath.empty())
        return std::nullopt;

    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(_sampleImageFilePath.c_str(), "r"), TIFFClose);
    uint32_t pw = 0, ph = 0;
    // The product is taken in 64 bits, so that it cannot wrap before it is compared with the
    // limit.
    if (!tif || !TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &pw) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &ph) ||
        pw == 0 || ph == 0 || uint64_t(pw) * ph > (64u << 20))
        return std::nullopt;
    std::vector<uint32_t> picture(size_t(pw) * ph);
    // Asks for row 0 at the top, as the lookup below expects; libtiff's plain RGBA read puts it at
    // the bottom.
    if (!TIFFReadRGBAImageOriented(tif.get(), pw, ph, picture.data(), ORIENTATION_TOPLEFT, 0))
        return std::nullopt;
    double xn = xNativeResolution(), yn = yNativeResolution();
    if (xn <= 0 || yn <= 0)
        return std::nullopt;
    // Scan pixels per sample pixel. A physicalWidth of 2550 at a native 300 is 8.5 inches, or 1700
    // pixels at 200 dpi; on a sample 850 wide sx is 2.
    double sx = physicalWidth() / xn * *xres / pw, sy = physicalHeight() / yn * *yres / ph;
    // Written as a negation so that NaN is turned away as well.
    if (!(sx > 0) || !(sy > 0))
        return std::nullopt;

    // The client's rectangle cut out of the sample, scaled to its size and inverted.
    const double left = double(int64_t(ox)) / sx, top = double(int64_t(oy)) / sy;
    const double cutW = *w / sx, cutH = *h / sy;
    const uint32_t outW = uint32_t(*w), outH = uint32_t(*h);
    velmora::PlistData out(size_t(outW) * outH * 3);
    for (uint32_t y = 0; y < outH; ++y) {
        // Samples at pixel centres and takes the sample pixel under them. With sx 2, offset 100
        // and width 400, the cut starts at 50 and is 200 wide, so x = 0, 1 and 2 fall on 50.25,
        // 50.75 and 51.25, which are sample columns 50, 50 and 51.
        double py = top + (y + 0.5) * cutH / outH;
        for (uint32_t x = 0; x < outW; ++x) {
            double px = left + (x + 0.5) * cutW / outW;
            uint32_t rgba = 0;
            // A point outside the sample keeps 0 and so turns white when inverted.
            if (px >= 0 && py >= 0 && px < pw && py < ph)
                rgba = picture[size_t(py) * pw + size_t(px)];
            uint8_t* d = &out[(size_t(y) * outW + x) * 3];
            // The complement is taken as an int and cut back to a byte, so 0x30 becomes 0xCF.
            // Alpha is dropped.
            d[0] = uint8_t(~TIFFGetR(rgba));
            d[1] = uint8_t(~TIFFGetG(rgba));
            d[2] = uint8_t(~TIFFGetB(rgba));
        }
    }
    return out;
}

} // namespace velmora::ica

// File types, band fields and object records as dictionaries: what the framework and its
// clients both read.
#include "icd/ICDFramework.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velmora::icd {

namespace {

// Every type the framework names, with its preferred extension and the other names it goes by.
struct FileType {
    const char* uti;
    const char* extension;
    // Null where a type has no second name. typeForExtension tests for that before comparing,
    // since comparing a std::string with a null pointer is undefined.
    const char* alias;
};
// Both lookups below walk this table from the top and take the first match. Extensions and aliases
// must be lower case, because typeForExtension lowers only the text it is given.
const FileType kFileTypes[] = {
    {kUTTypeTIFF, "tiff", "tif"},   {kUTTypePNG, "png", nullptr},     {kUTTypeJPEG, "jpeg", "jpg"},
    {kUTTypeBMP, "bmp", nullptr},    {kUTTypePDF, "pdf", nullptr},     {kUTTypeGIF, "gif", nullptr},
    {kUTTypeJPEG2000, "jp2", "jpf"}, {kICUTTypeRaw, "ica", "raw"},
};

} // namespace

// Matches the identifier exactly, case included. An unknown type gives an empty string.
std::string preferredExtensionForType(const std::string& uti) {
    for (const auto& t : kFileTypes)
        if (uti == t.uti)
            return t.extension;
    return {};
}

// Accepts the preferred extension or the alias in any case: "JPG" becomes "jpg", misses "jpeg",
// matches the alias and yields kUTTypeJPEG. A leading dot is not stripped, so ".jpg" finds
// nothing. icascan takes the empty result as an unknown format.
std::string typeForExtension(const std::string& extension) {
    std::string e = extension;
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& t : kFileTypes)
        if (e == t.extension || (t.alias && e == t.alias))
            return t.uti;
    return {};
}

namespace {

// A missing key and a value that is not an integer both read as 0, so callers cannot tell either
// from a real zero.
uint32_t field(const velmora::PlistDictionary& d, const char* key) {
    auto* v = d.find(key);
    auto n = v ? v->integer() : std::nullopt;
    return n ? static_cast<uint32_t>(*n) : 0;
}

} // namespace

// Fails only when the notification has no band dictionary. Absent numbers come back as 0, so a
// caller must check those it divides by or relies on, as BandPages::add does with numComponents.
std::optional<BandInfo> bandInfo(const velmora::PlistDictionary& notification) {
    auto* band = notification.find(kICDBandKey);
    if (!band || !band->dictionary())
        return std::nullopt;
    const auto& d = *band->dictionary();
    BandInfo b;
    b.width = field(d, "width");
    b.height = field(d, "height");
    b.bitsPerPixel = field(d, "bitsPerPixel");
    b.bitsPerComponent = field(d, "bitsPerComponent");
    b.numComponents = field(d, "numComponents");
    b.endianness = field(d, "endianness");
    b.pixelDataType = field(d, "pixelDataType");
    b.bytesPerRow = field(d, "bytesPerRow");
    b.dataStartRow = field(d, "dataStartRow");
    b.dataNumberOfRows = field(d, "dataNumberOfRows");
    b.dataSize = field(d, "dataSize");
    if (auto* data = d.find(kICDBandDataKey))
        b.data = data->data();
    return b;
}

// The text fields are fixed-size arrays. strnlen stops at the array's end, so a name that fills it
// without a terminator is still copied correctly.
velmora::PlistDictionary objectInfoDictionary(const ScannerObjectInfo& info) {
    return velmora::PlistDictionary{
        {"icaObject", info.icaObject},
        {"objectType", info.icaObjectInfo.objectType},
        {"objectSubtype", info.icaObjectInfo.objectSubtype},
        {"dataSize", info.dataSize},
        {"dataWidth", info.dataWidth},
        {"dataHeight", info.dataHeight},
        {"name", std::string(info.name, strnlen(info.name, sizeof info.name))},
        {"creationDate", std::string(info.creationDate, strnlen(info.creationDate, sizeof info.creationDate))},
    };
}

} // namespace velmora::icd

// The virtual scanner's creation, capabilities and the client's settings.
#include "VirtualScanner.h"

#include "IcaPaths.h"
#include "ModuleServices.h"

#include <scanner/ScanUtilities.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

namespace velmora::ica {

using velmora::PlistDictionary;
using velmora::PlistValue;
using scanner::DS_LogText;

namespace {

// Builds scanner objects from the bundle's property lists, answers capability reads from the
// selected functional unit and writes the client's settings back into it. USB and network creation
// go through init, which calls readProperties to fill _functionalUnitSettings. From then on
// selectedUnit picks one entry by _selectedFunctionalUnitTypeString, and the getters and setters
// work on that entry in place. A client chooses a unit in one setSelectedFunctionalUnitParams call
// and sends that unit's settings in another. The process-wide bridge has to be set before a
// network scanner is created or button listening starts, because both skip their bridge step when
// it is null.
ScanBridge* g_bridge = nullptr;

// Uses the error_code overload, so an unreadable path counts as missing instead of throwing. A
// directory of that name is not accepted either.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Reads a property as a number, with a boolean counting as 1 or 0. A null pointer is allowed, so
// the result of find can be passed straight in.
std::optional<double> numberOf(const PlistValue* v) {
    if (!v)
        return std::nullopt;
    if (auto r = v->real())
        return r;
    if (auto b = v->boolean())
        return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// Orientations 6 and 8 are the two quarter turns, in opposite directions; other values pass
// through. Applying it twice gives the starting value back, so a value must go through it exactly
// once.
int swapSixEight(int orientation) {
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

} // namespace

ScanBridge* scanBridge() {
    return g_bridge;
}

// Keeps only the pointer: the caller still owns the bridge and must set null here before
// destroying it.
void setScanBridge(ScanBridge* bridge) {
    g_bridge = bridge;
}

// --- creation ---------------------------------------------------------------------------

VirtualScanner::~VirtualScanner() {
    closeRawFile();
}

// Fails unless both property lists exist, and stores their paths only then. readProperties must
// come after that, since it reads from _propertyListPath. A missing sample image is no failure;
// its path just stays empty.
bool VirtualScanner::init(const std::string& resourcesGiven) {
    std::string resources = resourcesGiven.empty() ? BundleGetResourcePath() : resourcesGiven;
    // The file names are appended directly, so "/a/Resources" has to become "/a/Resources/" first.
    if (!resources.empty() && resources.back() != '/')
        resources += '/';
    std::string sample = resources + "test.tiff";
    std::string properties = resources + "ScannerProperties.plist";
    std::string deviceInfo = resources + "DeviceMatchingInfo.plist";
    if (fileExists(sample))
        _sampleImageFilePath = sample;
    if (!fileExists(properties) || !fileExists(deviceInfo))
        return false;
    _propertyListPath = properties;
    _deviceInfoPath = deviceInfo;
    _scannedImages.clear();
    readProperties();
    _devicePollsForButtonPresses = true;
    return true;
}

std::shared_ptr<VirtualScanner> VirtualScanner::initWithLocationID(uint32_t location, const std::string& resources) {
    std::shared_ptr<VirtualScanner> s(new VirtualScanner);
    s->_usbLocationID = location;
    if (!s->init(resources))
        return nullptr;
    return s;
}

// Does not run init, so no property list is loaded: name() gives "Unknown Scanner" and capability
// reads find no unit. It therefore cannot fail for missing resources as the other two can.
std::shared_ptr<VirtualScanner> VirtualScanner::initWithGUID(uint64_t guid, const std::string&) {
    std::shared_ptr<VirtualScanner> s(new VirtualScanner);
    s->_firewireGuid = guid;
    return s;
}

std::shared_ptr<VirtualScanner> VirtualScanner::initWithParameters(const PlistDictionary& params,
                                                                   const std::string& resources) {
    std::shared_ptr<VirtualScanner> s(new VirtualScanner);
    s->_networkParams = params;
    // Location 0 marks a scanner reached by network address rather than over USB.
    s->_usbLocationID = 0;
    if (!s->init(resources))
        return nullptr;
    // Resolving may block for several seconds, and its failure does not fail the creation; the
    // address buffers are then left empty.
    if (scanBridge())
        s->resolveNetworkAddress();
    return s;
}

void VirtualScanner::resolveNetworkAddress() {
    std::string name, type;
    if (auto* v = _networkParams.find(icd::kICABonjourServiceNameKey); v && v->string())
        name = *v->string();
    if (auto* v = _networkParams.find(icd::kICABonjourServiceTypeKey); v && v->string())
        type = *v->string();
    // Up to five look-ups with one second between them, so at most four sleeps and none before the
    // first try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            moduleServices().sleep(std::chrono::seconds(1));
        std::string v4, v6;
        moduleServices().resolveService(name, type, v4, v6);
        // Both buffers are refilled on each try, so nothing from an earlier answer remains.
        // snprintf cuts a longer text to 255 characters and always ends it with a NUL.
        _ipAddress[0] = _ipAddress6[0] = 0;
        std::snprintf(_ipAddress, sizeof _ipAddress, "%s", v4.c_str());
        std::snprintf(_ipAddress6, sizeof _ipAddress6, "%s", v6.c_str());
        // Any IPv4 text ends the wait, but an IPv6 text counts only if it holds a colon.
        if (_ipAddress[0] || std::strchr(_ipAddress6, ':'))
            break;
    }
}

// --- properties -------------------------------------------------------------------------

std::string VirtualScanner::name() const {
    if (auto* n = _propertyListDictionary.find("Scanner Name"); n && n->string())
        return *n->string();
    return "Unknown Scanner";
}

// Starts again from the property list on disk: client changes to the units, the scan image
// settings and the page orientations are dropped, and unit "0" is selected. Pointers obtained from
// selectedUnit do not survive this call. An unreadable list leaves everything empty.
void VirtualScanner::readProperties() {
    _propertyListDictionary = {};
    if (auto list = velmora::readPropertyList(_propertyListPath); list && list->dictionary())
        _propertyListDictionary = *list->dictionary();
    _functionalUnitSettings = {};
    _scanImageSettings = {};
    _pMetadata = {};
    nOddPageOrientation = nEvenPageOrientation = 1;
    if (auto* props = _propertyListDictionary.find("Scanner Properties"))
        if (auto* units = props->find("functionalUnitProperties"); units && units->array())
            for (const auto& unit : *units->array()) {
                // Units are keyed by their number as whole decimal text, so 3.0 becomes "3".
                // setSelectedFunctionalUnitParams builds its key the same way, and the two must
                // stay alike for the look-up to match. A unit lacking its number or its properties
                // dictionary is skipped.
                auto number = numberOf(unit.find("unitNumber"));
                auto* unitProperties = unit.find("unitProperties");
                if (number && unitProperties && unitProperties->dictionary())
                    _functionalUnitSettings.set(std::to_string(static_cast<long long>(*number)), *unitProperties);
            }
    _selectedFunctionalUnitTypeString = "0";
}

// Null when the selected key has no entry, which happens after a client picks a unit the device
// does not list. Callers have to check for it.
const PlistDictionary* VirtualScanner::selectedUnit() const {
    auto* unit = _functionalUnitSettings.find(_selectedFunctionalUnitTypeString);
    return unit ? unit->dictionary() : nullptr;
}

PlistDictionary* VirtualScanner::selectedUnit() {
    auto* unit = _functionalUnitSettings.find(_selectedFunctionalUnitTypeString);
    return unit ? unit->dictionary() : nullptr;
}

namespace {

// Finds the present value of a capability according to its "type". One-value entries keep it in
// "value", ranges in "current", and enumerations keep a list in "value" with "current" as an index
// into it. An unknown or missing type gives nothing.
std::optional<PlistValue> capabilityValue(const PlistValue& capability) {
    auto* type = capability.find("type");
    if (!type || !type->string())
        return std::nullopt;
    if (*type->string() == "TWON_ONEVALUE") {
        if (auto* v = capability.find("value"))
            return *v;
    } else if (*type->string() == "TWON_ENUMERATION") {
        auto* values = capability.find("value");
        auto current = numberOf(capability.find("current"));
        // With values 75, 150, 300, a "current" of 2 gives 300, while 3 or -1 is outside the list
        // and gives nothing.
        if (values && values->array() && current && *current >= 0 && *current < double(values->array()->size()))
            return (*values->array())[size_t(*current)];
    } else if (*type->string() == "TWON_RANGE") {
        if (auto* v = capability.find("current"))
            return *v;
    }
    return std::nullopt;
}

// Applies the client's `given` capability entry to the unit's `capability` by its kind.
void applyCapability(PlistValue& capability, const PlistValue& given) {
    auto* type = capability.find("type");
    auto* dict = capability.dictionary();
    if (!type || !type->string() || !dict)
        return;
    // The client sends the wanted value itself under "value", whatever the kind; for an
    // enumeration it is not an index.
    const PlistValue* value = given.find("value");
    if (*type->string() == "TWON_ONEVALUE") {
        if (value)
            dict->set("value", *value);
    } else if (*type->string() == "TWON_ENUMERATION") {
        auto wanted = numberOf(value);
        auto* values = capability.find("value");
        if (!wanted || !values || !values->array())
            return;
        // Turns the wanted value into its index: 300 in the list 75, 150, 300 stores "current" 2.
        // The first match wins, and a value not in the list leaves the old choice standing.
        for (size_t i = 0; i < values->array()->size(); ++i)
            if (numberOf(&(*values->array())[i]) == wanted) {
                dict->set("current", int64_t(i));
                return;
            }
    } else if (*type->string() == "TWON_RANGE") {
        auto wanted = numberOf(value);
        auto low = numberOf(capability.find("min"));
        auto high = numberOf(capability.find("max"));
        // A value outside min to max is ignored rather than clamped. Fractions are dropped on
        // storing, so 150.5 becomes 150.
        if (wanted && *wanted >= 0 && low && high && *low <= *wanted && *wanted <= *high)
            dict->set("current", int64_t(*wanted));
    }
}

} // namespace

std::optional<PlistValue> VirtualScanner::getValueForKey(const std::string& key) const {
    const PlistDictionary* unit = selectedUnit();
    if (!unit)
        return std::nullopt;
    auto* capability = unit->find(key);
    return capability ? capabilityValue(*capability) : std::nullopt;
}

std::optional<PlistValue> VirtualScanner::getValueForVendorFeature(const std::string& feature) const {
    const PlistDictionary* unit = selectedUnit();
    auto* features = unit ? unit->find("vendor features") : nullptr;
    if (!features || !features->array())
        return std::nullopt;
    // The first entry with this name decides the answer, even when it holds no usable value.
    for (const auto& entry : *features->array())
        if (auto* name = entry.find("feature"); name && name->string() && *name->string() == feature)
            return capabilityValue(entry);
    return std::nullopt;
}

// Gives nothing when the unit, the key or a numeric value is absent. The accessors below turn that
// into 0, so callers cannot tell a missing capability from a stored zero.
std::optional<double> VirtualScanner::numberForKey(const std::string& key) const {
    auto v = getValueForKey(key);
    return v ? numberOf(&*v) : std::nullopt;
}

uint32_t VirtualScanner::bitDepth() const { return uint32_t(numberForKey("ICAP_BITDEPTH").value_or(0)); }
uint32_t VirtualScanner::pixelType() const { return uint32_t(numberForKey("ICAP_PIXELTYPE").value_or(0)); }
uint32_t VirtualScanner::duplexEnabled() const { return uint32_t(numberForKey("CAP_DUPLEXENABLED").value_or(0)); }
double VirtualScanner::xResolution() const { return numberForKey("ICAP_XRESOLUTION").value_or(0); }
double VirtualScanner::yResolution() const { return numberForKey("ICAP_YRESOLUTION").value_or(0); }
double VirtualScanner::xNativeResolution() const { return numberForKey("ICAP_XNATIVERESOLUTION").value_or(0); }
double VirtualScanner::yNativeResolution() const { return numberForKey("ICAP_YNATIVERESOLUTION").value_or(0); }
double VirtualScanner::physicalWidth() const { return numberForKey("ICAP_PHYSICALWIDTH").value_or(0); }
double VirtualScanner::physicalHeight() const { return numberForKey("ICAP_PHYSICALHEIGHT").value_or(0); }

int VirtualScanner::addPropertiesToDictionary(PlistDictionary& dict) const {
    // The device list is read from disk on each call, and name() is the key into its "devices". A
    // scanner not listed there simply gets no "Buttons" entry; the call still succeeds.
    if (auto info = velmora::readPropertyList(_deviceInfoPath); info && info->dictionary())
        if (auto* devices = info->find("devices"))
            if (auto* entry = devices->find(name()))
                if (auto* buttons = entry->find("ButtonTypes"))
                    dict.set("Buttons", *buttons);
    dict.set(icd::kICAUserAssignedDeviceNameKey, name());
    dict.set("supportsICARawFileFormat", int64_t(1));
    return 0;
}

int VirtualScanner::openSessionWithParams(icd::ICD_ScannerSessionPB*) {
    // One session at a time: a second open without a close between is refused, as is a close
    // without an open. The parameter block is not used.
    if (_scannerSessionOpened)
        return icd::kICAInvalidSessionErr;
    _scannerSessionOpened = true;
    return 0;
}

int VirtualScanner::closeSessionWithParams(icd::ICD_ScannerSessionPB*) {
    if (!_scannerSessionOpened)
        return icd::kICAInvalidSessionErr;
    _scannerSessionOpened = false;
    return 0;
}

int VirtualScanner::getSelectedFunctionalUnitParams(icd::ICD_ScannerGetParametersPB* pb) const {
    if (!pb || !pb->theDict)
        return icd::kICAParamErr;
    // With no valid unit the call still returns 0 and the client's dictionary gets no "device"
    // entry.
    if (const PlistDictionary* unit = selectedUnit())
        pb->theDict->set("device", *unit);
    DS_LogText("%s\n", velmora::toXmlPropertyList(PlistValue(*pb->theDict)).c_str());
    return 0;
}

void VirtualScanner::setValueForKey(const std::string& key, const PlistDictionary& from) {
    auto* given = from.find(key);
    PlistDictionary* unit = selectedUnit();
    if (!given || !unit)
        return;
    PlistValue* capability = unit->find(key);
    // A key the unit does not have yet is added exactly as the client gave it.
    if (!capability) {
        unit->set(key, *given);
        return;
    }
    auto* type = capability->find("type");
    // A one-value capability is replaced whole, not just its "value". The client's entry must
    // therefore carry its own "type", or capabilityValue will find nothing in it afterwards. The
    // other kinds keep their lists and limits and change only "current".
    if (type && type->string() && *type->string() == "TWON_ONEVALUE")
        *capability = *given;
    else
        applyCapability(*capability, *given);
}

// Works from the unit's own features: one the client does not mention keeps its value, and one the
// unit does not have is ignored, whereas setValueForKey would add it.
void VirtualScanner::setValuesForVendorFeaturesFromDictionary(const PlistDictionary& from) {
    PlistDictionary* unit = selectedUnit();
    PlistValue* ours = unit ? unit->find("vendor features") : nullptr;
    auto* theirs = from.find("vendor features");
    if (!ours || !ours->array() || !theirs || !theirs->array())
        return;
    for (auto& entry : *ours->array()) {
        auto* name = entry.find("feature");
        if (!name || !name->string())
            continue;
        for (const auto& given : *theirs->array())
            if (auto* n = given.find("feature"); n && n->string() && *n->string() == *name->string()) {
                applyCapability(entry, given);
                // Only the client's first entry of this name is applied; later duplicates have no
                // effect.
                break;
            }
    }
}

int VirtualScanner::setSelectedFunctionalUnitParams(icd::ICD_ScannerSetParametersPB* pb) {
    if (!pb || !pb->theDict)
        return -1;
    DS_LogText("%s\n", velmora::toXmlPropertyList(PlistValue(*pb->theDict)).c_str());
    const PlistValue* area = pb->theDict->find("userScanArea");
    // A request without a scan area, or with one of an unusable shape, changes nothing and still
    // reports success.
    if (!area)
        return 0;
    // The area may come as a dictionary or as an array, in which case the settings are its second
    // element.
    if (area->array()) {
        if (area->array()->size() < 2)
            return 0;
        area = &(*area->array())[1];
    }
    const PlistDictionary* settings = area->dictionary();
    if (!settings)
        return 0;

    // A request naming a unit only selects it: any other settings beside it are ignored, and the
    // client has to send them in a further call. The number is not checked against the known units
    // here.
    if (auto unitType = numberOf(settings->find("selectedFunctionalUnitType"))) {
        std::string unit = std::to_string(static_cast<unsigned long>(*unitType));
        if (unit != _selectedFunctionalUnitTypeString)
            _selectedFunctionalUnitTypeString = unit;
        return 0;
    }

    for (const char* key : {"ICAP_BITDEPTH", "ICAP_PIXELTYPE", "CAP_DUPLEXENABLED", "ICAP_UNITS", "ICAP_XRESOLUTION",
                            "ICAP_YRESOLUTION", "ICAP_XSCALING", "ICAP_YSCALING"})
        setValueForKey(key, *settings);
    setValuesForVendorFeaturesFromDictionary(*settings);

    // Accepts a boolean or a whole number, nonzero meaning true. An absent key gives false, so
    // flags from an earlier request do not carry over.
    auto flag = [&](const char* key) {
        auto* v = settings->find(key);
        auto b = v ? v->boolean() : std::nullopt;
        if (!b && v)
            if (auto n = v->integer())
                b = *n != 0;
        return b.value_or(false);
    };
    _sendProgressNotificationsWithOverviewData = flag("progressNotificationWithData");
    _sendProgressNotificationsWithoutData = flag("progressNotificationNoData");
    _sendProgressNotificationsWithScanData = flag("progressNotificationWithScanData");
    // Falls back to 512 KiB on each request. The client's limit replaces it only when it is above
    // zero and fits 32 bits.
    _maxProgressBandSize = 524288;
    if (auto* v = settings->find("progressNotificationWithScanDataMaxBandSize"))
        if (auto n = v->integer(); n && *n > 0 && *n <= 0xffffffffll)
            _maxProgressBandSize = uint32_t(*n);

    auto text = [&](const char* key) {
        auto* v = settings->find(key);
        return v && v->string() ? *v->string() : std::string();
    };
    _colorSyncMode = text("ColorSyncMode");
    _documentName = text("document name");
    _documentFolderPath = text("document folder");
    _documentUTI = text("document format");
    // Needs the notification flags read above. Without a data stream the page goes to a file, so
    // an unnamed format becomes TIFF here, and the extension below is derived from the result; the
    // order matters.
    if (_documentUTI.empty() && _sendProgressNotificationsWithoutData)
        _documentUTI = icd::kUTTypeTIFF;
    _documentExtension = text("document extension");
    if (_documentExtension.empty() && _sendProgressNotificationsWithoutData)
        _documentExtension = icd::preferredExtensionForType(_documentUTI);

    const PlistValue* metadata = settings->find("metadata");
    _scannedImageMetadata = metadata && metadata->dictionary() ? *metadata->dictionary() : PlistDictionary{};
    // Copies only the keys present, so a size or offset missing from this request keeps its
    // earlier value, unlike the texts and flags above.
    for (auto [from, to] : {std::pair{"height", "scanImageHeight"}, {"width", "scanImageWidth"},
                            {"offsetX", "offsetX"}, {"offsetY", "offsetY"}})
        if (auto* v = settings->find(from))
            _scanImageSettings.set(to, *v);

    // Without a metadata dictionary the page orientations given in this request are not read, and
    // the earlier ones stay.
    if (!metadata || !metadata->dictionary())
        return 0;
    if (auto odd = numberOf(settings->find("oddPageOrientation")))
        nOddPageOrientation = swapSixEight(int(*odd));
    if (auto even = numberOf(settings->find("evenPageOrientation")))
        nEvenPageOrientation = swapSixEight(int(*even));
    _pMetadata = *metadata->dictionary();
    // The odd-page orientation comes first, then the metadata's own "Orientation", then 1. A
    // client value of 6 is stored as 8, both at the top level and inside "{TIFF}" when that
    // dictionary exists, so the two agree.
    int orientation = 1;
    if (auto odd = numberOf(settings->find("oddPageOrientation")))
        orientation = int(*odd);
    else if (auto own = numberOf(_pMetadata.find("Orientation")))
        orientation = int(*own);
    orientation = swapSixEight(orientation);
    _pMetadata.set("Orientation", int64_t(orientation));
    if (auto* tiff = _pMetadata.find("{TIFF}"); tiff && tiff->dictionary())
        tiff->dictionary()->set("Orientation", int64_t(orientation));
    // Replaces the client's metadata stored above with the copy that holds the swapped
    // orientation.
    _scannedImageMetadata = _pMetadata;
    return 0;
}

void VirtualScanner::acquireButtonPress() {
    // init turns the polling flag on. A network scanner passes location 0 here.
    if (_devicePollsForButtonPresses && scanBridge())
        scanBridge()->startListen(_usbLocationID);
}

} // namespace velmora::ica

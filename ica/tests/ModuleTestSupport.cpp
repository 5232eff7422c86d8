// The module's test support.
#include "ModuleTestSupport.h"

#include <cstdlib>

namespace velmora::ica::testing {

// Stands in for the scanner hardware and the notification client so that module tests run without
// either. The fixture installs the bridge and sink, makes a scanner from the staged resources and
// points it at a private folder. A test then passes settings through set(), runs scan(), and reads
// what the bridge counted and the sink recorded. The bridge's row counter runs on from band to
// band, so the bands of a page join into one ramp.
std::string stagedResources() {
    const char* root = std::getenv("VELMORA_ROOT");
    return std::string(root ? root : "") + "/Image Capture/Devices/KW Corvano K305 fw (ICA).app/Contents/Resources/";
}

int FakeBridge::startScan(double x, double y, int, int, int colorMode, double, double, int scanMethod, uint32_t,
                          const std::string&, const std::string&) {
    ++starts;
    lastX = x;
    lastY = y;
    lastMethod = scanMethod;
    m_colorMode = colorMode;
    m_row = 0;
    // A scripted start failure still counts in starts but leaves the device not held.
    held = startResult == 0;
    return startResult;
}

std::optional<BandImage> FakeBridge::getImageFromScannerByBand(int width, int rows, int colorMode,
                                                               const icd::ICDColorSpaceRef&, bool lastBand) {
    // Recorded before the failure check, so a failing band is listed too and its index is size -
    // 1. Starting a scan does not clear the list, so indexes run on across pages.
    bands.push_back({rows, lastBand});
    if (failBandAt >= 0 && int(bands.size()) - 1 == failBandAt) {
        held = false; // the real bridge stops and closes the scan on a failed band
        return std::nullopt;
    }
    BandImage band;
    band.width = deviceWidth ? deviceWidth : width;
    band.rows = std::max(0, rows - missingRows);
    const bool mono = colorMode == 0 || colorMode == 1;
    band.bitsPerPixel = mono ? 8 : 24;
    band.bytesPerRow = (mono ? band.width : 3 * band.width) + rowPadding;
    band.data.assign(size_t(band.bytesPerRow) * band.rows, 0xEE);
    // The counter advances by rows delivered, not asked for: with 20 asked and 5 missing, the next
    // band starts at 15.
    for (int r = 0; r < band.rows; ++r, ++m_row)
        for (int x = 0; x < band.width; ++x) {
            uint8_t* p = band.data.data() + size_t(r) * band.bytesPerRow + (mono ? x : 3 * x);
            // The ramp wraps at 256 rows, so row 256 holds 0 again.
            p[0] = uint8_t(m_row);
            if (!mono)
                p[1] = uint8_t(x), p[2] = 0x55;
        }
    if (lastBand)
        m_row = 0;
    return band;
}

int FakeBridge::CheckADFStatus() {
    ++adfChecks;
    if (morePages > 0) {
        --morePages;
        m_row = 0;
        return 0;
    }
    return -1;
}

std::vector<std::string> RecordingSink::types() const {
    std::vector<std::string> out;
    const std::string prefix = "ICANotificationType";
    for (const auto& n : sent) {
        auto* t = n.find(icd::kICANotificationTypeKey);
        std::string type = t && t->string() ? *t->string() : "";
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test. A notification without a type string stays as an empty entry, keeping
        // positions in step with sent.
        out.push_back(type.rfind(prefix, 0) == 0 ? type.substr(prefix.size()) : type);
    }
    return out;
}

int RecordingSink::count(const std::string& shortType) const {
    int n = 0;
    for (const auto& t : types())
        n += t == shortType;
    return n;
}

std::vector<std::string> RecordingSink::errors() const {
    std::vector<std::string> out;
    for (const auto& n : sent) {
        auto* t = n.find(icd::kICANotificationTypeKey);
        auto* s = n.find(icd::kICANotificationSubTypeKey);
        if (t && t->string() && *t->string() == icd::kICANotificationTypeDeviceStatusError && s && s->string())
            out.push_back(*s->string());
    }
    return out;
}

velmora::PlistDictionary capability(int64_t value) {
    return velmora::PlistDictionary{{"value", value}};
}

ModuleFixture::ModuleFixture() {
    setScanBridge(&m_bridge);
    icd::Framework::instance().setSink(&m_sink);
    fillCallbackTable();
    m_scanner = VirtualScanner::initWithLocationID(0x01000000, stagedResources());
    if (!m_scanner) {
        ADD_FAILURE() << "no scanner from " << stagedResources();
        return;
    }
    m_record.icaObject = 0x1a2b;
    m_record.icaObjectInfo = {icd::kICADevice, icd::kICADeviceScanner};
    m_record.privateData = m_scanner.get();
    // The scanner is given a pointer to m_record, which is declared before m_scanner and so is
    // destroyed after it.
    m_scanner->setDeviceObjectInfo(&m_record);
    m_scanner->warmUpPause = std::chrono::microseconds(0);
    m_scanner->temporaryFolder = (m_tmp / "tmp").string();
    std::filesystem::create_directories(m_scanner->temporaryFolder);
}

// Runs before the members are destroyed, so the globals never point at a dead bridge or sink.
ModuleFixture::~ModuleFixture() {
    setScanBridge(nullptr);
    icd::Framework::instance().setSink(nullptr);
}

int ModuleFixture::set(const velmora::PlistDictionary& settings) {
    velmora::PlistDictionary dict{{"userScanArea", settings}};
    icd::ICD_ScannerSetParametersPB pb;
    pb.theDict = &dict;
    return m_scanner->setSelectedFunctionalUnitParams(&pb);
}

int ModuleFixture::scan() {
    icd::ICD_ScannerStartPB pb;
    return m_scanner->startScanningWithParams(&pb);
}

velmora::PlistDictionary ModuleFixture::area(uint32_t width, uint32_t height, velmora::PlistDictionary extra) {
    velmora::PlistDictionary a{{"ICAP_PIXELTYPE", capability(2)},
                               {"ICAP_BITDEPTH", capability(8)},
                               {"ICAP_XRESOLUTION", capability(300)},
                               {"ICAP_YRESOLUTION", capability(300)},
                               {"width", width},
                               {"height", height}};
    // Extras go in last so that they replace the defaults, as when a test asks for gray with
    // ICAP_PIXELTYPE 1.
    for (const auto& [k, v] : extra)
        a.set(k, v);
    return a;
}

} // namespace velmora::ica::testing

// Push-scan parameters from the button monitor's preferences domain.
#include "scanner/PushScanParameter.h"

#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"

#include "foundation/UserDefaults.h"

#include <array>

namespace velmora::scanner {

namespace {
// Turns the 12-byte packet stored under "EventData" into scan parameters.
// DevMon_GetScanAgentParameter reads the preferences domain, passes the bytes to
// decodePushScanPacket and overwrites the caller's parameters only when decoding succeeds. The
// resolution byte picks a dpi value from the push table, which is then looked up again in the list
// for the glass or the feeder, so the scan source has to be decoded first.
constexpr size_t kPacketBytes = 12;
constexpr std::array<float, 7> kPushResolutions = {200, 150, 200, 300, 400, 600, 1200};
// The data source's own resolution lists (standard entries only).
constexpr std::array<float, 9> kGlassResolutions = {75, 100, 150, 200, 300, 600, 1200, 2400, 4800};
constexpr std::array<float, 6> kFeederResolutions = {75, 100, 150, 200, 300, 600};

template <size_t N>
std::optional<uint8_t> indexIn(const std::array<float, N>& list, float dpi) {
    // Exact float comparison works here because both tables hold whole numbers that a float
    // represents exactly.
    for (size_t i = 0; i < N; ++i)
        if (list[i] == dpi)
            return static_cast<uint8_t>(i);
    return std::nullopt;
}

// The codes have gaps, so the result is not the code itself: 4 gives 3 and 8 gives 6, while 3, 5
// and anything above 8 give 0.
uint8_t sizeFromCode(uint8_t code) {
    switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    default: return 0;
    }
}
} // namespace

std::optional<PushScanParameters> decodePushScanPacket(const uint8_t* bytes, size_t size) {
    if (!bytes || size < kPacketBytes)
        return std::nullopt;
    uint8_t b[kPacketBytes];
    std::copy(bytes, bytes + kPacketBytes, b);

    PushScanParameters p;
    p.nScanSource = b[10] != 0 ? 1 : 0;
    // An index the table does not have keeps the current resolutions rather than reading
    // past the table.
    if (b[2] < kPushResolutions.size()) {
        p.resolution = kPushResolutions[b[2]];
        // Index 3 means 300 dpi, found at position 4 in either list. Index 4 means 400 dpi, which
        // neither list holds, so nResolution ends up empty while resolution is still 400.
        p.nResolution = p.nScanSource ? indexIn(kFeederResolutions, *p.resolution)
                                      : indexIn(kGlassResolutions, *p.resolution);
    }
    p.nImageType = b[3] == 0 ? 0 : b[3] == 1 ? 1 : 2;
    p.nScanSize = sizeFromCode(b[4]);
    // A width of 0 or above 20 leaves both the flag and the width at their defaults.
    if (b[6] >= 1 && b[6] <= 20) {
        p.bEraseTopBottom = 1;
        p.nWidthTopBottom = b[6];
    }
    if (b[7] >= 1 && b[7] <= 20) {
        p.bEraseLeftRight = 1;
        p.nWidthLeftRight = b[7];
    }
    p.bEraseBinding = 0;
    DS_LogText("push scan packet byte 8 = %d\n", b[8]);
    return p;
}

int CLLDOperator::DevMon_GetScanAgentParameter(PushScanParameters& parameters, _ScanParameter*,
                                               unsigned long& locationId) {
    velmora::UserDefaults domain{std::string(kPushScanDomain)};
    // Stored before the packet is looked at, so locationId can change even when the call then
    // returns -1.
    if (auto location = domain.integerForKey("LocationID"))
        locationId = static_cast<unsigned long>(*location);
    auto packet = domain.dataForKey("EventData");
    if (!packet)
        return -1;
    auto decoded = decodePushScanPacket(packet->data(), packet->size());
    if (!decoded)
        return -1;
    parameters = *decoded;
    return 0;
}

} // namespace velmora::scanner

// Push-scan parameters: the button packet and USB location the button reader left in the
// push-scan agent's preferences domain, turned into scan settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::scanner {

// The preferences domain of the button monitor, also the push-scan host's identifier word.
inline constexpr std::string_view kPushScanDomain = "com.VELMORA.Presswatch";

// What a button packet asks for, in the fields of the data source's settings record.
struct PushScanParameters {
    // Push resolution (dpi) for both axes; none when the packet's index lies outside the
    // table, and then the current resolutions stay.
    std::optional<float> resolution;
    // The data source's resolution index of `resolution` for the packet's source, when its
    // list has that entry; none keeps the current index.
    std::optional<uint8_t> nResolution;
    uint8_t nImageType = 0;   // 0 black and white, 1 gray, 2 colour
    uint8_t nScanSize = 0;    // data source scan size 0..6
    uint8_t nScanSource = 0;  // 0 glass, 1 feeder
    uint8_t bEraseTopBottom = 0;
    uint8_t nWidthTopBottom = 0; // mm, only with bEraseTopBottom
    uint8_t bEraseLeftRight = 0;
    uint8_t nWidthLeftRight = 0;
    uint8_t bEraseBinding = 0; // always off for a button scan
};

// Decodes the first 12 bytes of a packet; none for a packet shorter than that.
std::optional<PushScanParameters> decodePushScanPacket(const uint8_t* bytes, size_t size);

// Puts decoded parameters into a settings record with the data source's field names, and the
// resolution into the current resolutions. Fields the packet does not set keep their values.
template <typename MainSetting>
void applyPushScanParameters(const PushScanParameters& p, MainSetting& settings, float& xResolution,
                             float& yResolution) {
    if (p.resolution)
        xResolution = yResolution = *p.resolution;
    if (p.nResolution)
        settings.nResolution = *p.nResolution;
    settings.nImageType = p.nImageType;
    settings.nScanSize = p.nScanSize;
    settings.nScanSource = p.nScanSource;
    settings.bEraseTopBottom = p.bEraseTopBottom;
    if (p.bEraseTopBottom)
        settings.nWidthTopBottom = p.nWidthTopBottom;
    settings.bEraseLeftRight = p.bEraseLeftRight;
    if (p.bEraseLeftRight)
        settings.nWidthLeftRight = p.nWidthLeftRight;
    settings.bEraseBinding = p.bEraseBinding;
}

} // namespace velmora::scanner

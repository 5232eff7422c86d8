// The push-scan parameter packet the button reader leaves for the push-scan host.
#include <scanner/PushScanParameter.h>

#include <cstdint>

namespace {
struct Settings {
    uint8_t nResolution = 0, nImageType = 0, nScanSize = 0, nScanSource = 0, bEraseTopBottom = 0,
            nWidthTopBottom = 0, bEraseLeftRight = 0, nWidthLeftRight = 0, bEraseBinding = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto p = velmora::scanner::decodePushScanPacket(data, size)) {
        Settings settings;
        float x = 300, y = 300;
        velmora::scanner::applyPushScanParameters(*p, settings, x, y);
        if (p->resolution && !(*p->resolution > 0))
            __builtin_trap(); // a resolution the scan could not take
    }
    return 0;
}

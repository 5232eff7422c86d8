// The SANE set-up of the scanner benchmarks: SANE's test backend in a private configuration,
// the staged tree as the root, and the test device with its colour pattern.
#pragma once

#include <sanefixture/SaneTestConfig.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::bench {

// Points the process (and the programs it starts) at SANE's test backend and its test:0 device
// showing the colour pattern; VELMORA_ROOT is `stageRoot` unless it is set already. False, with
// the reason printed after `name`, when the backend is not installed.
inline bool useSaneTestDevice(const char* name, const char* stageRoot) {
    std::string why;
    if (!velmora::testing::useSaneTestBackend(&why)) {
        std::fprintf(stderr, "%s: %s\n", name, why.c_str());
        return false;
    }
    setenv("VELMORA_ROOT", stageRoot, 0);
    setenv("VELMORA_SANE_DEVICE", "test:0", 1);
    setenv("VELMORA_SANE_OPTIONS", "test-picture=Color pattern", 1);
    return true;
}

// scanimage on that device: `widthMm` x `heightMm` from the glass's corner at `dpi` in `mode`
// ("Color", "Gray"), the same picture, PNM on standard output.
inline std::vector<std::string> scanimageCommand(const std::string& mode, int dpi, int widthMm, int heightMm) {
    return {"scanimage", "-d", "test:0", "--mode", mode, "--resolution", std::to_string(dpi), "--test-picture",
            "Color pattern", "-l", "0", "-t", "0", "-x", std::to_string(widthMm), "-y", std::to_string(heightMm),
            "--format=pnm"};
}

} // namespace velmora::bench

// The state of the fake low-level library that tests script and read back.
#pragma once

#include "scanner/ScanParameter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::scanner::testing {

struct FakeLLDControl {
    // Answers of the entry points.
    bool findResult = true;
    int findSucceedsAt = -1;   // with findResult false: the 0-based search call that succeeds
    bool byLocationResult = true;
    bool initializeDriver = true;
    bool initializeScanner = true;
    bool terminateDriver = true;
    bool setParameter = true;
    bool startScan = true;
    bool adfCallFails = false;
    uint8_t adfConnect = 1;
    bool adfJam = false;
    int feederPages = 10;      // pages left in the feeder
    int failReadAtLine = -1;   // 0-based device line whose read fails
    uint8_t failStatus = 0;    // status code reported after that failure
    uint8_t status = 0;        // current status code
    bool throwOnStart = false; // StartScan throws (the operator must contain it)
    // Reported device geometry: by default PixelNum = Width, LineNum = Length.
    int pixelNumOverride = -1;

    // Recorded.
    std::vector<std::string> calls;
    _ScanParameter lastSet{};
    int linesRead = 0;
    uint32_t lastReadSize = 0;
    int pagesStarted = 0;
    int searches = 0;
    bool scanning = false;
};

} // namespace velmora::scanner::testing

// Exported by the fake; answers its one control record.
extern "C" velmora::scanner::testing::FakeLLDControl* FakeLLD_control();
using FakeLLDControlFn = velmora::scanner::testing::FakeLLDControl*();

// Test support for the module: a scripted bridge, a recording notification sink, and
// scanners made from the staged bundle's property lists.
#pragma once

#include "ModuleCallbacks.h"
#include "ScanBridge.h"
#include "VirtualScanner.h"

#include <icd/ICDFramework.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::ica::testing {

// The module bundle's resources in the staged tree.
std::string stagedResources();

struct BandCall {
    int rows;
    bool last;
};

// A bridge that delivers bands of a gray ramp (row number in every byte) or RGB (row, column,
// 0x55), and records what it was asked.
class FakeBridge : public ScanBridge {
public:
    int startResult = 0;
    int errorCode = 0;
    int deviceWidth = 0;            // 0: the width asked for
    int rowPadding = 0;             // bytes past each device row
    int missingRows = 0;            // rows fewer than asked in each band
    int failBandAt = -1;            // band index that fails
    int morePages = 0;              // CheckADFStatus answers 0 this many times, then -1
    std::vector<BandCall> bands;
    int starts = 0, cancels = 0, closes = 0, adfChecks = 0, listens = 0;
    // The device is open and holds its token: from a start until a cancel or close.
    bool held = false;
    double lastX = 0, lastY = 0;
    int lastMethod = -1;

    int startScan(double x, double y, int width, int, int colorMode, double, double, int scanMethod, uint32_t,
                  const std::string&, const std::string&) override;
    std::optional<BandImage> getImageFromScannerByBand(int width, int rows, int colorMode,
                                                       const icd::ICDColorSpaceRef&, bool lastBand) override;
    int cancelScan() override { return held = false, ++cancels, 0; }
    int closeScan() override { return held = false, ++closes, 0; }
    int CheckADFStatus() override;
    int GetErrorCode() override { return errorCode; }
    int startListen(uint32_t) override { return ++listens, 0; }
    int debugMsg(const char*) override { return 0; }
    std::string currentIP() const override { return {}; }

private:
    int m_colorMode = 2;
    int m_row = 0;
};

// Records every notification; waiting ones are answered from `replies` (0 when it runs out).
class RecordingSink : public icd::NotificationSink {
public:
    std::vector<velmora::PlistDictionary> sent;
    std::vector<int32_t> replies;
    int32_t send(const velmora::PlistDictionary& n) override {
        sent.push_back(n);
        return 0;
    }
    int32_t sendAndWait(velmora::PlistDictionary& n, int32_t& reply) override {
        size_t waits = m_waits++;
        sent.push_back(n);
        reply = waits < replies.size() ? replies[waits] : 0;
        return 0;
    }
    // The notification types in order ("ICANotificationType..." without the prefix).
    std::vector<std::string> types() const;
    int count(const std::string& shortType) const;
    std::vector<std::string> errors() const;

private:
    size_t m_waits = 0;
};

// A scanner from the staged bundle with the fake bridge and sink installed, the warm-up
// pause off and page files in a private folder.
class ModuleFixture : public ::testing::Test {
protected:
    ModuleFixture();
    ~ModuleFixture() override;

    // Sets the client's scan settings through the parameter call.
    int set(const velmora::PlistDictionary& area);
    int scan();
    // The usual settings: RGB 8 bits at 300 dpi of width x height, with extra keys.
    velmora::PlistDictionary area(uint32_t width, uint32_t height, velmora::PlistDictionary extra = {});

    velmora::testing::TempDir m_tmp;
    FakeBridge m_bridge;
    RecordingSink m_sink;
    icd::ScannerObjectInfo m_record;
    std::shared_ptr<VirtualScanner> m_scanner;
};

velmora::PlistDictionary capability(int64_t value);

} // namespace velmora::ica::testing

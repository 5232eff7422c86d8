// The colour wrapper as the operator's colour job: the readers feed it device lines and take
// its output lines, and a shown message ends its job.
#pragma once

#include "scanner/DeviceLayerHooks.h"

#include <scannercolor/CZQVCMSDll.h>

namespace velmora::scanner {

// Forwards to a colour wrapper (the process's `g_ZqvCms`), which must outlive it.
class ZqvCmsColourJob : public ScanColourJob {
public:
    explicit ZqvCmsColourJob(CZQVCMSDll& wrapper) : m_wrapper(wrapper) {}
    int ImageColorAdjustProcess(const uint8_t* lines, int count) override {
        return m_wrapper.ImageColorAdjustProcess(lines, count);
    }
    int GetZQVCMSData(uint8_t* out, int size) override { return m_wrapper.GetZQVCMSData(out, size); }
    int EndZQVCMS() override { return m_wrapper.EndZQVCMS(); }
    CZQVCMSDll& wrapper() { return m_wrapper; }

private:
    CZQVCMSDll& m_wrapper;
};

} // namespace velmora::scanner

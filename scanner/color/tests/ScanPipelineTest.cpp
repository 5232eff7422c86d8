// Device lines from the low-level library over SANE's test backend through the colour job:
// the requested pixels and lines come out at every resolution.
#include <scannercolor/CZQVCMSDll.h>

#include <sanefixture/LldLoader.h>
#include <sanefixture/SaneTestConfig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using velmora::testing::stagedPath;

struct PipelineCase {
    const char* name;
    int dpi, width, length, type; // the request; type 1 gray, 2 colour
};
void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class ScanPipeline : public ::testing::TestWithParam<PipelineCase> {
protected:
    void SetUp() override
    {
        std::string why;
        if (!velmora::testing::useSaneTestBackend(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(m_lld.load()) << m_lld.error;
        ASSERT_EQ(m_cms.InitDllInterface(), 1);
    }
    void TearDown() override
    {
        if (m_lld.TerminateDriver)
            m_lld.TerminateDriver();
    }

    velmora::testing::LldLoader m_lld;
    CZQVCMSDll m_cms{ZQVCMSBindingPolicy::dataSource(
        [] { return stagedPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources"); },
        nullptr)};
};

// Every device line into the job, every finished line out as soon as it is there, the held
// lines after the end: as many lines as the vertical scale makes, of the requested width.
TEST_P(ScanPipeline, DeliversTheRequestedLinesAndPixels)
{
    const PipelineCase& c = GetParam();
    ASSERT_TRUE(m_lld.openFirst());
    const uint16_t d = c.dpi > 300 ? 600 : 300;
    const float scale = float(c.dpi) / float(d);
    _ScanParameter p{};
    p.XResolution = p.YResolution = d;
    p.Width = static_cast<uint16_t>(c.width * d / c.dpi + 1);
    p.Length = static_cast<uint16_t>(float(c.length) * float(d) / float(c.dpi));
    p.ColorMode = c.type == 2 ? VRLLD_COLOR_RGB : VRLLD_COLOR_GRAY;
    p.BitsPerPixel = c.type == 2 ? 24 : 8;
    ASSERT_TRUE(m_lld.SetScanParameter(&p));
    ASSERT_TRUE(m_lld.GetScanParameter(&p));
    ASSERT_TRUE(m_lld.StartScan());

    ADJUSTPARAMETER adjust;
    SetNeutralAdjustParameter(adjust);
    adjust.nWidth = c.width;
    adjust.nHeight = 1;
    adjust.nImageType = c.type;
    adjust.nOutputForm = c.type == 2 ? 2 : 1;
    adjust.bSRGB = 1;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&adjust, scale, scale), 0);
    ASSERT_EQ(m_cms.JobRecord().HTWidth, p.PixelNum) << "job and device disagree on the line";

    const uint32_t deviceBytes = velmora::testing::deviceLineBytes(p);
    const int n = CZQVCMSDll::OutLineBytes();
    std::vector<uint8_t> line(deviceBytes), out(n);
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < p.LineNum; ++y) {
        uint8_t status = 0;
        uint32_t got = 0;
        ASSERT_TRUE(m_lld.ReadScan(&status, line.data(), deviceBytes, &got));
        ASSERT_EQ(m_cms.ImageColorAdjustProcess(line.data(), 1), 0);
        while (m_cms.GetZQVCMSData(out.data(), n) == n)
            rows.push_back(out);
    }
    ASSERT_TRUE(m_lld.StopScan());
    m_cms.EndZQVCMS();
    while (m_cms.GetZQVCMSData(out.data(), n) == n)
        rows.push_back(out);

    EXPECT_EQ(int(rows.size()), int(std::floor(p.LineNum * scale + 1e-6)));
    EXPECT_LE(std::abs(int(rows.size()) - c.length), 1);
    // The backend's 200 mm are black, the rest of the request is white.
    const int channels = c.type == 2 ? 3 : 1;
    const int black = std::min(c.width, int(200.0 / 25.4 * c.dpi));
    ASSERT_FALSE(rows.empty());
    const auto& first = rows.front();
    EXPECT_EQ(first[0], 0);
    if (black + 2 < c.width) {
        EXPECT_EQ(first[size_t(black + 2) * channels], 255);
    }
    const int blackLines = int(200.0 / 25.4 * c.dpi);
    if (blackLines + 2 < int(rows.size())) {
        EXPECT_EQ(rows[blackLines + 2][0], 255);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, ScanPipeline,
    ::testing::Values(PipelineCase{"GrayA4At150", 150, 1275, 1754, 1},
                      PipelineCase{"ColourA4At300", 300, 2550, 3508, 2},
                      PipelineCase{"GrayAt301", 301, 600, 400, 1},
                      PipelineCase{"ColourSmallAt1200", 1200, 480, 300, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Fax pages per second through the fax driver: an A4 text-like page at each fax resolution,
// gray and colour, from a raster file to a discarded job stream.
#include <faxfilter/FaxDriver.h>
#include <support/FaxHarness.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Sparse black strokes on white, like typed text.
bool textInk(uint32_t x, uint32_t y) { return (y % 24) < 3 && (x / 9) % 5 != 0 && (x / 180) % 4 != 3; }

void FaxPages(benchmark::State& state) {
    velmora::faxtest::FaxPage page;
    page.xres = static_cast<uint32_t>(state.range(0));
    page.yres = static_cast<uint32_t>(state.range(1));
    page.colour = state.range(2) != 0;
    page.ink = textInk;
    const std::string path = (std::filesystem::temp_directory_path() / "velmora-faxbench.ras").string();
    {
        std::string raster = velmora::faxtest::rasterBytes({page});
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        velmora::faxtest::writeAll(fd, raster);
        ::close(fd);
    }
    // Status lines would swamp the timing output.
    int savedErr = ::dup(2);
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    velmora::faxfilter::DriverEnvironment env;
    env.arguments = {"rastertokwfax", "1", "bench", "bench", "1", "SenderPhoneNumber=;1 SenderName=;A", path};
    env.outputFd = devNull;
    env.ppdPath = VELMORA_BENCH_PPD;
    ::dup2(devNull, 2);
    for (auto _ : state) {
        int status = velmora::faxfilter::rastertokwfax(env);
        if (status != 0) {
            state.SkipWithError("the fax driver failed");
            break;
        }
    }
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::close(devNull);
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(page.colour ? "colour" : "gray");
}

BENCHMARK(FaxPages)
    ->ArgNames({"x", "y", "colour"})
    ->Args({203, 98, 0})
    ->Args({203, 196, 0})
    ->Args({406, 392, 0})
    ->Args({203, 196, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VELMORA_ROOT"))
        setenv("VELMORA_ROOT", VELMORA_BENCH_ROOT, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

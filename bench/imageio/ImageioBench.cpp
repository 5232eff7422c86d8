// Benchmark: an A4 300 dpi colour page saved as JPEG and as PDF (JPEG pages) through
// platform/imageio, against cjpeg on the same pixels (and cjpeg followed by img2pdf for the
// PDF, where img2pdf is installed), all in one run. Prints the median of each and the ratios;
// then the same page streamed a row at a time into TIFF, PNG and JPEG with the settings the
// Image Capture module writes its pages with (no reference tool: a figure to compare over time).
#include <imageio/Bitmap.h>
#include <imageio/ImageFiles.h>
#include <imageio/PdfDocument.h>

#include <foundation/Spawn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace io = velmora::imageio;

constexpr uint32_t kWidth = 2480, kHeight = 3508; // A4 at 300 dpi
constexpr float kQuality = 0.5f;                    // the device's middle JPEG setting

// Something like a scanned page: smooth colour fields, text-like stripes and some grain, so
// that the encoder does real work (a flat page would flatter every encoder alike).
std::unique_ptr<io::Bitmap> page() {
    auto b = io::Bitmap::create(kWidth, kHeight, io::PixelLayout::Rgb);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = b->row(y);
        for (uint32_t x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = int((seed >> 16) & 15) - 8;
            const bool ink = (y / 12) % 4 == 0 && (x / 7) % 3 != 0 && y > 300 && y < 3200;
            int r = ink ? 30 : 200 + int(40 * std::sin(x * 0.002)) ;
            int g = ink ? 30 : 190 + int(50 * std::cos(y * 0.0015));
            int bl = ink ? 40 : 170 + int(60 * std::sin((x + y) * 0.001));
            row[3 * x] = uint8_t(std::clamp(r + grain, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(g + grain, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(bl + grain, 0, 255));
        }
    }
    return b;
}

template <typename F>
double median(int rounds, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        const auto a = Clock::now();
        if (!f()) {
            std::fprintf(stderr, "a round failed\n");
            std::exit(1);
        }
        t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

bool run(const std::vector<std::string>& argv) {
    velmora::SpawnOptions o;
    o.discardStderr = true;
    auto r = velmora::runProgram(argv, o);
    if (!r.succeeded())
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.error.c_str());
    return r.succeeded();
}

bool have(const char* program) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The page through writePage, its rows pulled one at a time as a scanner module hands them.
void streamedPages(const io::Bitmap& image, const std::filesystem::path& dir, int rounds) {
    io::PageFormat format;
    format.width = image.width();
    format.height = image.height();
    format.components = 3;
    format.bytesPerRow = image.rowBytes();
    format.resolution = io::Resolution{300, 300};
    io::PageOptions options; // as ica/ writes its pages
    options.tiffPredictor = true;
    options.jpegQuality = 0.85f;
    options.pngCompressionLevel = 3;
    std::printf("Streamed A4 300 dpi colour page (LZW and predictor, PNG level 3, JPEG 85), median of %d\n",
                rounds);
    for (auto [type, name] : {std::pair{io::ImageFileType::Tiff, "TIFF"}, std::pair{io::ImageFileType::Png, "PNG"},
                              std::pair{io::ImageFileType::Jpeg, "JPEG"}}) {
        const auto path = dir / "streamed";
        const double t = median(rounds, [&] {
            uint32_t y = 0;
            return io::writePage(path, type, format, [&](uint8_t* row) {
                std::memcpy(row, image.row(y++), image.rowBytes());
                return true;
            }, options);
        });
        std::printf("  %-4s  %.3f s (%ju bytes)\n", name, t, uintmax_t(std::filesystem::file_size(path)));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char pattern[] = "/tmp/bench-imageio-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::filesystem::path dir = pattern;
    auto image = page();
    const io::Resolution dpi{300, 300};
    const double wPts = kWidth * 72.0 / 300, hPts = kHeight * 72.0 / 300;

    // The same pixels for the reference tools, as a binary PPM.
    const auto ppm = dir / "page.ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        for (uint32_t y = 0; y < kHeight; ++y)
            out.write(reinterpret_cast<const char*>(image->row(y)), std::streamsize(image->rowBytes()));
    }
    const std::string quality = std::to_string(int(kQuality * 100));

    const double ourJpeg = median(rounds, [&] {
        return io::writeJpeg(*image, dir / "ours.jpeg", kQuality, dpi);
    });
    const double ourPdf = median(rounds, [&] {
        std::vector<uint8_t> jpeg;
        auto pdf = io::PdfDocument::create(dir / "ours.pdf");
        return pdf && io::encodeJpeg(*image, kQuality, dpi, jpeg) &&
               pdf->addJpegPage(jpeg, wPts, hPts) && pdf->close();
    });
    if (!have("cjpeg")) {
        std::printf("cjpeg not installed: ours jpeg %.3f s, pdf %.3f s\n", ourJpeg, ourPdf);
        streamedPages(*image, dir, rounds);
        std::filesystem::remove_all(dir);
        return 0;
    }
    const auto refJpeg = dir / "ref.jpeg";
    const double cjpeg = median(rounds, [&] {
        return run({"cjpeg", "-quality", quality, "-outfile", refJpeg.string(), ppm.string()});
    });
    std::printf("A4 300 dpi colour page, %u x %u, quality %s, median of %d\n", kWidth, kHeight,
                quality.c_str(), rounds);
    std::printf("  JPEG  ours %.3f s (%ju bytes)   cjpeg %.3f s (%ju bytes)   ratio %.2f\n", ourJpeg,
                uintmax_t(std::filesystem::file_size(dir / "ours.jpeg")), cjpeg,
                uintmax_t(std::filesystem::file_size(refJpeg)), ourJpeg / cjpeg);
    if (have("img2pdf")) {
        const auto refPdf = dir / "ref.pdf";
        const double chain = median(rounds, [&] {
            return run({"cjpeg", "-quality", quality, "-outfile", refJpeg.string(), ppm.string()}) &&
                   run({"img2pdf", "-o", refPdf.string(), refJpeg.string()});
        });
        std::printf("  PDF   ours %.3f s (%ju bytes)   cjpeg+img2pdf %.3f s (%ju bytes)   ratio %.2f\n",
                    ourPdf, uintmax_t(std::filesystem::file_size(dir / "ours.pdf")), chain,
                    uintmax_t(std::filesystem::file_size(refPdf)), ourPdf / chain);
    } else {
        std::printf("  PDF   ours %.3f s   (img2pdf not installed)   ratio to cjpeg %.2f\n", ourPdf,
                    ourPdf / cjpeg);
    }
    streamedPages(*image, dir, rounds);
    std::filesystem::remove_all(dir);
    return 0;
}

// Raster page headers and lines through the print filter's page loops (simplex, collated
// copies, manual duplex, rotation, blank pages), with the real colour and JBIG libraries.
#include "FuzzSupport.h"
#include "RasterStream.h"

#include <printfilter/PrintDriver.h>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::fuzz::setUpPrivateEnvironment();
    // Loaded once per process, ahead of the first input, so that the filter's own opening and
    // closing per job leaves them mapped.
    velmora::fuzz::keepLibrariesLoaded({"kwprn1bcl.so", "kwprn2bcl.so", "kwprn1bjbf.so", "kwprn2bjbf.so"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool k300 = in.ConsumeBool();
    // Each choice has its own bit in the mask, lowest bit first, so contradicting options can
    // meet: a mask of 6 gives both DrvDuplex settings, NoTumble and then Tumble. A mask with the
    // low 15 bits clear gives an empty option string.
    const std::string options = velmora::fuzz::pickOptions(
        in, {"Collate=True", "DrvDuplex=DrvDuplexNoTumble", "DrvDuplex=DrvDuplexTumble", "KWSaveBlankSheet=True",
             "ImageRotation=True", "Brightness=40", "ImageType=Photo", "Screen=Gradation", "TonerMode=True",
             "KWColorDensityBlackHigh=+3", "KWColorDensityCyanLow=-2", "Contrasttext=50", "Chromaimage=-25",
             "DrvResolution=300dpi", "MMSI=All"});
    const std::string raster = velmora::fuzz::rasterStream(in);

    velmora::printfilter::DriverEnvironment env;
    // The copies argument stays at 1, while NumCopies in the page headers varies from 0 to 3.
    env.arguments = {"rastertokwprn", "1", "fuzz", "title", "1", options};
    // memoryFd copies the raster into a file of its own, and closing that descriptor is left to
    // this function.
    env.inputFd = velmora::fuzz::memoryFd(reinterpret_cast<const uint8_t*>(raster.data()), raster.size());
    env.outputFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    env.ppdPath = (velmora::fuzz::stagedCups() / "model/velmora" / (k300 ? "Corvano-K300fw.ppd" : "Corvano-K305fw.ppd")).string();
    {
        velmora::fuzz::QuietStandardError quiet;
        velmora::printfilter::rastertokwprn(env);
    }
    close(env.inputFd);
    close(env.outputFd);
    return 0;
}

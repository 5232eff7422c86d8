// Raster page headers and lines through the fax filter's page loop, with fax settings that
// are sometimes well formed and sometimes whatever the input holds.
#include "FuzzSupport.h"
#include "RasterStream.h"

#include <faxfilter/FaxDriver.h>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::fuzz::setUpPrivateEnvironment();
    // Done before the first input; a library that cannot be loaded aborts the process here.
    velmora::fuzz::keepLibrariesLoaded({"kwfax1bcl.so", "kwfax2bcl.so", "kwfax1bjbf.so", "kwfax2bjbf.so"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool k300 = in.ConsumeBool();
    std::string options;
    // One branch gives well-formed settings with a sender number and name in front; the other
    // passes up to 512 raw bytes as the option string. Both draw from the input before the raster
    // does, and rasterStream stops adding pages once nothing is left.
    if (in.ConsumeBool()) {
        options = "SenderPhoneNumber=;5550100 SenderName=;Bob " +
                  velmora::fuzz::pickOptions(in, {"ImageRotation=True", "KWSaveBlankSheet=True", "MMSI=All",
                                                  "MMSI=A4LTR", "KWColorDensityBlackHigh=+2", "media=Letter",
                                                  "PASS=1234", "DelaySend=12:30", "Resolution=Fine"});
    } else {
        options = in.ConsumeRandomLengthString(512);
    }
    const std::string raster = velmora::fuzz::rasterStream(in);

    velmora::faxfilter::DriverEnvironment env;
    // The usual CUPS filter order: program, job, user, title, copies, options. There is no file
    // name after them; the raster goes in through inputFd.
    env.arguments = {"rastertokwfax", "1", "fuzz", "title", "1", options};
    env.inputFd = velmora::fuzz::memoryFd(reinterpret_cast<const uint8_t*>(raster.data()), raster.size());
    env.outputFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    env.ppdPath =
        (velmora::fuzz::stagedCups() / "model/velmora" / (k300 ? "Corvano-K300fw-Fax.ppd" : "Corvano-K305fw-Fax.ppd")).string();
    {
        // The inner block ends the redirection as soon as the filter returns.
        velmora::fuzz::QuietStandardError quiet;
        velmora::faxfilter::rastertokwfax(env);
    }
    // Many inputs run in one process, so descriptors left open would add up until none could be
    // opened.
    close(env.inputFd);
    close(env.outputFd);
    return 0;
}

// Comma-separated address files as the import reads them (device book and PC-fax book); each
// entry read is written back out, as the export would.
#include "FileRoundTrip.h"

#include <addressbook/CSVFile.h>

#include <cstdint>

namespace {
template <typename File>
void roundTrip(const std::filesystem::path& path) {
    velmora::fuzz::readAndWriteBack<File>(
        path, 100000, [](File& f) { return f.readNextPersonalAddress(); },
        [](File& f, const velmora::ab::BaseEntry& entry) { f.writePersonalAddress(entry); });
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::fuzz::setUpPrivateEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = velmora::fuzz::writeScratchFile("input.csv", data, size);
    roundTrip<velmora::ab::CSVFile>(path);
    roundTrip<velmora::ab::CSVPCFaxFile>(path);
    return 0;
}

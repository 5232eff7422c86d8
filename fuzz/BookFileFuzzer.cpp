// Backup (.dmb) and PC-fax book (.dma) files read record by record, as Restore and the PC-fax
// book open them; each record read is written back out, as a later save would.
#include "FileRoundTrip.h"

#include <addressbook/AddressBookFile.h>

#include <cstdint>

namespace {
template <typename File>
void roundTrip(const std::filesystem::path& path) {
    velmora::fuzz::readAndWriteBack<File>(
        path, 10000, [](File& f) { return f.readNextEntry(); },
        [](File& f, velmora::ab::RiffRecord& record) { f.writeEntry(record); });
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::fuzz::setUpPrivateEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = velmora::fuzz::writeScratchFile("input.book", data, size);
    roundTrip<velmora::ab::AddressBookFile>(path);
    roundTrip<velmora::ab::LocalBookFile>(path);
    return 0;
}

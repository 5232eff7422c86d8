// .strings tables (UTF-8 or UTF-16, with or without a byte-order mark) as bundles read them.
#include <foundation/StringTable.h>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto table = velmora::StringTable::parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    (void)table;
    return 0;
}

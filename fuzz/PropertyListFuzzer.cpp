// Property lists (XML and binary) as bundles, preferences and settings files read them; what
// parses is written back in both forms, and each must parse again.
#include <foundation/PropertyList.h>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto value = velmora::parsePropertyList(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!value)
        return 0;
    for (const std::string& written : {velmora::toXmlPropertyList(*value), velmora::toBinaryPropertyList(*value)})
        if (!velmora::parsePropertyList(written, &error))
            __builtin_trap(); // the suite could not read back what it wrote
    return 0;
}

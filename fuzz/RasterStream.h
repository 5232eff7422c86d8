// Fuzz input to a CUPS raster stream: the header fields the filters read (sizes bounded so a
// page stays small, enumerations and flags often raw words) and the line data as it comes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace velmora::fuzz {

// An uncompressed version-1 raster stream of up to three small pages built from the provider.
std::string rasterStream(FuzzedDataProvider& in);

// A few job options picked by the provider from `choices` (space-separated in the answer).
std::string pickOptions(FuzzedDataProvider& in, std::initializer_list<const char*> choices);

} // namespace velmora::fuzz

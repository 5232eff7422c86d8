// Reading a whole file with a size bound (internal to the foundation library).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmora::detail {

// Reads `path` into `bytes`; answers false with the reason in `error` (when given) when it
// cannot be opened or holds more than `limit` bytes.
bool readFileBounded(const std::filesystem::path& path, size_t limit, std::string& bytes,
                     std::string* error);

} // namespace velmora::detail

// Checked reading of whole byte counts and the pre-flight check of a file about to be replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::ab::detail {

// Reads up to `size` bytes, retrying short reads; answers the count read (short only at the
// end of the file or on an error).
std::size_t readFully(int fd, void* data, std::size_t size);

// True when a file can be written at `path` by replacing it: its folder exists and is
// writable and the path is not a folder.
bool canReplaceFileAt(const std::filesystem::path& path);

// Opens an existing regular file for reading; -1 on failure. `size` receives its length.
int openRegularFileForRead(const std::filesystem::path& path, std::uint64_t* size);

} // namespace velmora::ab::detail

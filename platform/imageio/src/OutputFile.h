// A temporary file beside the file it will become, renamed into place only when complete.
#pragma once

#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::imageio::detail {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes "<folder>/.<name>.XXXXXX" (read-write, 0600 until committed).
    bool open(const std::filesystem::path& target, std::string* error);
    int fd() const { return m_fd; }
    const std::filesystem::path& temporaryPath() const { return m_temp; }
    bool writeAll(const void* data, size_t size, std::string* error);
    // Syncs, gives the file mode 0644, renames it over the target and closes it.
    bool commit(std::string* error);

private:
    std::filesystem::path m_target, m_temp;
    int m_fd = -1;
};

// Stores encoded bytes as the file at `path` (temporary file and rename).
bool storeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
               std::string* error);

// The reason a call failed, with errno's text.
std::string errnoText(const std::string& what);
void setError(std::string* error, std::string text);

} // namespace velmora::imageio::detail

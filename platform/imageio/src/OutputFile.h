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

// Where an encoder puts its bytes. write() never throws: it answers false, with the reason in
// failure(), so that it may be called from inside the C libraries.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void* data, size_t size) noexcept = 0;
    virtual bool flush() noexcept { return true; }
    const std::string& failure() const { return m_failure; }

protected:
    std::string m_failure;
};

// Appends to a vector in memory.
class MemorySink final : public ByteSink {
public:
    explicit MemorySink(std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool write(const void* data, size_t size) noexcept override;

private:
    std::vector<uint8_t>& m_bytes;
};

// Buffers and writes to an open OutputFile.
class FileSink final : public ByteSink {
public:
    explicit FileSink(OutputFile& file);
    bool write(const void* data, size_t size) noexcept override;
    bool flush() noexcept override;

private:
    OutputFile& m_file;
    std::vector<uint8_t> m_buffer;
    size_t m_used = 0;
};

// Stores encoded bytes as the file at `path` (temporary file and rename).
bool storeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
               std::string* error);

// The reason a call failed, with errno's text.
std::string errnoText(const std::string& what);
void setError(std::string* error, std::string text);

} // namespace velmora::imageio::detail

// A private temporary folder for one test, removed with everything in it when dropped.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::testing {

class TempDir {
public:
    // Made under $TMPDIR (or /tmp) as <prefix>XXXXXX, mode 0700.
    explicit TempDir(const std::string &prefix = "velmora-test-");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::string &rel) const { return m_path / rel; }
    // Writes data to path()/rel (folders made as needed) and answers the full path.
    std::filesystem::path write(const std::string &rel, const std::string &data) const;

private:
    std::filesystem::path m_path;
};

// Whole content of a file, or an empty string when it cannot be read.
std::string readFile(const std::filesystem::path &path);

} // namespace velmora::testing

// Preferences path, text search, byte order, busy stamp and debug log of the scanner side.
#include "scanner/ScanUtilities.h"

#include "scanner/AccessToken.h"

#include "foundation/Root.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::scanner {

std::string GetPreferencesPath() {
    std::string folder;
    if (GetPreferencesFolder(folder) && folder.size() + 1 < 1024)
        return folder + "/";
    return "/tmp/";
}

bool FindString(std::string_view text, std::string_view word, int options) {
    if (word.empty())
        return true;
    if (!(options & kCompareCaseInsensitive))
        return text.find(word) != std::string_view::npos;
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

std::string CombiningTwoString(std::string_view first, std::string_view second) {
    std::string out(first);
    out.append(second);
    return out;
}

void Big2LittleEndian(uint32_t* word) {
    if (!word)
        return;
    if constexpr (std::endian::native == std::endian::big) {
        uint32_t v = *word;
        *word = (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
    }
}

uint32_t stampSecondsNow() {
    // 1904-01-01 to 1970-01-01 is 2082844800 seconds; the stamp counts local time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<uint32_t>(static_cast<int64_t>(now) + local.tm_gmtoff + 2082844800LL);
}

namespace {
constexpr const char* kBusyStampName = "IsDeviceBusy.dat";
constexpr uint32_t kBusySeconds = 200;
} // namespace

bool IsDeviceBusy(const std::string& resourceFolder, uint32_t now) {
    std::string path = resourceFolder + kBusyStampName;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t b[4] = {};
    ssize_t got = ::read(fd, b, sizeof b);
    ::close(fd);
    if (got != 4)
        return false;
    uint32_t stamp = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
    return stamp != 0 && now >= stamp && now - stamp < kBusySeconds;
}

bool SetDeviceBusyFlag(const std::string& resourceFolder, bool busy, uint32_t now) {
    std::string path = resourceFolder + kBusyStampName;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    uint32_t v = busy ? now : 0;
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bool ok = ::write(fd, b, sizeof b) == 4;
    ::close(fd);
    return ok;
}

void DS_LogText(const char* format, ...) {
    char text[1020];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Formatted and dropped: the scanner side keeps no debug log of its own.
}

std::filesystem::path rawDumpFolder() {
    std::filesystem::path base;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        base = run;
    else
        base = velmora::preferencesFolder(true);
    std::filesystem::path folder = base / "velmora-scan";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

void Debug_writeRAWData(const uint8_t* bytes, size_t length) {
    const char* on = std::getenv("VELMORA_SCAN_DUMP");
    if (!bytes || length == 0 || !on || std::string_view(on) != "1")
        return;
    std::filesystem::path folder = rawDumpFolder();
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    std::filesystem::path path = folder / "rawdata.raw";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::write(fd, bytes + done, length - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
}

} // namespace velmora::scanner

// Preferences path, text search, byte order, busy stamp and debug log of the scanner side.
#include "scanner/ScanUtilities.h"

#include "scanner/AccessToken.h"

#include "foundation/Bundle.h"
#include "foundation/DateTime.h"
#include "foundation/SafeLog.h"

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

// Small helpers for paths, text, byte order, the busy stamp and debug output. The busy stamp is a
// four-byte file shared by two functions: SetDeviceBusyFlag writes a time or zero, and
// IsDeviceBusy reads it back and treats it as expired after a fixed span. The raw dump functions
// both get their path from rawDumpPath, whose empty result turns them into no-ops. Failures are
// reported through plain results such as false, an empty string or a fallback folder.
std::string GetPreferencesPath() {
    std::string folder;
    // The added slash counts towards the limit, so a folder of 1022 characters still passes and
    // one of 1023 falls back to /tmp/.
    if (GetPreferencesFolder(folder) && folder.size() + 1 < 1024)
        return folder + "/";
    return "/tmp/";
}

bool FindString(std::string_view text, std::string_view word, int options) {
    // An empty word is found in any text, even an empty one, whatever the options.
    if (word.empty())
        return true;
    if (!(options & kCompareCaseInsensitive))
        return text.find(word) != std::string_view::npos;
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        // The casts matter because std::tolower is undefined for negative char values. Bytes are
        // compared one by one, so a multibyte UTF-8 letter is not folded as a whole.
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
    // Little-endian hosts leave the word alone; a big-endian one turns 0x11223344 into 0x44332211.
    if constexpr (std::endian::native == std::endian::big) {
        uint32_t v = *word;
        *word = (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
    }
}

uint32_t stampSecondsNow() {
    return velmora::secondsSince1904Local(std::chrono::system_clock::now());
}

std::string BundleGetResourcePath(const velmora::Bundle* bundle) {
    if (!bundle)
        return {};
    const std::string path = bundle->bundlePath().string();
    // Paths over 255 bytes, and below those with any non-ASCII byte, give an empty string, which
    // callers must tell apart from a folder.
    if (path.size() > 255)
        return {};
    for (unsigned char c : path)
        if (c >= 0x80)
            return {};
    return path + "/Contents/Resources/";
}

std::string GetLocalizedString(const velmora::Bundle* bundle, std::string_view key, std::string_view suffix) {
    // Without a bundle the key itself becomes the text; the suffix is added in both cases.
    std::string text = bundle ? bundle->localizedString(key, kScannerStringTable) : std::string(key);
    text.append(suffix);
    return text;
}

namespace {
constexpr const char* kBusyStampName = "IsDeviceBusy.dat";
constexpr uint32_t kBusySeconds = 200;
} // namespace

bool IsDeviceBusy(const std::string& resourceFolder, uint32_t now) {
    // The name is appended directly, so resourceFolder must end in a slash, as the result of
    // BundleGetResourcePath does.
    std::string path = resourceFolder + kBusyStampName;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t b[4] = {};
    ssize_t got = ::read(fd, b, sizeof b);
    ::close(fd);
    // A file caught between truncation and the write is empty, and counts as not busy.
    if (got != 4)
        return false;
    uint32_t stamp = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
    // With a stamp of 1000 the device is busy from 1000 to 1199 and free at 1200. Checking now >=
    // stamp first keeps the unsigned subtraction from wrapping when the stamp lies in the future.
    return stamp != 0 && now >= stamp && now - stamp < kBusySeconds;
}

bool SetDeviceBusyFlag(const std::string& resourceFolder, bool busy, uint32_t now) {
    std::string path = resourceFolder + kBusyStampName;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Clearing the flag keeps the file and stores 0, which IsDeviceBusy reads as no stamp.
    uint32_t v = busy ? now : 0;
    // Low byte first whatever the host's order, matching how IsDeviceBusy puts the stamp together.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bool ok = ::write(fd, b, sizeof b) == 4;
    ::close(fd);
    return ok;
}

void DS_LogText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted and dropped: the scanner side keeps no debug log of its own.
    (void)velmora::formatBoundedV(1020, format, args);
    va_end(args);
}

namespace {
// The dump file `name` in the private folder, when dumping is switched on; empty otherwise.
std::filesystem::path rawDumpPath(std::string_view name) {
    const char* on = std::getenv("VELMORA_SCAN_DUMP");
    if (!on || std::string_view(on) != "1" || name.empty() || name.find('/') != std::string_view::npos)
        return {};
    std::filesystem::path folder = velmora::privateTemporaryFolder();
    return folder.empty() ? folder : folder / std::string(name);
}
} // namespace

void Debug_writeRAWData(const uint8_t* bytes, size_t length, std::string_view name) {
    if (!bytes || length == 0)
        return;
    std::filesystem::path path = rawDumpPath(name);
    if (!path.empty())
        velmora::appendToOwnFile(path, std::string_view(reinterpret_cast<const char*>(bytes), length));
}

void Debug_removeRAWDataFile(std::string_view name) {
    std::filesystem::path path = rawDumpPath(name);
    if (!path.empty())
        velmora::openOwnFileForAppend(path, true);
}

} // namespace velmora::scanner

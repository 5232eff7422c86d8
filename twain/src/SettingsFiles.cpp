// Reading and writing the settings files; the record's bytes go to the file in memory order,
// which is the file's little-endian order on the hosts this builds for.
#include "twain/SettingsFiles.h"

#include "foundation/AtomicFile.h"
#include "foundation/Root.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

// Turns the settings record and the custom resolutions into file bytes and back. Both formats open
// with a version word, and a file that is too short or has another version is refused. The main
// file holds the whole record, but reading gives back only its connection part, cleaned by
// sanitizePortSetting() before a caller sees it.
static_assert(std::endian::native == std::endian::little, "the settings files are little-endian");

namespace velmora::twain {

namespace fs = std::filesystem;

namespace {

void putWord(std::string& out, uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    out.append(b, 4);
}

// Does no bounds check; callers must have tested the length first, as both decoders do.
uint32_t getWord(std::string_view in, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

template <size_t N>
void endText(char (&field)[N]) {
    field[N - 1] = '\0';
}

std::optional<std::string> readSmallFile(const fs::path& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Reads at most limit bytes and cuts the string to what arrived, so a short file shows by its
    // size and a longer one loses its tail.
    std::string data(limit, '\0');
    in.read(data.data(), static_cast<std::streamsize>(limit));
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

} // namespace

std::optional<fs::path> settingsFilePath(std::string_view name) {
    fs::path folder = preferencesFolder(true);
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return std::nullopt;
    return folder / std::string(name);
}

std::string encodeMainSettings(const MAINSETTING& record) {
    std::string out;
    out.reserve(kMainSettingsFileSize);
    putWord(out, g_MainSettingsVersion);
    out.append(reinterpret_cast<const char*>(&record), sizeof record);
    return out;
}

// File bytes are not known to be in range or terminated: a mode above 2 becomes 0, and each text
// gets a final zero so that reading it stops inside its field.
void sanitizePortSetting(PORTSETTING& port) {
    if (port.nDeviceMode > 2)
        port.nDeviceMode = 0;
    endText(port.szBroadcastIp);
    endText(port.szLocationIp);
    endText(port.szMachineIP);
    endText(port.szCommunity);
}

std::optional<PORTSETTING> decodeMainSettingsPort(std::string_view file) {
    if (file.size() < kMainSettingsFileSize || getWord(file, 0) != g_MainSettingsVersion)
        return std::nullopt;
    PORTSETTING port;
    // The 4 skips the version word that encodeMainSettings() puts before the record.
    std::memcpy(&port, file.data() + 4 + offsetof(MAINSETTING, basicScanning.portSetting), sizeof port);
    sanitizePortSetting(port);
    return port;
}

bool writeMainSettingsFile(const fs::path& path, const MAINSETTING& record) {
    return writeFileAtomically(path, encodeMainSettings(record), 0600);
}

std::optional<PORTSETTING> readMainSettingsPort(const fs::path& path) {
    auto data = readSmallFile(path, kMainSettingsFileSize);
    if (!data)
        return std::nullopt;
    return decodeMainSettingsPort(*data);
}

std::string encodeCustomResolution(const TW_FIX32 (&list)[kResolutionCount]) {
    std::string out;
    putWord(out, g_customResolutionVersion);
    for (int i = 0; i < 3; ++i)
        putWord(out, static_cast<uint32_t>(static_cast<int32_t>(list[kCustomResolutionFirst + i].Whole)));
    return out;
}

bool decodeCustomResolution(std::string_view file, TW_FIX32 (&list)[kResolutionCount]) {
    if (file.size() < kCustomResolutionFileSize || getWord(file, 0) != g_customResolutionVersion)
        return false;
    // The words sit at bytes 4, 8 and 12. Only the low 16 bits fit Whole; the fraction and the
    // standard entries stay untouched.
    for (int i = 0; i < 3; ++i)
        list[kCustomResolutionFirst + i].Whole = static_cast<TW_INT16>(getWord(file, 4 + 4 * i) & 0xffff);
    return true;
}

} // namespace velmora::twain

// Small helpers the scanner side shares: preferences path, text search, byte order, the
// device-busy stamp and the debug log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {
class Bundle;
}

namespace velmora::scanner {

// The data source's string table.
inline constexpr std::string_view kScannerStringTable = "Ixo_Refresh2_StringTable";

// The user's preferences folder followed by "/", or "/tmp/" when it cannot be had.
std::string GetPreferencesPath();

// The bundle's resources folder followed by "/" ("<bundle>/Contents/Resources/"); empty
// without a bundle or when the path is not ASCII or longer than 255 characters.
std::string BundleGetResourcePath(const velmora::Bundle* bundle);

// The text for `key` in the bundle's "Ixo_Refresh2_StringTable" (the key itself when the
// table lacks it, and always without a bundle), followed by `suffix`.
std::string GetLocalizedString(const velmora::Bundle* bundle, std::string_view key, std::string_view suffix = {});

// Compare option of FindString: ignore case (the only one the scanner side passes).
constexpr int kCompareCaseInsensitive = 1;

// True when `word` occurs in `text` (ASCII case folded with kCompareCaseInsensitive).
bool FindString(std::string_view text, std::string_view word, int options = kCompareCaseInsensitive);

// The first text followed by the second.
std::string CombiningTwoString(std::string_view first, std::string_view second);

// Converts a 32-bit word in place between little-endian (file) order and host order.
void Big2LittleEndian(uint32_t* word);

// Seconds since midnight, January 1, 1904, local time (the busy stamp's clock).
uint32_t stampSecondsNow();


// The busy stamp "IsDeviceBusy.dat" in `resourceFolder` (with a trailing "/"); `now` is the
// stamp clock's reading, injectable for tests.
bool IsDeviceBusy(const std::string& resourceFolder, uint32_t now = stampSecondsNow());
bool SetDeviceBusyFlag(const std::string& resourceFolder, bool busy, uint32_t now = stampSecondsNow());

// The debug log: the text is formatted (at most 1020 characters) and dropped.
void DS_LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void DEBUGPRINTF(const char*, long) {}

// Appends raw scanned bytes to the dump file when dumping is switched on
// (VELMORA_SCAN_DUMP=1): `name` ("rawdata.raw" unless given) in the user's private temporary
// folder, never a fixed /tmp name.
void Debug_writeRAWData(const uint8_t* bytes, size_t length, std::string_view name = "rawdata.raw");
// Creates or empties that dump file (the module's "ICATestData.raw" at each scan start), under
// the same setting.
void Debug_removeRAWDataFile(std::string_view name = "ICATestData.raw");

} // namespace velmora::scanner

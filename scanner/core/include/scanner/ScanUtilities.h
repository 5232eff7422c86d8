// Small helpers the scanner side shares: preferences path, text search, byte order, the
// device-busy stamp and the debug log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::scanner {

// The user's preferences folder followed by "/", or "/tmp/" when it cannot be had.
std::string GetPreferencesPath();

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
// (VELMORA_SCAN_DUMP=1): "rawdata.raw" in a private per-user folder, never a fixed /tmp name.
void Debug_writeRAWData(const uint8_t* bytes, size_t length);
// The dump folder ($XDG_RUNTIME_DIR/velmora-scan or the preferences folder), created 0700.
std::filesystem::path rawDumpFolder();

} // namespace velmora::scanner

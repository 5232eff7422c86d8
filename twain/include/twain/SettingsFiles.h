// The data source's settings files: "MainSettingK305f.dat" (version word + the record) and
// "CustomResolutionK305f.dat" (version word + three resolutions), little-endian.
#pragma once

#include "twain/MainSetting.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::twain {

// The file `name` in the user's preferences folder (created 0700); none when that folder
// cannot be had. Never a shared temporary folder.
std::optional<std::filesystem::path> settingsFilePath(std::string_view name);

// The 1160 bytes of the main settings file for `record`.
std::string encodeMainSettings(const MAINSETTING& record);
// The connection part of a main settings file, made safe (texts end in NUL, the mode within
// 0..2); none for a short file or another version word.
std::optional<PORTSETTING> decodeMainSettingsPort(std::string_view file);
// Texts forced to end in NUL; a device mode beyond 2 becomes 0 (local USB).
void sanitizePortSetting(PORTSETTING& port);

// Writes atomically with mode 0600; false (old file whole) on failure.
bool writeMainSettingsFile(const std::filesystem::path& path, const MAINSETTING& record);
// The connection part of the file at `path`, or none (missing, short, other version).
std::optional<PORTSETTING> readMainSettingsPort(const std::filesystem::path& path);

// The 16 bytes of the custom resolution file for list entries 9..11 (sign-extended wholes).
std::string encodeCustomResolution(const TW_FIX32 (&list)[kResolutionCount]);
// Stores the low 16 bits of each number into the wholes of entries 9..11; false (nothing
// taken) for a short file or another version word.
bool decodeCustomResolution(std::string_view file, TW_FIX32 (&list)[kResolutionCount]);

} // namespace velmora::twain

// Writing a file the user keeps so that a failure never leaves it half written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmora {

// Writes `data` to a temporary file in the same folder as `path`, syncs it, gives it `mode`
// and renames it over `path`. Answers false (with the reason in `error` when given) on any
// failure, and then `path` is untouched and the temporary file is gone.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644,
                         std::string* error = nullptr);

// Test hook: when set, called after the temporary file is complete and before the rename; a
// false answer aborts the write as a failure would.
using AtomicWriteHook = bool (*)(const std::filesystem::path& temporary);
void setAtomicWriteHookForTesting(AtomicWriteHook hook);

} // namespace velmora

// Where the staged suite's pieces lie for a test, from the environment every test gets.
#pragma once

#include <filesystem>

namespace velmora::testing {

// The staged CUPS tree (VELMORA_STAGE_CUPS, else beside the staged root VELMORA_ROOT):
// filter/ and model/velmora/.
std::filesystem::path stagedCups();

// The sample page the suite ships (filters/print/samples/sample-page.ps of VELMORA_SOURCE_DIR).
std::filesystem::path samplePage();

} // namespace velmora::testing

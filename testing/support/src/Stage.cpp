// Where the staged suite's pieces lie.
#include "testsupport/Stage.h"

#include <cstdlib>

namespace velmora::testing {

std::filesystem::path stagedCups() {
    // The staged CUPS tree sits beside the staged root (stage/root, stage/cups).
    if (const char* stage = std::getenv("VELMORA_STAGE_CUPS"); stage && *stage)
        return stage;
    const char* root = std::getenv("VELMORA_ROOT");
    return std::filesystem::path(root ? root : ".").parent_path() / "cups";
}

std::filesystem::path samplePage() {
    const char* source = std::getenv("VELMORA_SOURCE_DIR");
    return std::filesystem::path(source ? source : "") / "filters/print/samples/sample-page.ps";
}

} // namespace velmora::testing

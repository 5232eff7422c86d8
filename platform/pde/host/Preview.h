// The print dialog's preview: the document rendered as a PDF with the job's options, and shown
// by the desktop's PDF viewer.
#pragma once

#include "pde/PrintingManager.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::pdehost {

// Renders `file` as a PDF (cupsfilter, with the job's options) into a new private folder under
// the temporary folder; answers the PDF's path, or nothing with the reason in `error`. The
// folder stays for the viewer, which may read the file after the dialog has gone.
std::optional<std::filesystem::path> renderPreviewPDF(const std::filesystem::path& file, const std::string& title,
                                                      const pde::PrintSettings& settings, std::string* error);

// Opens the PDF with the desktop's viewer (xdg-open). False, with the reason, when the opener
// cannot be run or reports that nothing could show the file within `wait`; an opener still
// running after `wait` has started a viewer and counts as success.
bool openWithDesktopViewer(const std::filesystem::path& pdf, std::string* error,
                           std::chrono::milliseconds wait = std::chrono::seconds(3));

} // namespace velmora::pdehost

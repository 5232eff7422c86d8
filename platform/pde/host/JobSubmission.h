// Submitting a document with its settings to a CUPS queue: one job, one document, options made
// one by one with cupsAddOption (values with line feeds and ";" pass untouched).
#pragma once

#include "pde/PrintingManager.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::pdehost {

// The IPP options of a job: "copies" when more than one, "page-ranges" when not all pages,
// then every job option of the settings in their order.
std::vector<std::pair<std::string, std::string>> jobOptionsOf(const pde::PrintSettings& settings);

// Sends `file` to `queue` on the server in $CUPS_SERVER (or the default) as one job named
// `title`. Answers the job id, or 0 with the reason in `error`.
int submitJob(const std::string& queue, const std::filesystem::path& file, const std::string& title,
              const pde::PrintSettings& settings, std::string* error);

} // namespace velmora::pdehost

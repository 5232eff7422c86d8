// The older plug-in form of Printpane: its exported factory and the pane's record in the print
// settings ticket.
#pragma once

#include "pde/CarbonPDE.h"

#include "foundation/PropertyList.h"

#include <array>
#include <cstdint>
#include <optional>

namespace velmora::printpane {

inline constexpr const char* kImageOptionsClientID = "com.appvendor.print.pde.PRDX";
inline constexpr const char* kImageOptionsTicketKey = "com.apple.print.PrintSettingsTicket.PRDX";

// The pane's own record: the four pop-ups' item numbers (from 1) and a reserved word, each a
// big-endian signed 32-bit word.
struct ImageOptionsTicketBlob {
    std::array<std::int32_t, 5> words{};
    bool operator==(const ImageOptionsTicketBlob&) const = default;
};
PlistData encodeTicketBlob(const ImageOptionsTicketBlob& blob);
// Nothing for a record of any length but 20 bytes.
std::optional<ImageOptionsTicketBlob> decodeTicketBlob(const PlistData& bytes);

// The factory Info.plist names: a factory instance for the printer-module panel type.
void* PrinterCFPlugInK305(pde::PDEPlugInHost* host, const pde::PDEUUIDBytes* typeID);

} // namespace velmora::printpane

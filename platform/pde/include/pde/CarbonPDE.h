// The older print dialog extension form: a factory function named in the bundle's Info.plist,
// an interface query table and the extension's function table, driven by the host through a
// user pane it gives the extension and the print session's settings ticket.
//
// Info.plist of such a bundle: "CFPlugInFactories" (factory id string -> the exported name of
// its factory function) and "CFPlugInTypes" (type id string -> array of factory id strings);
// the host asks for kPrinterModulePanelType (PDEPlugIn.h). Ids are written
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in hex digits of either case.
//
// The tables hold plain function pointers; an instance handed out is a pointer to a record
// whose first member points to its table. All calls come from the dialog's main thread.
#pragma once

#include "pde/PrintingManager.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace velmora::pde {

inline constexpr const char* kCFPlugInFactoriesKey = "CFPlugInFactories";
inline constexpr const char* kCFPlugInTypesKey = "CFPlugInTypes";

// A 128-bit id, its bytes in the order they are written.
struct PDEUUIDBytes {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const PDEUUIDBytes&) const = default;
};
// Nothing for text that is not 32 hex digits in the 8-4-4-4-12 form.
std::optional<PDEUUIDBytes> uuidFromString(std::string_view text);
// Upper-case hex in the 8-4-4-4-12 form.
std::string uuidToString(const PDEUUIDBytes& id);

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004u);
inline constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);

// The base interface every factory instance answers, and the extension interface.
inline constexpr const char* kIUnknownInterfaceID = "00000000-0000-0000-C000-000000000046";
inline constexpr const char* kPDEInterfaceID = "A996FD7E-B738-11D3-8519-0050E4603277";

// Services of the host that a factory may use: registering and unregistering an instance of
// a factory, so the host knows when the shared object is no longer in use. Stands where the
// allocator argument of a factory stands.
class PDEPlugInHost {
public:
    virtual ~PDEPlugInHost() = default;
    virtual void addInstanceForFactory(const PDEUUIDBytes& factoryID) = 0;
    virtual void removeInstanceForFactory(const PDEUUIDBytes& factoryID) = 0;
};

extern "C" {
// An exported factory: a new instance (its count 1) for the type, or null for another type or
// a bundle it cannot read.
typedef void* (*PDEFactoryFunction)(velmora::pde::PDEPlugInHost* host,
                                    const velmora::pde::PDEUUIDBytes* typeID);
}

// Slot order as the host calls them; the first slot stays null.
struct IUnknownVTbl {
    void* reserved;
    HRESULT (*QueryInterface)(void* thisPointer, PDEUUIDBytes interfaceID, void** instance);
    ULONG (*AddRef)(void* thisPointer);
    ULONG (*Release)(void* thisPointer);
};

struct PMPlugInAPIVersion {
    std::uint32_t buildVersionMajor = 0;
    std::uint32_t buildVersionMinor = 0;
    std::uint32_t baseVersionMajor = 0;
    std::uint32_t baseVersionMinor = 0;
};

using PMPDEContext = void*;  // the extension's own record, made by Prologue
using PMPDEFlags = std::uint32_t;
using PMPDERef = void*;      // the instance the host got from QueryInterface

// The extension's table, in slot order.
struct PDEVTbl {
    OSStatus (*Retain)(void* instance);
    // Clears *instance; the last release frees it.
    OSStatus (*Release)(void** instance);
    OSStatus (*GetAPIVersion)(void* instance, PMPlugInAPIVersion* version);
    // Makes the context; answers the creator code, the user-option kind, the pane's title and
    // the largest size it needs (points).
    OSStatus (*Prologue)(PMPDEContext* context, OSType* creator, std::string* userOptionKind,
                         std::string* title, std::uint32_t* maxH, std::uint32_t* maxV);
    // The pane's controls go into `userPane`, a child of the dialog's window that the host owns.
    OSStatus (*Initialize)(PMPDEContext context, PMPDEFlags* flags, PMPDERef ref, QWidget* userPane,
                           PMPrintSession session);
    // reinitializePlugIn true: the pane from the ticket; false: the ticket from the pane.
    OSStatus (*Sync)(PMPDEContext context, PMPrintSession session, bool reinitializePlugIn);
    OSStatus (*GetSummaryText)(PMPDEContext context, std::vector<std::string>* titles,
                               std::vector<std::string>* values);
    OSStatus (*Open)(PMPDEContext context);
    OSStatus (*Close)(PMPDEContext context);
    OSStatus (*Terminate)(PMPDEContext context, OSStatus status);
};

// The command the dialog's Print button sends to the handlers on its window.
inline constexpr OSType kHICommandPrint = fourCharCode("ok  ");

} // namespace velmora::pde

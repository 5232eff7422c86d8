// Printing Manager stand-ins: the print session, its settings, the printer and the print
// settings ticket that the print dialog host and its extensions share, over libcups.
//
// Nothing here keeps process-wide state: every value lives in an object the host made, so a
// plug-in that carries its own copy of this code sees exactly what the host sees. All calls
// come from the dialog's main thread; none of these objects locks.
#pragma once

#include "foundation/PropertyList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// libcups' open PPD; the stand-ins only pass it on.
typedef struct ppd_file_s ppd_file_t;

namespace velmora::pde {

using OSStatus = std::int32_t;
using OSType = std::uint32_t;

// Four-character codes ('sys1', 'PRDX') as the 32-bit numbers they are.
constexpr OSType fourCharCode(const char (&code)[5]) {
    return OSType(std::uint8_t(code[0])) << 24 | OSType(std::uint8_t(code[1])) << 16 |
           OSType(std::uint8_t(code[2])) << 8 | OSType(std::uint8_t(code[3]));
}

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kPMInvalidParameter = -50;  // a null or unusable argument
inline constexpr OSStatus kPMOutOfMemory = -9530;     // a record could not be made
inline constexpr OSStatus kPMKeyNotFound = -9589;     // no value under the key
inline constexpr OSStatus kPMInvalidTicket = -30889;  // no ticket for the reference given
inline constexpr OSStatus kPMValueLocked = -30890;    // a locked value was to be replaced
inline constexpr OSStatus kPMNoPPD = -30891;          // the session has no open PPD
inline constexpr OSStatus kPMNoPrinter = -30892;      // the session has no printer

// Where the job goes.
enum PMDestinationType : std::uint16_t {
    kPMDestinationInvalid = 0,
    kPMDestinationPrinter = 1,
    kPMDestinationFile = 2,
    kPMDestinationFax = 3,
    kPMDestinationPreview = 4,
    kPMDestinationProcessPDF = 5,
};

// The last page of a range that runs to the end of the document.
inline constexpr std::uint32_t kPMPrintAllPages = 0xFFFFFFFFu;

// The session data key under which the print settings ticket's reference number is kept.
inline constexpr const char* kPMPrintSettingsTicketKey = "PMPrintSettingsTicket";

// Key-value pairs in the order their keys were first written; writing a key again replaces
// its value in place. The job options that go to CUPS with the job are kept this way.
class JobOptions {
public:
    using Item = std::pair<std::string, std::string>;
    void set(std::string_view key, std::string_view value);
    const std::string* find(std::string_view key) const;
    bool remove(std::string_view key);
    const std::vector<Item>& items() const { return m_items; }
    bool empty() const { return m_items.empty(); }

private:
    std::vector<Item> m_items;
};

// The printer a job goes to: one CUPS queue with what CUPS says of it.
class Printer {
public:
    Printer(std::string queueName, std::string makeAndModel, std::string deviceURI);
    // Asks the CUPS server in $CUPS_SERVER (or the default one) for the queue; null with the
    // reason in `error` when it does not know it.
    static std::shared_ptr<Printer> withQueue(const std::string& queueName, std::string* error = nullptr);

    const std::string& queueName() const { return m_queueName; }
    const std::string& makeAndModel() const { return m_makeAndModel; }
    const std::string& deviceURI() const { return m_deviceURI; }

private:
    std::string m_queueName;
    std::string m_makeAndModel;
    std::string m_deviceURI;
};
using PMPrinter = Printer*;

// One job's settings: destination, copies, page range, values stored by key (the panels'
// own settings) and the job options.
class PrintSettings {
public:
    struct StoredValue {
        PlistValue value;
        bool locked = false;
    };

    PMDestinationType destinationType = kPMDestinationPrinter;
    std::uint32_t copies = 1;
    std::uint32_t firstPage = 1;
    std::uint32_t lastPage = kPMPrintAllPages;

    const std::map<std::string, StoredValue, std::less<>>& values() const { return m_values; }
    std::map<std::string, StoredValue, std::less<>>& values() { return m_values; }
    JobOptions& jobOptions() { return m_jobOptions; }
    const JobOptions& jobOptions() const { return m_jobOptions; }

private:
    std::map<std::string, StoredValue, std::less<>> m_values;
    JobOptions m_jobOptions;
};
using PMPrintSettings = PrintSettings*;

// The print settings ticket of the older extension form: raw data by key, each written by a
// client (locked or not), and the PPD dictionary (option keyword -> choice keyword), which is
// the job options of the settings the ticket belongs to.
class Ticket {
public:
    struct Data {
        std::string client;
        PlistData bytes;
        bool locked = false;
    };
    explicit Ticket(PrintSettings* settings) : m_settings(settings) {}

    PrintSettings* settings() const { return m_settings; }
    std::map<std::string, Data, std::less<>>& data() { return m_data; }
    const std::map<std::string, Data, std::less<>>& data() const { return m_data; }

private:
    PrintSettings* m_settings; // borrowed: the settings outlive the ticket
    std::map<std::string, Data, std::less<>> m_data;
};
using PMTicketRef = Ticket*;

// One print dialog's session: the current printer, the queue's open PPD (owned by the host),
// the settings, session data by key and the settings ticket. The host makes it and keeps it
// for as long as the dialog's panels live.
class PrintSession {
public:
    PrintSession(std::shared_ptr<Printer> printer, ppd_file_t* ppd, PrintSettings* settings);
    PrintSession(const PrintSession&) = delete;
    PrintSession& operator=(const PrintSession&) = delete;

    Printer* currentPrinter() const { return m_printer.get(); }
    ppd_file_t* ppd() const { return m_ppd; }
    PrintSettings* settings() const { return m_settings; }
    Ticket& settingsTicket() { return m_ticket; }
    // The number stored under kPMPrintSettingsTicketKey: it names settingsTicket().
    std::int32_t settingsTicketReference() const { return m_ticketReference; }
    PlistDictionary& data() { return m_data; }
    const PlistDictionary& data() const { return m_data; }

private:
    std::shared_ptr<Printer> m_printer;
    ppd_file_t* m_ppd;
    PrintSettings* m_settings;
    Ticket m_ticket;
    std::int32_t m_ticketReference;
    PlistDictionary m_data;
};
using PMPrintSession = PrintSession*;

// The calls, each answering noErr or one of the codes above; outputs are left alone on error.

// Printer: the queue name, "make and model" and device URI.
std::string PMPrinterGetID(PMPrinter printer);
OSStatus PMPrinterGetMakeAndModelName(PMPrinter printer, std::string* makeAndModel);
OSStatus PMPrinterCopyDeviceURI(PMPrinter printer, std::string* deviceURI);

// Settings. Values are the panels' own keys; a locked value refuses to be replaced.
OSStatus PMPrintSettingsGetValue(PMPrintSettings settings, std::string_view key, PlistValue* value);
OSStatus PMPrintSettingsSetValue(PMPrintSettings settings, std::string_view key, const PlistValue& value,
                                 bool locked);
// The pages chosen: first 1 and last kPMPrintAllPages for the whole document.
OSStatus PMGetPageRange(PMPrintSettings settings, std::uint32_t* firstPage, std::uint32_t* lastPage);
OSStatus PMSetPageRange(PMPrintSettings settings, std::uint32_t firstPage, std::uint32_t lastPage);
OSStatus PMGetCopies(PMPrintSettings settings, std::uint32_t* copies);
OSStatus PMSetCopies(PMPrintSettings settings, std::uint32_t copies, bool locked);

// Session.
OSStatus PMSessionGetDestinationType(PMPrintSession session, PMPrintSettings settings,
                                     PMDestinationType* destinationType);
OSStatus PMSessionSetDestination(PMPrintSession session, PMPrintSettings settings,
                                 PMDestinationType destinationType);
OSStatus PMSessionGetCurrentPrinter(PMPrintSession session, PMPrinter* printer);
OSStatus PMSessionGetDataFromSession(PMPrintSession session, std::string_view key, PlistValue* data);
OSStatus PMSessionSetDataInSession(PMPrintSession session, std::string_view key, const PlistValue& data);
// The ticket under a session data key (kPMPrintSettingsTicketKey is the one there is).
OSStatus PMSessionGetTicketFromSession(PMPrintSession session, std::string_view key, PMTicketRef* ticket);
// The ticket a reference number (read from the session data) names, in that session.
OSStatus PMSessionGetTicketForReference(PMPrintSession session, std::int32_t reference, PMTicketRef* ticket);
// The queue's PPD, open and marked from the queue's options and the choices made so far.
OSStatus GetPPDRefFromSession(PMPrintSession session, ppd_file_t** ppd);

// Ticket.
OSStatus PMTicketGetCFData(PMTicketRef ticket, std::string_view key, PlistData* data);
OSStatus PMTicketSetCFData(PMTicketRef ticket, std::string_view clientID, std::string_view key,
                           const PlistData& data, bool locked);
// The PPD dictionary: option keyword -> choice keyword, the settings' job options.
OSStatus PMTicketGetPPDDict(PMTicketRef ticket, JobOptions** ppdDict);

// System version selectors: 'sys1' major, 'sys2' minor, 'sys3' bug-fix number. The dialog host
// is a current one (10.9.0), so the extensions take their newest branches; tests may set the
// version answered, to reach the branches of older systems.
inline constexpr OSStatus kGestaltUndefinedSelector = -5551;
OSStatus Gestalt(OSType selector, std::int32_t* response);
void setGestaltSystemVersion(std::int32_t major, std::int32_t minor, std::int32_t bugFix);

} // namespace velmora::pde

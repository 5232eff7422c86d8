// Printing Manager stand-ins: settings, session, ticket and printer calls over the host's objects.
#include "pde/PrintingManager.h"

#include "printing/PrintQueues.h"

#include <algorithm>

namespace velmora::pde {

// Implements C-style printing calls over a session that ties together printer, PPD, settings and
// ticket. Calls that return a status check their pointers first and write a result only on
// success. The way to the job options runs from the reference in the session data, through
// PMSessionGetTicketForReference to the ticket, and through PMTicketGetPPDDict to the JobOptions
// of the session's own settings. JobOptions keeps its pairs in the order they were first set;
// setting a key again changes the value in place. Gestalt stands apart and answers from a
// process-wide version.
void JobOptions::set(std::string_view key, std::string_view value) {
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.first == key; });
    if (it != m_items.end())
        it->second = value;
    else
        m_items.emplace_back(std::string(key), std::string(value));
}

// The pointer leads into the vector, so a later set of a new key or a remove can leave it
// dangling. Null means the key isn't there.
const std::string* JobOptions::find(std::string_view key) const {
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.first == key; });
    return it != m_items.end() ? &it->second : nullptr;
}

bool JobOptions::remove(std::string_view key) {
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.first == key; });
    if (it == m_items.end())
        return false;
    m_items.erase(it);
    return true;
}

Printer::Printer(std::string queueName, std::string makeAndModel, std::string deviceURI)
    : m_queueName(std::move(queueName)), m_makeAndModel(std::move(makeAndModel)), m_deviceURI(std::move(deviceURI)) {}

// Copies three facts from the queue as it is now, so later changes to the queue don't reach a
// Printer already made. Null when the lookup fails.
std::shared_ptr<Printer> Printer::withQueue(const std::string& queueName, std::string* error) {
    PrintQueue queue;
    if (!findPrintQueue(queueName, queue, error))
        return nullptr;
    return std::make_shared<Printer>(queue.name, queue.makeAndModel, queue.deviceURI);
}

PrintSession::PrintSession(std::shared_ptr<Printer> printer, ppd_file_t* ppd, PrintSettings* settings)
    : m_printer(std::move(printer)), m_ppd(ppd), m_settings(settings), m_ticket(settings), m_ticketReference(1) {
    // Written straight to m_data because PMSessionSetDataInSession refuses this key. A caller
    // reads the reference, 1, and trades it for the ticket in PMSessionGetTicketForReference.
    m_data.set(kPMPrintSettingsTicketKey, PlistValue(m_ticketReference));
}

std::string PMPrinterGetID(PMPrinter printer) { return printer ? printer->queueName() : std::string(); }

OSStatus PMPrinterGetMakeAndModelName(PMPrinter printer, std::string* makeAndModel) {
    if (!printer || !makeAndModel)
        return kPMInvalidParameter;
    *makeAndModel = printer->makeAndModel();
    return noErr;
}

OSStatus PMPrinterCopyDeviceURI(PMPrinter printer, std::string* deviceURI) {
    if (!printer || !deviceURI)
        return kPMInvalidParameter;
    *deviceURI = printer->deviceURI();
    return noErr;
}

OSStatus PMPrintSettingsGetValue(PMPrintSettings settings, std::string_view key, PlistValue* value) {
    if (!settings || !value)
        return kPMInvalidParameter;
    auto it = settings->values().find(key);
    if (it == settings->values().end())
        return kPMKeyNotFound;
    *value = it->second.value;
    return noErr;
}

// Locking is one-way: later calls for a locked key get kPMValueLocked, even with the same value,
// and nothing here clears the flag. An unlocked entry takes both the new value and the new flag.
OSStatus PMPrintSettingsSetValue(PMPrintSettings settings, std::string_view key, const PlistValue& value, bool locked) {
    if (!settings || key.empty())
        return kPMInvalidParameter;
    auto it = settings->values().find(key);
    if (it != settings->values().end()) {
        if (it->second.locked)
            return kPMValueLocked;
        it->second = {value, locked};
    } else {
        settings->values().emplace(std::string(key), PrintSettings::StoredValue{value, locked});
    }
    return noErr;
}

OSStatus PMGetPageRange(PMPrintSettings settings, std::uint32_t* firstPage, std::uint32_t* lastPage) {
    if (!settings || !firstPage || !lastPage)
        return kPMInvalidParameter;
    *firstPage = settings->firstPage;
    *lastPage = settings->lastPage;
    return noErr;
}

// Pages count from 1 and a single page is a valid range: 2 to 4 and 3 to 3 pass, 0 to 5 and 4 to 2
// don't. Both bounds are checked before either is written, so a refusal leaves the old range
// whole.
OSStatus PMSetPageRange(PMPrintSettings settings, std::uint32_t firstPage, std::uint32_t lastPage) {
    if (!settings || firstPage == 0 || lastPage < firstPage)
        return kPMInvalidParameter;
    settings->firstPage = firstPage;
    settings->lastPage = lastPage;
    return noErr;
}

OSStatus PMGetCopies(PMPrintSettings settings, std::uint32_t* copies) {
    if (!settings || !copies)
        return kPMInvalidParameter;
    *copies = settings->copies;
    return noErr;
}

OSStatus PMSetCopies(PMPrintSettings settings, std::uint32_t copies, bool) {
    if (!settings || copies == 0)
        return kPMInvalidParameter;
    settings->copies = copies;
    return noErr;
}

// The type is kept in the settings; the session is checked for null and otherwise not used.
OSStatus PMSessionGetDestinationType(PMPrintSession session, PMPrintSettings settings,
                                     PMDestinationType* destinationType) {
    if (!session || !settings || !destinationType)
        return kPMInvalidParameter;
    *destinationType = settings->destinationType;
    return noErr;
}

// Relies on the numeric order of the types: kPMDestinationProcessPDF is the highest accepted, so a
// type with a larger value needs this bound moved.
OSStatus PMSessionSetDestination(PMPrintSession session, PMPrintSettings settings, PMDestinationType destinationType) {
    if (!session || !settings || destinationType == kPMDestinationInvalid || destinationType > kPMDestinationProcessPDF)
        return kPMInvalidParameter;
    settings->destinationType = destinationType;
    return noErr;
}

OSStatus PMSessionGetCurrentPrinter(PMPrintSession session, PMPrinter* printer) {
    if (!session || !printer)
        return kPMInvalidParameter;
    // A session may have no printer, which gets its own status rather than the one for bad
    // arguments.
    if (!session->currentPrinter())
        return kPMNoPrinter;
    *printer = session->currentPrinter();
    return noErr;
}

OSStatus PMSessionGetDataFromSession(PMPrintSession session, std::string_view key, PlistValue* data) {
    if (!session || !data)
        return kPMInvalidParameter;
    const PlistValue* found = session->data().find(key);
    if (!found)
        return kPMKeyNotFound;
    *data = *found;
    return noErr;
}

OSStatus PMSessionSetDataInSession(PMPrintSession session, std::string_view key, const PlistValue& data) {
    if (!session || key.empty())
        return kPMInvalidParameter;
    // The ticket's reference names the session's own ticket; it is not the caller's to change.
    if (key == kPMPrintSettingsTicketKey)
        return kPMValueLocked;
    session->data().set(std::string(key), data);
    return noErr;
}

// The settings ticket is the one ticket answered here, so another key gives kPMKeyNotFound.
OSStatus PMSessionGetTicketFromSession(PMPrintSession session, std::string_view key, PMTicketRef* ticket) {
    if (!session || !ticket)
        return kPMInvalidParameter;
    if (key != kPMPrintSettingsTicketKey)
        return kPMKeyNotFound;
    *ticket = &session->settingsTicket();
    return noErr;
}

// Takes the number stored under kPMPrintSettingsTicketKey; as the constructor sets 1, a 2 gives
// kPMInvalidTicket.
OSStatus PMSessionGetTicketForReference(PMPrintSession session, std::int32_t reference, PMTicketRef* ticket) {
    if (!session || !ticket)
        return kPMInvalidParameter;
    if (reference != session->settingsTicketReference())
        return kPMInvalidTicket;
    *ticket = &session->settingsTicket();
    return noErr;
}

// The caller gets the session's own pointer, not a copy, so choices marked through it show in the
// session, and ppdClose on it would leave the session with a dead pointer.
OSStatus GetPPDRefFromSession(PMPrintSession session, ppd_file_t** ppd) {
    if (!session || !ppd)
        return kPMInvalidParameter;
    if (!session->ppd())
        return kPMNoPPD;
    *ppd = session->ppd();
    return noErr;
}

OSStatus PMTicketGetCFData(PMTicketRef ticket, std::string_view key, PlistData* data) {
    if (!ticket || !data)
        return kPMInvalidParameter;
    auto it = ticket->data().find(key);
    if (it == ticket->data().end())
        return kPMKeyNotFound;
    *data = it->second.bytes;
    return noErr;
}

// Entries are looked up by key alone and clientID is just stored beside the data, so two clients
// using one key share one entry. A locked entry refuses whichever client asks.
OSStatus PMTicketSetCFData(PMTicketRef ticket, std::string_view clientID, std::string_view key, const PlistData& data,
                           bool locked) {
    if (!ticket || key.empty())
        return kPMInvalidParameter;
    auto it = ticket->data().find(key);
    if (it != ticket->data().end()) {
        if (it->second.locked)
            return kPMValueLocked;
        it->second = {std::string(clientID), data, locked};
    } else {
        ticket->data().emplace(std::string(key), Ticket::Data{std::string(clientID), data, locked});
    }
    return noErr;
}

// Hands out the live options, not a copy, so writes through the pointer land in the print
// settings. A ticket without settings counts as a bad argument.
OSStatus PMTicketGetPPDDict(PMTicketRef ticket, JobOptions** ppdDict) {
    if (!ticket || !ppdDict || !ticket->settings())
        return kPMInvalidParameter;
    *ppdDict = &ticket->settings()->jobOptions();
    return noErr;
}

namespace {
struct SystemVersion {
    std::int32_t major = 10, minor = 9, bugFix = 0;
};
// One version for the whole process, 10.9.0 until setGestaltSystemVersion replaces it.
SystemVersion& answeredVersion() {
    static SystemVersion version;
    return version;
}
} // namespace

// Each selector answers one part: with 10.9.0, sys1 gives 10, sys2 gives 9 and sys3 gives 0. An
// unknown selector leaves response as it was.
OSStatus Gestalt(OSType selector, std::int32_t* response) {
    if (!response)
        return kPMInvalidParameter;
    const SystemVersion& v = answeredVersion();
    switch (selector) {
    case fourCharCode("sys1"): *response = v.major; return noErr;
    case fourCharCode("sys2"): *response = v.minor; return noErr;
    case fourCharCode("sys3"): *response = v.bugFix; return noErr;
    default: return kGestaltUndefinedSelector;
    }
}

void setGestaltSystemVersion(std::int32_t major, std::int32_t minor, std::int32_t bugFix) {
    answeredVersion() = {major, minor, bugFix};
}

} // namespace velmora::pde

// The Printing Manager stand-ins: settings values and locks, page ranges, the session's data
// and ticket, the ticket's PPD dictionary as the job options, ids, and the system version.
#include "pde/CarbonPDE.h"
#include "pde/PrintingManager.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::pde;

// Checks the Printing Manager calls against plain settings, ticket and session objects that the
// tests build themselves, so no test relies on what another one stored. Most cases write through
// one call and read back through another, and also check the status code for refused input. ASSERT
// guards steps whose result later lines use, such as a pointer that is then followed.
TEST(PrintingManager, SettingsValuesAndLocks) {
    PrintSettings settings;
    PlistValue value;
    EXPECT_EQ(PMPrintSettingsGetValue(&settings, "com.FaxAPP.ourSettingKey", &value), kPMKeyNotFound);
    ASSERT_EQ(PMPrintSettingsSetValue(&settings, "k", PlistValue("a"), false), noErr);
    // The flag travels with the value: "b" may replace the unlocked "a" and locks the key in the
    // same call, so the later write of "c" is refused and "b" is what reads back.
    ASSERT_EQ(PMPrintSettingsSetValue(&settings, "k", PlistValue("b"), true), noErr);
    EXPECT_EQ(PMPrintSettingsSetValue(&settings, "k", PlistValue("c"), false), kPMValueLocked);
    ASSERT_EQ(PMPrintSettingsGetValue(&settings, "k", &value), noErr);
    EXPECT_EQ(*value.string(), "b");
    EXPECT_EQ(PMPrintSettingsGetValue(nullptr, "k", &value), kPMInvalidParameter);
    // An empty key counts as a bad argument, not as a key that was not found.
    EXPECT_EQ(PMPrintSettingsSetValue(&settings, "", PlistValue("x"), false), kPMInvalidParameter);
}

TEST(PrintingManager, PageRangeOfAllPagesRunsToTheMaximum) {
    PrintSettings settings;
    std::uint32_t first = 0, last = 0;
    // Settings with no range set answer from page 1 to the kPMPrintAllPages maximum, so a caller
    // needs no special case for printing everything.
    ASSERT_EQ(PMGetPageRange(&settings, &first, &last), noErr);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, kPMPrintAllPages);
    EXPECT_EQ(PMSetPageRange(&settings, 2, 5), noErr);
    PMGetPageRange(&settings, &first, &last);
    // Both ends are stored as given: 2 and 5 differ by 3, although the range covers four pages.
    EXPECT_EQ(last - first, 3u);
    struct Bad {
        // Pages count from 1, so a first page of 0 is refused, and so is a range that ends before
        // it starts.
        std::uint32_t first, last;
    } bad[] = {{0, 3}, {5, 2}};
    for (const Bad& b : bad)
        EXPECT_EQ(PMSetPageRange(&settings, b.first, b.last), kPMInvalidParameter) << b.first << "-" << b.last;
    std::uint32_t copies = 0;
    EXPECT_EQ(PMSetCopies(&settings, 0, false), kPMInvalidParameter);
    PMSetCopies(&settings, 3, false);
    PMGetCopies(&settings, &copies);
    EXPECT_EQ(copies, 3u);
}

TEST(PrintingManager, SessionAnswersItsPrinterDestinationAndTicket) {
    auto printer = std::make_shared<Printer>("fax", "KW Corvano K305 fw Fax", "socket://127.0.0.1:9100/?snmp=false");
    PrintSettings settings;
    // The session is given the address of the settings, which are declared first and so outlive
    // it.
    PrintSession session(printer, nullptr, &settings);

    PMPrinter current = nullptr;
    ASSERT_EQ(PMSessionGetCurrentPrinter(&session, &current), noErr);
    EXPECT_EQ(PMPrinterGetID(current), "fax");
    std::string text;
    PMPrinterGetMakeAndModelName(current, &text);
    EXPECT_EQ(text, "KW Corvano K305 fw Fax");
    PMPrinterCopyDeviceURI(current, &text);
    EXPECT_EQ(text, "socket://127.0.0.1:9100/?snmp=false");

    PMDestinationType type = kPMDestinationInvalid;
    ASSERT_EQ(PMSessionGetDestinationType(&session, &settings, &type), noErr);
    EXPECT_EQ(type, kPMDestinationPrinter);
    EXPECT_EQ(PMSessionSetDestination(&session, &settings, kPMDestinationPreview), noErr);
    PMSessionGetDestinationType(&session, &settings, &type);
    EXPECT_EQ(type, kPMDestinationPreview);
    // The cast makes a value outside the known destinations, which must be refused instead of
    // stored.
    EXPECT_EQ(PMSessionSetDestination(&session, &settings, PMDestinationType(9)), kPMInvalidParameter);

    ppd_file_t* ppd = nullptr;
    EXPECT_EQ(GetPPDRefFromSession(&session, &ppd), kPMNoPPD);

    // The ticket is found through the number the session keeps under its key.
    PlistValue reference;
    ASSERT_EQ(PMSessionGetDataFromSession(&session, kPMPrintSettingsTicketKey, &reference), noErr);
    ASSERT_TRUE(reference.integer());
    PMTicketRef ticket = nullptr;
    ASSERT_EQ(PMSessionGetTicketForReference(&session, std::int32_t(*reference.integer()), &ticket), noErr);
    // Looking the ticket up by key must give the very same object as going through the number, not
    // an equal copy.
    PMTicketRef same = nullptr;
    ASSERT_EQ(PMSessionGetTicketFromSession(&session, kPMPrintSettingsTicketKey, &same), noErr);
    EXPECT_EQ(ticket, same);
    EXPECT_EQ(PMSessionGetTicketForReference(&session, 99, &ticket), kPMInvalidTicket);
    // The entry is locked, so a caller cannot point the session at another ticket by overwriting
    // the number.
    EXPECT_EQ(PMSessionSetDataInSession(&session, kPMPrintSettingsTicketKey, PlistValue(7)), kPMValueLocked);
}

TEST(PrintingManager, TicketDataAndItsPPDDictionaryAreTheJobOptions) {
    PrintSettings settings;
    Ticket ticket(&settings);
    PlistData data;
    EXPECT_EQ(PMTicketGetCFData(&ticket, "com.appvendor.print.PrintSettingsTicket.PRDX", &data), kPMKeyNotFound);
    const PlistData record(20, 0);
    ASSERT_EQ(PMTicketSetCFData(&ticket, "com.appvendor.print.pde.PRDX", "blob", record, false), noErr);
    // The write passes one more name ahead of the key, but "blob" alone finds the data again.
    ASSERT_EQ(PMTicketGetCFData(&ticket, "blob", &data), noErr);
    EXPECT_EQ(data, record);

    // The dictionary is the settings' own job options, not a copy: what is set through the pointer
    // shows up in settings.jobOptions() with no step to store it back.
    JobOptions* dict = nullptr;
    ASSERT_EQ(PMTicketGetPPDDict(&ticket, &dict), noErr);
    dict->set("ColorModel", "Gray");
    dict->set("Brightness", "40");
    dict->set("ColorModel", "RGB");
    const std::vector<JobOptions::Item> expected = {{"ColorModel", "RGB"}, {"Brightness", "40"}};
    EXPECT_EQ(settings.jobOptions().items(), expected) << "a key written again keeps its place";
}

TEST(PrintingManager, IdsReadAndWriteInTheirTextForm) {
    auto id = uuidFromString("a996fd7e-b738-11d3-8519-0050E4603277");
    ASSERT_TRUE(id);
    EXPECT_EQ(uuidToString(*id), kPDEInterfaceID);
    EXPECT_EQ(uuidToString(*uuidFromString(kIUnknownInterfaceID)), kIUnknownInterfaceID);
    // In order: empty, one digit short in the last group, a plus sign where a hyphen belongs, and
    // a letter that is not a hex digit.
    for (const char* bad : {"", "A996FD7E-B738-11D3-8519-0050E460327", "A996FD7E+B738-11D3-8519-0050E4603277",
                            "G996FD7E-B738-11D3-8519-0050E4603277"})
        EXPECT_FALSE(uuidFromString(bad)) << bad;
}

TEST(PrintingManager, SystemVersionIsACurrentOne) {
    std::int32_t major = 0, minor = 0, value = 0;
    ASSERT_EQ(Gestalt(fourCharCode("sys1"), &major), noErr);
    ASSERT_EQ(Gestalt(fourCharCode("sys2"), &minor), noErr);
    // The minor number counts only under major 10: 10.6 fails, 10.7 passes, and 11.0 passes
    // although its minor is 0.
    EXPECT_TRUE(major > 10 || (major == 10 && minor > 6));
    EXPECT_EQ(Gestalt(fourCharCode("what"), &value), kGestaltUndefinedSelector);
}

// The full device book the codec tests and the benchmark use.
#include "TestSupport.h"

namespace velmora::ab::test {

// Fills the manager through the builders in TestSupport.h, with the same content on every call.
// Personal ids cycle by remainder of three, so each mix of fields occurs: id 1 has a fax number
// but no e-mail, id 2 has both, id 3 has only an e-mail.
void fillFullDeviceBook(AddressBookManager& manager) {
    for (std::uint16_t id = 1; id <= 99; ++id) {
        const std::string n = std::to_string(id);
        manager.addAddressEntry(person(id, "Person " + n, id % 3 == 0 ? Text() : Text("03-5555-" + n),
                                       id % 3 == 1 ? Text() : Text("user" + n + "@example.com")));
    }
    // Fax groups take ids 1 to 6 and mail groups 7 to 16, so no group id repeats. Fax group 1
    // holds members 1, 11 and 99.
    for (std::uint16_t id = 1; id <= 6; ++id)
        manager.addAddressEntry(group(GroupEntry::FaxGroup, id, "Fax group " + std::to_string(id),
                                      {id, static_cast<std::uint16_t>(id + 10), 99}));
    for (std::uint16_t id = 7; id <= 16; ++id)
        manager.addAddressEntry(group(GroupEntry::EmailGroup, id, "Mail group " + std::to_string(id),
                                      {2, static_cast<std::uint16_t>(id + 20), 98}));
    for (std::uint16_t id = 1; id <= 32; ++id)
        manager.addAddressEntry(server(id, "Server " + std::to_string(id),
                                       id % 2 ? ServerEntry::FTPServer : ServerEntry::SMBComputer,
                                       id % 2 ? 21 : 445));
    manager.setEmailSubject("Scanned document", nullptr);
    manager.setEmailContent("Sent from the office device.", nullptr);
}

} // namespace velmora::ab::test

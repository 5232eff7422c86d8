// Builders and helpers shared by the address-book tests.
#pragma once

#include "addressbook/AddressBookManager.h"
#include "addressbook/EMail.h"
#include "addressbook/GroupEntry.h"
#include "addressbook/LocalPersonalEntry.h"
#include "addressbook/PersonalEntry.h"
#include "addressbook/ServerEntry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::ab::test {

using Bytes = std::vector<std::uint8_t>;

// "04 00 61" -> {0x04, 0x00, 0x61}
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    // Tokens are split at white space, so a byte needs a space or line break around it. A token
    // with no leading hex digits makes stoul throw and ends the test.
    while (in >> byte)
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// Copies by length, so NUL bytes inside the text are kept and no terminator is added.
inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A field left at its default is passed on as absent (nullopt), which is distinct from an empty
// string.
inline std::shared_ptr<PersonalEntry> person(std::uint16_t id, Text name, Text fax = std::nullopt,
                                             Text email = std::nullopt) {
    auto e = std::make_shared<PersonalEntry>();
    e->setIdentifier(id);
    e->setName(std::move(name));
    e->setFaxNumber(std::move(fax));
    e->setEmailAddress(std::move(email));
    return e;
}

// Any kind other than FaxGroup or EmailGroup yields a PC fax group. Members are added one by one
// in the given order, with duplicates passed through to addGroupMember.
inline std::shared_ptr<GroupEntry> group(std::int32_t kind, std::uint16_t id, Text name,
                                         std::vector<std::uint16_t> members = {}) {
    auto g = std::make_shared<GroupEntry>();
    if (kind == GroupEntry::FaxGroup)
        g->setAsFaxGroup();
    else if (kind == GroupEntry::EmailGroup)
        g->setAsEmailGroup();
    else
        g->setAsPCFaxGroup();
    g->setIdentifier(id);
    g->setName(std::move(name));
    for (auto m : members)
        g->addGroupMember(m);
    return g;
}

// The default port belongs to the default FTP type. Callers that choose another type pass its port
// as well, as the full book does with 445 for SMB. The connection fields below are the same for
// every server.
inline std::shared_ptr<ServerEntry> server(std::uint16_t id, Text name, std::uint8_t type = ServerEntry::FTPServer,
                                           std::uint16_t port = 21) {
    auto s = std::make_shared<ServerEntry>();
    s->setIdentifier(id);
    s->setName(std::move(name));
    s->setTypeOfServer(type);
    s->setPortNumber(port);
    s->setAddress("ftp.example.org");
    s->setShareName("share");
    s->setPath("/incoming");
    s->setUserName("scanner");
    s->setPassword("Secr3tPw");
    return s;
}

inline std::shared_ptr<LocalPersonalEntry> localPerson(std::uint16_t id, Text name, Text fax = std::nullopt,
                                                       Text company = std::nullopt, Text note = std::nullopt) {
    auto e = std::make_shared<LocalPersonalEntry>();
    e->setIdentifier(id);
    e->setName(std::move(name));
    e->setFaxNumber(std::move(fax));
    e->setCompany(std::move(company));
    e->setNote(std::move(note));
    return e;
}

// A text view that collects what entries write.
class CollectingTextView : public EntryTextView {
public:
    void insertText(const std::string& text) override { m_text += text; }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// A fresh folder under the test's private home, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        const char* home = std::getenv("HOME");
        // An unset or empty HOME falls back to /tmp.
        std::string templ = std::string(home && *home ? home : "/tmp") + "/abtest.XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer; the folder
        // it creates is open to the owner only.
        m_path = ::mkdtemp(templ.data());
    }
    ~TempFolder() {
        // With an error_code, remove_all reports a failed deletion there and does not throw a
        // filesystem error out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Fixed clock for the tests that look at save times; restores the system clock.
class FixedClock {
public:
    // The clock is set for the whole program, so keep one instance alive at a time: the end of an
    // inner one would also clear the outer one's time.
    explicit FixedClock(Date now) {
        setClockForTesting([now] { return now; });
    }
    ~FixedClock() { setClockForTesting({}); }
};

inline Date dateFromSeconds(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

// A book as full as the device holds: 99 personal entries, 6 fax and 10 e-mail groups, 32
// servers and the e-mail settings.
void fillFullDeviceBook(AddressBookManager& manager);

} // namespace velmora::ab::test

namespace velmora::ab::test {
// Table rows print as their name in test listings.
template <typename Case>
    requires requires(const Case& c) { c.name; }
// googletest finds this through argument-dependent lookup. That lookup does not reach from an
// unnamed namespace to the enclosing one, so case types declared there need a using-declaration
// for PrintTo beside them. The constraint leaves types without a name member to googletest's own
// printing.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}
} // namespace velmora::ab::test

// The simulated device's address book and its command/reply engine.
#include "booksim/BookDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::devsim {

using namespace velmora::ab;

namespace {

// Commands larger than any list are not something the device would buffer.
constexpr size_t kMaxCommandPayload = 64 * 1024;

// Plays the device's side of the address-book protocol on byte buffers and builds sample lists for
// it. A transport passes received bytes to feed(), which cuts them into commands, records each
// accepted one and lets handleLocked() append the replies. Configuration, session token, switches
// and the command record share one mutex; functions ending in Locked expect it to be held. A login
// opens the session that list reads and writes need.
std::vector<uint8_t> emptyList(int catalog) {
    // An e-mail record without settings is zeros; empty table slots are 0xFF.
    return std::vector<uint8_t>(deviceListSize(catalog), catalog == kCatalogEMail ? 0x00 : 0xFF);
}

bool isListRead(uint8_t c) { return c >= DeviceCommandReadPersonal && c <= DeviceCommandReadEMail; }
bool isListWrite(uint8_t c) { return c >= DeviceCommandWritePersonal && c <= DeviceCommandWriteEMail; }
// The low four bits, counted from 1, pick the catalog: a code ending in 3 gives index 2, the
// servers. Check isListRead() or isListWrite() first, since other codes can index outside the
// table.
int catalogOf(uint8_t c) {
    static const int catalogs[] = {kCatalogPersonal, kCatalogGroups, kCatalogServers, kCatalogEMail};
    return catalogs[(c & 0x0F) - 1];
}

} // namespace

BookDevice::BookDevice(BookConfig config) : m_config(std::move(config)) {}

// Appends one header and its data, so several replies can queue up in `out`. `data` may be null
// when `size` is 0. `more` tells the host that another piece of the same list follows.
void BookDevice::replyLocked(std::vector<uint8_t>& out, uint8_t command, uint8_t status, const uint8_t* data,
                             size_t size, bool more) {
    DeviceReplyHeader h;
    h.status = status;
    h.command = command;
    h.more = more ? 1 : 0;
    h.length = uint32_t(size);
    auto bytes = h.encode();
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (size)
        out.insert(out.end(), data, data + size);
}

void BookDevice::logLocked(const RecordedCommand& c) {
    if (m_logPath.empty())
        return;
    int fd = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1)
        return;
    char line[128];
    // The payload is left out on purpose of the format, as it may hold a password. The longest
    // possible line is under 60 characters, so `n` is also the number of bytes to write.
    int n = std::snprintf(line, sizeof line, "command=0x%02X length=%u token=0x%08X%s\n", c.command, c.length,
                          c.token, c.magicOk ? "" : " bad-magic");
    if (n > 0)
        (void)!::write(fd, line, size_t(n));
    ::close(fd);
}

FeedResult BookDevice::feed(std::vector<uint8_t>& inbox, std::vector<uint8_t>& out) {
    std::scoped_lock lock(m_mutex);
    // One call may carry several commands or only part of one, so the loop runs until less than a
    // header is left.
    while (inbox.size() >= kDeviceCommandHeaderSize) {
        auto header = DeviceCommandHeader::decode(inbox.data(), inbox.size());
        if (!header) {
            RecordedCommand c;
            // Without a decoded header the code is taken straight from byte 6; length, token and
            // payload keep their defaults in the record.
            c.command = inbox[6];
            c.magicOk = false;
            m_commands.push_back(c);
            logLocked(c);
            inbox.clear();
            return FeedResult::Close;
        }
        // Checked before waiting for the payload, so that a huge announced length cannot make the
        // inbox grow. Exactly 65536 bytes still pass.
        if (header->length > kMaxCommandPayload) {
            inbox.clear();
            return FeedResult::Close;
        }
        // Nothing is recorded until the whole payload is in, so a command that arrives in several
        // reads appears once.
        if (inbox.size() < kDeviceCommandHeaderSize + header->length)
            return FeedResult::Continue;
        // Points into `inbox` and is valid only until the erase at the end of this pass.
        const uint8_t* payload = inbox.data() + kDeviceCommandHeaderSize;
        RecordedCommand c{header->command, header->length, header->token, {}, true};
        if (header->command != DeviceCommandLogin)
            c.payload.assign(payload, payload + header->length);
        m_commands.push_back(c);
        logLocked(c);
        // The command is already recorded and logged but gets no reply. Replies to earlier
        // commands stay in `out`.
        if (m_dropOn && header->command == m_dropOn) {
            inbox.clear();
            return FeedResult::Close;
        }
        // The triggering command goes unanswered too, and the stall lasts until setStalled(false).
        if (m_stallOn && header->command == m_stallOn)
            m_stalled = true;
        if (!m_stalled)
            handleLocked(*header, payload, out);
        // Stalled commands are consumed as well, so ending the stall does not answer them late.
        inbox.erase(inbox.begin(), inbox.begin() + ptrdiff_t(kDeviceCommandHeaderSize + header->length));
    }
    return FeedResult::Continue;
}

// Password query, login, time stamp and lock query work without a session; list reads and writes
// do not. Refusals carry status 1 for no session, 2 for a wrong password, 3 for a wrong list size,
// DeviceStatusLocked for a locked book and 0xFF for an unknown command.
void BookDevice::handleLocked(const DeviceCommandHeader& header, const uint8_t* payload, std::vector<uint8_t>& out) {
    const uint8_t code = header.command;
    // The test against 0 matters: without it a command with token 0 would pass as a session while
    // none is open.
    const bool session = m_token != 0 && header.token == m_token;
    switch (code) {
    case DeviceCommandPasswordQuery: {
        uint8_t data[4] = {uint8_t(m_config.password ? 1 : 0), 0, 0, 0};
        replyLocked(out, code, 0, data, 4);
        return;
    }
    case DeviceCommandLogin: {
        bool accepted = true;
        if (m_config.password) {
            char given[4] = {};
            // The copy is limited to what was sent, so a short payload is not read past its end.
            // The configured password is cut or zero-padded to four bytes: for "ab" the host must
            // send 'a', 'b', 0, 0.
            std::memcpy(given, payload, std::min<size_t>(4, header.length));
            std::string want = *m_config.password;
            want.resize(4, '\0');
            accepted = header.length == 4 && std::memcmp(given, want.data(), 4) == 0;
        }
        if (!accepted) {
            replyLocked(out, code, 2, nullptr, 0);
            return;
        }
        // A new login replaces the open session, and the old token stops working at once. A
        // refused login leaves the session as it was. The first token is 0x5EED0001, the next
        // 0x5EED0002.
        m_token = m_nextToken++;
        uint8_t data[4];
        writeLE32(data, m_token);
        replyLocked(out, code, 0, data, 4);
        return;
    }
    // Success is reported even for a stale token, but only the current one ends the session.
    case DeviceCommandLogout:
        if (session)
            m_token = 0;
        replyLocked(out, code, 0, nullptr, 0);
        return;
    case DeviceCommandGetTimestamp: {
        uint8_t data[8];
        writeLE32(data, m_config.date);
        writeLE32(data + 4, m_config.time);
        replyLocked(out, code, 0, data, 8);
        return;
    }
    case DeviceCommandGetLock: {
        if (m_config.locked && m_config.lockAsStatus) {
            replyLocked(out, code, DeviceStatusLocked, nullptr, 0);
            return;
        }
        uint8_t data[4] = {uint8_t(m_config.locked ? 1 : 0), 0, 0, 0};
        replyLocked(out, code, 0, data, 4);
        return;
    }
    default:
        break;
    }
    if (isListRead(code)) {
        if (!session) {
            replyLocked(out, code, 1, nullptr, 0);
            return;
        }
        int catalog = catalogOf(code);
        auto it = m_config.lists.find(catalog);
        std::vector<uint8_t> list = it != m_config.lists.end() ? it->second : emptyList(catalog);
        size_t piece = m_config.pieceSize ? m_config.pieceSize : std::max<size_t>(list.size(), 1);
        // With 250 bytes and a piece size of 100 the replies hold 100, 100 and 50 bytes, and
        // `more` is 1, 1 and 0.
        for (size_t at = 0; at < list.size(); at += piece) {
            size_t n = std::min(piece, list.size() - at);
            replyLocked(out, code, 0, list.data() + at, n, at + n < list.size());
        }
        return;
    }
    if (isListWrite(code)) {
        int catalog = catalogOf(code);
        uint8_t status = 0;
        // The first failed check decides the status: a write of the wrong size to a locked book
        // reports the lock, not the size.
        if (!session)
            status = 1;
        else if (m_config.locked)
            status = DeviceStatusLocked;
        else if (header.length != deviceListSize(catalog))
            status = 3;
        // A refused write changes neither the list nor the time stamp.
        if (status == 0) {
            m_config.lists[catalog].assign(payload, payload + header.length);
            if (m_config.bumpTimestampOnWrite)
                ++m_config.time;
        }
        replyLocked(out, code, status, nullptr, 0);
        return;
    }
    replyLocked(out, code, 0xFF, nullptr, 0);
}

void BookDevice::setStalled(bool stalled) {
    std::scoped_lock lock(m_mutex);
    m_stalled = stalled;
}
// setStalled(false) does not clear this code, so the next such command stalls the device again.
void BookDevice::stallOnCommand(uint8_t command) {
    std::scoped_lock lock(m_mutex);
    m_stallOn = command;
}
void BookDevice::dropOnCommand(uint8_t command) {
    std::scoped_lock lock(m_mutex);
    m_dropOn = command;
}
void BookDevice::setLocked(bool locked, bool asStatus) {
    std::scoped_lock lock(m_mutex);
    m_config.locked = locked;
    m_config.lockAsStatus = asStatus;
}
void BookDevice::setTimestamp(uint32_t date, uint32_t time) {
    std::scoped_lock lock(m_mutex);
    m_config.date = date;
    m_config.time = time;
}
void BookDevice::setPieceSize(size_t size) {
    std::scoped_lock lock(m_mutex);
    m_config.pieceSize = size;
}
void BookDevice::setPassword(std::optional<std::string> password) {
    std::scoped_lock lock(m_mutex);
    m_config.password = std::move(password);
}
// Unlike a write command, this neither checks the size nor moves the time stamp.
void BookDevice::setList(int catalog, std::vector<uint8_t> list) {
    std::scoped_lock lock(m_mutex);
    m_config.lists[catalog] = std::move(list);
}
void BookDevice::setLogFile(const std::string& path) {
    std::scoped_lock lock(m_mutex);
    m_logPath = path;
}
std::vector<uint8_t> BookDevice::list(int catalog) const {
    std::scoped_lock lock(m_mutex);
    auto it = m_config.lists.find(catalog);
    return it != m_config.lists.end() ? it->second : emptyList(catalog);
}
std::vector<RecordedCommand> BookDevice::commands() const {
    std::scoped_lock lock(m_mutex);
    return m_commands;
}
// Clears only the record in memory; lines already in the log file stay.
void BookDevice::clearCommands() {
    std::scoped_lock lock(m_mutex);
    m_commands.clear();
}
std::pair<uint32_t, uint32_t> BookDevice::timestamp() const {
    std::scoped_lock lock(m_mutex);
    return {m_config.date, m_config.time};
}
uint32_t BookDevice::sessionToken() const {
    std::scoped_lock lock(m_mutex);
    return m_token;
}

namespace {

// Longer text is cut to `width`. No terminator is written and the rest of the field keeps its
// fill, so the length byte alone marks the end. It suits widths up to 255.
void putText(std::vector<uint8_t>& list, size_t at, size_t width, const std::string& text, size_t lengthAt) {
    size_t n = std::min(width, text.size());
    std::memcpy(list.data() + at, text.data(), n);
    list[lengthAt] = uint8_t(n);
}

} // namespace

std::map<int, std::vector<uint8_t>> generateBook(const GeneratedBook& book) {
    std::map<int, std::vector<uint8_t>> lists;
    auto& personal = lists[kCatalogPersonal] = emptyList(kCatalogPersonal);
    for (unsigned id = 1; id <= std::min(book.personal, 99u); ++id) {
        // Entry 3 starts at 320: name at 320, e-mail at 352, fax at 416, its number at 468 and the
        // three lengths at 469 to 471.
        size_t slot = (id - 1) * 160;
        std::string n = std::to_string(id);
        putText(personal, slot + 0, 32, "Person " + n, slot + 149);
        putText(personal, slot + 32, 64, "person" + n + "@example.org", slot + 150);
        putText(personal, slot + 96, 52, "0301234" + n, slot + 151);
        personal[slot + 148] = uint8_t(id);
    }
    auto& groups = lists[kCatalogGroups] = emptyList(kCatalogGroups);
    auto group = [&](unsigned index, uint8_t kind, const std::string& name) {
        size_t slot = index * 48;
        groups[slot] = kind;
        putText(groups, slot + 2, 32, name, slot + 1);
        // Members 1 to 3: a clear bit marks a member.
        groups[slot + 34] = 0x1F;
    };
    for (unsigned i = 0; i < std::min(book.faxGroups, 6u); ++i)
        group(i, 1, "Fax group " + std::to_string(i + 1));
    // Mail groups start at slot 6 even when there are fewer fax groups; the unused fax slots stay
    // 0xFF.
    for (unsigned i = 0; i < std::min(book.emailGroups, 10u); ++i)
        group(6 + i, 2, "Mail group " + std::to_string(i + 1));
    auto& servers = lists[kCatalogServers] = emptyList(kCatalogServers);
    for (unsigned i = 0; i < std::min(book.servers, 32u); ++i) {
        size_t slot = i * 368;
        // Types alternate so that both occur: servers 1, 3, 5 get type 1 and the even ones type 2.
        // Only type 2 has a share name; for type 1 its length is 0.
        uint8_t type = i % 2 ? 2 : 1;
        uint32_t port = type == 1 ? 21 : 139;
        servers[slot] = type;
        servers[slot + 1] = 1;
        writeLE32(&servers[slot + 8], port);
        putText(servers, slot + 12, 32, "Server " + std::to_string(i + 1), slot + 2);
        putText(servers, slot + 44, 64, "192.0.2." + std::to_string(i + 1), slot + 3);
        putText(servers, slot + 108, 97, "user" + std::to_string(i + 1), slot + 4);
        putText(servers, slot + 208, 32, "pw" + std::to_string(i + 1), slot + 5);
        putText(servers, slot + 240, 32, type == 2 ? "share" : "", slot + 6);
        putText(servers, slot + 272, 96, "/scans", slot + 7);
    }
    auto& email = lists[kCatalogEMail] = emptyList(kCatalogEMail);
    // These texts have no length byte; the zero fill ends them. The 16-character subject leaves
    // the bytes up to the body at 52 zero.
    if (book.email) {
        const std::string subject = "Scanned document", body = "Sent from the device.";
        std::memcpy(email.data(), subject.data(), subject.size());
        std::memcpy(email.data() + 52, body.data(), body.size());
    }
    return lists;
}

} // namespace velmora::devsim

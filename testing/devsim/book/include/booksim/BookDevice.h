// The address-book side of the device simulator without any transport: the device's book,
// password, lock and time stamp, and the command/reply engine the TCP server and USB fakes feed.
#pragma once

#include "ablink/DeviceProtocol.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::devsim {

struct BookConfig {
    std::optional<std::string> password;  // four characters; none: the device needs no password
    bool locked = false;                  // the device uses its book: lock query says so, writes are refused
    bool lockAsStatus = false;            // answer a locked query with reply status 0x10 instead of data
    uint32_t date = 0x07EA0C15;
    uint32_t time = 0x000C0000;
    bool bumpTimestampOnWrite = true;     // a stored list changes the book's time stamp
    size_t pieceSize = 0;                 // 0: each list in one reply; else pieces of at most this size
    std::map<int, std::vector<uint8_t>> lists;  // by catalog 1, 6, 8, 16; missing: an empty list
};

// One command as the device received it. The login payload is never kept.
struct RecordedCommand {
    uint8_t command = 0;
    uint32_t length = 0;
    uint32_t token = 0;
    std::vector<uint8_t> payload;
    bool magicOk = true;
};

// What a transport does with the connection after feeding bytes.
enum class FeedResult { Continue, Close };

class BookDevice {
public:
    explicit BookDevice(BookConfig config = {});

    // Takes bytes from the host; appends replies to `out`. Complete commands are consumed from
    // `inbox`, a partial one stays. Close: the device drops the connection (bad magic, an
    // oversized payload, or the drop switch).
    FeedResult feed(std::vector<uint8_t>& inbox, std::vector<uint8_t>& out);

    // Switches, safe from any thread.
    void setStalled(bool stalled);               // receive and record, answer nothing
    void stallOnCommand(uint8_t command);        // stall from that command on (0: never)
    void dropOnCommand(uint8_t command);         // close the connection when it arrives (0: never)
    void setLocked(bool locked, bool asStatus = false);
    void setTimestamp(uint32_t date, uint32_t time);
    void setPieceSize(size_t size);
    void setPassword(std::optional<std::string> password);
    void setList(int catalog, std::vector<uint8_t> list);
    void setLogFile(const std::string& path);    // one line per command; never a password

    std::vector<uint8_t> list(int catalog) const;
    std::vector<RecordedCommand> commands() const;
    void clearCommands();
    std::pair<uint32_t, uint32_t> timestamp() const;
    uint32_t sessionToken() const;

private:
    void handleLocked(const ab::DeviceCommandHeader& header, const uint8_t* payload, std::vector<uint8_t>& out);
    void replyLocked(std::vector<uint8_t>& out, uint8_t command, uint8_t status, const uint8_t* data, size_t size,
                     bool more = false);
    void logLocked(const RecordedCommand& c);

    mutable std::mutex m_mutex;
    BookConfig m_config;
    bool m_stalled = false;
    uint8_t m_stallOn = 0;
    uint8_t m_dropOn = 0;
    uint32_t m_token = 0;  // of the open session; 0: none
    uint32_t m_nextToken = 0x5EED0001;
    std::vector<RecordedCommand> m_commands;
    std::string m_logPath;
};

// Device lists built from a few entries, in the device's slot layouts, for tests and benchmarks.
struct GeneratedBook {
    unsigned personal = 99;  // entries 1..n with name, fax and e-mail
    unsigned faxGroups = 6;
    unsigned emailGroups = 10;
    unsigned servers = 32;
    bool email = true;
};
std::map<int, std::vector<uint8_t>> generateBook(const GeneratedBook& book);

} // namespace velmora::devsim

// The manual-duplex help request table shared with the help pop-up in System V shared memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::filters {

constexpr key_t K305fw_key = 0x12062b39;
constexpr key_t K300fw_key = 0x12062b37;

// Names a table to use instead of the model's (a number, as strtol reads it). Tests give each
// run a table of its own this way, so that no test touches the machine's real table.
constexpr const char* kHelpTableKeyVariable = "VELMORA_HELP_TABLE_KEY";

// The key of the table for `modelKey`: the variable's value when it holds a non-zero number
// that fits a key, else `modelKey`.
key_t helpTableKey(key_t modelKey);

// One slot: in use, the user's name (C string), show request, being shown.
struct Wnd {
    uint8_t inUse;
    char userName[128];
    uint8_t Show;
    uint8_t Shown;
};
static_assert(sizeof(Wnd) == 131);

constexpr int kHelpSlots = 128;
constexpr size_t kHelpTableBytes = 16768;
static_assert(sizeof(Wnd) * kHelpSlots <= kHelpTableBytes);

// An attachment of the table; detached when destroyed (the segment itself stays for the
// pop-up). Both the filter and the pop-up attach through `attach`.
class HelpWindowTable {
public:
    enum class Failure { None, Get, Attach };

    // Gets (creating it 0666 if needed) and attaches the segment of `key`. Key 0 would make a
    // private segment nobody reads, so it is refused as a Get failure with EINVAL. On failure
    // `failure` says which step failed and `errnoValue` the system's error.
    static std::unique_ptr<HelpWindowTable> attach(key_t key, Failure* failure = nullptr, int* errnoValue = nullptr);
    ~HelpWindowTable();
    HelpWindowTable(const HelpWindowTable&) = delete;
    HelpWindowTable& operator=(const HelpWindowTable&) = delete;

    // Raises a request for `user`, or finds the one standing for that user (left as it is).
    // Answers the slot index, or -1 when all slots are in use.
    int raiseRequest(std::string_view user);

    // Withdraws the request in `slot`: Show first, then the name, in-use last. Only plain byte
    // stores, so it may run in a signal handler.
    void withdraw(int slot);

    volatile Wnd* slot(int index) { return &m_slots[index]; }
    int shmId() const { return m_id; }

private:
    HelpWindowTable(int id, volatile Wnd* slots) : m_id(id), m_slots(slots) {}
    int m_id;
    volatile Wnd* m_slots;
};

} // namespace velmora::filters

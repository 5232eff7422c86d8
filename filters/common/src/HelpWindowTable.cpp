// Raising and withdrawing manual-duplex help requests in the shared table.
#include "filtercommon/HelpWindowTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace velmora::filters {

// Keeps requests in a System V shared memory segment that separate processes reach by the same
// key. A job attaches, raises a request under a user name and keeps the returned slot index to
// withdraw it later. A user with a standing request is given that slot again instead of a second
// one. Destroying the object only detaches, so the segment and its requests outlive the process.
key_t helpTableKey(key_t modelKey) {
    const char* text = std::getenv(kHelpTableKeyVariable);
    if (!text || !*text)
        return modelKey;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    // The range admits a key written as signed or unsigned: -1 and 4294967295 become the same 32
    // bits. Zero, trailing characters and overflow fall back to the model's key.
    if (errno != 0 || *end != '\0' || value == 0 || value < INT_MIN || value > UINT_MAX)
        return modelKey;
    return static_cast<key_t>(static_cast<uint32_t>(value));
}

std::unique_ptr<HelpWindowTable> HelpWindowTable::attach(key_t key, Failure* failure, int* errnoValue) {
    auto fail = [&](Failure f, int e) -> std::unique_ptr<HelpWindowTable> {
        if (failure)
            *failure = f;
        if (errnoValue)
            *errnoValue = e;
        return nullptr;
    };
    // IPC_PRIVATE would create a fresh segment on each call, which no other process could find by
    // key.
    if (key == IPC_PRIVATE)
        return fail(Failure::Get, EINVAL);
    int id = ::shmget(key, kHelpTableBytes, IPC_CREAT | 0666);
    if (id < 0)
        return fail(Failure::Get, errno);
    void* at = ::shmat(id, nullptr, 0);
    // shmat signals failure with the address -1, not with a null pointer.
    if (at == reinterpret_cast<void*>(-1))
        return fail(Failure::Attach, errno);
    if (failure)
        *failure = Failure::None;
    return std::unique_ptr<HelpWindowTable>(new HelpWindowTable(id, static_cast<volatile Wnd*>(at)));
}

HelpWindowTable::~HelpWindowTable() { ::shmdt(const_cast<Wnd*>(m_slots)); }

int HelpWindowTable::raiseRequest(std::string_view user) {
    // A cut of 126 characters leaves room for the terminator within the 128 bytes.
    std::string name(user.substr(0, std::min<size_t>(user.size(), 126)));
    for (int i = 0; i < kHelpSlots; ++i) {
        volatile Wnd& w = m_slots[i];
        if (w.inUse != 1)
            continue;
        // The slot's name is another process's data: compare within its 128 bytes only.
        size_t n = 0;
        while (n < sizeof(w.userName) && w.userName[n] != '\0')
            ++n;
        if (n == user.size() && std::equal(user.begin(), user.end(), w.userName))
            return i;
    }
    // Free slots are tried only after the whole table was searched, so a gap before a standing
    // request does not lead to a duplicate.
    for (int i = 0; i < kHelpSlots; ++i) {
        volatile Wnd& w = m_slots[i];
        if (w.inUse != 0)
            continue;
        // In-use first, then the name, Show last: the pop-up never sees a half-made request.
        w.inUse = 1;
        for (size_t k = 0; k < name.size(); ++k)
            w.userName[k] = name[k];
        w.userName[name.size()] = '\0';
        w.Show = 1;
        return i;
    }
    return -1;
}

void HelpWindowTable::withdraw(int slot) {
    if (slot < 0 || slot >= kHelpSlots)
        return;
    volatile Wnd& w = m_slots[slot];
    // Clearing runs in the opposite order to raising. The slot counts as free only once Show and
    // the name are gone. Shown is left as it was.
    w.Show = 0;
    w.userName[0] = '\0';
    w.inUse = 0;
}

} // namespace velmora::filters

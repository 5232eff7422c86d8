// Polling the help table for this user's requests.
#include "pagecue/HelpRequests.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velmora::pagecue {

std::optional<std::string> asciiLoginName() {
    // sysconf gives -1 when the system sets no limit, and 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // For a user without an entry getpwuid_r can return 0 and still leave found null, so both are
    // checked. pw_name points into buffer, hence the copy into a string below.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::nullopt;
    std::string name = found->pw_name;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    return name;
}

bool slotMatches(const volatile filters::Wnd& slot, std::string_view user) {
    if (slot.inUse == 0 || slot.Shown != 0)
        return false;
    // The field is another process's data: never read past its 128 bytes.
    constexpr size_t field = sizeof(slot.userName);
    // Also keeps the terminator check below inside the field: the longest name passed on has 127
    // characters, so the highest index read is 127.
    if (user.size() >= field)
        return false;
    for (size_t i = 0; i < user.size(); ++i)
        if (slot.userName[i] != user[i])
            return false;
    // Without this a prefix would match: for user "ann" and stored "anna" the loop succeeds, but
    // userName[3] is 'a'.
    return slot.userName[user.size()] == '\0';
}

HelpRequestLoop::HelpRequestLoop(filters::HelpWindowTable& table, std::optional<std::string> user, Hooks hooks)
    : m_table(table), m_user(std::move(user)), m_hooks(std::move(hooks)) {}

int HelpRequestLoop::search() {
    for (int pass = 0; pass < kPasses; ++pass) {
        if (m_user)
            for (int i = 0; i < filters::kHelpSlots; ++i)
                if (slotMatches(*m_table.slot(i), *m_user))
                    return i;
        // Sleeps after every pass, the last included, and also without a user name, so an empty
        // search takes 241 x 250 ms, about 60 s, and cycle() can be called again at once.
        m_hooks.sleep(kPollInterval);
    }
    return -1;
}

HelpRequestLoop::Outcome HelpRequestLoop::cycle() {
    const int index = search();
    if (index < 0) {
        m_waitingSlot = -1;
        return Outcome::NoRequest;
    }
    volatile filters::Wnd& slot = *m_table.slot(index);
    if (slot.Show == 0) {
        // The filter may be writing it right now; look again shortly, but not in a busy loop.
        m_waitingCycles = index == m_waitingSlot ? m_waitingCycles + 1 : 1;
        m_waitingSlot = index;
        // The first sighting counts as 1, so 19 cycles sleep and the 20th frees the slot.
        if (m_waitingCycles >= kHalfWrittenCycles) {
            m_table.withdraw(index);
            m_waitingSlot = -1;
            return Outcome::FreedHalfWritten;
        }
        m_hooks.sleep(kPollInterval);
        return Outcome::NotYetWanted;
    }
    m_waitingSlot = -1;
    auto serving = [this](volatile filters::Wnd* w) {
        if (m_hooks.serving)
            m_hooks.serving(w);
    };
    // Announced before Shown is set, so that a termination signal arriving in between already
    // finds the slot to free.
    serving(&slot);
    slot.Shown = 1;
    // On failure Shown stays 1, which makes slotMatches pass over the slot; later cycles do not
    // try the same request again.
    if (!m_hooks.show(index)) {
        serving(nullptr);
        return Outcome::NotShown;
    }
    m_table.withdraw(index);
    // Cleared only after the withdrawal: a slot still in use with Shown at 0 would look like a new
    // request.
    slot.Shown = 0;
    serving(nullptr);
    return Outcome::Served;
}

} // namespace velmora::pagecue

// The help pop-up's side of the manual-duplex help table: finding this user's requests,
// serving them and freeing their slots.
#pragma once

#include "filtercommon/HelpWindowTable.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pagecue {

// The login name of the user running the program, when it is ASCII (a name without an ASCII
// form matches no request).
std::optional<std::string> asciiLoginName();

// A slot the pop-up may serve for `user`: in use, not being served, and holding exactly that
// name within its 128 bytes (a name without its terminator there matches nobody).
bool slotMatches(const volatile filters::Wnd& slot, std::string_view user);

// The polling loop over one attached table. Not thread-safe; the table outlives it.
class HelpRequestLoop {
public:
    // One full search is this many passes over the slots, a quarter of a second apart.
    static constexpr int kPasses = 241;
    static constexpr std::chrono::milliseconds kPollInterval{250};
    // A request found again and again with its show flag still clear is taken as left behind
    // by a filter that stopped while it wrote it, and freed after this many cycles (5 s).
    static constexpr int kHalfWrittenCycles = 20;

    struct Hooks {
        std::function<void(std::chrono::milliseconds)> sleep;
        // Shows the help window for the slot until it ends; false when it could not be made.
        std::function<bool(int slot)> show;
        // Told the slot before it is marked as served, and null once it is freed or left
        // (optional).
        std::function<void(volatile filters::Wnd* slot)> serving;
    };

    enum class Outcome {
        NoRequest,      // nothing for this user in a whole search
        NotYetWanted,   // a request whose show flag is still clear
        FreedHalfWritten,
        Served,         // shown, then freed
        NotShown,       // the window could not be made: the slot stays marked served
    };

    HelpRequestLoop(filters::HelpWindowTable& table, std::optional<std::string> user, Hooks hooks);

    // One cycle of the loop.
    Outcome cycle();

private:
    // The first slot that matches within kPasses passes, or -1.
    int search();

    filters::HelpWindowTable& m_table;
    std::optional<std::string> m_user;
    Hooks m_hooks;
    int m_waitingSlot = -1;
    int m_waitingCycles = 0;
};

} // namespace velmora::pagecue

// The manager's view of the platform undo manager: record an inverse against a book's target,
// and tell whether the undo manager is replaying.
#pragma once

#include <functional>

namespace velmora {
class UndoManager;
}

namespace velmora::ab {
class InvTarget;
}

namespace velmora::ab::detail {

// Records `inverse` on `undo` aimed at `target`; nothing without an undo manager.
void registerInverse(UndoManager* undo, InvTarget* target, std::function<void()> inverse);
bool isUndoingOrRedoing(const UndoManager* undo);
// Tells the windows, through the default notification center, that an undo or redo added or
// removed an entry of `manager`.
void postAddEntryChanged(const void* manager);

} // namespace velmora::ab::detail

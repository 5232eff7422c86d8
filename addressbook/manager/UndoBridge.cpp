// Binding of the manager's undo records to the platform undo manager.
#include "UndoBridge.h"

#include "foundation/UndoManager.h"

namespace velmora::ab::detail {

void registerInverse(UndoManager* undo, InvTarget* target, std::function<void()> inverse) {
    if (undo)
        undo->registerUndo(target, std::move(inverse));
}

bool isUndoingOrRedoing(const UndoManager* undo) { return undo && (undo->isUndoing() || undo->isRedoing()); }

void postAddEntryChanged() {}

} // namespace velmora::ab::detail

// Binding of the manager's undo records to the platform undo manager and notification center.
#include "UndoBridge.h"

#include "addressbook/AddressBookManager.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"

namespace velmora::ab::detail {

void registerInverse(UndoManager* undo, InvTarget* target, std::function<void()> inverse) {
    if (undo)
        undo->registerUndo(target, std::move(inverse));
}

bool isUndoingOrRedoing(const UndoManager* undo) { return undo && (undo->isUndoing() || undo->isRedoing()); }

void postAddEntryChanged(const void* manager) {
    NotificationCenter::defaultCenter().post(std::string(kAddEntryChangedNotification), manager);
}

} // namespace velmora::ab::detail

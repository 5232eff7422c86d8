// Placeholder binding until the platform undo manager is available: records nothing.
#include "UndoBridge.h"

namespace velmora::ab::detail {

void registerInverse(UndoManager*, InvTarget*, std::function<void()>) {}
bool isUndoingOrRedoing(const UndoManager*) { return false; }
void postAddEntryChanged() {}

} // namespace velmora::ab::detail

// What the source's own files share of the process-wide state beyond SourceState.h.
#pragma once

#include "foundation/Bundle.h"

#include "twaindsm/twain.h"

#include <optional>

std::optional<velmora::Bundle>& DS_BundleSlot();
// The identity the manager gave this source at OPENDS, the origin of every notice; null
// forgets it (the notices then name the source's own identity).
void DS_SetManagerIdentity(const TW_IDENTITY* identity);

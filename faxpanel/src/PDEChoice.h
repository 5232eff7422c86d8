// The fax panel's choice search over the extensions' shared PPD choices.
#pragma once

#include "pde/PDEChoice.h"

#include <QString>

#include <memory>

namespace velmora::faxpane {

using pde::ArrayFromPPDOption;
using pde::indexOfMarkedOption;
using pde::InitPopUpFromArray;
using pde::PDEChoice;
using pde::PDEChoiceList;

// The first choice whose keyword is `keyword`; with no keyword, the first default choice;
// null when none.
std::shared_ptr<PDEChoice> FindChoiceForString(const QString* keyword, const PDEChoiceList& choices);

} // namespace velmora::faxpane

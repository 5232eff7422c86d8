// The fax panel's choice search.
#include "PDEChoice.h"

namespace velmora::faxpane {

// Takes the first match in list order; titles must match exactly, and an empty keyword is still a
// title.
std::shared_ptr<PDEChoice> FindChoiceForString(const QString* keyword, const PDEChoiceList& choices) {
    for (const auto& choice : choices) {
        if (keyword ? choice->ppdTitle() == *keyword : choice->isDefaultChoice())
            return choice;
    }
    return nullptr;
}

} // namespace velmora::faxpane

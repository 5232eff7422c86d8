// The job's queue as the one candidate for the device lookup.
#include "PrinterSelectorController.h"

namespace velmora::faxpane {

// Checks the job's queue for a supported model and a device URI, and keeps its location and name.
// selectPrinter rebuilds the list through makeList, which leaves it empty when a check fails, so
// the list holds one record or none.
bool PrinterSelectorController::isSupportedFax(std::string_view makeAndModel) {
    // substr stops at the end of a shorter name, which then simply compares unequal.
    for (std::string_view model : kSupportedFaxModels)
        if (makeAndModel.substr(0, model.size()) == model)
            return true;
    return false;
}

void PrinterSelectorController::makeList(pde::PMPrinter printer) {
    m_printerInfoArray.clear();
    std::string makeAndModel, uri;
    if (!printer || pde::PMPrinterGetMakeAndModelName(printer, &makeAndModel) != pde::noErr ||
        !isSupportedFax(makeAndModel))
        return;
    const std::string name = pde::PMPrinterGetID(printer);
    if (name.empty() || pde::PMPrinterCopyDeviceURI(printer, &uri) != pde::noErr || uri.empty())
        return;
    m_printerInfoArray.push_back({{"Model Name", makeAndModel}, {"Printer Name", name}, {"Connected To", uri}});
}

bool PrinterSelectorController::selectPrinter(int isFirstTime, pde::PMPrinter printer) {
    makeList(printer);
    if (m_printerInfoArray.size() == 1) {
        m_selectedPrinterLocation = m_printerInfoArray.front().at("Connected To");
        m_selectedPrinterName = m_printerInfoArray.front().at("Printer Name");
        return true;
    }
    // The selected location and name keep their earlier values here, so callers must go by the
    // result.
    m_isFirstTimeToShowSelector = isFirstTime != 0;
    return false;
}

} // namespace velmora::faxpane

// Whether the print job's queue belongs to a fax model whose address book the panel can read,
// and that queue's device URI and name. It never shows a window: the queue is the job's.
#pragma once

#include "pde/PrintingManager.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::faxpane {

// In the order they are tested.
inline constexpr std::array<std::string_view, 7> kSupportedFaxModels = {
    "KW Corvano K340 df Fax", "KW Corvano K340 z Fax",   "KW Corvano K330 z Fax",  "KW Corvano KC300 f Fax",
    "KW Corvano KC300 fw Fax", "KW Corvano K300 fw Fax", "KW Corvano K305 fw Fax",
};

class PrinterSelectorController {
public:
    // "Model Name", "Printer Name", "Connected To".
    using QueueRecord = std::map<std::string, std::string>;

    // YES when exactly one queue qualifies (here: the job's own); it is then the selection.
    bool selectPrinter(int isFirstTime, pde::PMPrinter printer);
    const std::string& selectedPrinterLocation() const { return m_selectedPrinterLocation; }
    const std::string& selectedPrinterName() const { return m_selectedPrinterName; }
    const std::vector<QueueRecord>& printerInfoArray() const { return m_printerInfoArray; }
    bool isFirstTimeToShowSelector() const { return m_isFirstTimeToShowSelector; }

    // The make and model begins with one of the models, letter case included.
    static bool isSupportedFax(std::string_view makeAndModel);

private:
    void makeList(pde::PMPrinter printer);

    std::vector<QueueRecord> m_printerInfoArray;
    std::string m_selectedPrinterLocation;
    std::string m_selectedPrinterName;
    bool m_isFirstTimeToShowSelector = false;
};

} // namespace velmora::faxpane

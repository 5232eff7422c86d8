// The button with a stored target and action.
#include "NSPrintButton.h"

namespace velmora::faxpane {

NSPrintButton::NSPrintButton(QWidget* parent) : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] { DoPrint(); });
}

void NSPrintButton::DoPrint() {
    if (m_orignialAction)
        m_orignialAction();
}

} // namespace velmora::faxpane

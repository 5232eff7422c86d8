// The manual-duplex help window: its controller over the "helpDlgNIB" layout.
#pragma once

#include "filtercommon/HelpWindowTable.h"
#include "ui/WindowController.h"

#include <filesystem>
#include <functional>

namespace velmora::pagecue {

class HelpDlg : public ui::WindowController {
public:
    // The layout comes from `resources` (the bundle's Resources folder) when first needed.
    explicit HelpDlg(std::filesystem::path resources);

    // Shows the window in a modal session that lasts while the slot's show flag is exactly 1:
    // until OK, Escape or the close box, or within a quarter of a second of the filter
    // withdrawing the request. The window is hidden again when it answers.
    void showup(volatile filters::Wnd& slot);
    // The OK button's action: ends the session.
    void closeBtnClick();

    // Called once, inside the session, when the window is on screen.
    std::function<void(HelpDlg&)> onShown;

protected:
    void windowDidLoad() override;

private:
    std::filesystem::path m_resources;
};

} // namespace velmora::pagecue

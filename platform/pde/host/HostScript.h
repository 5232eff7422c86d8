// A script of user steps run inside the dialog's event loop (also inside the panels' modal
// windows), so that a run can be driven and pictured without a person: one step a line.
//
//   panel NAME                 show the named panel
//   queue NAME                 switch to the queue (its extensions are loaded afresh)
//   wait OBJECT                wait (up to 20 s) until a visible widget of that object name exists
//   type OBJECT TEXT           focus the widget and type TEXT into it, key by key
//   clear OBJECT               empty a text field
//   click OBJECT               click a button
//   choose OBJECT TEXT         choose the item TEXT of a pop-up or the tab TEXT of a tab view, as the
//                              user would, or add the table row whose first cell is TEXT to its selection
//   set OBJECT VALUE           move a slider or stepper to VALUE
//   click-alert BUTTON         click the button of that title in the alert in front
//   grab OBJECT FILE           save a picture of the widget as PNG
//   print | preview | cancel   press the dialog's button
//   sleep MILLISECONDS
// OBJECT is looked for in the modal window in front first, then everywhere; "OUTER/OBJECT"
// names one inside the widget OUTER. Blank lines and lines starting with "#" are skipped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::pdehost {

class PrintDialog;

struct ScriptStep {
    std::string command;
    std::vector<std::string> arguments; // the last one takes the rest of the line
};

// Nothing, with the line and reason in `error`, for an unknown command or missing arguments.
std::optional<std::vector<ScriptStep>> parseHostScript(const std::string& text, std::string* error);

// Runs the steps one after the other from the event loop; `done` gets true when all ran, false
// with the reason when a step failed.
void runHostScript(PrintDialog& dialog, std::vector<ScriptStep> steps,
                   std::function<void(bool ok, const std::string& error)> done);

} // namespace velmora::pdehost

// The older plug-in form of Printpane: the factory, the interface tables, the pane's contexts,
// its controls embedded from the "caPrinterPDE" layout, the handlers of its buttons and of the
// dialog's commands, and the pane's record in the print settings ticket. The option logic is
// the image-options panel's, made without a host.
#include "CarbonPane.h"

#include "PrinterPDEK305.h"

#include "foundation/SafeLog.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/Windows.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QWidget>

#include <syslog.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace velmora::printpane {

namespace hit = velmora::hitoolbox;
using pde::OSStatus;
using pde::noErr;

namespace {

// Serves a print dialog that loads the pane as a plug-in. The exported factory returns a counted
// object, whose query hands out the pane's function table. The dialog then goes through that table
// in order: prologue allocates the context, initialize makes the model and reads the ticket, open
// embeds the controls and adds the button handlers, sync carries values between controls and
// ticket, and close and terminate undo the work. Event handlers get no user data and reach the
// pane through globals(), so they serve the pane of the latest prologue. Choices and selections
// are shared with the model through module().
struct MyIUnknownInstance {
    const pde::IUnknownVTbl* vtbl;
    std::uint32_t refCount;
    pde::PDEUUIDBytes factoryID;
    pde::PDEPlugInHost* host;
};

// vtbl must stay the first member, because the caller reaches the functions by reading the table
// pointer at the start of the instance. The count is separate from the factory's and starts at 1
// in MyQueryInterfaceImpl.
struct MyPDEInstance {
    const pde::PDEVTbl* vtbl;
    std::uint32_t refCount;
};

// Control slots of the pane, in the order of kControlIDs.
enum Slot : int {
    // The first four values also index caSelections, choiceDefaults and the words of the ticket
    // record, so they cannot be reordered alone. Slots 8 to 15 have no name and are found by
    // control id.
    kOutputColorSlot, kImageQualitySlot, kImageTypeSlot, kScreenSlot, kBrightnessSlot,
    kColorBalanceSlot, kDefaultSlot, kStaticText1Slot, kSlotCount = 16
};
// Slot and id are paired by position only: kColorBalanceSlot is 5, and entry 5 is 3001, the id
// that MyHandleIMCBEvent tests for.
constexpr std::array<std::int32_t, kSlotCount> kControlIDs = {1001, 1002, 1003, 1004, 2001, 3001, 3002, 5001,
                                                              5002, 5003, 5004, 5005, 5006, 6001, 6002, 6003};

// A control stays null until MyOpen embeds it, or for good if the layout lacks it, which is why
// users of the array test for null. blob carries the ticket record from one sync to the next.
struct MyCustomContext {
    std::array<hit::ControlRef, kSlotCount> controls{};
    ImageOptionsTicketBlob blob{};
};

// Allocated by MyPrologue, handed to the dialog as its context and freed by MyTerminate. A null
// handler reference means that the handler is not installed. initialised is set once the controls
// are embedded, so that a second MyOpen does not embed them again.
struct MyContext {
    QWidget* userPane = nullptr;
    hit::EventHandlerRef commandHandler = nullptr;
    hit::EventHandlerRef colorBalanceHandler = nullptr;
    hit::EventHandlerRef defaultHandler = nullptr;
    hit::EventHandlerProcPtr commandProc = nullptr;
    hit::EventHandlerProcPtr colorBalanceProc = nullptr;
    hit::EventHandlerProcPtr defaultProc = nullptr;
    MyCustomContext* custom = nullptr;
    bool initialised = false;
};

// The pane's module globals.
struct CarbonGlobals {
    std::optional<Bundle> caMyBundle;
    std::optional<std::string> title;
    std::shared_ptr<PrinterPDEK305> model; // owns module().caprinterPDE
    pde::PMPrinter caPrinter = nullptr;
    hit::ControlRef caColorBtn = nullptr;
    hit::ControlRef caCBBtn = nullptr;
    hit::ControlRef caImageTypeBtn = nullptr;
    hit::ControlRef caTextImageType = nullptr;
    // Borrowed from the MyContext that owns it. MyTerminate clears it only if it still points to
    // the context being freed.
    MyCustomContext* pcontext = nullptr;
    // A button whose hit a handler took: its click sends no command then, as a handled hit
    // never becomes one.
    hit::ControlRef hitHandled = nullptr;
};

CarbonGlobals& globals() {
    static CarbonGlobals g;
    return g;
}

void MyDebugMessage(const char*, OSStatus) {}

const std::optional<Bundle>& MyGetBundle() {
    CarbonGlobals& g = globals();
    // The address of this very function leads to the plug-in's own bundle and not to the host
    // application's. A failed search is not remembered, so the next call tries again.
    if (!g.caMyBundle)
        g.caMyBundle = Bundle::containingAddress(reinterpret_cast<const void*>(&MyGetBundle));
    return g.caMyBundle;
}

void MyFreeBundle() { globals().caMyBundle.reset(); }

const std::string& MyGetCustomTitle() {
    CarbonGlobals& g = globals();
    if (!g.title) {
        const auto& bundle = MyGetBundle();
        // The untranslated title stands in when there is no bundle. Either result is cached until
        // MyFreeTitle.
        g.title = bundle ? bundle->localizedString("Image Options", "Localizable", "Image Options") : "Image Options";
    }
    return *g.title;
}

void MyFreeTitle() { globals().title.reset(); }

PrinterPDEK305* model() { return globals().model.get(); }

// The print settings ticket of `session`: the number stored under the ticket key names it.
OSStatus MyGetTicket(pde::PMPrintSession session, const char* key, pde::PMTicketRef* ticket) {
    PlistValue reference;
    OSStatus status = pde::PMSessionGetDataFromSession(session, key, &reference);
    if (status != noErr)
        return status;
    const auto number = reference.integer();
    // The stored number may be wider than a 32-bit ticket reference; narrowing it unchecked could
    // name a different ticket.
    if (!number || *number < INT32_MIN || *number > INT32_MAX)
        return pde::kPMInvalidTicket;
    return pde::PMSessionGetTicketForReference(session, std::int32_t(*number), ticket);
}

std::string selectedItemText(hit::ControlRef control) {
    if (!control)
        return {};
    // The control's value is the item number, counted from 1. The clamp keeps a negative value
    // from wrapping when made unsigned, where -1 would become 65535.
    return hit::GetMenuItemText(hit::GetControlPopupMenuHandle(control),
                                std::uint16_t(std::max(0, hit::GetControl32BitValue(control))));
}

void storeOutputColourText(MyCustomContext* custom) {
    module().caSelections[OutputColorPopUp] = selectedItemText(custom->controls[kOutputColorSlot]);
}

// Loads the ticket's record into blob, then sets the pop-ups from the model's marked choices; the
// record's words are not what the pop-ups show. A ticket without a record is normal and leaves
// blob as it was, while any other read failure ends the sync.
OSStatus MySyncPaneFromTicket(MyCustomContext* custom, pde::PMPrintSession session) {
    pde::PMTicketRef ticket = nullptr;
    OSStatus status = MyGetTicket(session, pde::kPMPrintSettingsTicketKey, &ticket);
    if (status != noErr)
        return status;
    PlistData data;
    status = pde::PMTicketGetCFData(ticket, kImageOptionsTicketKey, &data);
    if (status == noErr) {
        // A record of any other length is not ours to read.
        if (auto blob = decodeTicketBlob(data))
            custom->blob = *blob;
    } else if (status != pde::kPMKeyNotFound) {
        return status;
    }
    // K305Initialize calls this before any control exists, and then only blob is loaded.
    if (custom->controls[kOutputColorSlot] && model()) {
        model()->updateMarkedSelections();
        const PrinterModule& m = module();
        // Choice defaults count from 0 and control values from 1, so default 2 selects item 3.
        for (int slot = kOutputColorSlot; slot <= kScreenSlot; ++slot)
            hit::SetControl32BitValue(custom->controls[size_t(slot)], m.choiceDefaults[size_t(slot)] + 1);
        systemLog(LOG_DEBUG, "imagetypeDefault=%i", m.choiceDefaults[ImageTypePopUp]);
    }
    return noErr;
}

// The opposite direction: pop-up texts go to the module, pop-up numbers to the first four words of
// blob, and the encoded blob to the ticket.
OSStatus MySyncTicketFromPane(MyCustomContext* custom, pde::PMPrintSession session) {
    pde::PMTicketRef ticket = nullptr;
    OSStatus status = MyGetTicket(session, pde::kPMPrintSettingsTicketKey, &ticket);
    if (status != noErr)
        return status;
    // The Default button stands for the whole embedded pane. Before the pane has been opened there
    // is nothing to collect, and blob goes back as it was read.
    if (custom->controls[kDefaultSlot]) {
        for (int slot = kOutputColorSlot; slot <= kScreenSlot; ++slot) {
            module().caSelections[size_t(slot)] = selectedItemText(custom->controls[size_t(slot)]);
            custom->blob.words[size_t(slot)] = hit::GetControl32BitValue(custom->controls[size_t(slot)]);
        }
        if (model())
            model()->writePPDSettingsToPrintSettingsOnTiger();
    }
    return pde::PMTicketSetCFData(ticket, kImageOptionsClientID, kImageOptionsTicketKey, encodeTicketBlob(custom->blob),
                                  false);
}

void writeTicketThroughModel() {
    // There is no model when the bundle was not found, or after MyTerminate.
    if (model())
        model()->writePPDSettingsToPrintSettingsOnTiger();
}

// The default of this front end: the first item of each pop-up and the slider at 0.
void resetPopUpsAndSlider(MyCustomContext* custom, int popUps) {
    if (model())
        model()->getPPDSettingsFromPrintSettingsOnTiger();
    // popUps is the slot after the last one to reset: kScreenSlot + 1 covers all four pop-ups,
    // kImageTypeSlot + 1 leaves the screen pop-up alone.
    for (int slot = kOutputColorSlot; slot < popUps; ++slot)
        if (custom->controls[size_t(slot)])
            hit::SetControl32BitValue(custom->controls[size_t(slot)], 1);
    if (custom->controls[kBrightnessSlot])
        hit::SetControl32BitValue(custom->controls[kBrightnessSlot], 0);
    // Comes after the loop because the text is read from the item that is now selected.
    storeOutputColourText(custom);
    writeTicketThroughModel();
}

// Watches the commands of the dialog window and keeps module, model and ticket in step with them.
// It declines every event, including those it acted on, so that the window's other handlers still
// see the command.
OSStatus MyHandleHelpEvent(hit::EventHandlerCallRef, hit::EventRef event, void*) {
    MyCustomContext* custom = globals().pcontext;
    hit::HICommandExtended command;
    if (!custom || hit::GetEventParameter(event, hit::kEventParamDirectObject, hit::typeHICommand, nullptr,
                                          sizeof command, nullptr, &command) != hit::noErr)
        return hit::eventNotHandledErr;
    switch (command.commandID) {
    // Four-character codes need all four characters, so the two trailing spaces belong to the
    // value. The slider is turned into text here, before the model writes the settings and is
    // asked about printing.
    case pde::fourCharCode("ok  "):
        module().caBrightness =
            std::to_string(custom->controls[kBrightnessSlot] ? hit::GetControl32BitValue(custom->controls[kBrightnessSlot]) : 0);
        writeTicketThroughModel();
        if (model())
            model()->shouldPrint();
        break;
    // The same work as MyHandleIMCBEvent, for a press that was not taken as a hit. hitHandled
    // keeps one mouse click from doing it twice.
    case pde::fourCharCode("BUS1"):
        storeOutputColourText(custom);
        writeTicketThroughModel();
        if (model())
            model()->colorBalanceButtonPushed(nullptr);
        break;
    // Resets all four pop-ups, whereas the hit handler of the Default button resets the first
    // three.
    case pde::fourCharCode("BUS2"):
        resetPopUpsAndSlider(custom, kScreenSlot + 1);
        break;
    case pde::fourCharCode("POS1"):
        storeOutputColourText(custom);
        writeTicketThroughModel();
        break;
    default:
        break;
    }
    // The dialog goes on with its own handling.
    return hit::eventNotHandledErr;
}

bool isHitOn(hit::EventRef event, std::int32_t id) {
    hit::ControlRef control = nullptr;
    if (hit::GetEventParameter(event, hit::kEventParamControlRef, hit::typeControlRef, nullptr, sizeof control,
                               nullptr, &control) != hit::noErr)
        return false;
    // Control ids are unique only within a signature, so both parts are compared; another control
    // in the dialog may also be number 3001.
    return hit::GetControlID(control).signature == pde::fourCharCode("PRDX") && hit::GetControlID(control).id == id;
}

OSStatus MyHandleIMCBEvent(hit::EventHandlerCallRef call, hit::EventRef event, void*) {
    MyCustomContext* custom = globals().pcontext;
    // Both hit handlers listen on the same window for the same event, so a hit on any other
    // control has to be passed on, or it would end here.
    if (!custom || !isHitOn(event, 3001))
        return hit::CallNextEventHandler(call, event);
    // Set before the work starts. The click signal of the same press finds it, clears it and sends
    // no command.
    globals().hitHandled = custom->controls[kColorBalanceSlot];
    storeOutputColourText(custom);
    writeTicketThroughModel();
    if (model())
        model()->colorBalanceButtonPushed(nullptr);
    return noErr;
}

OSStatus MyHandleIMDEFEvent(hit::EventHandlerCallRef call, hit::EventRef event, void*) {
    MyCustomContext* custom = globals().pcontext;
    if (!custom || !isHitOn(event, 3002))
        return hit::CallNextEventHandler(call, event);
    // Marks the hit as taken, as for the colour balance button, so that the click does not send
    // this button's command as well.
    globals().hitHandled = custom->controls[kDefaultSlot];
    resetPopUpsAndSlider(custom, kImageTypeSlot + 1);
    return noErr;
}

// The window the user pane lies in, as this layer knows it.
hit::WindowRef paneWindow(QWidget* userPane) {
    if (!userPane)
        return nullptr;
    // A window already known to this layer is preferred; otherwise the top-level Qt widget above
    // the pane is wrapped.
    if (hit::WindowRef window = hit::GetWindowOfWidget(userPane))
        return window;
    return hit::WindowFromWidget(userPane->window());
}

// Installs one handler for one kind of event on the window the pane lies in. Without a window it
// fails and leaves both outputs untouched.
OSStatus installHandler(QWidget* userPane, hit::EventHandlerProcPtr proc, const hit::EventTypeSpec& spec,
                        hit::EventHandlerRef* reference, hit::EventHandlerProcPtr* procedure) {
    hit::WindowRef window = paneWindow(userPane);
    if (!window)
        return hit::errInvalidWindowRef;
    // The user data is null, which is why the handlers look up their pane in globals().pcontext.
    OSStatus status = hit::InstallEventHandler(hit::GetWindowEventTarget(window), proc, 1, &spec, nullptr, reference);
    // Recorded only on success, so the stored procedure never claims a handler that was not
    // installed.
    if (status == noErr)
        *procedure = proc;
    return status;
}

// Installed by K305Initialize and kept until MyTerminate, so commands are heard while the pane is
// closed. The two hit handlers last only from MyOpen to MyClose.
OSStatus MyInstallHelpEventHandler(QWidget* userPane, hit::EventHandlerRef* reference, hit::EventHandlerProcPtr* procedure) {
    return installHandler(userPane, MyHandleHelpEvent, {hit::kEventClassCommand, hit::kEventCommandProcess}, reference,
                          procedure);
}

OSStatus MyInstallIMCBEventHandler(QWidget* userPane, hit::EventHandlerRef* reference, hit::EventHandlerProcPtr* procedure) {
    return installHandler(userPane, MyHandleIMCBEvent, {hit::kEventClassControl, hit::kEventControlHit}, reference,
                          procedure);
}

OSStatus MyInstallIMDEFEventHandler(QWidget* userPane, hit::EventHandlerRef* reference, hit::EventHandlerProcPtr* procedure) {
    return installHandler(userPane, MyHandleIMDEFEvent, {hit::kEventClassControl, hit::kEventControlHit}, reference,
                          procedure);
}

// Takes the addresses so that it can clear both fields. A second call, or one for a handler that
// was never installed, does nothing more.
void MyRemoveIMEventHandler(hit::EventHandlerRef* reference, hit::EventHandlerProcPtr* procedure) {
    if (*reference)
        hit::RemoveEventHandler(*reference);
    *reference = nullptr;
    *procedure = nullptr;
}

// Moves one control out of the layout's window into the dialog's pane and connects its command. If
// the id is not found, out is left alone and its slot stays null.
OSStatus MyEmbedControl(hit::WindowRef window, QWidget* userPane, std::int32_t id, hit::ControlRef* out) {
    hit::ControlRef control = nullptr;
    OSStatus status = hit::GetControlByID(window, {pde::fourCharCode("PRDX"), id}, &control);
    if (status != hit::noErr)
        return status;
    const QWidget* content = window->widget();
    // Centred in a pane larger than the layout's window, never pushed out of it.
    const int dx = std::max(0, (userPane->width() - content->width()) / 2);
    // A pane 405 high around a layout 305 high moves each control down by (405 - 305) / 2 = 50; a
    // smaller pane gives a negative difference, which becomes 0.
    const int dy = std::max(0, (userPane->height() - content->height()) / 2);
    // Read before setParent, which moves the widget to (0, 0) in its new parent.
    const QRect bounds = control->geometry();
    // From here on the pane owns the control, so it survives when MyOpen disposes of the layout's
    // window.
    control->setParent(userPane);
    control->move(bounds.left() + dx, bounds.top() + dy);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    control->setVisible(true);
    // The controls' commands go to the dialog window the pane now lies in: a pop-up's when it
    // is chosen from, a button's when it is pressed and no handler took its hit (a mouse click
    // is a hit first; the keyboard presses without one).
    if (const hit::UInt32 commandID = hit::GetControlCommandID(control)) {
        // Everything is captured by value because the lambda outlives this call. The window is
        // looked up when the command is sent, not when the signal is connected.
        auto send = [userPane, commandID, control] {
            if (globals().hitHandled == control) {
                // Cleared as it is used, so that only this one click is silenced and a later key
                // press sends its command.
                globals().hitHandled = nullptr;
                return;
            }
            if (hit::WindowRef w = hit::GetWindowOfWidget(userPane))
                hit::ProcessHICommand(hit::GetWindowEventTarget(w), commandID, control);
        };
        // activated fires only when the user chooses an item, so values set by a sync send no
        // command. The control is also the context object, which ends the connection when the
        // control is destroyed.
        if (auto* popUp = qobject_cast<QComboBox*>(control))
            QObject::connect(popUp, &QComboBox::activated, popUp, [send](int) { send(); });
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            QObject::connect(button, &QAbstractButton::clicked, button, send);
    }
    *out = control;
    return noErr;
}

void fillPopUp(hit::ControlRef popUp, const PDEChoiceList& choices, int value, const std::string& title,
               hit::ControlRef titleControl) {
    hit::MenuRef menu = hit::GetControlPopupMenuHandle(popUp);
    for (const auto& choice : choices)
        hit::AppendMenuItemText(menu, choice->userTitle().toStdString());
    // Set before the value, because a control keeps its value within its range and the new items
    // have to be counted first.
    hit::SetControl32BitMaximum(popUp, hit::CountMenuItems(menu));
    hit::SetControl32BitValue(popUp, std::int16_t(value & 0xFFFF));
    if (titleControl)
        hit::SetControlTitle(titleControl, title);
}

// Embeds the controls of all sixteen slots and then, if there is a model, fills the first three
// pop-ups with its choices. After each pop-up the selected text is stored and the model writes the
// settings.
OSStatus MyEmbedCustomControls(MyCustomContext* custom, hit::WindowRef window, QWidget* userPane) {
    OSStatus status = noErr;
    for (size_t slot = 0; slot < kControlIDs.size(); ++slot) {
        // One missing control does not stop the loop; its slot stays null and the later ones are
        // still tried.
        status = MyEmbedControl(window, userPane, kControlIDs[slot], &custom->controls[slot]);
        MyDebugMessage("MyEmbedControl", status);
    }
    CarbonGlobals& g = globals();
    g.caCBBtn = custom->controls[kColorBalanceSlot];
    // Without a model there are no choices to show, so the controls stay as the layout made them.
    if (!model())
        return status;
    model()->getPPDSettingsFromPrintSettingsOnTiger();
    PrinterModule& m = module();
    // The titles of the first two pop-ups stand in the static texts before them.
    auto titleOf = [custom](int id) -> hit::ControlRef {
        // Static texts 5002 and 5003 have no named slot, so they are found by id; 5002 is entry 8
        // of the table.
        for (size_t slot = 0; slot < kControlIDs.size(); ++slot)
            if (kControlIDs[slot] == id)
                return custom->controls[slot];
        return nullptr;
    };
    if (hit::ControlRef colour = custom->controls[kOutputColorSlot]) {
        fillPopUp(colour, m.choices->lists[OutputColorPopUp], m.choiceDefaults[OutputColorPopUp], m.caOutputColorStr, titleOf(5002));
        g.caColorBtn = colour;
        // Read back from the menu, so it has to follow fillPopUp, which creates the items.
        m.caSelections[OutputColorPopUp] = selectedItemText(colour);
        model()->writePPDSettingsToPrintSettingsOnTiger();
    }
    if (hit::ControlRef quality = custom->controls[kImageQualitySlot]) {
        fillPopUp(quality, m.choices->lists[ImageQualityPopUp], m.choiceDefaults[ImageQualityPopUp], m.caImageQualityStr, titleOf(5003));
        m.caSelections[ImageQualityPopUp] = selectedItemText(quality);
        model()->writePPDSettingsToPrintSettingsOnTiger();
    }
    // This pop-up's title goes into static text 5001, which has a slot of its own, so no search by
    // id is needed.
    if (hit::ControlRef type = custom->controls[kImageTypeSlot]) {
        fillPopUp(type, m.choices->lists[ImageTypePopUp], m.choiceDefaults[ImageTypePopUp], m.caImageTypeStr, custom->controls[kStaticText1Slot]);
        g.caImageTypeBtn = type;
        g.caTextImageType = custom->controls[kStaticText1Slot];
        m.caSelections[ImageTypePopUp] = selectedItemText(type);
        model()->writePPDSettingsToPrintSettingsOnTiger();
    }
    return status;
}

// The interface table.
OSStatus MyQueryInterfaceImpl(void* thisPointer, pde::PDEUUIDBytes interfaceID, void** instance);
// Declared ahead because the table below needs the addresses and the query function calls the
// retain function.
pde::ULONG MyIUnknownRetain(void* thisPointer);
pde::ULONG MyIUnknownRelease(void* thisPointer);

// The leading null fills the reserved entry that CFPlugIn's IUnknown layout has before query,
// retain and release.
const pde::IUnknownVTbl kIUnknownVTbl = {nullptr, MyQueryInterfaceImpl, MyIUnknownRetain, MyIUnknownRelease};

OSStatus MyPMRetain(void* instance) {
    if (instance)
        ++static_cast<MyPDEInstance*>(instance)->refCount;
    return noErr;
}

// Gives up one reference and clears the caller's pointer even when others remain. The last release
// also drops the cached title and bundle, which are rebuilt on demand.
OSStatus MyPMRelease(void** instance) {
    if (!instance || !*instance)
        return noErr;
    auto* pde = static_cast<MyPDEInstance*>(*instance);
    *instance = nullptr;
    // The count is unsigned; without the test a release at 0 would wrap to a huge number.
    if (pde->refCount > 0)
        --pde->refCount;
    if (pde->refCount == 0) {
        delete pde;
        MyFreeTitle();
        MyFreeBundle();
    }
    return noErr;
}

OSStatus MyPMGetAPIVersion(void*, pde::PMPlugInAPIVersion* version) {
    if (!version)
        return pde::kPMInvalidParameter;
    *version = {1, 0, 1, 0};
    return noErr;
}

// Makes the two context objects and reports the pane's fixed facts. Each output is optional and is
// skipped when null.
OSStatus MyPrologue(pde::PMPDEContext* context, pde::OSType* creator, std::string* userOptionKind, std::string* title,
                    std::uint32_t* maxH, std::uint32_t* maxV) {
    // The nothrow form turns a failed allocation into a status, so no exception passes through the
    // function table into the dialog.
    auto* c = new (std::nothrow) MyContext;
    auto* custom = c ? new (std::nothrow) MyCustomContext : nullptr;
    if (!c || !custom) {
        // custom is null here whichever allocation failed, so c is the only object that may need
        // freeing.
        delete c;
        return pde::kPMOutOfMemory;
    }
    c->custom = custom;
    // From now on the event handlers work on this pane.
    globals().pcontext = custom;
    if (context)
        *context = c;
    if (creator)
        *creator = pde::fourCharCode("PRDX");
    if (userOptionKind)
        *userOptionKind = kImageOptionsClientID;
    if (title)
        *title = MyGetCustomTitle();
    if (maxH)
        *maxH = 439;
    if (maxV)
        *maxV = 305;
    return noErr;
}

// Needs the context from MyPrologue. Makes the model, loads the ticket record and starts listening
// for the dialog's commands; the controls wait for MyOpen.
OSStatus K305Initialize(pde::PMPDEContext context, pde::PMPDEFlags* flags, pde::PMPDERef, QWidget* userPane,
                        pde::PMPrintSession session) {
    auto* c = static_cast<MyContext*>(context);
    if (!c)
        return pde::kPMInvalidParameter;
    CarbonGlobals& g = globals();
    // Kept because MyOpen is given no session but needs one to sync again.
    module().K305session = session;
    const auto& bundle = MyGetBundle();
    if (bundle) {
        g.model = PrinterPDEK305::init(*bundle);
        // A borrowed copy of the pointer; g.model owns the object, so the two have to change
        // together.
        module().caprinterPDE = g.model.get();
    }
    if (flags)
        *flags = 0;
    c->userPane = userPane;
    // The status is not passed on, so an unreadable ticket does not keep the pane from being set
    // up.
    MySyncPaneFromTicket(c->custom, session);
    pde::PMSessionGetCurrentPrinter(session, &g.caPrinter);
    return MyInstallHelpEventHandler(userPane, &c->commandHandler, &c->commandProc);
}

OSStatus MySync(pde::PMPDEContext context, pde::PMPrintSession session, bool reinitializePlugIn) {
    auto* c = static_cast<MyContext*>(context);
    if (!c)
        return pde::kPMInvalidParameter;
    // True reads the ticket into the pane, false writes the pane into the ticket.
    OSStatus status = reinitializePlugIn ? MySyncPaneFromTicket(c->custom, session)
                                         : MySyncTicketFromPane(c->custom, session);
    pde::PMSessionGetCurrentPrinter(session, &globals().caPrinter);
    return status;
}

OSStatus MyGetSummary(pde::PMPDEContext, std::vector<std::string>* titles, std::vector<std::string>* values) {
    if (!titles || !values)
        return pde::kPMOutOfMemory;
    // Emptied and left empty, so the pane adds no lines to the summary.
    titles->clear();
    values->clear();
    return noErr;
}

OSStatus MyOpen(pde::PMPDEContext context) {
    auto* c = static_cast<MyContext*>(context);
    if (!c)
        return pde::kPMInvalidParameter;
    // The first successful open builds the controls; later opens find them in place and only
    // refresh their values from the ticket.
    if (!c->initialised) {
        const auto& bundle = MyGetBundle();
        hit::IBNibRef nib = nullptr;
        hit::WindowRef window = nullptr;
        OSStatus status = bundle ? hit::CreateNibReferenceInFolder(bundle->resourcesPath(), "caPrinterPDE", &nib)
                                 : hit::kIBCarbonRuntimeCantFindNibFile;
        if (status == hit::noErr)
            status = hit::CreateWindowFromNib(nib, "caPrinterPDE", &window);
        if (status == hit::noErr && c->userPane)
            status = MyEmbedCustomControls(c->custom, window, c->userPane);
        // Set only after success, so a failed build is tried again at the next open.
        if (status == hit::noErr && c->userPane)
            c->initialised = true;
        else
            systemLog(LOG_ERR, "Printpane: the pane could not be built (%d)", int(status));
        // The layout's window was only a carrier: the controls now belong to the pane and are not
        // lost with it. Window and nib are released after a failure too, if they were created.
        if (window)
            hit::DisposeWindow(window);
        if (nib)
            hit::DisposeNibReference(nib);
    } else {
        MySyncPaneFromTicket(c->custom, module().K305session);
    }
    // Done at every open, because MyClose removes both handlers.
    OSStatus status = MyInstallIMCBEventHandler(c->userPane, &c->colorBalanceHandler, &c->colorBalanceProc);
    if (status == noErr)
        status = MyInstallIMDEFEventHandler(c->userPane, &c->defaultHandler, &c->defaultProc);
    return status;
}

OSStatus MyClose(pde::PMPDEContext context) {
    auto* c = static_cast<MyContext*>(context);
    if (!c)
        return pde::kPMInvalidParameter;
    // The controls, the model and the command handler stay, so the pane can be opened again.
    MyRemoveIMEventHandler(&c->colorBalanceHandler, &c->colorBalanceProc);
    MyRemoveIMEventHandler(&c->defaultHandler, &c->defaultProc);
    return noErr;
}

// Frees what MyPrologue and K305Initialize made. The controls are not deleted here, since the user
// pane is their parent.
OSStatus MyTerminate(pde::PMPDEContext context, OSStatus) {
    auto* c = static_cast<MyContext*>(context);
    if (!c)
        return pde::kPMInvalidParameter;
    CarbonGlobals& g = globals();
    // Has to come before the reset below, or the module would be left pointing to a freed model.
    // The comparison spares a pointer that someone else has set.
    if (module().caprinterPDE == g.model.get())
        module().caprinterPDE = nullptr;
    g.model.reset();
    // Removed before the context is deleted, as the handler's reference is stored in it.
    MyRemoveIMEventHandler(&c->commandHandler, &c->commandProc);
    if (g.pcontext == c->custom)
        g.pcontext = nullptr;
    delete c->custom;
    delete c;
    return noErr;
}

// The dialog calls by position, so the order must match the members of PDEVTbl.
const pde::PDEVTbl kPDEVTbl = {MyPMRetain, MyPMRelease, MyPMGetAPIVersion, MyPrologue, K305Initialize, MySync,
                               MyGetSummary, MyOpen, MyClose, MyTerminate};

// Answers for two interfaces: the pane's gives a new object, the basic one gives the factory
// itself. The output is nulled before the checks, so a refused request leaves no stale pointer
// behind.
OSStatus MyQueryInterfaceImpl(void* thisPointer, pde::PDEUUIDBytes interfaceID, void** instance) {
    if (!instance)
        return pde::E_UNEXPECTED;
    *instance = nullptr;
    const auto extension = pde::uuidFromString(pde::kPDEInterfaceID);
    const auto base = pde::uuidFromString(pde::kIUnknownInterfaceID);
    if (!extension || !base || !thisPointer)
        return pde::E_UNEXPECTED;
    if (interfaceID == *extension) {
        // Starts with a count of 1 that belongs to the caller, who gives it back through
        // MyPMRelease.
        auto* pde = new (std::nothrow) MyPDEInstance{&kPDEVTbl, 1};
        if (!pde)
            return pde::E_UNEXPECTED;
        *instance = pde;
        return pde::S_OK;
    }
    if (interfaceID == *base) {
        // The same object is returned, so the caller's new reference has to be counted.
        MyIUnknownRetain(thisPointer);
        *instance = thisPointer;
        return pde::S_OK;
    }
    return pde::E_NOINTERFACE;
}

pde::ULONG MyIUnknownRetain(void* thisPointer) {
    if (!thisPointer)
        return 1;
    return ++static_cast<MyIUnknownInstance*>(thisPointer)->refCount;
}

// Returns the references left. At 0 the factory is taken off the host's list and deleted, so the
// pointer must not be used again.
pde::ULONG MyIUnknownRelease(void* thisPointer) {
    auto* factory = static_cast<MyIUnknownInstance*>(thisPointer);
    if (!factory)
        return 0;
    if (factory->refCount > 0)
        --factory->refCount;
    if (factory->refCount > 0)
        return factory->refCount;
    // Needs factoryID from the object, so it has to run before the delete.
    if (factory->host)
        factory->host->removeInstanceForFactory(factory->factoryID);
    delete factory;
    return 0;
}

} // namespace

// Writes five 32-bit words with the high byte first, whatever the machine's own byte order: 258
// becomes 00 00 01 02.
PlistData encodeTicketBlob(const ImageOptionsTicketBlob& blob) {
    PlistData bytes(20);
    for (size_t i = 0; i < blob.words.size(); ++i) {
        // Made unsigned so that a negative word is shifted as its plain bits; -1 gives four FF
        // bytes.
        const std::uint32_t w = std::uint32_t(blob.words[i]);
        bytes[4 * i] = std::uint8_t(w >> 24);
        bytes[4 * i + 1] = std::uint8_t(w >> 16);
        bytes[4 * i + 2] = std::uint8_t(w >> 8);
        bytes[4 * i + 3] = std::uint8_t(w);
    }
    return bytes;
}

std::optional<ImageOptionsTicketBlob> decodeTicketBlob(const PlistData& bytes) {
    // The exact length is what lets the loop below index the bytes without further checks.
    if (bytes.size() != 20)
        return std::nullopt;
    ImageOptionsTicketBlob blob;
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    for (size_t i = 0; i < blob.words.size(); ++i)
        blob.words[i] = std::int32_t(std::uint32_t(bytes[4 * i]) << 24 | std::uint32_t(bytes[4 * i + 1]) << 16 |
                                     std::uint32_t(bytes[4 * i + 2]) << 8 | std::uint32_t(bytes[4 * i + 3]));
    return blob;
}

// The entry point that a plug-in host calls with the type it wants. A type the bundle does not
// list gives null, as does each later failure.
void* PrinterCFPlugInK305(pde::PDEPlugInHost* host, const pde::PDEUUIDBytes* typeID) {
    if (!typeID)
        return nullptr;
    const auto& bundle = MyGetBundle();
    if (!bundle)
        return nullptr;
    const PlistValue* types = bundle->objectForInfoDictionaryKey(pde::kCFPlugInTypesKey);
    // The property list maps a type's UUID to an array of factory UUIDs, and the first of them is
    // used.
    const PlistValue* entry = types ? types->find(pde::uuidToString(*typeID)) : nullptr;
    if (!entry || !entry->array() || entry->array()->empty() || !(*entry->array())[0].string())
        return nullptr;
    const auto factoryID = pde::uuidFromString(*(*entry->array())[0].string());
    if (!factoryID)
        return nullptr;
    // The caller owns the first reference. host is borrowed and used again at the last release, so
    // it has to outlive the factory.
    auto* factory = new (std::nothrow) MyIUnknownInstance{&kIUnknownVTbl, 1, *factoryID, host};
    if (!factory)
        return nullptr;
    // Balanced by removeInstanceForFactory in MyIUnknownRelease, with the same id.
    if (host)
        host->addInstanceForFactory(*factoryID);
    return factory;
}

} // namespace velmora::printpane

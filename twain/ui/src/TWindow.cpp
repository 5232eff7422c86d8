// The window class layer: handlers, windows and their standard events, typed parameters.
#include "twainui/TWindow.h"

#include "foundation/Bundle.h"
#include "foundation/Root.h"
#include "scanner/ScanUtilities.h"

#include <QApplication>

namespace twainui {

namespace {
// A static inside a function is built at first use, so the folder can be set or read even while
// other globals are still being initialised.
std::filesystem::path& resourcesSlot() {
    static std::filesystem::path folder;
    return folder;
}
} // namespace

// Looks the folder up on the first call and keeps it. A folder given earlier through
// setResourcesFolder wins, because the slot is then no longer empty.
const std::filesystem::path& resourcesFolder() {
    std::filesystem::path& folder = resourcesSlot();
    if (folder.empty()) {
        // Inside the data source, its own bundle; else the installed one.
        static const int anchor = 0;
        // The anchor has to be static: its address then lies inside the loaded module, which
        // identifies the bundle this code came from. A local variable would lie on the stack.
        if (auto bundle = velmora::Bundle::containingAddress(&anchor))
            folder = bundle->resourcesPath();
        else
            folder = velmora::rootPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources");
    }
    return folder;
}

// Passes digits, the period, the arrows (28 to 31), both delete keys (8 and 127), Home (1) and End
// (4); everything else beeps and is blocked. As the period passes, a field for whole numbers has
// to drop it itself, as CThresholdView::EditChanged does.
ControlKeyFilterResult NumericFilter(ControlRef, int16_t*, int16_t* charCode, UInt32*) {
    int16_t c = *charCode;
    // Tab passes too, so that the focus still moves on from a field.
    if ((c >= '0' && c <= '9') || c == '.' || (c >= 28 && c <= 31) || c == 8 || c == 127 || c == 1 || c == 4 || c == 9)
        return kControlKeyFilterPassKey;
    SysBeep();
    return kControlKeyFilterBlockKey;
}

const ControlKeyFilterProcPtr fFilterProc = NumericFilter;

// Changes the very object that resourcesFolder returns by reference, so references already handed
// out see the new folder. An empty path makes the next resourcesFolder call search again.
void setResourcesFolder(std::filesystem::path folder) {
    resourcesSlot() = std::move(folder);
}

// ---- TCarbonEvent ------------------------------------------------------------------------------

TCarbonEvent::TCarbonEvent(OSType eventClass, UInt32 kind) {
    CreateEvent(eventClass, kind, &m_event);
}

// Takes a reference of its own, because the destructor releases one whichever constructor ran.
// Without it, wrapping an event in EventHandlerProc would use up the sender's reference.
TCarbonEvent::TCarbonEvent(EventRef event) : m_event(event) {
    RetainEvent(m_event);
}

TCarbonEvent::~TCarbonEvent() {
    ReleaseEvent(m_event);
}

OSStatus TCarbonEvent::PostToQueue(EventQueueRef queue, EventPriority priority) {
    return PostEventToQueue(queue, m_event, priority);
}

// The typed overloads below end here with type and size filled in. The actual type and size are
// not reported; GetParameterType and GetParameterSize ask for those.
OSStatus TCarbonEvent::GetParameter(OSType name, OSType type, size_t size, void* data) const {
    return GetEventParameter(m_event, name, type, nullptr, size, nullptr, data);
}

OSStatus TCarbonEvent::SetParameter(OSType name, OSType type, size_t size, const void* data) {
    return SetEventParameter(m_event, name, type, size, data);
}

OSStatus TCarbonEvent::GetParameter(OSType name, UInt32* value) const {
    return GetParameter(name, typeUInt32, sizeof *value, value);
}

OSStatus TCarbonEvent::GetParameter(OSType name, HICommandExtended* command) const {
    return GetParameter(name, typeHICommand, sizeof *command, command);
}

OSStatus TCarbonEvent::GetParameter(OSType name, HIPoint* point) const {
    return GetParameter(name, typeHIPoint, sizeof *point, point);
}

OSStatus TCarbonEvent::GetParameter(OSType name, ControlRef* control) const {
    return GetParameter(name, typeControlRef, sizeof *control, control);
}

OSStatus TCarbonEvent::SetParameter(OSType name, const Point& point) {
    return SetParameter(name, typeQDPoint, sizeof point, &point);
}

// With no buffer and a size of 0 the call asks only for the type. 0 comes back if the call sets
// nothing, as for a parameter the event lacks.
OSType TCarbonEvent::GetParameterType(OSType name) const {
    OSType type = 0;
    GetEventParameter(m_event, name, 0, &type, 0, nullptr, nullptr);
    return type;
}

size_t TCarbonEvent::GetParameterSize(OSType name) const {
    size_t size = 0;
    GetEventParameter(m_event, name, 0, nullptr, 0, &size, nullptr);
    return size;
}

// ---- TEventHandler -----------------------------------------------------------------------------

TEventHandler::~TEventHandler() {
    // The installed handler carries a raw pointer to this object as its user data, so it must be
    // removed before the object is gone.
    if (m_handler)
        RemoveEventHandler(m_handler);
}

// The toolbox wants a plain function, so this static one finds the object in userData and forwards
// to its HandleEvent. The wrapper keeps the event alive meanwhile, and the object is not touched
// after the call, since a close event may have deleted it.
OSStatus TEventHandler::EventHandlerProc(EventHandlerCallRef call, EventRef event, void* userData) {
    TCarbonEvent wrapped(event);
    return static_cast<TEventHandler*>(userData)->HandleEvent(call, wrapped);
}

EventHandlerProcPtr TEventHandler::GetEventHandlerProc() {
    return &TEventHandler::EventHandlerProc;
}

// Installs on first demand, with no event types; RegisterForEvents adds those. It cannot be done
// in the constructor because the target comes from the subclass, and a window has none before
// Init. With no target nothing is stored, so a later call tries again.
EventHandlerRef TEventHandler::GetEventHandler() {
    if (!m_handler) {
        EventTargetRef target = GetEventTarget();
        if (target)
            InstallEventHandler(target, GetEventHandlerProc(), 0, nullptr, this, &m_handler);
    }
    return m_handler;
}

OSStatus TEventHandler::RegisterForEvents(UInt32 count, const EventTypeSpec* list) {
    EventHandlerRef handler = GetEventHandler();
    if (!handler)
        return paramErr;
    return AddEventTypesToHandler(handler, count, list);
}

// Checks m_handler directly instead of calling GetEventHandler, which would install a handler
// merely to take types away from it.
OSStatus TEventHandler::UnregisterForEvents(UInt32 count, const EventTypeSpec* list) {
    if (!m_handler)
        return paramErr;
    return RemoveEventTypesFromHandler(m_handler, count, list);
}

// ---- TNib ------------------------------------------------------------------------------------

TNib::~TNib() {
    DisposeNibReference(m_nib);
}

// May be called again to open another nib. The member is cleared before the new one is opened, so
// that a failed open does not leave a disposed reference for the destructor to dispose a second
// time.
OSStatus TNib::Init(const std::string& name) {
    DisposeNibReference(m_nib);
    m_nib = nullptr;
    return CreateNibReferenceInFolder(resourcesFolder(), name, &m_nib);
}

// Needs a successful Init first; without an open nib it reports that the file was not found.
OSStatus TNib::CreateWindow(const std::string& name, WindowRef* window) const {
    if (!m_nib)
        return kIBCarbonRuntimeCantFindNibFile;
    return CreateWindowFromNib(m_nib, name, window);
}

OSStatus TNib::CreateMenu(const std::string&) const {
    return kIBCarbonRuntimeCantFindObject;
}

OSStatus TNib::CreateMenuBar(const std::string&) const {
    return kIBCarbonRuntimeCantFindObject;
}

OSStatus TNib::SetMenuBar(const std::string&) const {
    return kIBCarbonRuntimeCantFindObject;
}

// ---- TWindow ---------------------------------------------------------------------------------

namespace {
// The events every window takes.
constexpr EventTypeSpec kWindowEvents[] = {
    {kEventClassWindow, kEventWindowClose},           {kEventClassWindow, kEventWindowActivated},
    {kEventClassWindow, kEventWindowDeactivated},     {kEventClassWindow, kEventWindowDispose},
    {kEventClassWindow, kEventWindowDrawContent},     {kEventClassWindow, kEventWindowBoundsChanged},
    {kEventClassWindow, kEventWindowGetIdealSize},    {kEventClassWindow, kEventWindowGetMinimumSize},
    {kEventClassWindow, kEventWindowGetMaximumSize},  {kEventClassCommand, kEventCommandProcess},
    {kEventClassCommand, kEventCommandUpdateStatus},  {kEventClassMouse, kEventMouseMoved},
};
} // namespace

// Runs before the base destructor removes the handler, so the dispose event can still arrive.
// Subclass parts are already destroyed by then, and virtual calls stop at TWindow's own versions.
TWindow::~TWindow() {
    DisposeOwnWindow();
}

void TWindow::DisposeOwnWindow() {
    // Forgotten first: the dispose event it sends finds no window to forget.
    if (m_window) {
        WindowRef w = m_window;
        m_window = nullptr;
        DisposeWindow(w);
    }
}

// The other two overloads end here. The object takes over the window and disposes it in its
// destructor, also when a later step of this method fails.
OSStatus TWindow::Init(WindowRef window) {
    if (!window)
        return paramErr;
    // Must come before RegisterForEvents, which reaches GetEventTarget and gets no target while
    // m_window is null.
    m_window = window;
    OSStatus st = RegisterForEvents(std::size(kWindowEvents), kWindowEvents);
    if (st != noErr)
        return st;
    // The property holds the pointer itself, hence the address of a local. GetTWindowFromWindowRef
    // reads it back with the same creator, tag and size.
    TWindow* self = this;
    return SetWindowProperty(window, kTWindowCreator, kTWindowTag, sizeof self, &self);
}

// Each step runs only if the one before succeeded, and the first error is returned. The nib is
// released on return, while the window stays.
OSStatus TWindow::Init(const std::string& nibName, const std::string& windowName) {
    TNib nib;
    OSStatus st = nib.Init(nibName);
    WindowRef window = nullptr;
    if (st == noErr)
        st = nib.CreateWindow(windowName, &window);
    if (st == noErr)
        st = Init(window);
    // Written on success as well, so an error of 0 in the log means the window was set up.
    velmora::scanner::DS_LogText("TWindow init error(%d)\n", int(st));
    return st;
}

OSStatus TWindow::Init(WindowClass windowClass, UInt32 attributes, const Rect& bounds) {
    WindowRef window = nullptr;
    OSStatus st = CreateNewWindow(windowClass, attributes, bounds, &window);
    return st == noErr ? Init(window) : st;
}

// Returns null for a window that no TWindow has been attached to, so callers must check.
TWindow* TWindow::GetTWindowFromWindowRef(WindowRef window) {
    TWindow* self = nullptr;
    if (GetWindowProperty(window, kTWindowCreator, kTWindowTag, sizeof self, nullptr, &self) != noErr)
        return nullptr;
    return self;
}

EventTargetRef TWindow::GetEventTarget() {
    return m_window ? GetWindowEventTarget(m_window) : nullptr;
}

// Turns toolbox events into calls of the methods a subclass overrides. noErr means the event is
// dealt with; eventNotHandledErr leaves it to the next handler. Drawing, activation and commands
// go through the next handler first, so the subclass acts on top of the standard behaviour.
OSStatus TWindow::HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) {
    OSType cls = event.GetClass();
    UInt32 kind = event.GetKind();
    if (cls == kEventClassMouse)
        return kind == kEventMouseMoved ? noErr : eventNotHandledErr;
    if (cls == kEventClassWindow) {
        switch (kind) {
        case kEventWindowDrawContent:
            // The standard drawing has to come first, or it would paint over what Draw puts down.
            CallNextEventHandler(call, event.GetEventRef());
            Draw();
            return noErr;
        case kEventWindowActivated:
            CallNextEventHandler(call, event.GetEventRef());
            Activated();
            return noErr;
        case kEventWindowDeactivated:
            CallNextEventHandler(call, event.GetEventRef());
            Deactivated();
            return noErr;
        case kEventWindowBoundsChanged: {
            UInt32 attributes = 0;
            if (event.GetParameter(kEventParamAttributes, &attributes) != noErr)
                return eventNotHandledErr;
            // The size bit is tested before the origin bit. When both are set (12), as when a left
            // edge is dragged, only Resized is called, so a subclass that tracks the position must
            // look at it there too.
            if (attributes & 4) {
                Resized();
                return noErr;
            }
            if (attributes & 8) {
                Moved();
                return noErr;
            }
            return eventNotHandledErr;
        }
        case kEventWindowClose:
            // Close deletes this object, so nothing after it may touch a member; returning a
            // constant is fine.
            Close();
            return noErr;
        case kEventWindowGetIdealSize:
        case kEventWindowGetMinimumSize:
        case kEventWindowGetMaximumSize: {
            Point size = kind == kEventWindowGetIdealSize     ? GetIdealSize()
                         : kind == kEventWindowGetMinimumSize ? GetMinimumSize()
                                                              : GetMaximumSize();
            // A zero in either direction means the subclass has no preference, and the question
            // passes on to the next handler.
            if (size.h == 0 || size.v == 0)
                return eventNotHandledErr;
            event.SetParameter(kEventParamDimensions, size);
            return noErr;
        }
        case kEventWindowDispose:
            CallNextEventHandler(call, event.GetEventRef());
            // The window is going away on somebody else's order. Forgetting it keeps the
            // destructor from disposing it again; the object itself lives on, and its methods find
            // no window to act on.
            m_window = nullptr;
            return noErr;
        default:
            return eventNotHandledErr;
        }
    }
    if (cls == kEventClassCommand && (kind == kEventCommandProcess || kind == kEventCommandUpdateStatus)) {
        HICommandExtended command;
        if (event.GetParameter(kEventParamDirectObject, &command) != noErr)
            return eventNotHandledErr;
        CallNextEventHandler(call, event.GetEventRef());
        // HandleCommand may end up closing the window and deleting this object, so only the local
        // result is read afterwards.
        bool done = kind == kEventCommandProcess ? HandleCommand(command) : UpdateCommandStatus(command);
        return done ? noErr : eventNotHandledErr;
    }
    return eventNotHandledErr;
}

void TWindow::Show() {
    if (!m_window)
        return;
    ShowWindow(m_window);
    // A window that activates with the whole application starts with its first control.
    WindowActivationScope scope = kWindowActivationScopeNone;
    // The conditions run in order, so the scope is asked only for the active non-floating window,
    // and showing a palette does not move the keyboard focus.
    if (ActiveNonFloatingWindow() == m_window && GetWindowActivationScope(m_window, &scope) == noErr &&
        scope == kWindowActivationScopeAll)
        AdvanceKeyboardFocus(m_window);
}

void TWindow::Hide() {
    if (m_window)
        HideWindow(m_window);
}

// The object must have been created with new, and callers must not use it afterwards. The
// destructor disposes the hidden window.
void TWindow::Close() {
    Hide();
    delete this;
}

bool TWindow::UpdateCommandStatus(const HICommandExtended& command) {
    // Every window can be closed.
    EnableMenuCommand(nullptr, fourCC("clos"));
    return command.commandID == fourCC("clos");
}

// Does nothing without a window, that is before Init or after the window was disposed. The methods
// below guard themselves the same way and report no error.
void TWindow::Select() {
    if (m_window)
        SelectWindow(m_window);
}

bool TWindow::IsVisible() const {
    return m_window && IsWindowVisible(m_window);
}

void TWindow::SetBounds(const Rect& bounds) {
    // Structure bounds include the title bar and frame, so the content area comes out smaller than
    // the rectangle given.
    if (m_window)
        SetWindowBounds(m_window, kWindowStructureRgn, bounds);
}

void TWindow::InvalidateArea(const Rect* area) {
    if (m_window)
        InvalWindowRect(m_window, area);
}

void TWindow::ValidateArea(const Rect* area) {
    if (m_window)
        ValidWindowRect(m_window, area);
}

void TWindow::SetTitle(const std::string& title) {
    if (m_window)
        SetWindowTitle(m_window, title);
}

// An empty string can mean an empty title or no window at all.
std::string TWindow::CopyTitle() const {
    std::string title;
    if (m_window)
        CopyWindowTitle(m_window, &title);
    return title;
}

void TWindow::SetAlternateTitle(const std::string& title) {
    if (m_window)
        SetWindowAlternateTitle(m_window, title);
}

std::string TWindow::CopyAlternateTitle() const {
    std::string title;
    if (m_window)
        CopyWindowAlternateTitle(m_window, &title);
    return title;
}

void TWindow::SetDefaultButton(ControlRef button) {
    if (m_window)
        SetWindowDefaultButton(m_window, button);
}

void TWindow::SetCancelButton(ControlRef button) {
    if (m_window)
        SetWindowCancelButton(m_window, button);
}

void TWindow::Activate() {
    if (m_window)
        ActivateWindow(m_window, true);
}

void TWindow::Deactivate() {
    if (m_window)
        ActivateWindow(m_window, false);
}

void TWindow::BringToFront() {
    // The full name is needed: inside the class, plain BringToFront finds this method and hides
    // the toolbox function.
    if (m_window)
        velmora::hitoolbox::BringToFront(m_window);
}

// Returns null both when there is no window and when no control has the id. The four methods below
// turn that into errUnknownControl.
ControlRef TWindow::GetView(const ControlID& id) const {
    ControlRef control = nullptr;
    if (m_window)
        GetControlByID(m_window, id, &control);
    return control;
}

OSStatus TWindow::EnableView(const ControlID& id) {
    ControlRef c = GetView(id);
    return c ? EnableControl(c) : errUnknownControl;
}

OSStatus TWindow::DisableView(const ControlID& id) {
    ControlRef c = GetView(id);
    return c ? DisableControl(c) : errUnknownControl;
}

OSStatus TWindow::ShowView(const ControlID& id) {
    ControlRef c = GetView(id);
    return c ? ShowControl(c) : errUnknownControl;
}

OSStatus TWindow::HideView(const ControlID& id) {
    ControlRef c = GetView(id);
    return c ? HideControl(c) : errUnknownControl;
}

// ---- TApplication ----------------------------------------------------------------------------

OSStatus TApplication::Init(const std::string& nibName, const std::string& menuBarName) {
    // Only command processing is registered. This comes before the nib is opened, so the handler
    // is in place even if opening fails.
    static constexpr EventTypeSpec kCommand{kEventClassCommand, kEventCommandProcess};
    OSStatus st = RegisterForEvents(1, &kCommand);
    if (st != noErr)
        return st;
    TNib nib;
    st = nib.Init(nibName);
    return st == noErr ? nib.SetMenuBar(menuBarName) : st;
}

// Unlike TWindow, it does not run the next handler first; a command that HandleCommand declines is
// passed on by the return value.
OSStatus TApplication::HandleEvent(EventHandlerCallRef, TCarbonEvent& event) {
    if (event.GetClass() != kEventClassCommand)
        return eventNotHandledErr;
    HICommandExtended command;
    if (event.GetParameter(kEventParamDirectObject, &command) != noErr)
        return eventNotHandledErr;
    bool done = event.GetKind() == kEventCommandProcess ? HandleCommand(command) : UpdateCommandStatus(command);
    return done ? noErr : eventNotHandledErr;
}

// Blocks until the application quits, and needs a QApplication object to exist already. The exit
// code is dropped.
void TApplication::Run() {
    QApplication::exec();
}

} // namespace twainui

// The data source's small window class layer: one event handler per object, windows from the
// bundle's layout file with their standard events turned into virtual operations, typed event
// parameters, layout file references.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/Windows.h"

#include <filesystem>
#include <string>

namespace twainui {

using namespace velmora::hitoolbox;

// The Resources folder the layouts, images and string tables are read from: the data source
// bundle's (the default) or one a test or host sets.
const std::filesystem::path& resourcesFolder();
void setResourcesFolder(std::filesystem::path folder);

// The key filter of the number fields (levels, custom resolutions): digits, the decimal point
// and the editing keys pass; anything else beeps and is dropped.
ControlKeyFilterResult NumericFilter(ControlRef control, int16_t* keyCode, int16_t* charCode, UInt32* modifiers);
extern const ControlKeyFilterProcPtr fFilterProc;

// One event wrapped for typed parameter access; retains the event while it lives.
class TCarbonEvent {
public:
    TCarbonEvent(OSType eventClass, UInt32 kind);
    explicit TCarbonEvent(EventRef event);
    ~TCarbonEvent();
    TCarbonEvent(const TCarbonEvent&) = delete;
    TCarbonEvent& operator=(const TCarbonEvent&) = delete;

    OSType GetClass() const { return GetEventClass(m_event); }
    UInt32 GetKind() const { return GetEventKind(m_event); }
    EventRef GetEventRef() const { return m_event; }
    OSStatus PostToQueue(EventQueueRef queue, EventPriority priority = kEventPriorityStandard);

    OSStatus GetParameter(OSType name, OSType type, size_t size, void* data) const;
    OSStatus SetParameter(OSType name, OSType type, size_t size, const void* data);
    OSStatus GetParameter(OSType name, UInt32* value) const;
    OSStatus GetParameter(OSType name, HICommandExtended* command) const;
    OSStatus GetParameter(OSType name, HIPoint* point) const;
    OSStatus GetParameter(OSType name, ControlRef* control) const;
    OSStatus SetParameter(OSType name, const Point& point);
    OSType GetParameterType(OSType name) const;
    size_t GetParameterSize(OSType name) const;

private:
    EventRef m_event = nullptr;
};

// Installs one handler on the object's target at the first registration and routes the
// events to HandleEvent.
class TEventHandler {
public:
    TEventHandler() = default;
    virtual ~TEventHandler();
    TEventHandler(const TEventHandler&) = delete;
    TEventHandler& operator=(const TEventHandler&) = delete;

    virtual OSStatus HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) = 0;
    virtual EventTargetRef GetEventTarget() = 0;

    OSStatus RegisterForEvents(UInt32 count, const EventTypeSpec* list);
    OSStatus UnregisterForEvents(UInt32 count, const EventTypeSpec* list);
    EventHandlerRef GetEventHandler();
    static EventHandlerProcPtr GetEventHandlerProc();

private:
    static OSStatus EventHandlerProc(EventHandlerCallRef call, EventRef event, void* userData);
    EventHandlerRef m_handler = nullptr;
};

// A layout file of the bundle ("main" is the folder main/ of .ui files).
class TNib {
public:
    TNib() = default;
    ~TNib();
    TNib(const TNib&) = delete;
    TNib& operator=(const TNib&) = delete;
    OSStatus Init(const std::string& name);
    OSStatus CreateWindow(const std::string& name, WindowRef* window) const;
    // The layouts hold windows only.
    OSStatus CreateMenu(const std::string& name) const;
    OSStatus CreateMenuBar(const std::string& name) const;
    OSStatus SetMenuBar(const std::string& name) const;
    operator IBNibRef() const { return m_nib; }

private:
    IBNibRef m_nib = nullptr;
};

// One window and its standard events as virtual operations.
class TWindow : public TEventHandler {
public:
    TWindow() = default;
    // Stores the window without Init.
    explicit TWindow(WindowRef window) : m_window(window) {}
    TWindow(const std::string& nibName, const std::string& windowName) { Init(nibName, windowName); }
    // Disposes of the window when one is held.
    ~TWindow() override;

    OSStatus Init(WindowRef window);
    OSStatus Init(const std::string& nibName, const std::string& windowName);
    OSStatus Init(WindowClass windowClass, UInt32 attributes, const Rect& bounds);
    static TWindow* GetTWindowFromWindowRef(WindowRef window);

    OSStatus HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) override;
    EventTargetRef GetEventTarget() override;
    virtual void Show();
    virtual void Hide();
    // Hides the window and deletes the object.
    virtual void Close();
    virtual void Draw() {}
    virtual void Activated() {}
    virtual void Deactivated() {}
    virtual void Moved() {}
    virtual void Resized() {}
    virtual Point GetIdealSize() { return {}; }
    virtual Point GetMinimumSize() { return {}; }
    virtual Point GetMaximumSize() { return {}; }
    virtual bool UpdateCommandStatus(const HICommandExtended& command);
    virtual bool HandleCommand(const HICommandExtended&) { return false; }

    void Select();
    bool IsVisible() const;
    void SetBounds(const Rect& bounds);
    void InvalidateArea(const Rect* area = nullptr);
    void ValidateArea(const Rect* area = nullptr);
    void SetTitle(const std::string& title);
    std::string CopyTitle() const;
    void SetAlternateTitle(const std::string& title);
    std::string CopyAlternateTitle() const;
    void SetDefaultButton(ControlRef button);
    void SetCancelButton(ControlRef button);
    WindowRef GetPort() const { return m_window; }
    void Activate();
    void Deactivate();
    void BringToFront();

    // Views by id: 0, or errUnknownControl when the window has no such control.
    ControlRef GetView(const ControlID& id) const;
    ControlRef GetView(OSType signature, int32_t id) const { return GetView(ControlID{signature, id}); }
    OSStatus EnableView(const ControlID& id);
    OSStatus EnableView(OSType signature, int32_t id) { return EnableView(ControlID{signature, id}); }
    OSStatus DisableView(const ControlID& id);
    OSStatus DisableView(OSType signature, int32_t id) { return DisableView(ControlID{signature, id}); }
    OSStatus ShowView(const ControlID& id);
    OSStatus ShowView(OSType signature, int32_t id) { return ShowView(ControlID{signature, id}); }
    OSStatus HideView(const ControlID& id);
    OSStatus HideView(OSType signature, int32_t id) { return HideView(ControlID{signature, id}); }

    // Forgets the window without disposing of it.
    void SourceWindowDispose() { m_window = nullptr; }
    // Disposes of the window when one is held (the object stays).
    void DisposeOwnWindow();
    WindowRef GetWindowRef() const { return m_window; }

protected:
    WindowRef m_window = nullptr;
};

// The application's handler: nothing in the data source makes one.
class TApplication : public TEventHandler {
public:
    OSStatus Init(const std::string& nibName, const std::string& menuBarName);
    EventTargetRef GetEventTarget() override { return GetApplicationEventTarget(); }
    OSStatus HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) override;
    virtual void Run();
    virtual void Activated() {}
    virtual void Deactivated() {}
    virtual bool UpdateCommandStatus(const HICommandExtended&) { return false; }
    virtual bool HandleCommand(const HICommandExtended&) { return false; }
};

// The window property that holds a window's TWindow.
constexpr OSType kTWindowCreator = fourCC("hifr");
constexpr OSType kTWindowTag = fourCC("twin");

} // namespace twainui

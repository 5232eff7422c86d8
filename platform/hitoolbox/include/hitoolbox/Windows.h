// Windows made from layouts (a layout file is a folder of .ui files, one per window), their
// properties, activation, modality and disposal, and the bridge that turns Qt's events on a
// window into events of the window's target.
#pragma once

#include "hitoolbox/Events.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class QPainter;

namespace velmora::hitoolbox {

class DrawingContext;

// A layout file: the folder "<name>" (its windows are "<name>/<window>.ui").
struct Nib {
    std::filesystem::path folder;
};
using IBNibRef = Nib*;

// Opens the layout file `name` inside `resourcesFolder`; kIBCarbonRuntimeCantFindNibFile when
// there is no such folder.
OSStatus CreateNibReferenceInFolder(const std::filesystem::path& resourcesFolder,
                                    const std::string& name, IBNibRef* out);
void DisposeNibReference(IBNibRef nib);
// kIBCarbonRuntimeCantFindObject when the layout holds no such window (or it cannot be read).
OSStatus CreateWindowFromNib(IBNibRef nib, const std::string& windowName, WindowRef* out);

enum WindowClass : UInt32 { kDocumentWindowClass = 6, kMovableModalWindowClass = 3, kAlertWindowClass = 1 };
// A new empty window of `bounds` (global coordinates).
OSStatus CreateNewWindow(WindowClass windowClass, UInt32 attributes, const Rect& bounds, WindowRef* out);
// Wraps a top-level widget (ownership passes to the window).
WindowRef WindowFromWidget(QWidget* widget);

// A window: its widget, its event target and its properties. Invalid after DisposeWindow;
// a window disposed inside one of its own handlers goes away once that dispatch has ended
// (it is hidden at once and receives no more events).
class Window {
public:
    QWidget* widget() const;
    EventTargetRef target() { return &m_target; }
    bool isDisposed() const { return m_disposed; }
    // The painter of the draw event being handled, else null.
    DrawingContext* drawingContext() const { return m_drawing; }

    // Implementation of the bridge; not for callers.
    struct Bridge;
    // Around each dispatch on the window's target; the last leave of a disposed window
    // frees it.
    void enterDispatch() { ++m_dispatchDepth; }
    void leaveDispatch();

private:
    friend OSStatus DisposeWindow(WindowRef);
    friend WindowRef WindowFromWidget(QWidget*);
    friend struct Bridge;
    friend OSStatus SetWindowProperty(WindowRef, OSType, OSType, size_t, const void*);
    friend OSStatus GetWindowProperty(WindowRef, OSType, OSType, size_t, size_t*, void*);
    friend OSStatus ActivateWindow(WindowRef, bool);
    friend bool IsWindowActive(WindowRef);
    friend OSStatus SetWindowAlternateTitle(WindowRef, const std::string&);
    friend OSStatus CopyWindowAlternateTitle(WindowRef, std::string*);
    friend OSStatus SetWindowCancelButton(WindowRef, ControlRef);
    explicit Window(QWidget* widget);
    ~Window();
    void destroyNow();
    // The widget went away without DisposeWindow (a wrapped window its owner deleted).
    void widgetGone();
    struct WidgetWatch;

    QWidget* m_widget;
    EventTarget m_target;
    std::map<std::pair<OSType, OSType>, std::vector<unsigned char>> m_properties;
    std::string m_alternateTitle;
    ControlRef m_cancelButton = nullptr;
    int m_dispatchDepth = 0;
    bool m_disposed = false;
    bool m_active = false;
    DrawingContext* m_drawing = nullptr;
    WidgetWatch* m_watch = nullptr; // a child of the widget that tells when it goes
};

// The window that holds `widget` (any widget of it), or null.
WindowRef GetWindowOfWidget(const QWidget* widget);
inline EventTargetRef GetWindowEventTarget(WindowRef window) { return window->target(); }

// Sends the dispose event, then frees the window and its widget (deferred inside a dispatch).
OSStatus DisposeWindow(WindowRef window);
OSStatus ShowWindow(WindowRef window);
OSStatus HideWindow(WindowRef window);
bool IsWindowVisible(WindowRef window);
// Brings the window to the front and activates it.
OSStatus SelectWindow(WindowRef window);
OSStatus BringToFront(WindowRef window);
// Activates or deactivates: an inactive window's controls are dimmed and take no input;
// each change sends the activated or deactivated event once.
OSStatus ActivateWindow(WindowRef window, bool active);
bool IsWindowActive(WindowRef window);
// The active window made by this layer, or null.
WindowRef ActiveNonFloatingWindow();

OSStatus SetWindowTitle(WindowRef window, const std::string& title);
OSStatus CopyWindowTitle(WindowRef window, std::string* title);
OSStatus SetWindowAlternateTitle(WindowRef window, const std::string& title);
OSStatus CopyWindowAlternateTitle(WindowRef window, std::string* title);
// The button that Return presses.
OSStatus SetWindowDefaultButton(WindowRef window, ControlRef button);
// The button that Escape presses when no handler takes the key.
OSStatus SetWindowCancelButton(WindowRef window, ControlRef button);

enum WindowRegionCode : uint16_t { kWindowStructureRgn = 32, kWindowContentRgn = 33 };
OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, const Rect& bounds);
OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* bounds);
enum WindowPositionMethod : UInt32 {
    kWindowCenterOnMainScreen = 1,
    kWindowCenterOnParentWindow = 4,
};
// Centres the window on the screen or on `parent` (which the window manager then keeps it
// above).
OSStatus RepositionWindow(WindowRef window, WindowRef parent, WindowPositionMethod method);
// Schedules a redraw of all or part of the content.
OSStatus InvalWindowRect(WindowRef window, const Rect* bounds = nullptr);
// Marks an area as drawn. Qt repaints what it was asked to, so this only answers.
OSStatus ValidWindowRect(WindowRef window, const Rect* bounds = nullptr);

enum WindowModality : UInt32 { kWindowModalityNone = 0, kWindowModalityAppModal = 2, kWindowModalityWindowModal = 3 };
OSStatus SetWindowModality(WindowRef window, WindowModality modality, WindowRef parent);
// Runs a nested event loop until QuitAppModalLoopForWindow.
OSStatus RunAppModalLoopForWindow(WindowRef window);
OSStatus QuitAppModalLoopForWindow(WindowRef window);

OSStatus SetWindowProperty(WindowRef window, OSType creator, OSType tag, size_t size, const void* data);
OSStatus GetWindowProperty(WindowRef window, OSType creator, OSType tag, size_t bufferSize,
                           size_t* actualSize, void* data);

// Moves the keyboard focus to the next control of the window.
OSStatus AdvanceKeyboardFocus(WindowRef window);

// Which windows activate with a window: none, itself alone (floating windows), or all of the
// application's (document windows and dialogs, the default).
enum WindowActivationScope : UInt32 {
    kWindowActivationScopeNone = 0,
    kWindowActivationScopeIndependent = 1,
    kWindowActivationScopeAll = 2
};
OSStatus SetWindowActivationScope(WindowRef window, WindowActivationScope scope);
OSStatus GetWindowActivationScope(WindowRef window, WindowActivationScope* scope);

} // namespace velmora::hitoolbox

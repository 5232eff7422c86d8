// Basic types of the window and event layer: four-character codes, statuses, ids, geometry.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace velmora::hitoolbox {

using OSStatus = int32_t;
using OSType = uint32_t;
using UInt32 = uint32_t;

// Four-character codes as the layouts and the event tables write them ("MAIN", 'wind').
constexpr OSType fourCC(const char (&s)[5]) {
    return (OSType(uint8_t(s[0])) << 24) | (OSType(uint8_t(s[1])) << 16) |
           (OSType(uint8_t(s[2])) << 8) | OSType(uint8_t(s[3]));
}
// From a text of exactly four characters; 0 for any other text.
OSType fourCCFromText(const std::string& text);
std::string fourCCText(OSType code);

constexpr OSStatus noErr = 0;
constexpr OSStatus paramErr = -50;
constexpr OSStatus memFullErr = -108;
constexpr OSStatus eventNotHandledErr = -9874;
constexpr OSStatus eventParameterNotFoundErr = -9870;
constexpr OSStatus eventHandlerAlreadyInstalledErr = -9876;
constexpr OSStatus errUnknownControl = -30584;
constexpr OSStatus errInvalidWindowRef = -5600;
constexpr OSStatus errWindowPropertyNotFound = -5604;
constexpr OSStatus kIBCarbonRuntimeCantFindNibFile = -10960;
constexpr OSStatus kIBCarbonRuntimeCantFindObject = -10962;
constexpr OSStatus errMenuNotFound = -5621;

// A control's {signature, id}; the layouts carry them as the dynamic properties "signature"
// (four characters) and "controlId" (a number), and a command as "command".
struct ControlID {
    OSType signature = 0;
    int32_t id = 0;
};

struct Point {
    int16_t v = 0;
    int16_t h = 0;
};

struct Rect {
    int16_t top = 0;
    int16_t left = 0;
    int16_t bottom = 0;
    int16_t right = 0;
};

struct HIPoint {
    float x = 0;
    float y = 0;
};

struct HISize {
    float width = 0;
    float height = 0;
};

struct HIRect {
    HIPoint origin;
    HISize size;
};

// A control is its widget; the layout's widgets are the window's controls.
using ControlRef = QWidget*;
using HIViewRef = QWidget*;

class Window;
using WindowRef = Window*;

constexpr UInt32 kHICommandFromControl = 1 << 0;

// The direct object of a command event.
struct HICommandExtended {
    UInt32 attributes = 0;
    UInt32 commandID = 0;
    ControlRef control = nullptr;
};

} // namespace velmora::hitoolbox

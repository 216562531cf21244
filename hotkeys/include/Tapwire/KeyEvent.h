#pragma once

#include <cstdint>

namespace Tapwire {

// Modifier state of a key event, in the bit values every stored shortcut is written against.
using CGEventFlags = std::uint64_t;

namespace EventFlags {
constexpr CGEventFlags alphaShift = 0x10000;
constexpr CGEventFlags shift = 0x20000;
constexpr CGEventFlags control = 0x40000;
constexpr CGEventFlags alternate = 0x80000;
constexpr CGEventFlags command = 0x100000;
constexpr CGEventFlags secondaryFn = 0x800000;
// The only bits that take part in matching; caps lock and device bits never do.
constexpr CGEventFlags matchingMask = shift | control | alternate | command | secondaryFn;
} // namespace EventFlags

// Virtual key codes of the keys the engine treats specially.
namespace KeyCodes {
constexpr std::int64_t rightCommand = 54;
constexpr std::int64_t leftCommand = 55;
constexpr std::int64_t leftShift = 56;
constexpr std::int64_t capsLock = 57;
constexpr std::int64_t leftOption = 58;
constexpr std::int64_t leftControl = 59;
constexpr std::int64_t rightShift = 60;
constexpr std::int64_t rightOption = 61;
constexpr std::int64_t rightControl = 62;
constexpr std::int64_t function = 63;
} // namespace KeyCodes

// The flag a side-specific modifier key sets while it is down; 0 for every other key.
constexpr CGEventFlags flagOfModifierKey(std::int64_t keyCode) {
    switch (keyCode) {
    case KeyCodes::rightCommand:
    case KeyCodes::leftCommand:
        return EventFlags::command;
    case KeyCodes::leftShift:
    case KeyCodes::rightShift:
        return EventFlags::shift;
    case KeyCodes::leftOption:
    case KeyCodes::rightOption:
        return EventFlags::alternate;
    case KeyCodes::leftControl:
    case KeyCodes::rightControl:
        return EventFlags::control;
    default:
        return 0;
    }
}

enum class EventType : int {
    other = 0,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
};

struct KeyEvent {
    EventType type = EventType::other;
    std::int64_t keyCode = 0; // virtual key code
    CGEventFlags flags = 0;   // modifier state after the event
    std::int64_t autorepeat = 0;
};

} // namespace Tapwire

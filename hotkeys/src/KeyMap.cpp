/*
 * Translates between X keycodes and virtual key codes, and finds the characters a key types. The
 * codes come from a fixed table of key positions, so they do not change with the active layout.
 * Characters come from a second fixed table where the layout has no say, and otherwise from the X
 * server's current mapping, asked over the application's own connection.
 */
#include "Tapwire/KeyMap.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

namespace Tapwire::KeyMap {

namespace {

// X keycodes (evdev code + 8, the layout every current X server uses) to virtual key codes of the
// key in the same place on the keyboard.
constexpr std::pair<std::uint8_t, std::int64_t> keycodeTable[] = {
    {9, 53},    {10, 18},   {11, 19},   {12, 20},   {13, 21},   {14, 23},   {15, 22},   {16, 26},   {17, 28},
    {18, 25},   {19, 29},   {20, 27},   {21, 24},   {22, 51},   {23, 48},   {24, 12},   {25, 13},   {26, 14},
    {27, 15},   {28, 17},   {29, 16},   {30, 32},   {31, 34},   {32, 31},   {33, 35},   {34, 33},   {35, 30},
    {36, 36},   {37, 59},   {38, 0},    {39, 1},    {40, 2},    {41, 3},    {42, 5},    {43, 4},    {44, 38},
    {45, 40},   {46, 37},   {47, 41},   {48, 39},   {49, 50},   {50, 56},   {51, 42},   {52, 6},    {53, 7},
    {54, 8},    {55, 9},    {56, 11},   {57, 45},   {58, 46},   {59, 43},   {60, 47},   {61, 44},   {62, 60},
    {63, 67},   {64, 58},   {65, 49},   {66, 57},   {67, 122},  {68, 120},  {69, 99},   {70, 118},  {71, 96},
    {72, 97},   {73, 98},   {74, 100},  {75, 101},  {76, 109},  {77, 71},   {79, 89},   {80, 91},   {81, 92},
    {82, 78},   {83, 86},   {84, 87},   {85, 88},   {86, 69},   {87, 83},   {88, 84},   {89, 85},   {90, 82},
    {91, 65},   {94, 10},   {95, 103},  {96, 111},  {104, 76},  {105, 62},  {106, 75},  {108, 61},  {110, 115},
    {111, 126}, {112, 116}, {113, 123}, {114, 124}, {115, 119}, {116, 125}, {117, 121}, {118, 114}, {119, 117},
    {121, 74},  {122, 73},  {123, 72},  {125, 81},  {133, 55},  {134, 54},  {191, 105}, {192, 107}, {193, 113},
    {194, 106}, {195, 64},  {196, 79},  {197, 80},  {198, 90},
};

// Slots without a key hold -1 and not 0, because 0 is a real virtual key code: X keycode 38 maps
// to it.
const std::array<std::int64_t, 256>& byKeycode() {
    static const std::array<std::int64_t, 256> table = [] {
        std::array<std::int64_t, 256> t;
        t.fill(-1);
        for (const auto& [x, code] : keycodeTable)
            t[x] = code;
        return t;
    }();
    return table;
}

// Keys whose characters do not depend on the layout.
constexpr std::pair<std::int64_t, char16_t> fixedCharacters[] = {
    // function keys F1-F20
    {122, 0xF704},
    {120, 0xF705},
    {99, 0xF706},
    {118, 0xF707},
    {96, 0xF708},
    {97, 0xF709},
    {98, 0xF70A},
    {100, 0xF70B},
    {101, 0xF70C},
    {109, 0xF70D},
    {103, 0xF70E},
    {111, 0xF70F},
    {105, 0xF710},
    {107, 0xF711},
    {113, 0xF712},
    {106, 0xF713},
    {64, 0xF714},
    {79, 0xF715},
    {80, 0xF716},
    {90, 0xF717},
    // forward delete, Home, End, Page Up, Page Down
    {117, 0xF728},
    {115, 0xF729},
    {119, 0xF72B},
    {116, 0xF72C},
    {121, 0xF72D},
    // the keypad, Num Lock or not
    {82, u'0'},
    {83, u'1'},
    {84, u'2'},
    {85, u'3'},
    {86, u'4'},
    {87, u'5'},
    {88, u'6'},
    {89, u'7'},
    {91, u'8'},
    {92, u'9'},
    {65, u'.'},
    {67, u'*'},
    {69, u'+'},
    {75, u'/'},
    {78, u'-'},
    {81, u'='},
    {76, 0x0003},
};

// Null without a QGuiApplication or when Qt runs on another platform than X11. Qt owns the
// connection, so callers must not close it.
xcb_connection_t* applicationConnection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

std::int64_t virtualKeyCode(std::uint32_t xKeycode) {
    return xKeycode < 256 ? byKeycode()[xKeycode] : -1;
}

// Searches the same table backwards; code 8 gives X keycode 54. 0 means no such key and cannot be
// mistaken for one, since X keycodes start at 8.
std::uint8_t xKeycode(std::int64_t keyCode) {
    for (const auto& [x, code] : keycodeTable) {
        if (code == keyCode)
            return x;
    }
    return 0;
}

QString keysymText(std::uint8_t keycode, int level) {
    xcb_connection_t* connection = applicationConnection();
    // A keycode outside the server's range would make the request fail with an error, so it gives
    // empty text here.
    if (!connection || keycode < xcb_get_setup(connection)->min_keycode ||
        keycode > xcb_get_setup(connection)->max_keycode)
        return {};
    // Waits for the server's answer; xcb hands over a malloc'ed reply, hence free as the deleter.
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, keycode, 1), nullptr),
        &std::free);
    if (!mapping)
        return {};
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int count = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    // Level 0 is the plain symbol and level 1 the one with Shift. A key without a symbol at the
    // wanted level falls back to its plain one.
    xcb_keysym_t sym = level > 0 && level < count ? keysyms[level] : 0;
    if (sym == 0 && count > 0)
        sym = keysyms[0];
    char utf8[16] = {};
    const int written = xkb_keysym_to_utf8(sym, utf8, sizeof utf8);
    // The returned length counts the closing zero byte: "a" gives 2, of which 1 byte is text. 0
    // means the symbol has no character, and a negative value that the buffer was too small.
    return written > 1 ? QString::fromUtf8(utf8, written - 1) : QString();
}

QString characters(std::int64_t keyCode, std::uint8_t keycode, bool shift) {
    // The fixed table goes first, so keypad code 82 gives "0" whatever the keycode and Shift say.
    for (const auto& [code, character] : fixedCharacters) {
        if (code == keyCode)
            return QString(QChar(character));
    }
    return keysymText(keycode, shift ? 1 : 0);
}

} // namespace Tapwire::KeyMap

/*
 * Turns the text of a key combination into a key code with modifier flags, and such a pair back
 * into text. Both directions search the same tables, so the text written for a key in them parses
 * to that key again. The text is tokens with one space between them, and a key without a name
 * stands as the character it types on the US layout.
 */
#include "Hotkeys.h"

#include <QTextBoundaryFinder>

#include <array>
#include <utility>

namespace Tapwire {

namespace {

struct ModifierToken {
    const char16_t* token;
    CGEventFlags mask;
};

// In the order the modifiers are written back.
constexpr std::array<ModifierToken, 5> modifierTokens{{
    {u"⌘", EventFlags::command},
    {u"⌃", EventFlags::control},
    {u"⌥", EventFlags::alternate},
    {u"⇧", EventFlags::shift},
    {u"fn", EventFlags::secondaryFn},
}};

// Names are lower case because parseTrigger lowers a token before it searches here. modifierOnly
// marks a modifier key that is itself the trigger.
struct NamedKey {
    const char* name;
    std::int64_t keyCode;
    bool modifierOnly;
};

constexpr std::array<NamedKey, 37> namedKeys{{
    {"space", 49, false},   {"return", 36, false},    {"esc", 53, false},      {"tab", 48, false},
    {"delete", 51, false},  {"left", 123, false},     {"right", 124, false},   {"up", 126, false},
    {"down", 125, false},   {"rightshift", 60, true}, {"rightctrl", 62, true}, {"rightopt", 61, true},
    {"rightcmd", 54, true}, {"leftshift", 56, true},  {"leftctrl", 59, true},  {"leftopt", 58, true},
    {"leftcmd", 55, true},  {"f1", 122, false},       {"f2", 120, false},      {"f3", 99, false},
    {"f4", 118, false},     {"f5", 96, false},        {"f6", 97, false},       {"f7", 98, false},
    {"f8", 100, false},     {"f9", 101, false},       {"f10", 109, false},     {"f11", 103, false},
    {"f12", 111, false},    {"f13", 105, false},      {"f14", 107, false},     {"f15", 113, false},
    {"f16", 106, false},    {"f17", 64, false},       {"f18", 79, false},      {"f19", 80, false},
    {"f20", 90, false},
}};

constexpr std::array<std::pair<std::int64_t, char>, 37> characterPairs{{
    {0, 'a'},  {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},  {7, 'x'},  {8, 'c'},  {9, 'v'},
    {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {18, '1'}, {19, '2'}, {20, '3'},
    {21, '4'}, {22, '6'}, {23, '5'}, {26, '7'}, {28, '8'}, {25, '9'}, {29, '0'}, {31, 'o'}, {32, 'u'}, {34, 'i'},
    {35, 'p'}, {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'}, {49, ' '},
}};

// Key code -> the character the key types on the US layout; built once, on first use.
const std::map<std::int64_t, QString>& keyCodeToCharacter() {
    static const std::map<std::int64_t, QString> table = [] {
        std::map<std::int64_t, QString> t;
        for (const auto& [code, character] : characterPairs)
            t.emplace(code, QString(QLatin1Char(character)));
        return t;
    }();
    return table;
}

// The finder starts at 0, so the text is one grapheme exactly when the next boundary is its end.
// An e followed by a combining accent passes, "ab" does not.
bool isSingleGrapheme(const QString& text) {
    if (text.isEmpty())
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype next = finder.toNextBoundary();
    return next == text.size();
}

} // namespace

// The last token that is no modifier becomes the key, so "⌘ ⇧ C" gives key code 8 with the command
// and shift flags, while a trailing space empties the key again.
std::optional<Hotkeys::HotkeyTrigger> Hotkeys::parseTrigger(const QString& keyCombo) {
    CGEventFlags modifiers = 0;
    QString key;
    for (const QString& token : keyCombo.split(QLatin1Char(' '), Qt::KeepEmptyParts)) {
        bool isModifier = false;
        for (const auto& modifier : modifierTokens) {
            if (token == QStringView(modifier.token)) {
                modifiers |= modifier.mask;
                isModifier = true;
                break;
            }
        }
        if (!isModifier)
            key = token.toLower();
    }

    // fn alone has no entry among the named keys, so it gets key code -1 and counts as
    // modifier-only; with a key, as in "fn f5", it stays a plain flag.
    if (key.isEmpty() && (modifiers & EventFlags::secondaryFn))
        return HotkeyTrigger{-1, modifiers, true};
    for (const auto& named : namedKeys) {
        if (key == QLatin1String(named.name))
            return HotkeyTrigger{named.keyCode, modifiers, named.modifierOnly};
    }
    if (isSingleGrapheme(key)) {
        // A character outside the table still gives a trigger, with -1 for its unknown key code.
        std::int64_t keyCode = -1;
        for (const auto& [code, character] : keyCodeToCharacter()) {
            if (character == key) {
                keyCode = code;
                break;
            }
        }
        return HotkeyTrigger{keyCode, modifiers, false};
    }
    return std::nullopt;
}

QString Hotkeys::describe(std::int64_t keyCode, CGEventFlags modifiers, bool isModifierOnly) {
    QStringList tokens;
    for (const auto& modifier : modifierTokens) {
        // For the fn key itself the flag is left out here, since fn is added below as the key and
        // would otherwise be written twice.
        if ((modifiers & modifier.mask) && !(isModifierOnly && keyCode < 0 && modifier.mask == EventFlags::secondaryFn))
            tokens << QString::fromUtf16(modifier.token);
    }
    QString key;
    // Names are tried before characters; a code in neither table is written by number, 200 as "key
    // 200".
    for (const auto& named : namedKeys) {
        if (named.keyCode == keyCode) {
            key = QLatin1String(named.name);
            break;
        }
    }
    if (key.isEmpty()) {
        const auto& table = keyCodeToCharacter();
        if (auto it = table.find(keyCode); it != table.end())
            key = it->second == QLatin1String(" ") ? QStringLiteral("space") : it->second;
    }
    if (isModifierOnly && keyCode < 0)
        key = QStringLiteral("fn");
    else if (key.isEmpty())
        key = QStringLiteral("key %1").arg(keyCode);
    tokens << key;
    return tokens.join(QLatin1Char(' '));
}

} // namespace Tapwire

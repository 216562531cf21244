/*
 * Feeds shortcut texts to Hotkeys::parseTrigger and compares the key code, modifier mask and
 * modifier-only flag, or checks that the text is refused. A second test sends parsed triggers
 * through describe() and parses the result again, so the two functions have to agree on one
 * syntax.
 */
#include "Hotkeys.h"

#include <gtest/gtest.h>

using Tapwire::Hotkeys;

namespace {

// The last three fields are not read when valid is false.
struct Case {
    const char* combo;
    bool valid;
    std::int64_t keyCode;
    Tapwire::CGEventFlags modifiers;
    bool modifierOnly;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.combo << '"';
}

class KeyCombination : public ::testing::TestWithParam<Case> {};

TEST_P(KeyCombination, Parses) {
    const Case& c = GetParam();
    const auto trigger = Hotkeys::parseTrigger(QString::fromUtf8(c.combo));
    // Fatal on a mismatch, because the lines below dereference the optional.
    ASSERT_EQ(trigger.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(trigger->keyCode, c.keyCode);
    EXPECT_EQ(trigger->modifiers, c.modifiers);
    EXPECT_EQ(trigger->isModifierOnly, c.modifierOnly);
}

// Masks add up: ⌘ ⌃ ⇧ is 0x100000 + 0x40000 + 0x20000 = 0x160000. Of two keys the last wins, so "⌃
// A B" gives 11. A single unknown character is valid with code -1, an unknown word is not. A
// trailing space is refused, a leading or doubled one is not.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyCombination,
    ::testing::Values(Case{"⌃ ⇧ T", true, 17, 0x60000, false}, Case{"T ⌃ ⇧", true, 17, 0x60000, false},
                      Case{"⌘ ⌃ ⇧ 4", true, 21, 0x160000, false}, Case{"fn", true, -1, 0x800000, true},
                      Case{"⌘ fn", true, -1, 0x900000, true}, Case{"rightshift", true, 60, 0, true},
                      Case{"RightShift", true, 60, 0, true}, Case{"⌘ rightshift", true, 60, 0x100000, true},
                      Case{"fn space", true, 49, 0x800000, false}, Case{"FN", false, 0, 0, false},
                      Case{"⌘", false, 0, 0, false}, Case{"⌘ ⇧", false, 0, 0, false}, Case{"", false, 0, 0, false},
                      Case{"⌃ ⇧ T ", false, 0, 0, false}, Case{"⌃  T", true, 17, 0x40000, false},
                      Case{"⌃ A B", true, 11, 0x40000, false}, Case{"SPACE", true, 49, 0, false},
                      Case{"F5", true, 96, 0, false}, Case{"f20", true, 90, 0, false},
                      Case{"⌃ -", true, -1, 0x40000, false}, Case{"⌃ é", true, -1, 0x40000, false},
                      // one grapheme written as a letter and a combining accent
                      Case{"⌃ e\xCC\x81", true, -1, 0x40000, false}, Case{"enter", false, 0, 0, false},
                      Case{"escape", false, 0, 0, false}, Case{"home", false, 0, 0, false},
                      Case{"f21", false, 0, 0, false}, Case{"⌥ ⌥ leftopt", true, 58, 0x80000, true},
                      Case{"rightcmd", true, 54, 0, true}, Case{"⌃ ⌥ ⇧ ⌘ down", true, 125, 0x1E0000, false},
                      Case{" ⌃ T", true, 17, 0x40000, false}, Case{"⌃ T\tX", false, 0, 0, false},
                      Case{"m", true, 46, 0, false}, Case{"0", true, 29, 0, false}));

TEST(KeyCombinationText, DescribesTriggersInTheSameSyntax) {
    for (const char* combo : {"⌘ ⌃ ⇧ 4", "⌃ ⇧ t", "fn", "⌘ fn", "rightshift", "fn space", "⌥ f5"}) {
        const auto trigger = Hotkeys::parseTrigger(QString::fromUtf8(combo));
        ASSERT_TRUE(trigger) << combo;
        const QString text = Hotkeys::describe(trigger->keyCode, trigger->modifiers, trigger->isModifierOnly);
        // Triggers are compared, not texts, since describe() may order or capitalise differently.
        EXPECT_EQ(Hotkeys::parseTrigger(text), trigger) << combo << " -> " << text.toStdString();
    }
}

} // namespace

// The windows as a screen reader reads them: this process's accessible tree walked over AT-SPI by
// another process (python3-pyatspi), on the test X server and the session's accessibility bus.
#include "LooksFixtures.h"

#include "../onboarding/OnboardingPageFixture.h"

#include "AtspiWalk.h"

#include "settings/KeyboardShortcutField.h"
#include "settings/ShortcutsView.h"

#include "VTViewerUI/FlashcardRenderer.h"
#include "VTViewerUI/QuizRenderer.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace lookstest;
using testsupport::AccessibleNode;

namespace {

const QString secret = QStringLiteral("sk-proj-secretvalue0123456789");
const QStringList comboLabels = {"Provider", "Model", "Voice", "Voice Mode"};

QList<AccessibleNode> walk(const QString& where) {
    QString error;
    QList<AccessibleNode> nodes = testsupport::walkAccessibleTree(&error);
    EXPECT_FALSE(nodes.isEmpty()) << where.toStdString() << ": " << error.toStdString();
    return nodes;
}

std::string describe(const AccessibleNode& n) {
    return (n.path + QLatin1Char(' ') + n.role + QStringLiteral(" \"") + n.name + QStringLiteral("\" [") +
            n.states.join(QLatin1Char(',')) + QLatin1Char(']'))
        .toStdString();
}

// Every focusable control on screen: a role and a name that says what it is; combo boxes named by
// their label, not their value; no secret in any name or text.
void expectReadable(const QList<AccessibleNode>& nodes, const QString& where) {
    int controls = 0;
    for (const AccessibleNode& n : nodes) {
        EXPECT_FALSE(n.name.contains(secret) || n.text.contains(secret)) << where.toStdString() << describe(n);
        if (!n.showing() || !n.focusable())
            continue;
        ++controls;
        EXPECT_FALSE(n.role.isEmpty() || n.role == QLatin1String("unknown") || n.role == QLatin1String("invalid"))
            << where.toStdString() << ": " << describe(n);
        EXPECT_FALSE(n.name.trimmed().isEmpty()) << where.toStdString() << ": " << describe(n);
        if (n.role == QLatin1String("combo box")) {
            EXPECT_TRUE(comboLabels.contains(n.name)) << where.toStdString() << ": " << describe(n);
        }
        if (n.role == QLatin1String("password text")) {
            EXPECT_FALSE(n.text.contains(QRegularExpression(QStringLiteral("[A-Za-z0-9]"))))
                << where.toStdString() << ": " << describe(n) << " text " << n.text.toStdString();
        }
    }
    EXPECT_GT(controls, 0) << where.toStdString();
}

const AccessibleNode* find(const QList<AccessibleNode>& nodes, const std::function<bool(const AccessibleNode&)>& p) {
    for (const AccessibleNode& n : nodes)
        if (p(n))
            return &n;
    return nullptr;
}

} // namespace

class OnboardingAccessibility : public onboardingtest::OnboardingPage {};

TEST_F(OnboardingAccessibility, EveryStepReadsAndTheHiddenProviderListDoesNotShow) {
    // Without the clip: the video decoder's GL sink leaves allocations the leak check would report
    // (the video suites run without it); the page and its controls are the same.
    videoResource = QStringLiteral(":/no-such-clip.mp4");
    open();
    const auto providerListShowing = [](const QList<AccessibleNode>& nodes) {
        return find(nodes, [](const AccessibleNode& n) {
            return n.showing() && (n.name == QLatin1String("OpenAI") || n.name == QLatin1String("Anthropic") ||
                                   n.name == QLatin1String("Gemini") || n.role == QLatin1String("combo box"));
        });
    };
    for (OnboardingStep step : OnboardingStep::allCases()) {
        ASSERT_EQ(page()->currentStep(), step);
        const QString where = QStringLiteral("onboarding step ") + QString::number(step.rawValue());
        if (step == OnboardingStep(OnboardingStep::apiKeySetup))
            QTest::keyClicks(page()->apiKeyStep()->keyField(), secret);
        const QList<AccessibleNode> nodes = walk(where);
        expectReadable(nodes, where);
        if (step == OnboardingStep(OnboardingStep::apiKeySetup)) {
            const AccessibleNode* combo =
                find(nodes, [](const AccessibleNode& n) { return n.role == QLatin1String("combo box"); });
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->name, QStringLiteral("Provider"));
            EXPECT_TRUE(find(nodes, [](const AccessibleNode& n) { return n.role == QLatin1String("password text"); }));
        } else if (const AccessibleNode* shown = providerListShowing(nodes)) {
            ADD_FAILURE() << where.toStdString() << ": " << describe(*shown);
        }
        if (step == OnboardingStep(OnboardingStep::getStarted))
            break;
        if (step == OnboardingStep(OnboardingStep::apiKeySetup))
            server.enqueue({200, onboardingtest::openAIList, "application/json", {}, {}});
        const OnboardingStep next = OnboardingStep::allCases().at(step.rawValue() + 1);
        press();
        ASSERT_TRUE(waitUntil([&] { return page()->currentStep() == next; }, std::chrono::seconds(10)));
    }
}

TEST(SettingsAccessibility, EveryPaneReadsWithLabelledCombosAndSilentPasswords) {
    SettingsRig settings;
    for (SettingOption option : SettingOptions::allCases()) {
        SettingsView& window = settings.open(option);
        const QString where = QStringLiteral("settings ") + SettingOptions::rawValue(option);
        for (QLineEdit* field : window.findChildren<QLineEdit*>())
            if (field->echoMode() == QLineEdit::Password)
                field->setText(secret);
        const QList<AccessibleNode> nodes = walk(where);
        expectReadable(nodes, where);
        if (option == SettingOption::aiProvider || option == SettingOption::speechProvider ||
            option == SettingOption::searchProvider) {
            EXPECT_TRUE(find(nodes, [](const AccessibleNode& n) { return n.role == QLatin1String("password text"); }))
                << where.toStdString();
        }
        if (option == SettingOption::shortcuts) {
            auto* pane = window.findChild<ShortcutsView*>();
            ASSERT_NE(pane, nullptr);
            for (KeyboardShortcutField* field : {pane->textModeField(), pane->referThisField()}) {
                const QString shown = field->shortcutLabel()->text();
                ASSERT_FALSE(shown.isEmpty());
                EXPECT_TRUE(find(nodes,
                                 [&](const AccessibleNode& n) {
                                     return n.showing() && (n.name.contains(shown) || n.text.contains(shown));
                                 }))
                    << "no readable text holds " << shown.toStdString();
            }
        }
    }
}

TEST(DashboardAccessibility, TheFollowUsButtonsAreNamed) {
    settingstest::ServiceRig rig;
    QWidget window;
    window.resize(900, 560);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new DockViewContent(rig.settings, rig.defaults, &window));
    window.show();
    ASSERT_TRUE(exposed(&window));
    const QList<AccessibleNode> nodes = walk(QStringLiteral("dashboard"));
    expectReadable(nodes, QStringLiteral("dashboard"));
    int buttons = 0;
    for (const AccessibleNode& n : nodes) {
        if (n.showing() && n.role == QLatin1String("push button")) {
            ++buttons;
            EXPECT_FALSE(n.name.isEmpty()) << describe(n);
        }
    }
    EXPECT_GE(buttons, 4);
}

TEST(TextModeAccessibility, TheResultReads) {
    TextModeRig textMode;
    textMode.showResult(QStringLiteral("What is this?"), QStringLiteral("An answer."));
    const QList<AccessibleNode> nodes = walk(QStringLiteral("text mode"));
    expectReadable(nodes, QStringLiteral("text mode"));
    EXPECT_TRUE(find(nodes, [](const AccessibleNode& n) {
        return n.showing() && n.name == QLatin1String("Copy result") && n.role == QLatin1String("push button");
    }));
    EXPECT_TRUE(find(nodes, [](const AccessibleNode& n) {
        return n.showing() && (n.name.contains("An answer.") || n.text.contains("An answer."));
    }));
}

TEST(ViewerAccessibility, TheFlashCardTakesFocusAndReadsItsVisibleFace) {
    QMainWindow* window = openViewer(ViewerType::flashcardsData(flashcardsJson));
    ASSERT_NE(window, nullptr);
    auto* card = window->findChild<FlashcardView*>();
    ASSERT_NE(card, nullptr);
    QList<AccessibleNode> nodes = walk(QStringLiteral("flashcards"));
    expectReadable(nodes, QStringLiteral("flashcards"));
    const auto cardNode = [](const QList<AccessibleNode>& all, const QString& text) {
        return find(all, [&](const AccessibleNode& n) { return n.showing() && n.focusable() && n.name == text; });
    };
    EXPECT_TRUE(cardNode(nodes, QStringLiteral("France")));
    EXPECT_FALSE(cardNode(nodes, QStringLiteral("Paris")));

    // Space on the focused card turns it, as a click does.
    card->setFocus();
    ASSERT_TRUE(waitUntil([&] { return card->hasFocus(); }));
    QTest::keyClick(card, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !card->showingFront(); }));
    nodes = walk(QStringLiteral("flashcards turned"));
    const AccessibleNode* back = cardNode(nodes, QStringLiteral("Paris"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->has("focused")) << describe(*back);
    window->close();
}

TEST(ViewerAccessibility, TheQuizReads) {
    QMainWindow* window = openViewer(ViewerType::quizData(quizJson));
    ASSERT_NE(window, nullptr);
    const QList<AccessibleNode> nodes = walk(QStringLiteral("quiz"));
    expectReadable(nodes, QStringLiteral("quiz"));
    EXPECT_TRUE(
        find(nodes, [](const AccessibleNode& n) { return n.showing() && n.name == QLatin1String("B. Mercury"); }));
    window->close();
}

// The windows as a screen reader reads them: this process's accessible tree walked over AT-SPI by
// another process (python3-pyatspi), on the test X server and the session's accessibility bus.
#include "LooksFixtures.h"

#include "../onboarding/OnboardingPageFixture.h"

#include "AtspiWalk.h"

#include "GlyphCheck.h"

#include "focus/DocumentReader.h"
#include "settings/KeyboardShortcutField.h"
#include "settings/ShortcutsView.h"
#include "textmode/VTReference.h"
#include "textmode/VTReferenceView.h"

#include "VTViewerCore/VTNotificationCenter.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/FlashcardRenderer.h"
#include "VTViewerUI/ImageRenderer.h"
#include "VTViewerUI/MarkdownView.h"
#include "VTViewerUI/MermaidRenderer.h"
#include "VTViewerUI/QuizRenderer.h"

#include <QBuffer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace lookstest;
using testsupport::AccessibleNode;

namespace {

// Put into the key fields before the tree is walked. Letters and digits make up nearly all of it,
// so a field that exposed it instead of its mask would fail the check for letters and digits in
// expectReadable.
const QString secret = QStringLiteral("sk-proj-secretvalue0123456789");
// The full set of names a combo box may have. A combo box with a new label fails expectReadable
// until the label is added here.
const QStringList comboLabels = {"Provider", "Model", "Voice", "Voice Mode"};

// Returns a snapshot: the nodes do not follow later changes, so a test walks again after every
// action whose effect it wants to read. A failed walk is recorded but does not end the test; the
// caller gets an empty list, in which find matches nothing.
QList<AccessibleNode> walk(const QString& where) {
    QString error;
    QList<AccessibleNode> nodes = testsupport::walkAccessibleTree(&error);
    EXPECT_FALSE(nodes.isEmpty()) << where.toStdString() << ": " << error.toStdString();
    return nodes;
}

// Formats a node for failure messages as its path, its role, its name in quotes and its states in
// brackets, for example: path push button "Copy" [focusable,showing].
std::string describe(const AccessibleNode& n) {
    return (n.path + QLatin1Char(' ') + n.role + QStringLiteral(" \"") + n.name + QStringLiteral("\" [") +
            n.states.join(QLatin1Char(',')) + QLatin1Char(']'))
        .toStdString();
}

// Every focusable control on screen: a role and a name that says what it is; combo boxes named by
// their label, not their value; no secret in any name or text.
void expectReadable(const QList<AccessibleNode>& nodes, const QString& where) {
    // Counts the controls that were really checked. Without the count, a window with no focusable
    // control on screen would pass, since the loop would have nothing to object to.
    int controls = 0;
    for (const AccessibleNode& n : nodes) {
        // Comes before the filter below, so that hidden and unfocusable nodes are searched for the
        // secret as well.
        EXPECT_FALSE(n.name.contains(secret) || n.text.contains(secret)) << where.toStdString() << describe(n);
        if (!n.showing() || !n.focusable())
            continue;
        ++controls;
        EXPECT_FALSE(n.role.isEmpty() || n.role == QLatin1String("unknown") || n.role == QLatin1String("invalid"))
            << where.toStdString() << ": " << describe(n);
        EXPECT_FALSE(n.name.trimmed().isEmpty()) << where.toStdString() << ": " << describe(n);
        if (n.role == QLatin1String("combo box")) {
            EXPECT_TRUE(comboLabels.contains(n.name)) << where.toStdString() << ": " << describe(n);
            // The current item is read too, without opening the list (a voice list may be empty).
            EXPECT_TRUE(n.hasText) << where.toStdString() << ": " << describe(n);
            // The voice list may have no current item, so its text may be blank; for the other
            // three labels a blank text means that the current value is not read out.
            if (n.name != QLatin1String("Voice")) {
                EXPECT_FALSE(n.text.trimmed().isEmpty()) << where.toStdString() << ": " << describe(n);
            }
        }
        if (n.role == QLatin1String("password text")) {
            // The mask characters themselves may be exposed, as they tell no more than the length;
            // a single ASCII letter or digit means that typed content shows through.
            EXPECT_FALSE(n.text.contains(QRegularExpression(QStringLiteral("[A-Za-z0-9]"))))
                << where.toStdString() << ": " << describe(n) << " text " << n.text.toStdString();
        }
    }
    EXPECT_GT(controls, 0) << where.toStdString();
}

// Gives the first match in list order, or null. The pointer leads into the caller's list, so that
// list has to outlive it and stay unchanged; passing a temporary list would leave the pointer
// dangling.
const AccessibleNode* find(const QList<AccessibleNode>& nodes, const std::function<bool(const AccessibleNode&)>& p) {
    for (const AccessibleNode& n : nodes)
        if (p(n))
            return &n;
    return nullptr;
}

// What the X server shows of a widget.
QImage onScreen(QWidget* widget) {
    // grabWindow takes its position relative to the window it is given, hence the mapping to the
    // top-level window. Since the picture comes from the screen and is not a fresh rendering of
    // the widget, whatever covers the control is in it too.
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    return widget->screen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage();
}

// A focused control is marked: its picture with the focus differs from the one without it by a
// contrast of at least 3:1 somewhere. `away` takes the focus back (none: the focus is cleared).
void expectFocusMark(QWidget* control, QWidget* away, const QString& what) {
    // Focused once first, so that a scroll area has brought it into view before either picture.
    control->setFocus();
    // An ASSERT in this helper returns from the helper alone. The calling test goes on to its next
    // control, with the failure already recorded.
    ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); })) << what.toStdString();
    if (away)
        away->setFocus();
    else
        control->clearFocus();
    // With no widget to take the focus back it is enough that the control has lost it; otherwise
    // the other widget must really have it, so that the first picture shows a settled state.
    ASSERT_TRUE(waitUntil([&] { return (!away || away->hasFocus()) && !control->hasFocus(); })) << what.toStdString();
    // Losing the focus is followed by a repaint. A picture taken before that would still hold the
    // mark, and the two pictures would then look alike.
    ASSERT_TRUE(testsupport::afterTurns(2));
    const QImage without = onScreen(control);
    control->setFocus();
    ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); })) << what.toStdString();
    double change = 1.0;
    QImage with;
    // Grabs again and again until the mark has been painted. The result of the wait is not used,
    // because change and with keep the values of the last attempt, which the expectation and the
    // saved pictures then use. A ratio of 1.0 means no difference at all.
    waitUntil([&] { return (change = testsupport::strongestChange(without, with = onScreen(control))) >= 3.0; });
    EXPECT_GE(change, 3.0) << what.toStdString();
    if (change < 3.0) {
        QString name = what;
        // Turns every run of other characters into one hyphen to get a usable file name: "step 2:
        // Next" becomes "step-2-Next". Both pictures are saved just for a failed control, so that
        // the missing mark can be looked at.
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        without.save(screenshotPath(QStringLiteral("focus-") + name + QStringLiteral("-without")));
        with.save(screenshotPath(QStringLiteral("focus-") + name + QStringLiteral("-with")));
    }
}

QString tinyPng() {
    // The size is relied on elsewhere: the viewer test expects the description "4 × 3 pixels" for
    // this picture, so the two have to change together.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before the image is saved into it; the bytes are then
    // encoded as base64 text, the form in which the viewer test passes the image.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Adds nothing to the shared onboarding fixture; it gives these tests a suite name of their own.
class OnboardingAccessibility : public onboardingtest::OnboardingPage {};

TEST_F(OnboardingAccessibility, EveryStepReadsAndTheHiddenProviderListDoesNotShow) {
    // Without the clip: the video decoder's GL sink leaves allocations the leak check would report
    // (the video suites run without it); the page and its controls are the same.
    videoResource = QStringLiteral(":/no-such-clip.mp4");
    open();
    // Looks for any of the three provider names or any combo box among the nodes on screen. The
    // result points into the list passed in, which the loop below keeps alive for the whole step.
    const auto providerListShowing = [](const QList<AccessibleNode>& nodes) {
        return find(nodes, [](const AccessibleNode& n) {
            return n.showing() && (n.name == QLatin1String("OpenAI") || n.name == QLatin1String("Anthropic") ||
                                   n.name == QLatin1String("Gemini") || n.role == QLatin1String("combo box"));
        });
    };
    for (OnboardingStep step : OnboardingStep::allCases()) {
        ASSERT_EQ(page()->currentStep(), step);
        const QString where = QStringLiteral("onboarding step ") + QString::number(step.rawValue());
        // Typed before the walk, so that the tree has a secret it could leak and expectReadable
        // has something to find.
        if (step == OnboardingStep(OnboardingStep::apiKeySetup))
            QTest::keyClicks(page()->apiKeyStep()->keyField(), secret);
        const QList<AccessibleNode> nodes = walk(where);
        expectReadable(nodes, where);
        // Every button the step shows marks the focus and is pressed by Return.
        for (QPushButton* button : page()->findChildren<QPushButton*>()) {
            // Buttons that are hidden, disabled or left out of the Tab order are skipped. No other
            // widget takes the focus here; it is simply cleared for the picture without the mark.
            if (button->isVisible() && button->isEnabled() && (button->focusPolicy() & Qt::TabFocus))
                expectFocusMark(button, nullptr, where + QStringLiteral(": ") + button->text());
        }
        if (step == OnboardingStep(OnboardingStep::apiKeySetup)) {
            const AccessibleNode* combo =
                find(nodes, [](const AccessibleNode& n) { return n.role == QLatin1String("combo box"); });
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->name, QStringLiteral("Provider"));
            // The expected value comes from the widget itself, so the check holds whichever
            // provider is selected at first.
            EXPECT_EQ(combo->text, page()->apiKeyStep()->providerPicker()->currentText());
            EXPECT_TRUE(find(nodes, [](const AccessibleNode& n) { return n.role == QLatin1String("password text"); }));
        } else if (const AccessibleNode* shown = providerListShowing(nodes)) {
            // On every step but the one for the key, a provider name or a combo box on screen is
            // wrong. The failure does not end the test, so the remaining steps are still read.
            ADD_FAILURE() << where.toStdString() << ": " << describe(*shown);
        }
        // Leaves the loop before the following step is looked up, as the walk through the steps
        // ends here.
        if (step == OnboardingStep(OnboardingStep::getStarted))
            break;
        // Queued before press(), so that the list of models is ready when the key entered on this
        // step is tried against the server.
        if (step == OnboardingStep(OnboardingStep::apiKeySetup))
            server.enqueue({200, onboardingtest::openAIList, "application/json", {}, {}});
        // Uses the raw value as an index into allCases, which holds as long as the raw values
        // count up from zero in the order of that list.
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
        // Fills whatever password fields the window has, without a list of panes to keep up to
        // date; a new pane with such a field is covered by the secret check at once. This must
        // come before the walk.
        for (QLineEdit* field : window.findChildren<QLineEdit*>())
            if (field->echoMode() == QLineEdit::Password)
                field->setText(secret);
        const QList<AccessibleNode> nodes = walk(where);
        expectReadable(nodes, where);
        // These panes must show a password field. Without this check, a field that was missing
        // from the tree would also count as one that leaks nothing.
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
                // Every string contains the empty string, so an empty shortcut label would make
                // the search below succeed on any node that is showing.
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

// Only the control with the focus reads as focused: the list's current row does not while the
// focus is in the pane, and reads so again when the focus comes back to the list.
TEST(SettingsAccessibility, OnlyTheFocusedControlReadsAsFocused) {
    SettingsRig settings;
    SettingsView& window = settings.open(SettingOption::general);
    // A widget has the keyboard focus only while its window is active, so the waits for hasFocus
    // below would run out without this.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* list = window.sidebar();
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    // Collects every focused list item, not just the first, so that a second row wrongly read as
    // focused would show up in the comparison.
    const auto focusedItems = [](const QList<AccessibleNode>& nodes) {
        QStringList names;
        for (const AccessibleNode& n : nodes)
            if (n.role == QLatin1String("list item") && n.has("focused"))
                names.append(n.name);
        return names;
    };
    EXPECT_EQ(focusedItems(walk(QStringLiteral("the list focused"))), QStringList{QStringLiteral("General")});

    QTest::keyClick(list, Qt::Key_Tab);
    // Asks for a new focus widget as well as for the list to have lost the focus, since the next
    // line reads the name of that widget without checking for null.
    ASSERT_TRUE(waitUntil([&] { return !list->hasFocus() && QApplication::focusWidget(); }));
    // Takes the name from whichever control Tab reached, so the test does not depend on what comes
    // first in the pane.
    const QString control = QApplication::focusWidget()->accessibleName();
    QList<AccessibleNode> nodes = walk(QStringLiteral("the pane focused"));
    EXPECT_EQ(focusedItems(nodes), QStringList{});
    EXPECT_TRUE(find(nodes, [&](const AccessibleNode& n) { return n.name == control && n.has("focused"); }))
        << control.toStdString();
    // The selected row stays selected.
    EXPECT_TRUE(find(nodes, [](const AccessibleNode& n) {
        // Selected and focused are separate states. The row loses the second while the focus is in
        // the pane and must keep the first, which tells the reader which pane is open.
        return n.role == QLatin1String("list item") && n.name == QLatin1String("General") && n.has("selected");
    }));
    EXPECT_EQ(window.currentPane()->objectName(), QStringLiteral("General"));

    // Back in the list the keyboard's place is the selected row; Down moves to the next pane.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    EXPECT_EQ(focusedItems(walk(QStringLiteral("the list again"))), QStringList{QStringLiteral("General")});
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return window.selectedOption() == SettingOption::aboutMe; }));
    // The option aboutMe is listed under the name Profile, so that is the name the focused row
    // must have.
    EXPECT_EQ(focusedItems(walk(QStringLiteral("the next row"))), QStringList{QStringLiteral("Profile")});
}

TEST(DashboardAccessibility, TheFollowUsButtonsAreNamed) {
    // Declared before the window and so destroyed after it, which keeps the settings and defaults
    // alive for as long as the view that was given them.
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
        // Covers every push button on screen, including one that cannot take the focus and that
        // expectReadable would therefore have skipped.
        if (n.showing() && n.role == QLatin1String("push button")) {
            ++buttons;
            EXPECT_FALSE(n.name.isEmpty()) << describe(n);
        }
    }
    // A lower bound, because the dashboard may have other push buttons; the four links themselves
    // are counted exactly further down, by their object name.
    EXPECT_GE(buttons, 4);
    // Each link shows where the focus is.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QList<QToolButton*> icons = window.findChildren<QToolButton*>(QStringLiteral("icon"));
    EXPECT_EQ(icons.size(), 4);
    for (QToolButton* icon : icons)
        expectFocusMark(icon, nullptr, icon->accessibleName());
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
        // The answer may be exposed as the name of a node or as its text, depending on the kind of
        // widget that shows it, so either is accepted.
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
        // The card is found by the text of the face that is turned up, which is its accessible
        // name. Searching for the other face therefore shows whether the hidden side is given
        // away.
        return find(all, [&](const AccessibleNode& n) { return n.showing() && n.focusable() && n.name == text; });
    };
    EXPECT_TRUE(cardNode(nodes, QStringLiteral("France")));
    EXPECT_FALSE(cardNode(nodes, QStringLiteral("Paris")));

    // Space on the focused card turns it, as a click does.
    card->setFocus();
    ASSERT_TRUE(waitUntil([&] { return card->hasFocus(); }));
    QTest::keyClick(card, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !card->showingFront(); }));
    // The list is replaced by a new walk, so the node has to be looked up again; a pointer into
    // the earlier list would no longer be valid.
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
    // The answer is read together with its letter, so a listener knows which option the name
    // belongs to.
    EXPECT_TRUE(
        find(nodes, [](const AccessibleNode& n) { return n.showing() && n.name == QLatin1String("B. Mercury"); }));
    window->close();
}

// The diagram and the image are read as pictures with their title and source, and every toolbar
// button is reached by Tab, marked when focused, and pressed by Space and by Return.
TEST(ViewerAccessibility, TheDiagramTheImageAndTheirToolbarsReadAndWorkByKeyboard) {
    // The title in the block between the dashes becomes the accessible name, "Diagram: Release
    // flow", while the whole source, title block included, is expected as the description.
    const QString code = QStringLiteral("---\ntitle: Release flow\n---\nflowchart LR\n  A[Build] --> B[Ship]");
    const struct {
        ViewerType type;
        QString name;
        QString description;
        QStringList buttons;
    } cases[] = {
        {ViewerType::mermaid(code),
         QStringLiteral("Diagram: Release flow"),
         code,
         {"Pan", "Zoom In", "Zoom Out", "Reset Zoom", "Copy"}},
        {ViewerType::image(tinyPng()),
         QStringLiteral("Image"),
         QStringLiteral("4 × 3 pixels"),
         {"Zoom In", "Zoom Out", "Reset Zoom", "Copy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QMainWindow* window = openViewer(c.type);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // The picture is looked up by object name. That name also justifies the cast to
        // ImageRenderer below, which is not checked at run time.
        auto* picture = window->centralWidget()->findChild<QWidget*>(c.type.kind() == ViewerType::Kind::mermaid
                                                                         ? QStringLiteral("MermaidRenderer")
                                                                         : QStringLiteral("ImageRenderer"));
        ASSERT_NE(picture, nullptr);
        if (c.type.kind() == ViewerType::Kind::image) {
            // The image has to be loaded before the tree is walked, because the expected
            // description states its size in pixels.
            ASSERT_TRUE(waitUntil([&] {
                return static_cast<ImageRenderer*>(picture)->renderStatus() == ImageRenderer::RenderStatus::success;
            }));
        }
        // The content has the focus when the window opens.
        EXPECT_TRUE(waitUntil([&] { return picture->hasFocus(); }));

        const QList<AccessibleNode> nodes = walk(c.name);
        expectReadable(nodes, c.name);
        const AccessibleNode* shown =
            find(nodes, [&](const AccessibleNode& n) { return n.showing() && n.name == c.name; });
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->role, QStringLiteral("image")) << describe(*shown);
        EXPECT_TRUE(shown->focusable()) << describe(*shown);
        EXPECT_EQ(shown->description, c.description);
        for (const QString& button : c.buttons) {
            EXPECT_TRUE(find(nodes, [&](const AccessibleNode& n) {
                return n.showing() && n.focusable() && n.name == button && n.role == QLatin1String("push button");
            })) << button.toStdString();
        }

        // Tab goes round the toolbar and the picture.
        QStringList reached;
        // One Tab for each button and one for the picture make a full round: six for the diagram
        // with its five buttons, five for the image with its four. The stops are collected in any
        // order, since the checks below ask just whether each was reached.
        for (int i = 0; i < c.buttons.size() + 1; ++i) {
            QWidget* before = QApplication::focusWidget();
            ASSERT_NE(before, nullptr);
            QTest::keyClick(before, Qt::Key_Tab);
            ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; }));
            reached.append(QApplication::focusWidget()->accessibleName());
        }
        for (const QString& button : c.buttons)
            EXPECT_TRUE(reached.contains(button)) << button.toStdString() << " in " << reached.join(", ").toStdString();
        EXPECT_TRUE(reached.contains(c.name)) << reached.join(", ").toStdString();

        // Each button is marked when focused; Space and Return press it.
        auto* toolbar = window->findChild<QToolBar*>();
        ASSERT_NE(toolbar, nullptr);
        // Counts the notifications posted for this window while every button is pressed twice.
        // Exactly two are expected, one for Space and one for Return on Zoom In, which also shows
        // that no other button zooms in.
        int zoomIns = 0;
        const auto token = VTNotificationCenter::defaultCenter().addObserver(VTNotifications::zoomIn, window,
                                                                             [&](const VTNotification&) { ++zoomIns; });
        for (QAction* action : toolbar->actions()) {
            QWidget* button = toolbar->widgetForAction(action);
            ASSERT_NE(button, nullptr);
            // The picture takes the focus in between, so the button is compared with its own
            // unfocused look while the window keeps a focused widget.
            expectFocusMark(button, picture, action->text());
            int triggered = 0;
            const auto connection = QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
            for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
                // Set again for each key, so that the second press does not depend on where the
                // first one left the focus.
                button->setFocus();
                QTest::keyClick(button, key);
            }
            EXPECT_TRUE(waitUntil([&] { return triggered == 2; })) << action->text().toStdString();
            // The connection refers to triggered, which lives for one turn of this loop, so it
            // must be cut before the next button is pressed.
            QObject::disconnect(connection);
        }
        EXPECT_EQ(zoomIns, 2);
        // The observer refers to zoomIns, a local of this case, so it has to be removed before the
        // case ends.
        VTNotificationCenter::defaultCenter().removeObserver(token);
        expectFocusMark(picture, toolbar->widgetForAction(toolbar->actions().first()), c.name);
        window->close();
    }
}

// The Markdown view reads as a document: its text with line ends and tabs where the layout keeps
// its own markers, its table as a table of rows, columns and headers; a code line longer than the
// page scrolls sideways to its end.
TEST(ViewerAccessibility, TheMarkdownViewReadsItsTextAndTableAndItsLongCodeLineScrolls) {
    // Comes to 509 characters, far more than fits across the page. The comment at its end gives
    // the search below a text that occurs once, at the far right.
    const QString longLine =
        QStringLiteral("let total = ") + QStringLiteral("value + ").repeated(60) + QStringLiteral("lastValue; // END");
    const QString markdown = QStringLiteral("# Sizes\n\nMeasured today.\n\n| Name | Size |\n|---|---|\n"
                                            "| alpha | 1 |\n| beta | 2 |\n\n```\n") +
                             longLine + QStringLiteral("\n```\n");
    QMainWindow* window = openViewer(ViewerType::markdown(markdown));
    ASSERT_NE(window, nullptr);
    auto* view = window->findChild<MarkdownView*>();
    ASSERT_NE(view, nullptr);
    const QList<AccessibleNode> nodes = walk(QStringLiteral("markdown"));
    expectReadable(nodes, QStringLiteral("markdown"));
    const AccessibleNode* text =
        find(nodes, [](const AccessibleNode& n) { return n.name == QLatin1String("Answer") && n.hasText; });
    ASSERT_NE(text, nullptr);
    // U+2029 is Unicode's paragraph separator and U+FFFC its object replacement character. Passed
    // on as they are, they would reach a screen reader in place of line ends and tabs.
    for (char16_t marker : {char16_t(0xfdd0), char16_t(0xfdd1), char16_t(0x2029), char16_t(0xfffc)})
        EXPECT_FALSE(text->text.contains(QChar(marker))) << "U+" << QString::number(marker, 16).toStdString();
    EXPECT_TRUE(text->text.contains(QStringLiteral("Sizes\nMeasured today."))) << text->text.toStdString();
    // Each row becomes a line and each cell boundary a tab, so the table keeps its shape when it
    // is read as plain text.
    EXPECT_TRUE(text->text.contains(QStringLiteral("Name\tSize\nalpha\t1\nbeta\t2"))) << text->text.toStdString();
    EXPECT_TRUE(text->text.contains(longLine));
    const AccessibleNode* table =
        find(nodes, [](const AccessibleNode& n) { return n.showing() && n.role == QLatin1String("table"); });
    ASSERT_NE(table, nullptr);
    // Two columns by three rows, the header row included.
    EXPECT_EQ(table->children, 6);
    QStringList cells, headers;
    for (const AccessibleNode& n : nodes) {
        // The slash keeps the match to nodes below the table: without it, a path ending in 1 would
        // also take in a sibling whose path ends in 10.
        if (!n.path.startsWith(table->path + QLatin1Char('/')))
            continue;
        if (n.role == QLatin1String("table cell"))
            cells.append(n.name);
        else if (n.role.contains(QLatin1String("column header")))
            headers.append(n.name);
    }
    EXPECT_EQ(headers, (QStringList{"Name", "Size"}));
    EXPECT_EQ(cells, (QStringList{"alpha", "1", "beta", "2"}));

    // The code line's end comes into view with the horizontal scroll bar.
    QScrollBar* across = view->horizontalScrollBar();
    EXPECT_GT(across->maximum(), 0);
    across->setValue(across->maximum());
    // A successful search leaves the cursor behind the match, so its rectangle marks the very end
    // of the code line. A null cursor means the text was not found, and its rectangle would say
    // nothing.
    const QTextCursor end = view->document()->find(QStringLiteral("// END"));
    ASSERT_FALSE(end.isNull());
    EXPECT_TRUE(waitUntil([&] { return view->viewport()->rect().contains(view->cursorRect(end)); }))
        << "the end of the code line lies at " << view->cursorRect(end).x() << " of " << view->viewport()->width();
    window->close();
}

// The picker's fields are named by their labels; Tab leaves the text editor forwards; the focused
// field is marked.
TEST(ReferencePickerAccessibility, FieldsAreNamedAndTabLeavesTheEditor) {
    FakePasteboard pasteboard;
    VTReference::Services services;
    // The services hold plain pointers, so the fake pasteboard, a local of this test, has to stay
    // alive for as long as the picker uses it.
    services.pasteboard = &pasteboard;
    services.documents = &DocumentReader::shared();
    auto* reference = new VTReference(services);
    reference->showWindow();
    // A QPointer turns null when the window is destroyed, which is what the last check of this
    // test waits for; a plain pointer would be left dangling after the close.
    QPointer<QWidget> window = reference->currentWindow;
    ASSERT_TRUE(window);
    ASSERT_TRUE(exposed(window));
    auto* view = window->findChild<VTReferenceView*>();
    ASSERT_NE(view, nullptr);
    const struct {
        InputType type;
        QWidget* field;
        QString name;
    } cases[] = {{InputType::url, view->urlField(), QStringLiteral("Enter URL:")},
                 {InputType::text, view->textEditor(), QStringLiteral("Paste your text:")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A field can be seen and focused only on its own tab, so the tab is opened and the field
        // waited for before the tree is walked.
        view->tabButton(c.type)->click();
        ASSERT_TRUE(waitUntil([&] { return c.field->isVisible(); }));
        const QList<AccessibleNode> nodes = walk(c.name);
        expectReadable(nodes, c.name);
        const AccessibleNode* field = find(nodes, [&](const AccessibleNode& n) {
            return n.showing() && n.focusable() && n.name == c.name && n.hasText;
        });
        EXPECT_NE(field, nullptr) << "no field named " << c.name.toStdString();
        // The tab button of the same page takes the focus in between, so the field stays on screen
        // for both pictures.
        expectFocusMark(c.field, view->tabButton(c.type), c.name);
    }
    // A typed Tab leaves the editor for the next control and adds no tab to the text.
    view->textEditor()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return view->textEditor()->hasFocus(); }));
    QTest::keyClicks(view->textEditor(), QStringLiteral("notes"));
    QTest::keyClick(view->textEditor(), Qt::Key_Tab);
    EXPECT_TRUE(waitUntil([&] { return !view->textEditor()->hasFocus(); }));
    EXPECT_EQ(view->textEditor()->toPlainText(), QStringLiteral("notes"));
    window->close();
    // The window may be deleted later than close() returns, so this waits for the pointer to clear
    // instead of checking it at once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return window.isNull(); }));
}

// Every control of every pane is reached by Tab from the list of panes, and each shows a mark
// while it has the focus.
TEST(SettingsKeyboard, EveryControlIsReachedByTabAndMarkedWhenFocused) {
    SettingsRig settings;
    for (SettingOption option : SettingOptions::allCases()) {
        const QString where = QStringLiteral("settings ") + SettingOptions::rawValue(option);
        SettingsView& window = settings.open(option);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << where.toStdString();
        QWidget* list = window.sidebar();
        // Every pane starts from the list, so that coming back to the list means the whole round
        // has been made.
        list->setFocus();
        ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); })) << where.toStdString();
        QList<QWidget*> stops;
        // The limit ends the walk if the focus never returns to the list. A pane with more than 40
        // stops would have its later controls reported as not reached.
        for (int i = 0; i < 40; ++i) {
            QWidget* before = QApplication::focusWidget();
            QTest::keyClick(before, Qt::Key_Tab);
            // The result is not needed: if the focus has not moved, the widget is still the list
            // or a stop already recorded, and the check below ends the walk.
            waitUntil([&] { return QApplication::focusWidget() != before; }, std::chrono::seconds(2));
            QWidget* now = QApplication::focusWidget();
            if (!now || now == list || stops.contains(now))
                break;
            stops.append(now);
        }
        // Every enabled control the pane shows is one of them.
        for (QWidget* w : window.currentPane()->findChildren<QWidget*>()) {
            // A widget with a focus proxy hands the focus to another and is no stop itself. Direct
            // children of a scroll area, such as its viewport, belong to its inner workings;
            // controls placed inside the scrolled content have a different parent and are still
            // checked.
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
                !qobject_cast<QAbstractScrollArea*>(w->parentWidget())) {
                EXPECT_TRUE(stops.contains(w)) << where.toStdString() << ": " << w->metaObject()->className() << " "
                                               << w->accessibleName().toStdString() << " not reached by Tab";
            }
        }
        // Done after all the stops have been collected, because expectFocusMark moves the focus
        // about and would upset the Tab walk.
        for (QWidget* stop : stops)
            expectFocusMark(stop, list,
                            where + QStringLiteral(": ") + QString::fromLatin1(stop->metaObject()->className()) +
                                QLatin1Char(' ') + stop->accessibleName());
    }
}

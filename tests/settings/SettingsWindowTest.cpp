// The settings window on the real X server: every pane drawn and photographed, the keyboard
// path through each pane, the names assistive tools read, and a settings file that refuses writes.
#include "SettingsTestSupport.h"
#include "TempEnvironment.h"
#include "TestPaths.h"

#include "common/TextLimitModifier.h"
#include "settings/AIProviderSettingsView.h"
#include "settings/ProviderPaneWidgets.h"
#include "settings/SettingsLinks.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsView.h"
#include "settings/SpeechProviderSettingsView.h"

#include "providers/AIModelService.h"
#include "providers/AIModels.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using namespace settingstest;
using testsupport::LoopbackServer;
using testsupport::waitUntil;

namespace {

const QString openAIKey = QStringLiteral("sk-proj-0123456789abcdefghij");
const QString elevenKey = QStringLiteral("el-0123456789abcdefghijkl");

// A model list as the loopback server returns it for a key that is accepted.
const std::string openAIList =
    R"({"object":"list","data":[{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},)"
    R"({"id":"gpt-4.1-mini","object":"model","created":1715367049,"owned_by":"system"}]})";
// The tests store the first voice's id as the chosen voice, so that the choice is found in this
// list. The second voice has no use_case label, which puts a full and a partial set of labels side
// by side.
const std::string voiceList = R"({"voices":[
 {"voice_id":"21m00Tcm4TlvDq8ikWAM","name":"Rachel","category":"premade",
  "labels":{"accent":"american","gender":"female","use_case":"narration"}},
 {"voice_id":"pNInz6obpgDQGcFmaJgB","name":"Adam","category":"premade","labels":{"accent":"british","gender":"male"}}]})";

// The folder is made on each call because saving a picture does not create missing folders, and
// mkpath succeeds when the folder is already there.
QString screenshotDir() {
    const QString dir = testsupport::buildPath(VANTIRO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Holds a real settings window over a ServiceRig, with the AI and speech panes sent to a loopback
// server. The window is declared last because it refers to the rig's service and defaults, and
// members are destroyed in reverse order.
class SettingsWindowTest : public ::testing::Test {
protected:
    LoopbackServer server;
    std::unique_ptr<ServiceRig> rig = std::make_unique<ServiceRig>();
    std::unique_ptr<SettingsView> window;

    // The model lists are reached through a static call, so models fetched in one test would still
    // be there in the next. Each provider's list therefore starts again from the built-in one.
    void SetUp() override {
        for (const char* p : {"openai", "anthropic", "gemini"})
            *AIModels::storedModels(p) = AIModels::builtInModels(p);
        const QString base = server.baseUrl();
        // The factories are set on the class rather than on a window, so they have to be in place
        // before openWindow runs. The address is captured by value because the lambda outlives
        // this function's locals.
        SettingsView::setPaneFactory(SettingOption::aiProvider, [base](VantiroService& s, QWidget* parent) -> QWidget* {
            return new AIProviderSettingsView(s.userSettings, s,
                                              new AIModelService({base, base, base}, HttpClient::shared()), parent);
        });
        SettingsView::setPaneFactory(
            SettingOption::speechProvider, [base](VantiroService& s, QWidget* parent) -> QWidget* {
                return new SpeechProviderSettingsView(s.userSettings, s, base + "/v1", nullptr, parent);
            });
    }
    // The window goes while the service and defaults it refers to are still alive.
    void TearDown() override { window.reset(); }

    // Builds the window from the rig as it is at this moment, so settings that the first pane
    // should show are stored before the call. The size is fixed to keep the photographs alike, and
    // the wait for activation is there because the keyboard walk sends its keys to the
    // application's focus widget.
    SettingsView& openWindow(SettingOption option = SettingOption::general) {
        window = std::make_unique<SettingsView>(*rig->service, option, &rig->defaults);
        window->setFixedSize(SettingsView::windowWidth, SettingsView::windowHeight);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }
    // The sidebar row is the option's place in allCases, so the two orders must agree. Choosing
    // the row that is already current changes nothing in a list widget, which is why tests go to
    // General and back when they want a pane rebuilt.
    void select(SettingOption option) {
        window->sidebar()->setCurrentRow(int(SettingOptions::allCases().indexOf(option)));
        QApplication::processEvents();
    }
    // Gives null when the pane on show is of another type, so a non-null result also proves which
    // pane was built.
    template <typename T> T* pane() const { return qobject_cast<T*>(window->currentPane()); }
    // An ASSERT in here leaves only this helper: the test records the failure and carries on.
    void shoot(const QString& name) {
        ASSERT_TRUE(afterTurns(2)); // laid out: what the last step queued has run
        ASSERT_TRUE(window->grab().save(screenshotDir() + "/" + name + ".png"));
    }

    // The screen around the window: open lists are windows of their own.
    void shootScreen(const QString& name) {
        // The popup has to be exposed by the window system, not just created, before a grab of the
        // screen can show it.
        QWidget* popup = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            popup = QApplication::activePopupWidget();
            return popup && popup->windowHandle() && popup->windowHandle()->isExposed();
        }));
        ASSERT_TRUE(afterTurns(2)); // and drawn
        // The area reaches 300 pixels below the window's frame, so that a list hanging past the
        // bottom edge is still in the picture.
        const QRect area = window->frameGeometry().adjusted(0, 0, 0, 300);
        // The screen itself is grabbed here because window->grab() renders only the window's own
        // widgets and would leave the popup out.
        ASSERT_TRUE(QGuiApplication::primaryScreen()
                        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                        .save(screenshotDir() + "/" + name + ".png"));
    }

    // Every control the pane offers, in the order Tab should reach them.
    QList<QWidget*> focusable(QWidget* root) const {
        QList<QWidget*> found;
        // The bit test also matches StrongFocus and WheelFocus, as both include TabFocus. Disabled
        // controls are left out because Tab skips them, and visibility is asked relative to the
        // window so that a control scrolled out of view still counts.
        for (QWidget* w : root->findChildren<QWidget*>())
            if (w->isVisibleTo(window.get()) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
                found << w;
        return found;
    }
    // Tabs from the sidebar until focus comes back to it; returns what was reached.
    QList<QWidget*> tabWalk() {
        window->sidebar()->setFocus();
        QList<QWidget*> reached;
        // Sixty steps bound the walk in case focus is caught somewhere and never returns to the
        // sidebar.
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            // Losing focus altogether ends the walk too, since the next key click would have no
            // widget to go to.
            if (!now || now == window->sidebar())
                break;
            reached << now;
        }
        return reached;
    }
    // Compares what the pane offers with what Tab reached, then asks each control for its role and
    // name. Only membership is compared, not the order of the walk.
    void expectKeyboardAndNames(const char* paneName) {
        const QList<QWidget*> controls = focusable(window->currentPane());
        // With no controls the loop below would pass without checking anything.
        ASSERT_FALSE(controls.isEmpty()) << paneName;
        const QList<QWidget*> reached = tabWalk();
        for (QWidget* control : controls) {
            EXPECT_TRUE(reached.contains(control))
                << paneName << ": Tab never reaches " << control->metaObject()->className() << " "
                << control->accessibleName().toStdString();
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(face, nullptr);
            EXPECT_NE(face->role(), QAccessible::NoRole) << paneName;
            EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
                << paneName << ": a " << control->metaObject()->className() << " has no accessible name";
        }
    }
};

TEST_F(SettingsWindowTest, EightRowsGeneralFirstAndEveryPaneBuiltAfresh) {
    openWindow();
    QStringList rows;
    for (int i = 0; i < window->sidebar()->count(); ++i)
        rows << window->sidebar()->item(i)->text();
    EXPECT_EQ(rows, QStringList({"General", "Profile", "Persona", "Shortcuts", "AI Provider", "Search Provider",
                                 "Speech Provider", "About"}));
    EXPECT_EQ(window->sidebar()->currentRow(), 0);
    EXPECT_EQ(window->currentPane()->objectName(), "General");
    select(SettingOption::aiProvider);
    // A QPointer turns null when its widget is destroyed, so it tells a pane that was deleted from
    // one that was only hidden.
    QPointer<QWidget> first = window->currentPane();
    ASSERT_NE(pane<AIProviderSettingsView>(), nullptr);
    select(SettingOption::speechProvider);
    ASSERT_NE(pane<SpeechProviderSettingsView>(), nullptr);
    select(SettingOption::aiProvider);
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(window->currentPane(), first.data());
}

TEST_F(SettingsWindowTest, AIProviderPaneStatesOnScreenWithKeyboardAndNames) {
    openWindow(SettingOption::aiProvider);
    shoot("ai-provider-no-key");
    expectKeyboardAndNames("AI Provider, no key");

    rig->settings.saveToKeychain(openAIKey, "api-key-openai");
    // The reply is queued before the pane is rebuilt, because the new pane checks the stored key
    // by itself: nothing is clicked before the wait for the valid state.
    server.enqueue({200, openAIList});
    select(SettingOption::general);
    select(SettingOption::aiProvider);
    auto* ai = pane<AIProviderSettingsView>();
    ASSERT_TRUE(waitUntil([&] { return ai->statusIndicator()->text() == "Valid API Key"; }));
    shoot("ai-provider-valid");
    expectKeyboardAndNames("AI Provider, valid key");
    // The key field shows dots and tells assistive tools nothing of the key.
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(ai->keyField());
    EXPECT_EQ(field->text(QAccessible::Name), "API Key");
    EXPECT_FALSE(field->text(QAccessible::Value).contains("sk-proj"));
    // The text interface is a second way to the field's contents, so it is searched for the key as
    // well where the field offers one.
    if (QAccessibleTextInterface* text = field->textInterface()) {
        EXPECT_FALSE(text->text(0, text->characterCount()).contains("sk-proj"));
    }

    // A refusal must also replace the valid state already on show, so the same pane is asked again
    // through its button.
    server.enqueue({401, R"({"error":{"message":"Incorrect API key provided"}})"});
    QTest::mouseClick(ai->validateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ai->statusIndicator()->text() == "Validation failed"; }));
    shoot("ai-provider-failed");

    ai->modelPicker()->showPopup();
    shootScreen("ai-provider-model-list");
    // The open list is a popup that takes the input, so it is closed before the test ends.
    ai->modelPicker()->hidePopup();
}

TEST_F(SettingsWindowTest, SpeechProviderPaneStatesOnScreenWithKeyboardAndNames) {
    openWindow(SettingOption::speechProvider);
    shoot("speech-provider-apple");
    expectKeyboardAndNames("Speech Provider, Apple");

    // The provider is changed in the settings and not through the picker, so the pane is left and
    // reopened to be built from the new value.
    rig->settings.setSpeechProvider("elevenlabs");
    select(SettingOption::general);
    select(SettingOption::speechProvider);
    shoot("speech-provider-elevenlabs-no-key");
    expectKeyboardAndNames("Speech Provider, no key");

    rig->settings.setElevenLabsAPIKey(elevenKey);
    rig->settings.setElevenLabsVoiceId("21m00Tcm4TlvDq8ikWAM");
    // The voices must be ready to serve before the pane is rebuilt with the stored key, since that
    // rebuild is what asks for them.
    server.setDefaultReply({200, voiceList});
    select(SettingOption::general);
    select(SettingOption::speechProvider);
    auto* speech = pane<SpeechProviderSettingsView>();
    ASSERT_TRUE(waitUntil([&] { return speech->statusIndicator()->text() == "Valid API Key"; }));
    shoot("speech-provider-voices");
    expectKeyboardAndNames("Speech Provider, voices");
    EXPECT_TRUE(speech->previewButton()->isVisible());
    // The key is looked for in what the field reports as its value, which is what a screen reader
    // would read out.
    EXPECT_FALSE(
        QAccessible::queryAccessibleInterface(speech->keyField())->text(QAccessible::Value).contains(elevenKey));
    speech->voicePicker()->showPopup();
    shootScreen("speech-provider-voice-list");
    speech->voicePicker()->hidePopup();

    // Too many requests says nothing about whether the key is right, so status 429 has a message
    // of its own and not the one for a failed validation.
    server.setDefaultReply({429, R"({"detail":{"status":"too_many_concurrent_requests"}})"});
    QTest::mouseClick(speech->validateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return speech->statusIndicator()->text() == "Rate limited"; }));
    shoot("speech-provider-failed");
}

TEST_F(SettingsWindowTest, TheOtherPanesOnScreenWithKeyboardAndNames) {
    openWindow();
    // The name serves both as the picture's file name and as the label in failure messages.
    const struct {
        SettingOption option;
        const char* name;
    } panes[] = {{SettingOption::general, "general"},
                 {SettingOption::aboutMe, "profile"},
                 {SettingOption::persona, "persona"},
                 {SettingOption::aboutVT, "about"}};
    for (const auto& p : panes) {
        select(p.option);
        shoot(p.name);
        expectKeyboardAndNames(p.name);
    }
}

TEST_F(SettingsWindowTest, LongPanesScrollInsideTheDetailColumn) {
    // All of this is stored before the window opens, so the first pane built already has its key
    // and its voice.
    rig->settings.setSpeechProvider("elevenlabs");
    rig->settings.setElevenLabsAPIKey(elevenKey);
    rig->settings.setElevenLabsVoiceId("21m00Tcm4TlvDq8ikWAM");
    server.setDefaultReply({200, voiceList});
    openWindow(SettingOption::speechProvider);
    // The controls are measured only after validation, so that the pane is in the state that
    // follows the server's answer.
    ASSERT_TRUE(waitUntil([&] { return pane<SpeechProviderSettingsView>()->isKeyValidated(); }));
    QApplication::processEvents();
    // Every control stays inside the detail column's width.
    for (QWidget* w : window->currentPane()->findChildren<QWidget*>())
        if (w->isVisibleTo(window.get())) {
            // The control's right edge is mapped into the viewport: one that starts at 20 and is
            // 300 wide ends at 320, which the viewport must be wide enough to hold. Height is not
            // checked, since the column scrolls that way.
            EXPECT_LE(w->mapTo(window->detail()->viewport(), QPoint(w->width(), 0)).x(),
                      window->detail()->viewport()->width())
                << w->metaObject()->className() << " " << w->accessibleName().toStdString();
        }
    // A shorter window makes the pane longer than its column.
    window->setFixedSize(SettingsView::windowWidth, 240);
    QApplication::processEvents();
    QScrollBar* bar = window->detail()->verticalScrollBar();
    // A maximum of 0 means that the contents fit. The range changes only once the layout has
    // caught up with the new height, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; })) << "the Speech pane fits: nothing to scroll";
    // The sidebar's place is noted before scrolling, to show that the detail column moves without
    // it.
    const QPoint sidebarBefore = window->sidebar()->mapTo(window.get(), QPoint());
    bar->setValue(bar->maximum());
    shoot("speech-provider-scrolled");
    EXPECT_EQ(window->sidebar()->mapTo(window.get(), QPoint()), sidebarBefore);
}

TEST_F(SettingsWindowTest, ARefusedWriteShowsTheMessageAndTheStoredChoice) {
    // The old rig is destroyed first. With the assignment alone, the second temporary environment
    // would be set up while the first was still live, and the first torn down after it.
    rig.reset();
    rig = std::make_unique<ServiceRig>(nullptr, ServiceRig::SpeechFactory{}, "blocked/Vantiro.conf");
    // A plain file where the settings folder should be: no write can succeed, even as root.
    ASSERT_TRUE(testsupport::writeFile(rig->env.configHome() + "/blocked", "not a folder"));
    openWindow(SettingOption::aiProvider);
    auto* ai = pane<AIProviderSettingsView>();
    const int anthropic = ai->providerPicker()->findText("Anthropic");
    ai->providerPicker()->setCurrentIndex(anthropic);
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the test emits it itself.
    Q_EMIT ai->providerPicker()->activated(anthropic);
    ASSERT_TRUE(waitUntil([&] { return window->writeFailureMessage()->isVisible(); }));
    EXPECT_TRUE(window->writeFailureMessage()->text().contains(rig->defaults.fileName()));
    // The refused write makes the window build the pane again. The old pointer is only compared
    // here, never followed, and is then replaced by the new pane.
    ASSERT_TRUE(waitUntil([&] { return pane<AIProviderSettingsView>() != ai; }));
    ai = pane<AIProviderSettingsView>();
    // The picker is back on the stored provider, so the pane does not show a choice that was never
    // saved.
    EXPECT_EQ(ai->providerPicker()->currentText(), "OpenAI");
    EXPECT_EQ(rig->settings.selectedAIProvider(), "openai");
    shoot("write-refused");

    // The speech pane goes through the same steps, to show that the recovery is not particular to
    // one pane.
    select(SettingOption::speechProvider);
    auto* speech = pane<SpeechProviderSettingsView>();
    const int eleven = speech->providerPicker()->findText("ElevenLabs");
    speech->providerPicker()->setCurrentIndex(eleven);
    Q_EMIT speech->providerPicker()->activated(eleven);
    ASSERT_TRUE(waitUntil([&] { return pane<SpeechProviderSettingsView>() != speech; }));
    EXPECT_EQ(pane<SpeechProviderSettingsView>()->providerPicker()->currentText(), "Apple Speech");
    EXPECT_EQ(rig->settings.speechProvider(), "apple");
}

} // namespace

namespace {

TEST_F(SettingsWindowTest, LinksReachTheDesktopsOpener) {
    // xdg-open hands a web address to the application the user's mimeapps.list names for its
    // scheme, before any browser that is installed: here a script of the test's own, which records
    // it, in a home of the test's own.
    testsupport::TempEnvironment home;
    // This environment lies on top of the rig's own. Being a local of the test, it is taken down
    // before the fixture's rig is.
    const QString log = home.path("opened.txt");
    const QString script = home.path("browser.sh");
    // Each call appends its first argument as a line, so the log keeps every address in the order
    // the script received them. The quotes around $1 keep an address with & or ? in one piece.
    ASSERT_TRUE(testsupport::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + log.toUtf8() + "\"\n"));
    // The opener runs the script as a program, so its owner needs the execute bit.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // xdg-utils takes the Exec line's first word as the program, quotes and all.
    ASSERT_FALSE(script.contains(' ')) << script.toStdString();
    ASSERT_TRUE(testsupport::writeFile(home.dataHome() + "/applications/vantiro-test-browser.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.toUtf8() +
                                           " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"));
    ASSERT_TRUE(testsupport::writeFile(home.configHome() + "/mimeapps.list",
                                       "[Default Applications]\nx-scheme-handler/http=vantiro-test-browser.desktop\n"
                                       "x-scheme-handler/https=vantiro-test-browser.desktop\n"));
    // The session's $BROWSER plays no part.
    const QByteArray browser = qgetenv("BROWSER");
    // The variable is cleared because xdg-open may otherwise take its browser from there. The old
    // value is kept for the end of the test.
    qunsetenv("BROWSER");
    EXPECT_TRUE(SettingsLinks::open("https://help.example/terms?x=1&y=2"));
    // The script runs in another process and may write after open has returned, so the log is
    // polled. The query has to arrive with both its parameters.
    EXPECT_TRUE(waitUntil([&] { return testsupport::readFile(log) == "https://help.example/terms?x=1&y=2\n"; }, 10s));
    // Not a web address, or an empty setting: nothing is opened.
    for (const char* bad : {"", "not a url", "help.example/terms"})
        EXPECT_FALSE(SettingsLinks::open(QString::fromLatin1(bad))) << bad;

    openWindow(SettingOption::aboutVT);
    for (const char* title : {"Help centre", "Terms of Use", "Privacy Policy"}) {
        // The buttons are found by the text the user sees, so a renamed link fails here with its
        // title.
        QPushButton* link = nullptr;
        for (QPushButton* b : window->currentPane()->findChildren<QPushButton*>())
            if (b->text() == title)
                link = b;
        ASSERT_NE(link, nullptr) << title;
        QTest::mouseClick(link, Qt::LeftButton);
    }
    // An address of our own, opened last, is the marker: an opener a click started began before
    // it, so once it has written, so has any other.
    EXPECT_TRUE(SettingsLinks::open("https://help.example/marker"));
    // When a terms address is set, the wait covers it as well as the marker, because the openers
    // are separate processes.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QByteArray written = testsupport::readFile(log);
            return written.contains("https://help.example/marker\n") &&
                   (SettingsLinks::termsURL().isEmpty() || written.contains(SettingsLinks::termsURL().toUtf8()));
        },
        10s));
    // With no terms address, the whole log is compared, so a click that opened anything extra
    // would show up as another line.
    const QByteArray opened = testsupport::readFile(log);
    // The build settings are empty here; a set one goes the same way as the address above.
    if (SettingsLinks::termsURL().isEmpty())
        EXPECT_EQ(opened, "https://help.example/terms?x=1&y=2\nhttps://help.example/marker\n");
    else
        EXPECT_TRUE(opened.contains(SettingsLinks::termsURL().toUtf8()));
    // Following links must leave the window open and on the same pane.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->selectedOption(), SettingOption::aboutVT);
    // A variable that was unset reads back as a null array and stays unset, while one that was set
    // but empty is not null and is put back.
    if (!browser.isNull())
        qputenv("BROWSER", browser);
}

TEST_F(SettingsWindowTest, ProfileAndPersonaCutAtTheirWordLimits) {
    openWindow(SettingOption::aboutMe);
    QStringList words;
    // Sixty words are more than either limit: thirty for the name and fifty for the profile and
    // the persona.
    for (int i = 0; i < 60; ++i)
        words << QStringLiteral("word%1").arg(i);
    auto* profile = pane<PersonalizationView>();
    // Thirty-one words with three spaces between them come back as the first thirty with single
    // spaces.
    profile->nameField()->setText(words.mid(0, 31).join("   "));
    EXPECT_EQ(rig->settings.userName(), words.mid(0, 30).join(' '));
    profile->infoEditor()->setPlainText(words.join(' '));
    EXPECT_EQ(rig->settings.profile(), words.mid(0, 50).join(' '));
    shoot("profile-cut");

    select(SettingOption::persona);
    auto* persona = pane<PersonaView>();
    QApplication::clipboard()->setText(words.join(' '));
    persona->editor()->setFocus();
    // The text is pasted with the keyboard, so the limit is tested on the path a user takes and
    // not only on text set from code.
    QTest::keyClick(persona->editor(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !rig->settings.persona().isEmpty(); }));
    EXPECT_EQ(rig->settings.persona(), words.mid(0, 50).join(' '));
    EXPECT_EQ(persona->editor()->toPlainText(), words.mid(0, 50).join(' '));
    const auto* counter = persona->editor()->findChild<TextLimitModifier*>();
    ASSERT_NE(counter, nullptr);
    // The counter tells how many words were kept, not how many were pasted: ten of the sixty are
    // gone.
    EXPECT_EQ(counter->counterText(), "50/50");
    shoot("persona-cut");
}

} // namespace

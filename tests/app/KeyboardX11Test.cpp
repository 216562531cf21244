// The windows driven by the keyboard alone, as a user without a mouse drives them: every key goes
// through the X server (xdotool's XTEST) to the window that has the input focus. Tab goes round
// each window and step; at every stop the control is photographed from the X server, with the focus
// and again once the focus has moved on, and the two pictures must differ by a contrast of 3:1 at
// least (the focus mark); each control is then worked by its keys and does what it says.
#include "LooksFixtures.h"

#include "../onboarding/OnboardingPageFixture.h"

#include "GlyphCheck.h"
#include "LaunchedProgram.h"
#include "RunTask.h"

#include "focus/DocumentReader.h"
#include "settings/KeyboardShortcutField.h"
#include "settings/ShortcutsView.h"
#include "textmode/VTReference.h"
#include "textmode/VTReferenceView.h"

#include "VTViewerUI/FlashcardRenderer.h"
#include "VTViewerUI/ImageRenderer.h"
#include "VTViewerUI/MermaidRenderer.h"
#include "VTViewerUI/QuizRenderer.h"
#include "VTViewerUI/StudyPageParts.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace lookstest;
using namespace std::chrono_literals;

namespace {

// Keys through the X server to the focused window, as a keyboard sends them.
void key(const QString& keys) {
    testsupport::runProgram(QStringLiteral("xdotool"),
                            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}
void type(const QString& text) {
    testsupport::runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--clearmodifiers"),
                                                        QStringLiteral("--delay"), QStringLiteral("20"), text});
}
bool activate(QWidget* window) {
    testsupport::runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                        QString::number(window->winId())});
    return QTest::qWaitForWindowActive(window);
}

QString describe(const QWidget* w) {
    if (!w)
        return QStringLiteral("nothing");
    QString name = w->accessibleName();
    if (name.isEmpty())
        if (auto* button = qobject_cast<const QAbstractButton*>(w))
            name = button->text();
    return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"") + name + QLatin1Char('"');
}

// The whole control lies inside each of its parents: not scrolled or cut out of view.
bool wholeInView(const QWidget* w) {
    if (!w || !w->isVisible())
        return false;
    const QWidget* window = w->window();
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (!QRect(p->mapTo(window, QPoint(0, 0)), p->size()).contains(r))
            return false;
    return QRect(QPoint(0, 0), window->size()).contains(r);
}
void scrollIntoView(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p))
            area->ensureWidgetVisible(w, 0, 0);
}

// Paint events per widget, its children's counted for it too: a control repaints itself when its
// focus changes, and only the picture after that repaint shows the change.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int of(QWidget* w) const { return counts.value(w); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            for (QWidget* w = static_cast<QWidget*>(watched); w; w = w->isWindow() ? nullptr : w->parentWidget())
                ++counts[w];
        return false;
    }
    QHash<QWidget*, int> counts;
};
PaintCounter* paints = nullptr;

// The control as the X server shows it, once two pictures in a row are alike.
QImage settled(QWidget* w) {
    QImage previous, shot;
    waitUntil(
        [&] {
            previous = shot;
            const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
            shot = w->screen()->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height()).toImage();
            return !previous.isNull() && previous == shot;
        },
        5s);
    return shot;
}

QString fileName(QString text) {
    return text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
}

// Checks that the keys for the control work it, and leaves the focus on it. Returns false for a
// control the caller works itself.
using Worker = std::function<bool(QWidget*)>;

void work(QWidget* w, const QString& where) {
    const std::string at = (where + QStringLiteral(": ") + describe(w)).toStdString();
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        const bool was = box->isChecked();
        key(QStringLiteral("space"));
        EXPECT_TRUE(waitUntil([&] { return box->isChecked() != was; })) << at;
        key(QStringLiteral("space"));
        EXPECT_TRUE(waitUntil([&] { return box->isChecked() == was; })) << at;
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        const int was = combo->currentIndex();
        if (combo->count() < 2)
            return;
        const bool down = was + 1 < combo->count();
        key(down ? QStringLiteral("Down") : QStringLiteral("Up"));
        EXPECT_TRUE(waitUntil([&] { return combo->currentIndex() != was; })) << at;
        key(down ? QStringLiteral("Up") : QStringLiteral("Down"));
        EXPECT_TRUE(waitUntil([&] { return combo->currentIndex() == was; })) << at;
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        if (line->isReadOnly())
            return;
        const QString was = line->text();
        key(QStringLiteral("End"));
        type(QStringLiteral("k"));
        EXPECT_TRUE(waitUntil([&] { return line->text() == was + QLatin1Char('k'); })) << at;
        key(QStringLiteral("BackSpace"));
        EXPECT_TRUE(waitUntil([&] { return line->text() == was; })) << at;
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
        if (edit->isReadOnly())
            return;
        const QString was = edit->toPlainText();
        key(QStringLiteral("ctrl+End"));
        type(QStringLiteral("k"));
        EXPECT_TRUE(waitUntil([&] { return edit->toPlainText() == was + QLatin1Char('k'); })) << at;
        key(QStringLiteral("BackSpace"));
        EXPECT_TRUE(waitUntil([&] { return edit->toPlainText() == was; })) << at;
    } else if (auto* browser = qobject_cast<QTextBrowser*>(w)) {
        // Read by keys: the page moves down and back.
        QScrollBar* down = browser->verticalScrollBar();
        if (down->maximum() > 0) {
            key(QStringLiteral("Next"));
            EXPECT_TRUE(waitUntil([&] { return down->value() > 0; })) << at;
            key(QStringLiteral("Prior"));
            EXPECT_TRUE(waitUntil([&] { return down->value() == 0; })) << at;
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        int clicks = 0;
        const auto counting = QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
        key(QStringLiteral("space"));
        EXPECT_TRUE(waitUntil([&] { return clicks == 1; })) << at << " not pressed by Space";
        QObject::disconnect(counting);
    }
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == w; })) << at << " lost the focus";
}

struct Stop {
    QPointer<QWidget> widget;
    QString name;
    QImage with;
    QImage without;
};

// Tab from where the focus is, round the window, until a control comes the second time; each
// stop is photographed with and without the focus and worked by `special`, or by `work`.
QList<Stop> tabRound(const QString& where, const Worker& special = {}) {
    QList<Stop> stops;
    PaintCounter counter;
    paints = &counter;
    for (int i = 0; i < 60; ++i) {
        QWidget* before = QApplication::focusWidget();
        QHash<QWidget*, int> painted = counter.counts;
        key(QStringLiteral("Tab"));
        waitUntil([&] { return QApplication::focusWidget() != before; });
        QWidget* now = QApplication::focusWidget();
        if (now && now == before && stops.isEmpty()) {
            // The focus stays: the window's only control.
            EXPECT_TRUE(waitUntil([&] { return wholeInView(now); }));
            stops.append(Stop{now, describe(now), settled(now), {}});
            stops.last().with.save(
                screenshotPath(QStringLiteral("keyboard-%1-00-%2").arg(fileName(where), fileName(stops.last().name))));
            if (!special || !special(now))
                work(now, where);
            painted = counter.counts;
        }
        if (now == before && stops.size() == 1 && stops.first().widget == now) {
            // The only control: its picture without the focus is taken with the focus cleared.
            now->clearFocus();
            waitUntil([&] { return counter.of(now) > painted.value(now); }, 10s);
            EXPECT_TRUE(testsupport::afterTurns(2));
            stops.first().without = settled(now);
            break;
        }
        if (!stops.isEmpty() && stops.last().widget) {
            QWidget* last = stops.last().widget;
            // Repainted without the focus (a control that does not repaint shows no mark).
            waitUntil([&] { return counter.of(last) > painted.value(last); }, 10s);
            EXPECT_TRUE(testsupport::afterTurns(2));
            // The picture without the focus shows the same place: brought back into view if
            // the focus scrolled it away.
            if (!wholeInView(last))
                scrollIntoView(last);
            waitUntil([&] { return wholeInView(last); });
            stops.last().without = settled(last);
        }
        if (!now || now == before) {
            ADD_FAILURE() << where.toStdString() << ": Tab moved the focus nowhere from "
                          << describe(before).toStdString();
            break;
        }
        if (std::any_of(stops.begin(), stops.end(), [&](const Stop& s) { return s.widget == now; }))
            break;
        EXPECT_TRUE(waitUntil([&] { return wholeInView(now); }))
            << where.toStdString() << ": " << describe(now).toStdString() << " has the focus out of view";
        waitUntil([&] { return counter.of(now) > painted.value(now); }, 10s);
        EXPECT_TRUE(testsupport::afterTurns(2));
        Stop stop{now, describe(now), settled(now), {}};
        stop.with.save(screenshotPath(QStringLiteral("keyboard-%1-%2-%3")
                                          .arg(fileName(where))
                                          .arg(stops.size(), 2, 10, QLatin1Char('0'))
                                          .arg(fileName(stop.name))));
        stops.append(stop);
        if (!special || !special(now))
            work(now, where);
    }
    paints = nullptr;
    for (const Stop& s : stops) {
        const double change = testsupport::strongestChange(s.without, s.with);
        EXPECT_GE(change, 3.0) << where.toStdString() << ": the focus mark of " << s.name.toStdString();
        if (change < 3.0)
            s.without.save(
                screenshotPath(QStringLiteral("keyboard-%1-%2-without").arg(fileName(where), fileName(s.name))));
    }
    return stops;
}

// Every enabled control that `root` shows is among the stops.
void expectAllReached(QWidget* root, const QList<Stop>& stops, const QString& where,
                      const QList<QWidget*>& reachedOtherwise = {}) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() ||
            qobject_cast<QAbstractScrollArea*>(w->parentWidget()) || reachedOtherwise.contains(w))
            continue;
        EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [&](const Stop& s) { return s.widget == w; }))
            << where.toStdString() << ": " << describe(w).toStdString() << " not reached by Tab";
    }
}

// Tab until the control has the focus.
bool tabTo(QWidget* target) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i) {
        QWidget* before = QApplication::focusWidget();
        key(QStringLiteral("Tab"));
        waitUntil([&] { return QApplication::focusWidget() != before; });
    }
    return QApplication::focusWidget() == target;
}

// Space on a control that goes or changes the page when pressed: `done` comes, and the focus stays
// in the window.
void pressAfterRound(QWidget* target, const std::function<bool()>& done, const QString& where) {
    QWidget* window = target->window();
    ASSERT_TRUE(tabTo(target)) << where.toStdString() << ": " << describe(target).toStdString();
    key(QStringLiteral("space"));
    EXPECT_TRUE(waitUntil(done, 10s)) << where.toStdString() << ": " << describe(target).toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return QApplication::focusWidget() && QApplication::focusWidget()->window() == window;
    })) << where.toStdString()
        << ": the focus left the window after " << describe(target).toStdString();
}

class Keyboard : public ::testing::Test {
protected:
    int flashTime = QApplication::cursorFlashTime();
    // A steady caret: the pictures of a field settle.
    void SetUp() override { QApplication::setCursorFlashTime(0); }
    void TearDown() override { QApplication::setCursorFlashTime(flashTime); }
};

// Settings: from the list of panes, Down to each pane and Tab round it; the recorders record a
// combination typed on the keyboard and Reset puts the default back.
TEST_F(Keyboard, SettingsEveryPaneReachedAndWorkedByKeys) {
    SettingsRig settings;
    SettingsView& window = settings.open(SettingOption::general);
    ASSERT_TRUE(activate(&window));
    QWidget* list = window.sidebar();
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    const QList<SettingOption> options = SettingOptions::allCases();
    for (int i = 0; i < options.size(); ++i) {
        const QString where = QStringLiteral("settings ") + SettingOptions::rawValue(options.at(i));
        ASSERT_EQ(window.selectedOption(), options.at(i)) << where.toStdString();
        ASSERT_TRUE(waitUntil([&] { return window.currentPane()->isVisible(); }));
        const auto special = [&](QWidget* w) {
            if (w == list)
                return true; // the list is worked below, by Down
            for (KeyboardShortcutField* field : window.currentPane()->findChildren<KeyboardShortcutField*>()) {
                if (w == field->recordButton()) {
                    const QString before = field->shortcutLabel()->text();
                    key(QStringLiteral("space"));
                    EXPECT_TRUE(waitUntil([&] { return field->isRecording(); })) << where.toStdString();
                    // "Recording..." reads as well as the rest of the pane.
                    EXPECT_TRUE(waitUntil([&] { return field->recordButton()->text().contains("Recording"); }));
                    EXPECT_TRUE(testsupport::afterTurns(2));
                    const QImage recording = settled(field->recordButton());
                    recording.save(screenshotPath(QStringLiteral("keyboard-%1-recording").arg(fileName(where))));
                    EXPECT_GE(testsupport::textContrast(recording, recording.rect()), 4.5) << where.toStdString();
                    key(QStringLiteral("ctrl+alt+k"));
                    EXPECT_TRUE(waitUntil([&] { return !field->isRecording(); })) << where.toStdString();
                    EXPECT_TRUE(waitUntil([&] { return field->shortcutLabel()->text() == QStringLiteral("⌥ ⌃ k"); }))
                        << where.toStdString() << ": " << field->shortcutLabel()->text().toStdString() << " was "
                        << before.toStdString();
                    return true;
                }
                if (w == field->resetButton()) {
                    key(QStringLiteral("space"));
                    EXPECT_TRUE(waitUntil([&] { return field->shortcutLabel()->text() != QStringLiteral("⌥ ⌃ k"); }))
                        << where.toStdString() << ": Reset";
                    return true;
                }
            }
            return false;
        };
        const QList<Stop> stops = tabRound(where, special);
        expectAllReached(window.currentPane(), stops, where);
        EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [&](const Stop& s) { return s.widget == list; }))
            << where.toStdString() << ": Tab never came back to the list";
        // Back to the list by Shift+Tab, and Down to the next pane.
        for (int back = 0; back < 60 && !list->hasFocus(); ++back) {
            QWidget* before = QApplication::focusWidget();
            key(QStringLiteral("shift+Tab"));
            waitUntil([&] { return QApplication::focusWidget() != before; });
        }
        ASSERT_TRUE(list->hasFocus()) << where.toStdString();
        if (i + 1 < options.size()) {
            key(QStringLiteral("Down"));
            ASSERT_TRUE(waitUntil([&] { return window.selectedOption() == options.at(i + 1); })) << where.toStdString();
        }
    }
}

// The reference picker: each tab chosen by keys, every control of it reached and worked; typed text
// is added by Add Reference from the keyboard, and Cancel closes a second picker.
TEST_F(Keyboard, ReferencePickerEveryTabReachedAndWorkedByKeys) {
    FakePasteboard pasteboard;
    VTReference::Services services;
    services.pasteboard = &pasteboard;
    services.documents = &DocumentReader::shared();
    QString added;
    const auto fileDialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                return dialog;
        return static_cast<QFileDialog*>(nullptr);
    };
    for (const bool cancel : {false, true}) {
        // The window holds the model and takes it along when it closes.
        auto* reference = new VTReference(services);
        reference->onComplete = [&](const QString& text) { added = text; };
        reference->showWindow();
        QPointer<QWidget> window = reference->currentWindow;
        ASSERT_TRUE(window);
        ASSERT_TRUE(exposed(window));
        ASSERT_TRUE(activate(window));
        auto* view = window->findChild<VTReferenceView*>();
        ASSERT_NE(view, nullptr);
        // The Add and Cancel buttons end the picker: worked last.
        const auto special = [&](QWidget* w) {
            if (w == view->cancelButton() || w == view->addButton())
                return true;
            for (InputType type : {InputType::file, InputType::url, InputType::text})
                if (w == view->tabButton(type) && !view->tabButton(type)->isChecked())
                    return true; // another tab: chosen below
            if (w == view->fileButton()) {
                key(QStringLiteral("space"));
                EXPECT_TRUE(waitUntil([&] { return fileDialog() && fileDialog()->isActiveWindow(); }, 10s))
                    << "Choose File opened no dialog";
                key(QStringLiteral("Escape"));
                EXPECT_TRUE(waitUntil([&] { return !fileDialog(); }, 10s));
                EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == w; }));
                return true;
            }
            return false;
        };
        for (InputType type : {InputType::file, InputType::url, InputType::text}) {
            const QString where = QStringLiteral("picker ") + view->tabButton(type)->text();
            // Tab reaches the chosen tab of the group; the arrow keys move along it, Space chooses.
            QList<QWidget*> tabs;
            for (InputType t : {InputType::file, InputType::url, InputType::text})
                tabs.append(view->tabButton(t));
            for (int i = 0; i < 30 && !tabs.contains(QApplication::focusWidget()); ++i) {
                QWidget* before = QApplication::focusWidget();
                key(QStringLiteral("Tab"));
                waitUntil([&] { return QApplication::focusWidget() != before; });
            }
            ASSERT_TRUE(tabs.contains(QApplication::focusWidget())) << where.toStdString();
            for (int i = 0; i < 4 && QApplication::focusWidget() != view->tabButton(type); ++i) {
                QWidget* before = QApplication::focusWidget();
                key(QStringLiteral("Right"));
                waitUntil([&] { return QApplication::focusWidget() != before; });
            }
            ASSERT_EQ(QApplication::focusWidget(), view->tabButton(type)) << where.toStdString();
            key(QStringLiteral("space"));
            ASSERT_TRUE(waitUntil([&] { return view->tabButton(type)->isChecked(); })) << where.toStdString();
            const QList<Stop> stops = tabRound(where, special);
            QList<QWidget*> otherTabs = tabs;
            otherTabs.removeAll(view->tabButton(type));
            expectAllReached(view, stops, where, otherTabs);
        }
        // The text tab is shown: type, then Add Reference (or Cancel) by keys.
        QPushButton* last = cancel ? view->cancelButton() : view->addButton();
        if (!cancel) {
            for (int i = 0; i < 30 && QApplication::focusWidget() != view->textEditor(); ++i) {
                QWidget* before = QApplication::focusWidget();
                key(QStringLiteral("Tab"));
                waitUntil([&] { return QApplication::focusWidget() != before; });
            }
            ASSERT_EQ(QApplication::focusWidget(), view->textEditor());
            type(QStringLiteral("Notes typed by keys"));
            ASSERT_TRUE(waitUntil([&] { return view->addButton()->isEnabled(); }));
        }
        for (int i = 0; i < 30 && QApplication::focusWidget() != last; ++i) {
            QWidget* before = QApplication::focusWidget();
            key(QStringLiteral("Tab"));
            waitUntil([&] { return QApplication::focusWidget() != before; });
        }
        ASSERT_EQ(QApplication::focusWidget(), last);
        key(QStringLiteral("space"));
        EXPECT_TRUE(waitUntil([&] { return window.isNull(); }, 10s)) << last->text().toStdString();
        if (!cancel) {
            EXPECT_EQ(added, QStringLiteral("Notes typed by keys"));
        }
    }
}

QString tinyPng() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// The viewer with each kind of content: toolbar, page and its controls reached and worked by keys.
TEST_F(Keyboard, ViewerEveryContentReachedAndWorkedByKeys) {
    const QString threeCards = QStringLiteral(
        R"({"topic": "Capitals", "flashcards": [{"front": "France", "back": "Paris"}, {"front": "Japan", "back": "Tokyo"},
            {"front": "Peru", "back": "Lima"}]})");
    const QString longText = QStringLiteral("# Notes\n\n") + QStringLiteral("A line of the answer.\n\n").repeated(80);
    const struct {
        QString where;
        ViewerType type;
    } cases[] = {
        {QStringLiteral("viewer markdown"), ViewerType::markdown(longText)},
        {QStringLiteral("viewer flashcards"), ViewerType::flashcardsData(threeCards)},
        {QStringLiteral("viewer quiz"), ViewerType::quizData(quizJson)},
        {QStringLiteral("viewer image"), ViewerType::image(tinyPng())},
        {QStringLiteral("viewer diagram"), ViewerType::mermaid(QStringLiteral("flowchart LR\n  A[Build] --> B[Ship]"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where.toStdString());
        QMainWindow* window = openViewer(c.type);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(activate(window));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
        const auto special = [&](QWidget* w) {
            if (auto* card = qobject_cast<FlashcardView*>(w)) {
                const bool front = card->showingFront();
                key(QStringLiteral("space"));
                EXPECT_TRUE(waitUntil([&] { return card->showingFront() != front; })) << "Space turns the card";
                key(QStringLiteral("space"));
                EXPECT_TRUE(waitUntil([&] { return card->showingFront() == front; }));
                return true;
            }
            // Buttons that change the page are worked after the round; the pictures are read.
            return qobject_cast<StudyPage::NavButton*>(w) || qobject_cast<QuizOptionButton*>(w) ||
                   w->objectName() == QLatin1String("MermaidRenderer") ||
                   w->objectName() == QLatin1String("ImageRenderer");
        };
        const QList<Stop> stops = tabRound(c.where, special);
        expectAllReached(window, stops, c.where);
        if (auto* cards = window->findChild<FlashcardRenderer*>()) {
            for (const char* name : {"Next card", "Previous card"}) {
                QWidget* button = nullptr;
                for (auto* nav : window->findChildren<StudyPage::NavButton*>())
                    if (nav->accessibleName() == QLatin1String(name) && nav->isVisible() && nav->isEnabled())
                        button = nav;
                ASSERT_NE(button, nullptr) << name;
                const int at = cards->currentIndex();
                pressAfterRound(
                    button, [&] { return cards->currentIndex() != at && !cards->isChangingCard(); },
                    c.where + QLatin1Char(' ') + QLatin1String(name));
            }
        }
        if (auto* quiz = window->findChild<QuizRenderer*>()) {
            QuizOptionButton* option = nullptr;
            for (auto* o : window->findChildren<QuizOptionButton*>())
                if (o->isVisible() && o->accessibleName() == QLatin1String("B. Mercury"))
                    option = o;
            ASSERT_NE(option, nullptr);
            pressAfterRound(
                option, [&] { return quiz->showFeedback() && quiz->selectedOption().has_value(); }, c.where);
            EXPECT_EQ(quiz->selectedOption(), std::optional<QString>(QStringLiteral("B")));
        }
        window->close();
    }
}

// The onboarding in the dock window, step by step: Tab round each step, every control worked; Back
// and the step's main button by Return.
class OnboardingKeyboard : public onboardingtest::OnboardingPage {
protected:
    int flashTime = QApplication::cursorFlashTime();
    void TearDown() override {
        QApplication::setCursorFlashTime(flashTime);
        OnboardingPage::TearDown();
    }
};

TEST_F(OnboardingKeyboard, EveryStepReachedAndWorkedByKeys) {
    QApplication::setCursorFlashTime(0);
    videoResource = QStringLiteral(":/no-such-clip.mp4");
    open();
    ASSERT_TRUE(activate(dock));
    for (OnboardingStep step : OnboardingStep::allCases()) {
        ASSERT_TRUE(waitUntil([&] { return page()->currentStep() == step; }, 10s));
        const QString where = QStringLiteral("onboarding step ") + QString::number(step.rawValue());
        QPushButton* primary = nav()->primaryButton();
        QPushButton* backButton = nav()->backButton();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr || tabTo(primary); }));
        // The navigation buttons are worked after the round.
        QPushButton* play = nullptr;
        for (QPushButton* b : page()->findChildren<QPushButton*>())
            if (b->accessibleName() == QLatin1String("Play setup video") && b->isVisible())
                play = b;
        const QList<Stop> stops =
            tabRound(where, [&](QWidget* w) { return w == primary || w == backButton || (play && w == play); });
        expectAllReached(page(), stops, where);
        if (play) {
            int clicks = 0;
            QObject::connect(play, &QPushButton::clicked, [&] { ++clicks; });
            pressAfterRound(
                play, [&] { return clicks == 1; }, where);
        }
        if (backButton->isVisible() && backButton->isEnabled()) {
            ASSERT_TRUE(tabTo(backButton)) << where.toStdString();
            key(QStringLiteral("Return"));
            const OnboardingStep previous = OnboardingStep::allCases().at(step.rawValue() - 1);
            ASSERT_TRUE(waitUntil([&] { return page()->currentStep() == previous; }, 10s)) << where.toStdString();
            ASSERT_TRUE(tabTo(nav()->primaryButton())) << where.toStdString();
            if (previous == OnboardingStep(OnboardingStep::apiKeySetup))
                server.enqueue({200, onboardingtest::openAIList, "application/json", {}, {}});
            key(QStringLiteral("Return"));
            ASSERT_TRUE(waitUntil([&] { return page()->currentStep() == step; }, 10s)) << where.toStdString();
        }
        if (step == OnboardingStep(OnboardingStep::apiKeySetup)) {
            ASSERT_TRUE(tabTo(page()->apiKeyStep()->keyField())) << where.toStdString();
            type(onboardingtest::openAIKey);
            ASSERT_TRUE(
                waitUntil([&] { return page()->apiKeyStep()->keyField()->text() == onboardingtest::openAIKey; }));
            server.enqueue({200, onboardingtest::openAIList, "application/json", {}, {}});
        }
        ASSERT_TRUE(tabTo(nav()->primaryButton())) << where.toStdString();
        key(QStringLiteral("Return"));
        if (step == OnboardingStep(OnboardingStep::getStarted)) {
            EXPECT_TRUE(
                waitUntil([&] { return !page() || dock->currentPageName() == QLatin1String("dashboard"); }, 10s));
            break;
        }
        const OnboardingStep next = OnboardingStep::allCases().at(step.rawValue() + 1);
        ASSERT_TRUE(waitUntil([&] { return page()->currentStep() == next; }, 10s)) << where.toStdString();
    }
}

} // namespace

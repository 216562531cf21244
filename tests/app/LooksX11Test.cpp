// What a new user sees, photographed from the test X server: the settings window dark under every
// Qt style and desktop palette, readable quiz options, fields inside their window, the text-mode
// result without an empty band, a visible selected tab, and every string and icon drawn by the fonts
// and icons the program ships (no "missing glyph" boxes).
#include "LooksFixtures.h"

#include "GlyphCheck.h"

#include "common/VTColors.h"
#include "common/ViewStyles.h"
#include "focus/DocumentReader.h"
#include "onboarding/OnboardingView.h"
#include "settings/AIProviderSettingsView.h"
#include "settings/SearchProviderSettingsView.h"
#include "settings/SettingsPanes.h"
#include "textmode/VTReference.h"
#include "textmode/VTReferenceView.h"

#include "VTViewerUI/FlashcardRenderer.h"
#include "VTViewerUI/QuizRenderer.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <iostream>

using namespace lookstest;
using testsupport::colourDistance;
using testsupport::iconDraws;
using testsupport::inkColour;
using testsupport::missingGlyphs;

namespace {

// Every text a window's widgets show, with the font it is drawn in, hidden pages included.
QList<std::pair<QString, QFont>> shownTexts(QWidget* root) {
    // Walks every descendant whether visible or not, so a missing glyph on a page that is not open
    // is still found. The picture is not used here, only the strings and their fonts.
    QList<std::pair<QString, QFont>> texts;
    // Blank strings are dropped here, so an empty result means no widget had a text.
    // expectAllGlyphsDrawn relies on that to fail for a window with nothing to check.
    const auto add = [&](const QString& text, const QFont& font) {
        if (!text.trimmed().isEmpty())
            texts.append({text, font});
    };
    // findChildren looks through all levels below the root but leaves out the root itself, so the
    // root is put in front by hand to have its own tooltip and text checked.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        // The tooltip is taken for any kind of widget, outside the chain below, because a button
        // with only an icon may have no other text.
        add(w->toolTip(), w->font());
        // Unless the label is set to plain text, its string goes through the HTML reader first, so
        // the characters checked are the ones drawn and not the tags or entities around them.
        if (auto* label = qobject_cast<QLabel*>(w))
            add(label->textFormat() == Qt::PlainText ? label->text()
                                                     : QTextDocumentFragment::fromHtml(label->text()).toPlainText(),
                label->font());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(button->text(), button->font());
        else if (auto* line = qobject_cast<QLineEdit*>(w))
            add(line->placeholderText(), line->font());
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            add(plain->placeholderText(), plain->font());
        else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // Every entry is taken, not just the current one, because the others are drawn as soon
            // as the list drops down.
            for (int i = 0; i < combo->count(); ++i)
                add(combo->itemText(i), combo->font());
        }
    }
    return texts;
}

// Fails for each text that has a character its own font cannot draw, and prints the characters,
// the window's name and the text. These are non-fatal checks, so one run lists all the bad texts.
void expectAllGlyphsDrawn(QWidget* root, const QString& where) {
    const auto texts = shownTexts(root);
    EXPECT_FALSE(texts.isEmpty()) << where.toStdString();
    for (const auto& [text, font] : texts)
        EXPECT_EQ(missingGlyphs(text, font), QStringList()) << where.toStdString() << ": " << text.toStdString();
}

// A point inside a widget, in the coordinates of its window's screenshot.
QRect inWindow(QWidget* widget) {
    // The result is in Qt's logical units relative to the top-level window. It can index the
    // picture's pixels directly only when the device pixel ratio is 1.
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// pixelColor counts raw image pixels and returns an invalid colour outside the image, so callers
// pass points that lie within the picture.
QColor pixelAt(const QImage& shot, QPoint p) {
    return shot.pixelColor(p);
}

} // namespace

// Tests the checker itself, since the other tests here trust its empty answer. It must name the
// undrawable character and must pass the symbols listed.
TEST(GlyphCheck, FindsAMissingGlyphAndPassesTheProgramsEmoji) {
    // The character lies beyond 16 bits, so QString holds it as a surrogate pair. The expected
    // list has it once and whole, without the "a" and "b" beside it.
    const QFont font = QApplication::font();
    // Plane 16 private use: no font draws it, so the check can fail.
    EXPECT_EQ(missingGlyphs(QString::fromUcs4(U"a\U0010FFFDb"), font), QStringList{QString::fromUcs4(U"\U0010FFFD")});
    // The last two entries mix symbols with plain letters and spaces, so one string needs more
    // than one kind of glyph and must still come back with nothing missing.
    for (const char* text : {"🌐", "💡", "📋", "🔴", "↺", "⌨", "→", "←", "⌃ ⇧ j", "Line two 😀"})
        EXPECT_EQ(missingGlyphs(QString::fromUtf8(text), font), QStringList()) << text;
}

// The icons are loaded by resource path and not by theme name, so a desktop's icon theme cannot
// stand in for one that was left out of the program.
TEST(GlyphCheck, OurIconsDrawWithoutAnIconTheme) {
    for (const char* name : {"edit-copy", "transform-move", "zoom-in", "zoom-out", "zoom-original"})
        EXPECT_TRUE(iconDraws(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name))))) << name;
    // The counter-case: a path that does not exist must count as not drawing, or the checks above
    // would prove nothing.
    EXPECT_FALSE(iconDraws(QIcon(QStringLiteral(":/icons/no-such-icon.svg"))));
}

// Style and palette belong to the whole application, so a test that changes them would alter the
// ones that run after it. The fixture notes both before the test body runs and puts them back
// afterwards, also when an ASSERT leaves the body early.
class SettingsLooks : public ::testing::Test {
protected:
    // Kept as a name and not as a pointer, because QApplication deletes the old style object when
    // another is set.
    QString style = QApplication::style()->name();
    QPalette palette = QApplication::palette();
    void TearDown() override {
        // The style goes first, since changing it can reset the palette. Setting the palette
        // afterwards makes the saved one stick.
        QApplication::setStyle(style);
        QApplication::setPalette(palette);
    }
};

TEST_F(SettingsLooks, DarkWithReadableTextUnderEveryStyleAndDesktopPalette) {
    const QColor background = DarkScheme::background();
    const struct {
        const char* name;
        // QPalette works out all its roles from this one button colour: 239 gives a light desktop
        // and 53 a dark one.
        QPalette palette;
    } desktops[] = {{"light", QPalette(QColor(239, 239, 239))}, {"dark", QPalette(QColor(53, 53, 53))}};
    QStringList styles = QStyleFactory::keys();
    // Fusion is built into Qt Widgets. Requiring it also ensures the loop below runs at least
    // once.
    ASSERT_TRUE(styles.contains(QStringLiteral("Fusion")));
    for (const QString& styleName : styles) {
        for (const auto& desktop : desktops) {
            QApplication::setStyle(styleName);
            QApplication::setPalette(desktop.palette);
            // A new rig for each pair of style and palette, made after both are set, so the window
            // is built under them and not switched over later.
            SettingsRig settings;
            for (SettingOption option : SettingOptions::allCases()) {
                const QString where = styleName + QLatin1Char('-') + QLatin1String(desktop.name) + QLatin1Char('-') +
                                      SettingOptions::rawValue(option);
                SettingsView& window = settings.open(option);
                const QImage shot = shoot(&window, QStringLiteral("settings-") + where.toLower().replace(' ', '-'));
                // The pixel positions below are worked out from the picture's size, so a picture
                // of another size ends the test here instead of giving misleading colours.
                ASSERT_EQ(shot.size(), window.size() * window.devicePixelRatio()) << where.toStdString();
                // The sidebar list's foot (on the field colour) and the detail column's foot.
                EXPECT_LE(colourDistance(pixelAt(shot, {90, shot.height() - 6}), DarkScheme::fieldBackground()), 24)
                    << where.toStdString() << " sidebar "
                    << pixelAt(shot, {90, shot.height() - 6}).name().toStdString();
                EXPECT_LE(colourDistance(pixelAt(shot, {shot.width() - 30, shot.height() - 6}), background), 24)
                    << where.toStdString() << " detail";
                // The list's rows: white titles on the dark list (the selected row on teal).
                auto* list = window.findChild<QListWidget*>();
                ASSERT_NE(list, nullptr);
                // Picks a row that is not selected, as the selected one has a different
                // background. With the general pane open that is row 1; with any other pane open
                // it is row 0.
                const QRect second = list->visualItemRect(list->item(option == SettingOption::general ? 1 : 0));
                // visualItemRect answers in the coordinates of the list's viewport, so the corner
                // is mapped from the viewport, not from the list, to reach window coordinates.
                const QRect row(list->viewport()->mapTo(&window, second.topLeft()), second.size());
                EXPECT_LE(colourDistance(inkColour(shot, row, background), DarkScheme::text()), 60)
                    << where.toStdString() << " row ink " << inkColour(shot, row, background).name().toStdString();
                expectAllGlyphsDrawn(&window, where);
            }
            // About: "Version" in white, the number in the secondary colour.
            SettingsView& about = settings.open(SettingOption::aboutVT);
            const QImage shot = shoot(&about, QStringLiteral("settings-about-") + styleName.toLower() +
                                                  QLatin1Char('-') + QLatin1String(desktop.name));
            QLabel* versionTitle = nullptr;
            // The title is found by its text and the number beside it by its object name. If the
            // wording changes, the pointer stays null and the ASSERT below stops the test before
            // it is used.
            for (QLabel* label : about.findChildren<QLabel*>())
                if (label->text() == QStringLiteral("Version"))
                    versionTitle = label;
            auto* number = about.findChild<QLabel*>(QStringLiteral("appVersion"));
            ASSERT_NE(versionTitle, nullptr);
            ASSERT_NE(number, nullptr);
            EXPECT_LE(colourDistance(inkColour(shot, inWindow(versionTitle), background), DarkScheme::text()), 60);
            EXPECT_LE(colourDistance(inkColour(shot, inWindow(number), background), DarkScheme::secondaryText()), 60)
                << inkColour(shot, inWindow(number), background).name().toStdString();
        }
    }
}

// Under the styles a desktop gives (Fusion, and Adwaita and Adwaita-Dark where adwaita-qt6 is
// installed), with that style's own palette: every text of every pane stands out from what is
// behind it by 4.5:1 at least, and the colours the panes name are the ones drawn.
TEST_F(SettingsLooks, EveryTextReadableUnderFusionAndAdwaita) {
    QStringList styles{QStringLiteral("Fusion")};
    for (const QString& name : {QStringLiteral("Adwaita"), QStringLiteral("Adwaita-Dark")}) {
        // Style names are matched without regard to case, as QStyleFactory itself does. A style
        // that is not installed only prints a note, so the test still runs with Fusion alone.
        if (QStyleFactory::keys().contains(name, Qt::CaseInsensitive))
            styles.append(name);
        else
            std::cout << "[ NOTE ] style " << name.toStdString() << " is not installed here\n";
    }
    const QColor background = DarkScheme::background();
    for (const QString& styleName : styles) {
        // This instance is made only to read its standard palette. The caller owns it, so it is
        // deleted once the palette is copied, and setStyle makes another by name. The local name
        // hides the fixture's saved style, which TearDown still uses.
        QStyle* style = QStyleFactory::create(styleName);
        ASSERT_NE(style, nullptr) << styleName.toStdString();
        const QPalette desktop = style->standardPalette();
        delete style;
        QApplication::setStyle(styleName);
        QApplication::setPalette(desktop);
        SettingsRig settings;
        for (SettingOption option : SettingOptions::allCases()) {
            const QString where = styleName + QLatin1Char('-') + SettingOptions::rawValue(option);
            SettingsView& window = settings.open(option);
            const QImage shot = shoot(&window, QStringLiteral("contrast-") + where.toLower().replace(' ', '-'));
            int texts = 0;
            // Counts each text as well as measuring it, so that the total can show below that
            // widgets were really measured.
            const auto expectReadable = [&](const QRect& box, const QString& text) {
                ++texts;
                const double contrast = testsupport::textContrast(shot, box);
                EXPECT_GE(contrast, 4.5) << where.toStdString() << ": \"" << text.toStdString() << "\" at " << box.x()
                                         << "," << box.y();
            };
            for (QWidget* w : window.findChildren<QWidget*>()) {
                // Skips what the picture does not show: hidden widgets and those wholly scrolled
                // or clipped away, whose box would cover other pixels. Disabled controls are
                // skipped too, since styles draw them dimmed on purpose.
                if (!w->isVisible() || !w->isEnabled() || w->visibleRegion().isEmpty())
                    continue;
                // Only text that is on the screen counts here: a combo box gives its current
                // entry, and a line edit its content and not its placeholder, so an empty field is
                // not measured.
                QString text;
                if (auto* label = qobject_cast<QLabel*>(w))
                    text = label->text();
                else if (auto* button = qobject_cast<QAbstractButton*>(w))
                    text = button->text();
                else if (auto* combo = qobject_cast<QComboBox*>(w))
                    text = combo->currentText();
                else if (auto* line = qobject_cast<QLineEdit*>(w))
                    text = line->text();
                if (!text.trimmed().isEmpty())
                    expectReadable(inWindow(w), text);
            }
            auto* list = window.findChild<QListWidget*>();
            ASSERT_NE(list, nullptr);
            // The rows are items painted by the list and not widgets, so the loop above cannot
            // find them and they are measured separately.
            for (int row = 0; row < list->count(); ++row) {
                const QRect item = list->visualItemRect(list->item(row));
                expectReadable(QRect(list->viewport()->mapTo(&window, item.topLeft()), item.size()),
                               list->item(row)->text());
            }
            // Each row added one to the count, so a count above the number of rows proves that at
            // least one widget text was measured too. With 8 rows it must reach 9.
            EXPECT_GT(texts, list->count()) << where.toStdString();
            // An unchecked box's edge stands out from the window by 3:1, as a control's outline must.
            int boxes = 0;
            for (QCheckBox* box : window.findChildren<QCheckBox*>()) {
                // Checked and focused boxes are left out because their fill or focus ring could be
                // taken for the plain edge.
                if (!box->isVisible() || box->isChecked() || box->hasFocus())
                    continue;
                ++boxes;
                const QColor edge = inkColour(shot, inWindow(box), background);
                EXPECT_GE(testsupport::contrastRatio(edge, background), 3.0)
                    << where.toStdString() << ": unchecked " << box->accessibleName().toStdString() << " edge "
                    << edge.name().toStdString();
            }
            // The general pane must show exactly one such box. Without this, the edge check would
            // pass unnoticed if no box were found.
            if (option == SettingOption::general) {
                EXPECT_EQ(boxes, 1) << where.toStdString();
            }
            // The help link in the secondary colour.
            QPushButton* help = nullptr;
            // Only the two provider panes have a help link. On the other panes the pointer stays
            // null and the colour check is skipped.
            if (auto* pane = window.findChild<AIProviderSettingsView*>())
                help = pane->helpLink();
            else if (auto* search = window.findChild<SearchProviderSettingsView*>())
                help = search->helpButton();
            if (help) {
                const QColor ink = inkColour(shot, inWindow(help), background);
                EXPECT_LE(colourDistance(ink, DarkScheme::secondaryText()), 60)
                    << where.toStdString() << " help link " << ink.name().toStdString();
            }
        }
    }
}

TEST_F(SettingsLooks, ProfileAndPersonaFieldsAndCountersInsideTheWindow) {
    SettingsRig settings;
    const struct {
        SettingOption option;
        // The counters expected with nothing typed yet, written in sorted order because the labels
        // found are sorted before the comparison.
        QStringList counters;
    } cases[] = {{SettingOption::aboutMe, {"0/30", "0/50"}}, {SettingOption::persona, {"0/50"}}};
    for (const auto& c : cases) {
        SettingsView& window = settings.open(c.option);
        const QImage shot = shoot(&window, QStringLiteral("settings-fields-") + SettingOptions::rawValue(c.option));
        auto* detail = window.findChild<QScrollArea*>();
        ASSERT_NE(detail, nullptr);
        // The visible part of the scroll area. A field that reaches past it would be cut off or
        // need scrolling, so fields and counters must lie wholly within this box.
        const QRect viewport = inWindow(detail->viewport());
        QList<QWidget*> fields;
        for (QLineEdit* f : window.findChildren<QLineEdit*>())
            fields.append(f);
        for (QPlainTextEdit* f : window.findChildren<QPlainTextEdit*>())
            fields.append(f);
        ASSERT_FALSE(fields.isEmpty());
        for (QWidget* field : fields)
            EXPECT_TRUE(viewport.contains(inWindow(field))) << field->accessibleName().toStdString() << " at "
                                                            << inWindow(field).right() << " past " << viewport.right();
        QStringList shown;
        for (QLabel* counter : window.findChildren<QLabel*>(QStringLiteral("textLimitCounter"))) {
            shown.append(counter->text());
            const QFontMetrics metrics(counter->font());
            // A label narrower than its text would cut off the digits, so the room inside its
            // margins must be at least the measured width of the string.
            EXPECT_GE(counter->contentsRect().width(), metrics.horizontalAdvance(counter->text()))
                << counter->text().toStdString();
            // geometry() is relative to the parent, so it is compared with the parent's own box
            // starting at 0,0.
            EXPECT_TRUE(QRect(QPoint(0, 0), counter->parentWidget()->size()).contains(counter->geometry()));
            EXPECT_TRUE(viewport.contains(inWindow(counter)));
            // Drawn: its box holds ink that differs from the field under it.
            const QRect box = inWindow(counter);
            // The counter's top left corner lies outside the digits, so its colour serves as the
            // background that the ink is told apart from.
            const QColor under = pixelAt(shot, box.topLeft() + QPoint(0, 0));
            EXPECT_LE(colourDistance(inkColour(shot, box, under), DarkScheme::secondaryText()), 60)
                << counter->text().toStdString() << " " << inkColour(shot, box, under).name().toStdString();
        }
        // The order in which findChildren gives the labels depends on how the pane was built.
        // Sorting makes the comparison depend on the texts alone.
        shown.sort();
        EXPECT_EQ(shown, c.counters);
    }
}

TEST(ViewerLooks, QuizKeysAndOptionsWhiteOnTheCardAndLongKeysWhole) {
    QMainWindow* window = openViewer(ViewerType::quizData(quizJson));
    ASSERT_NE(window, nullptr);
    auto* quiz = window->findChild<QuizRenderer*>();
    ASSERT_NE(quiz, nullptr);
    // The option buttons may appear some time after the window opens, so the test waits for them
    // before taking the picture.
    ASSERT_TRUE(waitUntil([&] { return !quiz->questionView()->optionButtons().isEmpty(); }));
    const QImage shot = shoot(window, QStringLiteral("viewer-quiz"));
    // The card's colour is written out here, and the option texts are measured against it. If the
    // renderer's card colour changes, this value has to change with it.
    const QColor card(0x1e, 0x29, 0x3b);
    const QList<QuizOptionButton*> options = quiz->questionView()->optionButtons();
    ASSERT_EQ(options.size(), 3);
    for (QuizOptionButton* option : options) {
        auto* key = option->findChild<QLabel*>(QStringLiteral("QuizOptionKey"));
        ASSERT_NE(key, nullptr);
        QLabel* text = nullptr;
        // The answer's label is recognised as the one that is not the key, so an option is
        // expected to hold just these two labels.
        for (QLabel* label : option->findChildren<QLabel*>())
            if (label != key)
                text = label;
        ASSERT_NE(text, nullptr);
        // The whole key fits its capsule.
        EXPECT_GE(key->contentsRect().width(), QFontMetrics(key->font()).horizontalAdvance(key->text()))
            << key->text().toStdString();
        // The capsule has a fixed height of 24 and a width of at least 24: a short key gets an
        // even shape and a longer one widens it.
        EXPECT_GE(key->width(), 24);
        EXPECT_EQ(key->height(), 24);
        const QRect keyBox = inWindow(key);
        // Samples the capsule's own colour below the letters. With a height of 24 the centre is 11
        // rows under the top, and 24 / 2 - 2 adds 10, giving row 21 of 0 to 23.
        const QColor keyBack = pixelAt(shot, keyBox.center() + QPoint(0, keyBox.height() / 2 - 2));
        EXPECT_LE(colourDistance(inkColour(shot, keyBox, keyBack), QColor(Qt::white)), 60)
            << key->text().toStdString() << " " << inkColour(shot, keyBox, keyBack).name().toStdString();
        const QRect textBox = inWindow(text);
        EXPECT_LE(colourDistance(inkColour(shot, textBox, card), QColor(Qt::white)), 60)
            << text->text().toStdString() << " " << inkColour(shot, textBox, card).name().toStdString();
    }
    expectAllGlyphsDrawn(window, QStringLiteral("quiz"));
    window->close();
}

TEST(ViewerLooks, ToolbarAndFlashcardsDrawOurIconsAndEveryGlyph) {
    QMainWindow* window = openViewer(ViewerType::flashcardsData(flashcardsJson));
    ASSERT_NE(window, nullptr);
    auto* toolbar = window->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    ASSERT_FALSE(toolbar->actions().isEmpty());
    for (QAction* action : toolbar->actions()) {
        // Separators are actions too but have no icon, so they are passed over.
        if (!action->isSeparator()) {
            EXPECT_TRUE(iconDraws(action->icon())) << action->text().toStdString();
        }
    }
    shoot(window, QStringLiteral("viewer-flashcards"));
    expectAllGlyphsDrawn(window, QStringLiteral("flashcards"));
    window->close();
}

TEST(TextModeLooks, ResultFillsTheWindowAndTheCopyButtonIsOurGreyIcon) {
    TextModeRig textMode;
    QWidget* window = textMode.showResult(QStringLiteral("What is this?"), QStringLiteral("Line one\nLine two 😀"));
    ASSERT_EQ(window->size(), QSize(400, 300));
    TextModeView& view = *textMode.controller->hostingView;
    QToolButton* copy = view.copyButton();
    EXPECT_TRUE(iconDraws(copy->icon()));
    // Either state will do, as a button set to show only its icon does not draw its text.
    EXPECT_TRUE(copy->text().isEmpty() || copy->toolButtonStyle() == Qt::ToolButtonIconOnly);
    const QRect copyBox = inWindow(copy);
    // Taken again until the server holds the drawn button: on a loaded machine the first picture
    // can come before the window's first paint has reached it.
    QImage shot;
    // Declared outside the lambda so that the failure message can name the colour seen in the last
    // try.
    QColor ink;
    EXPECT_TRUE(waitUntil([&] {
        shot = shoot(window, QStringLiteral("textmode-result"));
        ink = inkColour(shot, copyBox, pixelAt(shot, copyBox.topLeft()));
        return colourDistance(ink, VTColors::greyTint()) <= 45;
    })) << ink.name().toStdString();
    // The footer sits at the bottom inset: no empty band below it.
    const int below = window->height() - (copyBox.bottom() + 1);
    EXPECT_LE(below, 13 + 4) << below;
    EXPECT_GE(below, 13 - 4) << below;
    expectAllGlyphsDrawn(window, QStringLiteral("text mode"));
}

TEST(ReferencePickerLooks, TheSelectedTabStandsOut) {
    FakePasteboard pasteboard;
    VTReference::Services services;
    services.pasteboard = &pasteboard;
    services.documents = &DocumentReader::shared();
    auto* reference = new VTReference(services);
    reference->showWindow();
    // A QPointer becomes null when the widget is destroyed, which the last check of this test
    // waits for.
    QPointer<QWidget> window = reference->currentWindow;
    ASSERT_TRUE(window);
    exposed(window);
    auto* view = window->findChild<VTReferenceView*>();
    ASSERT_NE(view, nullptr);
    const QImage shot = shoot(window, QStringLiteral("reference-picker"));
    QList<QPushButton*> tabs = {view->tabButton(InputType::file), view->tabButton(InputType::url),
                                view->tabButton(InputType::text)};
    // The expected tab is asked from the model and not assumed, so the test holds whichever input
    // type is selected at the start.
    QPushButton* selected = view->tabButton(reference->selectedInputType);
    ASSERT_NE(selected, nullptr);
    EXPECT_TRUE(selected->isChecked());
    // Takes the tab's fill 6 pixels in from its left edge at mid-height, to stay clear of both the
    // border and the label.
    const auto fill = [&](QPushButton* tab) {
        const QRect box = inWindow(tab);
        return pixelAt(shot, QPoint(box.left() + 6, box.center().y()));
    };
    for (QPushButton* tab : tabs) {
        if (tab != selected) {
            EXPECT_GT(colourDistance(fill(selected), fill(tab)), 60)
                << fill(selected).name().toStdString() << " vs " << fill(tab).name().toStdString();
        }
    }
    expectAllGlyphsDrawn(window, QStringLiteral("reference picker"));
    window->close();
    // Closing must destroy the window and not merely hide it. Deletion can come after close()
    // returns, so the test waits for it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return window.isNull(); }));
}

TEST(DashboardLooks, EveryGlyphDrawnAndTheFollowUsButtonsNamed) {
    // Declared before the window, so it is destroyed after it: the dashboard is a child of that
    // window and was given the rig's settings and defaults.
    settingstest::ServiceRig rig;
    QWidget window;
    window.resize(900, 560);
    auto* layout = new QVBoxLayout(&window);
    auto* dashboard = new DockViewContent(rig.settings, rig.defaults, &window);
    layout->addWidget(dashboard);
    window.show();
    ASSERT_TRUE(exposed(&window));
    shoot(&window, QStringLiteral("dashboard"));
    expectAllGlyphsDrawn(&window, QStringLiteral("dashboard"));
    int named = 0;
    for (QToolButton* button : dashboard->findChildren<QToolButton*>(QStringLiteral("icon"))) {
        // These buttons show an icon, so the accessible name is what a screen reader can read out.
        EXPECT_FALSE(button->accessibleName().isEmpty());
        ++named;
    }
    // The exact count makes the test fail if the object name changes, when the loop would
    // otherwise find no button and check nothing.
    EXPECT_EQ(named, 4);
}

TEST(OnboardingLooks, EveryStepsTextDrawn) {
    // Has to outlive the view, which receives a pointer to its defaults and services made from it.
    // Being declared first, it is destroyed last.
    settingstest::ServiceRig rig;
    OnboardingOptions options;
    options.defaults = &rig.defaults;
    options.apiKeyHelpAddress = QString();
    // Without the clip, whose decoder the leak check cannot follow; every text is the same.
    options.videoResource = QStringLiteral(":/no-such-clip.mp4");
    OnboardingView view(OnboardingView::servicesFor(*rig.service), options);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(exposed(&view));
    shoot(&view, QStringLiteral("onboarding-welcome"));
    expectAllGlyphsDrawn(&view, QStringLiteral("onboarding"));
    // The view stays on its first step, so the titles and subtitles of all steps are taken
    // straight from OnboardingStep and checked in the application's font.
    for (OnboardingStep step : OnboardingStep::allCases()) {
        EXPECT_EQ(missingGlyphs(step.title(), QApplication::font()), QStringList());
        EXPECT_EQ(missingGlyphs(step.subtitle(), QApplication::font()), QStringList()) << step.subtitle().toStdString();
    }
}

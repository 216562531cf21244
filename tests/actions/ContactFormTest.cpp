#include "ContactTestSupport.h"
#include "Printers.h"
#include "VTActionsUI/ContactFormView.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace contacttest;
using json = nlohmann::json;

// Matches on the window title, so a changed title makes every wait for a form run out. Hidden
// dialogs are passed over: one that is closed but not yet deleted no longer counts.
QList<QDialog*> formWindows() {
    QList<QDialog*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w);
            d && d->isVisible() && d->windowTitle() == QLatin1String("Complete Contact Information"))
            windows.append(d);
    return windows;
}

// findChildren follows the order in which children were added, so comparing the whole list checks
// the order of the fields as well as their texts. The heading is a label too and comes first.
QStringList labels(const ContactFormView& form) {
    QStringList texts;
    for (QLabel* label : form.findChildren<QLabel*>())
        texts.append(label->text());
    return texts;
}

TEST(ContactFormView, ShowsOnlyTheMissingFieldsInTableOrder) {
    json completed;
    int calls = 0;
    ContactFormView lastOnly(
        {{"firstName", "Ann"}, {"operation", "add"}}, {"lastName"},
        [&](const json& d) {
            completed = d;
            ++calls;
        },
        [] {});
    // The last name is optional, so a form asking for nothing else can be sent at once with the
    // field empty.
    EXPECT_EQ(labels(lastOnly), QStringList({"Please provide the missing information", "Last Name (optional)"}));
    EXPECT_TRUE(lastOnly.addButton()->isEnabled());
    lastOnly.addButton()->click();
    EXPECT_EQ(calls, 1);
    // The untouched field is written as an empty string rather than left out, and the values
    // passed in are kept beside it.
    EXPECT_EQ(completed, (json{{"firstName", "Ann"}, {"operation", "add"}, {"lastName", ""}}));

    // The names are given with emails first, yet the form shows First Name above Email, and the
    // unknown nickname gets no label. The callbacks may stay empty because this form's button is
    // never clicked.
    ContactFormView ordered(json::object(), {"emails", "firstName", "nickname"}, {}, {});
    EXPECT_EQ(labels(ordered), QStringList({"Please provide the missing information", "First Name", "Email"}));
    EXPECT_EQ(ordered.width(), 400);
    EXPECT_FALSE(ordered.addButton()->isEnabled());
    // The email field is still empty at this point, so an email asked for without a phone field
    // does not hold the button back.
    ordered.firstNameField()->setText(QStringLiteral(" "));
    EXPECT_TRUE(ordered.addButton()->isEnabled()) << "blanks count as filled; the nickname blocks nothing";
}

TEST(ContactFormView, EitherWayToReachEnablesAndOnlyTheTypedListIsWritten) {
    json completed;
    const json data = {{"firstName", "Ann"},
                       {"phoneNumbers", json::array({{{"type", "work"}, {"number", "123"}}})},
                       {"emails", {"plain"}}};
    ContactFormView form(
        data, {"phoneNumbers", "emails"}, [&](const json& d) { completed = d; }, [] {});
    EXPECT_EQ(form.phoneNumberField()->text(), QStringLiteral("123")) << "prefilled from the first entry";
    EXPECT_EQ(form.emailField()->text(), QString()) << "plain strings are not entries";
    // Clearing the prefilled number leaves both ways to reach the person empty, which is the one
    // state that disables the button here.
    form.phoneNumberField()->clear();
    EXPECT_FALSE(form.addButton()->isEnabled());
    form.emailField()->setText(QStringLiteral("ann@x.org"));
    EXPECT_TRUE(form.addButton()->isEnabled());
    form.addButton()->click();
    // The emptied phone field does not erase the list that was passed in, so the 123 entry
    // survives.
    EXPECT_EQ(completed["phoneNumbers"], data["phoneNumbers"]);
    // The typed address becomes a typed entry of its own, and the plain string that was in the
    // list is dropped.
    EXPECT_EQ(completed["emails"], json::array({{{"type", "home"}, {"address", "ann@x.org"}}}));

    form.emailField()->clear();
    form.phoneNumberField()->setText(QStringLiteral("123"));
    form.addButton()->click();
    EXPECT_EQ(completed["phoneNumbers"], data["phoneNumbers"]) << "a number already listed is not added again";
    form.phoneNumberField()->setText(QStringLiteral("456"));
    form.addButton()->click();
    // A new number is appended: the original 123 entry of type work stays first and 456 follows as
    // mobile, giving two.
    EXPECT_EQ(completed["phoneNumbers"].size(), 2u);
    EXPECT_EQ(completed["phoneNumbers"][1], (json{{"type", "mobile"}, {"number", "456"}}));
    EXPECT_EQ(completed["emails"], data["emails"]);
}

TEST(ContactAddService, InvalidTextOpensNoWindow) {
    const auto registered = VTActionRegistry::shared().action(QStringLiteral("add-contact"));
    // The first and last texts are valid JSON but not objects, the middle one does not parse, and
    // all three must give the same error.
    for (const char* text : {"[]", "not json", "\"text\""}) {
        try {
            testsupport::runTask(ContactAddService::run(QString::fromLatin1(text)));
            ADD_FAILURE() << text;
        } catch (const VTActionError& e) {
            EXPECT_EQ(e.errorDescription(), QStringLiteral("Action execution failed: Invalid JSON input"));
        }
    }
    // Lets queued events run first, so that a window about to be shown would be seen by the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(formWindows().isEmpty());
    EXPECT_EQ(VTActionRegistry::shared().action(QStringLiteral("add-contact")), registered) << "nothing registered";
}

TEST(ContactAddService, DispatcherTextsWithAndWithoutTheForm) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    // Complete despite the empty fields: a first name and one email are enough to skip the form.
    const json complete = {{"firstName", "Ann"},     {"lastName", ""}, {"company", ""},
                           {"jobTitle", ""},         {"notes", ""},    {"phoneNumbers", json::array()},
                           {"emails", {"ann@x.org"}}};
    // The blank at the end is the separator between the first name and the empty last name.
    EXPECT_EQ(addContact(complete).message, QStringLiteral("Created new contact: Ann "));
    EXPECT_TRUE(formWindows().isEmpty());

    json empty = complete;
    empty["firstName"] = "";
    empty["emails"] = json::array();
    // The task is held rather than collected through addContact, because it cannot finish until
    // the form below is sent.
    auto task = ContactAddService::run(QString::fromStdString(empty.dump()));
    ASSERT_TRUE(testsupport::waitUntil([] { return formWindows().size() == 1; }));
    QDialog* window = formWindows().first();
    EXPECT_EQ(window->size(), QSize(400, 300));
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose)) << "closing it never quits the assistant";
    auto* form = window->findChild<ContactFormView*>();
    ASSERT_TRUE(form);
    EXPECT_EQ(labels(*form), QStringList({"Please provide the missing information", "First Name",
                                          "Last Name (optional)", "Phone Number", "Email"}));
    form->firstNameField()->setText(QStringLiteral("Bo"));
    form->lastNameField()->setText(QStringLiteral("Berg"));
    form->phoneNumberField()->setText(QStringLiteral("+46 8 1"));
    form->addButton()->click();
    const auto result = testsupport::runTask(std::move(task));
    EXPECT_EQ(result.message, QStringLiteral("Created new contact: Bo Berg"));
    // The result may arrive before the window has gone, so its closing is waited for.
    EXPECT_TRUE(testsupport::waitUntil([] { return formWindows().isEmpty(); }));
    bool found = false;
    // The typed number must have reached the store as the contact's only one, with the label
    // mobile that the form gives.
    for (const auto& c : ContactStore::current()->unifiedContacts())
        found |= c.givenName == QLatin1String("Bo") && c.phoneNumbers.size() == 1 &&
                 c.phoneNumbers[0].value == QLatin1String("+46 8 1") && c.phoneNumbers[0].label == "mobile";
    EXPECT_TRUE(found);
}

// Each way of leaving the form must end the waiting call with VTActionCancelled. Deleting the
// window is the hardest case, since no button, key or close request comes before it.
TEST(ContactAddService, CancelEscAndCloseEachEndTheCallOnce) {
    const std::function<void(QDialog*, ContactFormView*)> ways[] = {
        [](QDialog*, ContactFormView* form) { form->cancelButton()->click(); },
        [](QDialog* window, ContactFormView*) {
            // The key goes straight to the dialog, so the test does not depend on which window has
            // the focus.
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(window, &esc);
        },
        [](QDialog* window, ContactFormView*) { window->close(); },
        [](QDialog* window, ContactFormView*) { delete window; },
    };
    for (const auto& way : ways) {
        auto task = ContactAddService::run(QStringLiteral("{}"));
        ASSERT_TRUE(testsupport::waitUntil([] { return formWindows().size() == 1; }));
        // The guarded pointer turns null when the dialog is deleted, so it can be checked
        // afterwards where a raw pointer would dangle.
        QPointer<QDialog> window = formWindows().first();
        way(window, window->findChild<ContactFormView*>());
        EXPECT_THROW(testsupport::runTask(std::move(task), std::chrono::seconds(5)), VTActionCancelled);
        EXPECT_TRUE(testsupport::waitUntil([&] { return window.isNull(); })) << "the window goes";
    }
}

TEST(ContactAddService, TwoCallsOpenTwoWindowsThatResumeTheirOwnCalls) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    // Each call brings an email, so only the name fields are asked for.
    auto first = ContactAddService::run(QStringLiteral(R"({"emails":["one@x.org"]})"));
    auto second = ContactAddService::run(QStringLiteral(R"({"emails":["two@x.org"]})"));
    ASSERT_TRUE(testsupport::waitUntil([] { return formWindows().size() == 2; }));
    for (QDialog* window : formWindows()) {
        auto* form = window->findChild<ContactFormView*>();
        // The accessor gives null for a field the form does not show.
        ASSERT_FALSE(form->phoneNumberField()) << "a way to reach is given";
        EXPECT_FALSE(form->addButton()->isEnabled());
        form->firstNameField()->setText(QStringLiteral("Ann"));
        form->addButton()->click();
    }
    // Collected in the reverse order of starting, so neither call may depend on the other being
    // collected first.
    EXPECT_EQ(testsupport::runTask(std::move(second)).message, QStringLiteral("Created new contact: Ann "));
    EXPECT_EQ(testsupport::runTask(std::move(first)).message, QStringLiteral("Created new contact: Ann "));
    // Both contacts are called Ann, yet each must get its own card file. Hidden files are counted
    // too, so a leftover one would fail this.
    EXPECT_EQ(cardFiles(env).size(), 2);
}

TEST(ContactAddService, ACompletedFormStillMissingAFieldFails) {
    auto task = ContactAddService::run(QStringLiteral(R"({"json":"{\"firstName\":\"Ann\"}"})"));
    ASSERT_TRUE(testsupport::waitUntil([] { return formWindows().size() == 1; }));
    auto* form = formWindows().first()->findChild<ContactFormView*>();
    // The typed values are added beside the "json" key, not inside the text it holds.
    form->firstNameField()->setText(QStringLiteral("Typed"));
    form->emailField()->setText(QStringLiteral("typed@x.org"));
    form->addButton()->click();
    // The execution reads the wrapped object, which has no way to reach the person.
    try {
        testsupport::runTask(std::move(task));
        ADD_FAILURE();
    } catch (const VTActionError& e) {
        // The first name is not listed because the wrapped object has Ann, while the email counts
        // as missing although it was typed.
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Missing required parameters: phoneNumbers, emails"));
    }
}

} // namespace

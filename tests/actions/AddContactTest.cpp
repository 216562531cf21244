/*
 * Runs the add-contact action from its arguments to the stored card, mostly against real vCard
 * files in a temporary environment. Most tests place cards in the contacts folder, call
 * addContact, then compare the result message, the contacts read back through
 * ContactStore::current() and sometimes the raw file text. Refused access, failing saves and
 * argument checks use a FakeContactStore installed as the current store, which must be reset
 * afterwards. A global test environment holds the file manager's bus name for the whole run, so
 * that showing a new card ends at the fake folder opener.
 */
#include "ConsoleCapture.h"
#include "ContactTestSupport.h"
#include "FakeContactStore.h"
#include "Printers.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace {

using namespace contacttest;
using json = nlohmann::json;

// Reads through whichever store is current, so what comes back has gone through the store's own
// parsing rather than the test's.
QList<StoredContact> storedContacts() {
    return ContactStore::current()->unifiedContacts();
}

// Keeps the stored order, which the tests rely on to tell an appended number from the one that was
// already there.
QStringList numbers(const StoredContact& c) {
    QStringList list;
    for (const auto& p : c.phoneNumbers)
        list.append(p.value);
    return list;
}

QStringList addresses(const StoredContact& c) {
    QStringList list;
    for (const auto& e : c.emailAddresses)
        list.append(e.value);
    return list;
}

// The number has no spaces and the address has mixed case, so the tests can match it with a
// differently written input and see which spelling is kept.
const QByteArray storedCard = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:stored-1\r\nFN:Sam Stone\r\n"
                              "N:Stone;Sam;;;\r\nTEL;TYPE=work:+15550100\r\nEMAIL:SAM@Example.org\r\nEND:VCARD\r\n";

// The file manager's name held for the whole run with nothing behind it, so that no file manager
// installed here is started on the run's bus to answer: every card shown goes to the folder
// opener, and no call waits for a file manager's start and then reaches a later test's stand-in.
class FileManagerNameHolder : public testing::Environment {
public:
    // Uses a private connection named "holder", separate from the sessionBus() connection the
    // tests use. AllowReplacement lets a test's connection take the name over. QueueService keeps
    // this connection in line, so it gets the name back when the test lets go. The name must be
    // granted at once: being merely queued fails the assertion.
    void SetUp() override {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("holder"));
        ASSERT_TRUE(bus.isConnected()) << "the test environment has a session bus";
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
            QStringLiteral("org.freedesktop.FileManager1"), QDBusConnectionInterface::QueueService,
            QDBusConnectionInterface::AllowReplacement);
        ASSERT_TRUE(reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered);
    }
    // Closing the connection also gives up the name on the bus.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("holder")); }
};
// Registered during static initialisation, so it is in place before the tests start. GoogleTest
// owns the object and deletes it; the pointer exists only to make the registration run.
[[maybe_unused]] testing::Environment* const fileManagerNameHolder =
    testing::AddGlobalTestEnvironment(new FileManagerNameHolder);

TEST(AddContact, CreatesANewCardInItsOwnFile) {
    testsupport::TempEnvironment env;
    ASSERT_TRUE(setFolderOpener(env, "System;FileManager;"));
    // The name held by this test's connection too, with nothing behind it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(takeFileManagerName(bus));
    FakeOpener opener;
    testsupport::ConsoleCapture console;
    const auto result = addContact({{"firstName", "Ann"},
                                    {"lastName", ""},
                                    {"company", "ACME"},
                                    {"jobTitle", "CTO"},
                                    {"notes", "never stored"},
                                    {"phoneNumbers", {"+1 555 0199"}},
                                    {"emails", {"ann@x.org"}}});
    EXPECT_TRUE(result.success);
    // The empty last name still leaves its separating space in the message, while the card's FN
    // line below is just "Ann".
    EXPECT_EQ(result.message, QStringLiteral("Created new contact: Ann "));
    EXPECT_FALSE(result.data);
    const QStringList files = cardFiles(env);
    ASSERT_EQ(files.size(), 1);
    const QString file = files.first();
    EXPECT_TRUE(file.endsWith(QStringLiteral(".vcf")));
    // The file name without its four-character ".vcf" ending must be the UID inside the card, so
    // chopped(4) gives the expected value.
    const QString text = QString::fromUtf8(testsupport::readFile(contactsFolder(env) + QLatin1Char('/') + file));
    EXPECT_TRUE(text.startsWith(QStringLiteral("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:") + file.chopped(4) +
                                QStringLiteral("\r\n")));
    // N starts with an empty family name because lastName was empty. Numbers and addresses given
    // as plain strings get the types cell and home.
    for (const char* line : {"FN:Ann\r\n", "N:;Ann;;;\r\n", "ORG:ACME\r\n", "TITLE:CTO\r\n",
                             "TEL;TYPE=cell:+1 555 0199\r\n", "EMAIL;TYPE=home:ann@x.org\r\n"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line;
    EXPECT_FALSE(text.contains(QStringLiteral("never stored")));

    // The card is shown in the file manager (here: no file manager service, so its folder is opened
    // in the desktop's file manager), never opened itself.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !opener.opened().isEmpty(); }));
    // Compares the whole record, so exactly one open is accepted, and it must name the folder
    // rather than the card.
    EXPECT_EQ(opener.opened(), contactsFolder(env) + QLatin1Char('\n'));
    EXPECT_TRUE(
        console.lines().contains(QStringLiteral("Contacts not running – opening url: ") +
                                 QUrl::fromLocalFile(contactsFolder(env) + QLatin1Char('/') + file).toString()));
    // Hands the name back to the waiting holder connection, so later tests find it held again.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

TEST(AddContact, UpdatesTheContactWithASpacedNumber) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    writeCard(env, QStringLiteral("sam.vcf"), storedCard);
    // Matching ignores the spaces, so "+1 555 0100" finds the card with "+15550100". The check for
    // an already stored number compares exact text, so the spaced form is added as a second entry.
    // The given first name "Other" does not rename the contact.
    const auto result = addContact({{"firstName", "Other"}, {"phoneNumbers", {"+1 555 0100"}}});
    EXPECT_EQ(result.message, QStringLiteral("Updated existing contact: Sam Stone"));
    const auto contacts = storedContacts();
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(numbers(contacts[0]), QStringList({"+15550100", "+1 555 0100"}));
    EXPECT_EQ(contacts[0].phoneNumbers[1].label, QStringLiteral("cell"));
    EXPECT_EQ(cardFiles(env), QStringList{QStringLiteral("sam.vcf")});
}

TEST(AddContact, UpdatesTheContactWithAnAddressInAnotherCase) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    writeCard(env, QStringLiteral("sam.vcf"), storedCard);
    // The addresses come as one string instead of a list. Matching ignores case, but the new
    // spelling differs from the stored one and is appended beside it.
    const auto result = addContact({{"lastName", "X"}, {"emails", "sam@example.org"}});
    EXPECT_EQ(result.message, QStringLiteral("Updated existing contact: Sam Stone"));
    const auto contacts = storedContacts();
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(addresses(contacts[0]), QStringList({"SAM@Example.org", "sam@example.org"}));
    EXPECT_EQ(contacts[0].emailAddresses[1].label, QStringLiteral("home")) << "the comma string's literal label";
}

TEST(AddContact, UpdatesOnlyTheFirstOfTwoMatches) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    QByteArray second = storedCard;
    second.replace("stored-1", "stored-2").replace("Sam", "Sue");
    writeCard(env, QStringLiteral("a.vcf"), storedCard);
    writeCard(env, QStringLiteral("b.vcf"), second);
    const auto result = addContact({{"firstName", "X"}, {"phoneNumbers", {"+15550100", "+44 1"}}});
    EXPECT_EQ(result.message, QStringLiteral("Updated existing contact: Sam Stone"));
    // Compared byte for byte: the second match must not even be rewritten with equal content.
    EXPECT_EQ(testsupport::readFile(contactsFolder(env) + QStringLiteral("/b.vcf")), second);
    const auto contacts = storedContacts();
    ASSERT_EQ(contacts.size(), 2);
    EXPECT_EQ(numbers(contacts[0]), QStringList({"+15550100", "+44 1"})) << "the exact number is not added twice";
}

TEST(AddContact, CompletesCompanyTitleNoteAndAddress) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    // An older card with bare line feeds, a department after the company and no title, to show
    // which parts an update fills in and which it leaves alone.
    writeCard(env, QStringLiteral("sam.vcf"),
              "BEGIN:VCARD\nVERSION:3.0\nFN:Sam Stone\nN:Stone;Sam;;;\nORG:Old Co;Sales\nNOTE:first\n"
              "TEL:+15550100\nEND:VCARD\n");
    const json address = {{"street", "1 Main St"}, {"city", "Oslo"}, {"country", "Norway"}};
    const json arguments = {{"firstName", "Sam"},  {"phoneNumbers", {"+15550100"}}, {"company", "New Co"},
                            {"jobTitle", "Buyer"}, {"searchTerm", "met in Oslo"},   {"address", address}};
    addContact(arguments);
    addContact(arguments); // the same address is not added again; the note grows
    const auto contacts = storedContacts();
    ASSERT_EQ(contacts.size(), 1);
    const StoredContact& c = contacts[0];
    // Values already on the card win over the input, so "New Co" is ignored, while the missing
    // title is filled in with "Buyer".
    EXPECT_EQ(c.organizationName, QStringLiteral("Old Co"));
    EXPECT_EQ(c.jobTitle, QStringLiteral("Buyer"));
    // The search term is appended after a blank line on each call without looking for repeats, so
    // two equal calls leave it twice.
    EXPECT_EQ(c.note, QStringLiteral("first\n\nmet in Oslo\n\nmet in Oslo"));
    ASSERT_EQ(c.postalAddresses.size(), 1);
    EXPECT_EQ(c.postalAddresses[0],
              (ContactPostalAddress{QStringLiteral("home"), QStringLiteral("1 Main St"), QStringLiteral("Oslo"),
                                    QString(), QString(), QStringLiteral("Norway")}));
    EXPECT_EQ(numbers(c), QStringList{QStringLiteral("+15550100")});
    // The department "Sales", the line feeds and the version have to survive the rewrite, which
    // only the raw text can show.
    const QString text = QString::fromUtf8(testsupport::readFile(contactsFolder(env) + QStringLiteral("/sam.vcf")));
    EXPECT_TRUE(text.contains(QStringLiteral("ORG:Old Co;Sales\n"))) << "kept as written";
    EXPECT_TRUE(text.contains(QStringLiteral("\nVERSION:3.0\n")));

    // A contact without a company gets the input's; a new one without a note gets the search term alone.
    addContact({{"firstName", "Kim"}, {"emails", {"kim@x.org"}}, {"searchTerm", "alone"}});
    // Finds the Kim just created by the address, so only the company is added and the note stays
    // as it was.
    addContact({{"firstName", "Kim"}, {"emails", {"kim@x.org"}}, {"company", "Kim Co"}});
    for (const auto& contact : storedContacts())
        if (contact.givenName == QLatin1String("Kim")) {
            EXPECT_EQ(contact.note, QStringLiteral("alone"));
            EXPECT_EQ(contact.organizationName, QStringLiteral("Kim Co"));
        }
}

TEST(AddContact, OverlappingCallsForOnePersonMakeOneCard) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    constexpr int calls = 6;
    std::vector<QCoro::Task<VTActionResult>> running;
    // QCoro tasks start running when they are made, so all six calls are under way before the
    // first is awaited. They share one address but carry different numbers, "+1 0" to "+1 5".
    for (int i = 0; i < calls; ++i)
        running.push_back(ContactAddService::run(QString::fromStdString(json{
            {"firstName", "Ann"},
            {"emails", {"ann@x.org"}},
            {"phoneNumbers", {"+1 " + std::to_string(i)}}}.dump())));
    int created = 0;
    for (auto& task : running)
        created += testsupport::runTask(std::move(task)).message.startsWith(QStringLiteral("Created"));
    // One call creates the card; the other five must see it, match by the address and add their
    // number to it. If looking up and saving were not kept together per call, several cards or
    // fewer numbers would result.
    EXPECT_EQ(created, 1);
    ASSERT_EQ(cardFiles(env).size(), 1);
    const auto contacts = storedContacts();
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts[0].phoneNumbers.size(), calls) << "no call's number is lost";
}

TEST(AddContact, StoreOutcomesThroughAFake) {
    auto store = std::make_shared<FakeContactStore>();
    // Replaces the store for the whole process, hence the reset at the end of the test.
    ContactStore::overrideCurrent(store);
    testsupport::ConsoleCapture console;
    const json complete = {{"firstName", "Ann"}, {"emails", {"ann@x.org"}}};

    // A refusal is an ordinary result with success false. A save or an access check that fails, as
    // set up further down, arrives as a thrown VTActionError instead.
    store->grantAccess = false;
    const auto refused = addContact(complete);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, QStringLiteral("Permission to access contacts was denied"));
    store->grantAccess = true;

    store->failSave = true;
    EXPECT_EQ(failureOf(complete), QStringLiteral("Action execution failed: Error processing contact: save failed"));
    try {
        // The same failing save reached through the "json" argument is reported as "Error
        // processing JSON" rather than "Error processing contact".
        testsupport::runTask(AddContactAction::create()->execute(
            {{"json", R"({"operation":"add","firstName":"Ann","emails":[{"address":"ann@x.org"}]})"}}));
        ADD_FAILURE();
    } catch (const VTActionError& e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Action execution failed: Error processing JSON: save failed"));
    }
    store->failSave = false;
    store->failAccess = true;
    EXPECT_EQ(failureOf(complete),
              QStringLiteral("Action execution failed: Error processing contact: access check failed"));
    store->failAccess = false;

    EXPECT_TRUE(addContact(complete).success);
    // Polled, because showing the card may finish only after the call has returned its result.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !store->revealed.isEmpty(); }));
    EXPECT_EQ(store->revealed, QStringList{QStringLiteral("file:///fake/fake-1.vcf")});
    EXPECT_TRUE(
        console.lines().contains(QStringLiteral("Contacts not running – opening url: file:///fake/fake-1.vcf")));

    // With an empty identifier there is nothing to look up, so the call ends with a console line
    // and no error.
    AddContactAction::revealInContacts(QString(), *store);
    EXPECT_EQ(console.lines().last(), QStringLiteral("Cannot reveal contact – missing identifier"));
    ContactStore::resetOverride();
}

TEST(AddContact, MissingParametersTouchNoStore) {
    auto store = std::make_shared<FakeContactStore>();
    // Makes any access check fail with its own text, so getting the missing-parameter error shows
    // that the arguments were checked first.
    store->failAccess = true;
    ContactStore::overrideCurrent(store);
    auto action = AddContactAction::create();
    try {
        // An empty list counts as missing just like an absent key, so both phoneNumbers and emails
        // are named, while the given firstName is not.
        testsupport::runTask(action->execute({{"firstName", "A"}, {"phoneNumbers", json::array()}}));
        ADD_FAILURE();
    } catch (const VTActionError& e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Missing required parameters: phoneNumbers, emails"));
    }
    ContactStore::resetOverride();
}

TEST(AddContact, UnusableFolderFailsClearlyAndChangesNothing) {
    testsupport::TempEnvironment env;
    // The contacts folder's place is taken by a plain file.
    ASSERT_TRUE(testsupport::writeFile(contactsFolder(env), "not a folder"));
    const QString error = failureOf({{"firstName", "Ann"}, {"emails", {"ann@x.org"}}});
    // Only the beginning is compared; the rest of the message is left open.
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("Action execution failed: Error processing contact: could not make the contacts folder ")))
        << error.toStdString();
    EXPECT_EQ(testsupport::readFile(contactsFolder(env)), QByteArray("not a folder"));
}

} // namespace

#include "linux/ContactStoreVCardFolder.h"
#include "linux/NotesStoreFolder.h"

#include "TempEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Enters a folder for the life of the object, so a test can see what lands in the current folder.
class CurrentFolder {
public:
    CurrentFolder() : m_old(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~CurrentFolder() { QDir::setCurrent(m_old); }
    QStringList entries() const {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

const QByteArray minimalCard = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:1\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEND:VCARD";

TEST(VCardFolder, UpdatesFilesWhateverTheirLineEnds) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray lf = minimalCard;
    lf.replace("\r\n", "\n");
    QByteArray cr = minimalCard;
    cr.replace("\r\n", "\r");
    const Case cases[] = {
        {"CRLF, last line ended by a bare CR", minimalCard + "\r"},
        {"CRLF", minimalCard + "\r\n"},
        {"LF", lf + "\n"},
        {"bare CR throughout", cr + "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/ann.vcf");
        ASSERT_TRUE(writeFile(path, c.bytes + "BEGIN:VCARD\nVERSION:3.0\nFN:Bo\nEND:VCARD\n"));
        ContactStoreVCardFolder store(dir.path());
        auto contacts = store.unifiedContacts();
        ASSERT_EQ(contacts.size(), 2);
        StoredContact ann = contacts[0];
        EXPECT_EQ(ann.givenName, QStringLiteral("Ann"));
        ann.note = QStringLiteral("met at the fair");
        ann.phoneNumbers.append({QString(), QStringLiteral("+1 555")});
        store.updateContact(ann);

        contacts = store.unifiedContacts();
        ASSERT_EQ(contacts.size(), 2) << "no contact of the file disappears";
        EXPECT_EQ(contacts[0].note, QStringLiteral("met at the fair"));
        ASSERT_EQ(contacts[0].phoneNumbers.size(), 1);
        EXPECT_EQ(contacts[0].phoneNumbers[0].value, QStringLiteral("+1 555"));
        EXPECT_EQ(contacts[1].givenName, QStringLiteral("Bo"));
        const QByteArray written = readFile(path);
        EXPECT_TRUE(written.contains("NOTE:met at the fair\r\nTEL;TYPE=cell:+1 555\r\n")) << written.toStdString();
        EXPECT_TRUE(written.endsWith("BEGIN:VCARD\nVERSION:3.0\nFN:Bo\nEND:VCARD\n")) << "the other card stays";
    }
}

TEST(VCardFolder, WritesEachCardInTheEscapingOfItsVersion) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/two.vcf");
    ASSERT_TRUE(writeFile(path, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Old\r\nN:Old;Card;;;\r\nNOTE:a\\;b\\,c\r\nEND:VCARD\r\n"
                                "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:New\r\nN:New;Card;;;\r\nNOTE:a;b\\,c\r\nEND:VCARD\r\n"));
    ContactStoreVCardFolder store(dir.path());
    auto contacts = store.unifiedContacts();
    ASSERT_EQ(contacts.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_EQ(contacts[i].note, QStringLiteral("a;b,c"));
        StoredContact changed = contacts[i];
        changed.note += QStringLiteral("\n\nx;y");
        changed.jobTitle = QStringLiteral("Lead; Ops");
        store.updateContact(changed);
        contacts = store.unifiedContacts();
    }
    const QByteArray written = readFile(path);
    EXPECT_TRUE(written.contains("NOTE:a\\;b\\,c\\n\\nx\\;y\r\nTITLE:Lead\\; Ops\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:4.0"))
        << written.toStdString();
    EXPECT_TRUE(written.contains("TITLE:Lead\\; Ops\r\n"));
    EXPECT_TRUE(written.contains("NOTE:a;b\\,c\\n\\nx;y\r\n")) << "4.0 keeps ';' bare in a plain text";
    EXPECT_TRUE(written.contains("TITLE:Lead; Ops\r\n"));
    for (const StoredContact& c : contacts) {
        EXPECT_EQ(c.note, QStringLiteral("a;b,c\n\nx;y"));
        EXPECT_EQ(c.jobTitle, QStringLiteral("Lead; Ops"));
    }
}

TEST(VCardFolder, LabelsWithCaretsAndQuotesRoundTrip) {
    const QStringList labels{QStringLiteral("^\""), QStringLiteral("a^\"b"), QStringLiteral("^'"),
                             QStringLiteral("^^"),  QStringLiteral("^n\n"), QStringLiteral("say \"hi\" ^"),
                             QStringLiteral("^")};
    StoredContact contact;
    contact.givenName = QStringLiteral("Cara");
    for (const QString& label : labels)
        contact.phoneNumbers.append({label, QStringLiteral("1")});
    const QByteArray card = ContactStoreVCardFolder::newCard(contact, QStringLiteral("urn:uuid:2"));
    const auto cards = ContactStoreVCardFolder::parseCards(card, QStringLiteral("/x/c.vcf"));
    ASSERT_TRUE(cards);
    ASSERT_EQ(cards->size(), 1);
    ASSERT_EQ(cards->at(0).phoneNumbers.size(), labels.size());
    for (qsizetype i = 0; i < labels.size(); ++i)
        EXPECT_EQ(cards->at(0).phoneNumbers[i].label, labels[i]) << card.toStdString();
}

TEST(VCardFolder, AFileNamedWithAColonIsReadAndWrittenInItsFolder) {
    QTemporaryDir dir;
    CurrentFolder here;
    const QString path = dir.path() + QStringLiteral("/:work.vcf");
    ASSERT_TRUE(writeFile(path, minimalCard + "\r\n"));
    ContactStoreVCardFolder store(dir.path());
    auto contacts = store.unifiedContacts();
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts[0].storeFile, path);
    contacts[0].jobTitle = QStringLiteral("Chair");
    store.updateContact(contacts[0]);
    EXPECT_TRUE(readFile(path).contains("TITLE:Chair\r\n"));
    EXPECT_TRUE(here.entries().isEmpty());
}

TEST(NotesFolder, TitlesBecomePlainNamesInsideTheFolder) {
    struct Case {
        QString title;
        QString name;
    };
    const Case cases[] = {
        {QStringLiteral(":Meeting notes"), QStringLiteral(":Meeting notes.html")},
        {QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoicefdp.exe.html")},
        {QStringLiteral("one\u2028two\u2029three\u200Bfour\uFEFF"), QStringLiteral("onetwothreefour.html")},
        {QStringLiteral("</title><script>alert(1)</script>"), QStringLiteral("<title><script>alert(1)<script>.html")},
        {QStringLiteral("\u202E"), QStringLiteral("Note.html")},
        {QStringLiteral("क्\u200Dष 👩\u200D💻"), QStringLiteral("क्\u200Dष 👩\u200D💻.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        QTemporaryDir root;
        CurrentFolder here;
        NotesStoreFolder store(root.path());
        const QString id = store.createNote(QStringLiteral("VT Notes"), c.title, QStringLiteral("<p>b</p>"));
        EXPECT_EQ(id, c.name);
        EXPECT_TRUE(QFileInfo::exists(root.path() + QStringLiteral("/VT Notes/") + c.name));
        EXPECT_TRUE(here.entries().isEmpty()) << "nothing lands in the current folder";
        EXPECT_EQ(store.findNote(QStringLiteral("VT Notes"), QStringLiteral("<p>b</p>")), id);
        EXPECT_EQ(store.body(QStringLiteral("VT Notes"), id), QStringLiteral("<p>b</p>"));
        store.setBody(QStringLiteral("VT Notes"), id, QStringLiteral("<p>c</p>"));
        EXPECT_EQ(store.newestNoteBody(), QStringLiteral("<p>c</p>"));
    }
}

// A pipe or a device among the notes is never opened as the newest note: a pipe would wait for a
// writer for ever, /dev/zero would be read without end.
TEST(NotesFolder, TheNewestNoteIsARegularFile) {
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/VT Notes/");
    ASSERT_TRUE(writeFile(folder + QStringLiteral("plain.html"), "<p>plain</p>"));
    {
        QFile plain(folder + QStringLiteral("plain.html"));
        ASSERT_TRUE(plain.open(QIODevice::ReadWrite));
        ASSERT_TRUE(plain.setFileTime(QDateTime::currentDateTime().addYears(-30), QFileDevice::FileModificationTime));
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("pipe.html")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("pipe.html"), folder + QStringLiteral("to-pipe.html")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), folder + QStringLiteral("zero.html")));
    NotesStoreFolder store(root.path());
    EXPECT_EQ(store.newestNoteBody(), QStringLiteral("<p>plain</p>"));
    EXPECT_EQ(store.body(QStringLiteral("VT Notes"), QStringLiteral("zero.html")), std::nullopt);
    EXPECT_EQ(store.findNote(QStringLiteral("VT Notes"), QStringLiteral("plain")), QStringLiteral("plain.html"));
}

} // namespace

#include "linux/ContactStoreVCardFolder.h"
#include "linux/NotesStoreFolder.h"

#include "TempEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

const QByteArray minimalCard =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:1\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEND:VCARD";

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
    ASSERT_TRUE(writeFile(path,
                          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Old\r\nN:Old;Card;;;\r\nNOTE:a\\;b\\,c\r\nEND:VCARD\r\n"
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
    EXPECT_TRUE(
        written.contains("NOTE:a\\;b\\,c\\n\\nx\\;y\r\nTITLE:Lead\\; Ops\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:4.0"))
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
                             QStringLiteral("^^"),  QStringLiteral("^n\n"),  QStringLiteral("say \"hi\" ^"),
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

// Runs `write` in a child process that the kernel stops once a file it writes reaches 1 MiB
// (SIGXFSZ), as a kill in the middle of a large write would. The signal that ended it.
int killedAtOneMebibyte(const std::function<void()>& write) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit size{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::signal(SIGXFSZ, SIG_DFL);
        try {
            write();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

QStringList temporariesIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".new-*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

// A note or a contact write killed midway leaves its partial temporary file; the next start's first
// use of the folder removes it, and leaves alone a write still under way (it holds its lock) and
// the user's own files that only look alike.
TEST(StoreFolders, AWriteKilledMidwayLeavesNothingAfterTheNextStart) {
    const QString big(3 * 1024 * 1024, QLatin1Char('x'));
    const struct {
        const char* name;
        QString folder; // below the root
        std::function<void(const QString& root)> write;
        std::function<void(const QString& root)> nextStart;
        QStringList removedToo; // left by older writes elsewhere in the store
        QStringList kept;       // the user's own, or another program's
    } cases[] = {
        {"a note",
         QStringLiteral("VT Notes"),
         [&](const QString& root) { NotesStoreFolder(root).createNote(QStringLiteral("VT Notes"), "Big", big); },
         [](const QString& root) { NotesStoreFolder(root).newestNoteBody(); },
         {QStringLiteral("../Other Notes/.new-Old123")},
         {QStringLiteral(".new-notes.html"), QStringLiteral(".new-ab")}},
        {"a contact",
         QStringLiteral("contacts"),
         [&](const QString& root) {
             StoredContact contact;
             contact.givenName = QStringLiteral("Ann");
             contact.note = big;
             ContactStoreVCardFolder(root + QStringLiteral("/contacts")).addContact(contact);
         },
         [](const QString& root) { ContactStoreVCardFolder(root + QStringLiteral("/contacts")).unifiedContacts(); },
         {},
         {QStringLiteral(".new-notes.html"), QStringLiteral(".new-ab"), QStringLiteral("sync/.new-Sub001")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString folder = root.path() + QLatin1Char('/') + c.folder + QLatin1Char('/');
        ASSERT_EQ(killedAtOneMebibyte([&] { c.write(root.path()); }), SIGXFSZ);
        const QStringList left = temporariesIn(folder);
        ASSERT_EQ(left.size(), 1) << "the killed write left its partial file";
        EXPECT_EQ(QFileInfo(folder + left[0]).size(), 1 << 20);

        const QString live = folder + QStringLiteral(".new-Live01");
        ASSERT_TRUE(writeFile(live, "a write under way"));
        const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        for (const QString& name : c.removedToo + c.kept)
            ASSERT_TRUE(writeFile(folder + name, "partial or mine"));

        c.nextStart(root.path());
        EXPECT_FALSE(QFileInfo::exists(folder + left[0]));
        for (const QString& name : c.removedToo)
            EXPECT_FALSE(QFileInfo::exists(folder + name)) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(live)) << "a write under way keeps its file";
        for (const QString& name : c.kept)
            EXPECT_TRUE(QFileInfo::exists(folder + name)) << name.toStdString();
        ::close(held);
        ASSERT_TRUE(QFile::remove(live));
        // The next write goes through whole and leaves no temporary file of its own.
        c.write(root.path());
        EXPECT_EQ(temporariesIn(folder), (QStringList{QStringLiteral(".new-ab"), QStringLiteral(".new-notes.html")}));
    }
}

// A write that fails (the file size limit reached, the signal ignored) removes its temporary file
// and says why.
TEST(StoreFolders, AFailedWriteRemovesItsTemporaryFile) {
    const QString big(3 * 1024 * 1024, QLatin1Char('x'));
    QTemporaryDir root;
    const QString notes = root.path() + QStringLiteral("/VT Notes");
    const QString contacts = root.path() + QStringLiteral("/contacts");
    ASSERT_TRUE(QDir().mkpath(notes) && QDir().mkpath(contacts));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString noteError, contactError;
    try {
        NotesStoreFolder(root.path()).createNote(QStringLiteral("VT Notes"), "Big", big);
    } catch (const NotesStoreError& e) {
        noteError = QString::fromUtf8(e.what());
    }
    try {
        StoredContact contact;
        contact.givenName = QStringLiteral("Ann");
        contact.note = big;
        ContactStoreVCardFolder(contacts).addContact(contact);
    } catch (const ContactStoreError& e) {
        contactError = QString::fromUtf8(e.what());
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    ::signal(SIGXFSZ, previous);
    EXPECT_TRUE(noteError.contains(QStringLiteral("File too large"))) << noteError.toStdString();
    EXPECT_TRUE(contactError.contains(QStringLiteral("File too large"))) << contactError.toStdString();
    for (const QString& folder : {notes, contacts})
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
            << folder.toStdString();
}

} // namespace

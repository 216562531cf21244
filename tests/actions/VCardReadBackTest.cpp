/*
 * Writes and updates contacts through addContact and reads the resulting vCard files back, mostly
 * with outside readers, so that the writer is not judged by the program's own parser alone. Each
 * test works in a TempEnvironment of its own, optionally seeded with a card file before the call.
 * readBack gives nested JSON, files first and cards within them, so cards[0][1] is the second card
 * of the first file. Where other content must survive, the raw bytes are compared as well.
 */
#include "ContactTestSupport.h"
#include "Printers.h"
#include "TestPaths.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

using namespace contacttest;
using json = nlohmann::json;

// Every card of the folder's files as Debian's python3-vobject reads them, file by file.
json readBack(const testsupport::TempEnvironment& env) {
    QStringList args{testsupport::sourcePath("tests/actions/read_vcards.py")};
    for (const QString& name : cardFiles(env))
        args.append(contactsFolder(env) + QLatin1Char('/') + name);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), args);
    // A timeout or a failed start makes waitForFinished false, and the exit code is then not
    // looked at, since it means something only for a finished process. The failure is recorded
    // without ending the test; the empty array lets a caller's size check do that.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return json::array();
    }
    return json::parse(python.readAllStandardOutput().toStdString());
}

// The phone numbers khard (Debian's command-line address book) lists for the folder, one line
// each as "number<TAB>name<TAB>label". khard reads one card per file.
QStringList khardPhones(const testsupport::TempEnvironment& env) {
    const QString config = env.path(QStringLiteral("khard.conf"));
    // The config names the contacts folder of this environment as the one address book and is
    // passed with -c, so khard does not depend on a config of the user running the tests.
    testsupport::writeFile(config, "[addressbooks]\n[[contacts]]\npath = " + contactsFolder(env).toUtf8() +
                                       "\n[general]\ndefault_action = list\n[contact table]\n");
    QProcess khard;
    khard.start(QStringLiteral("/usr/bin/khard"),
                {QStringLiteral("-c"), config, QStringLiteral("phone"), QStringLiteral("--parsable")});
    if (!khard.waitForFinished(60000) || khard.exitCode() != 0) {
        ADD_FAILURE() << khard.readAllStandardError().toStdString();
        return {};
    }
    // The output ends in a line break, and without SkipEmptyParts one phone number would give a
    // list of two, the second entry empty.
    return QString::fromUtf8(khard.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(VCardReadBack, UpdatedFilesReadBackWhateverTheirLineEnds) {
    // No line end follows END:VCARD here, so that each case can add its own: a bare CR after CRLF
    // lines, LF throughout, or CRLF throughout.
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:1\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
                            "EMAIL:ann@x.org\r\nEND:VCARD";
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray lf = card;
    lf.replace("\r\n", "\n");
    const Case cases[] = {{"ended by a bare CR", card + "\r"}, {"LF", lf + "\n"}, {"CRLF", card + "\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempEnvironment env;
        FakeOpener opener;
        writeCard(env, QStringLiteral("ann.vcf"), c.bytes);
        const auto result = addContact({{"firstName", "Ann"},
                                        {"emails", {"ann@x.org"}},
                                        {"phoneNumbers", {"+1 555"}},
                                        {"searchTerm", "met; at, the \\ fair"}});
        EXPECT_EQ(result.message, QStringLiteral("Updated existing contact: Ann Lee"));
        const json cards = readBack(env);
        ASSERT_EQ(cards.size(), 1u);
        ASSERT_EQ(cards[0].size(), 1u);
        EXPECT_EQ(cards[0][0]["fn"], "Ann Lee");
        EXPECT_EQ(cards[0][0]["note"], "met; at, the \\ fair");
        EXPECT_EQ(cards[0][0]["tel"], json::array({{{"value", "+1 555"}, {"type", {"cell"}}}}));
        EXPECT_EQ(khardPhones(env), QStringList{QStringLiteral("+1 555\tAnn Lee\tcell")});
        // A second update still finds the card.
        addContact({{"firstName", "Ann"}, {"emails", {"ann@x.org"}}, {"phoneNumbers", {"+1 556"}}});
        EXPECT_EQ(readBack(env)[0][0]["tel"].size(), 2u);
    }
}

TEST(VCardReadBack, HostileValuesComeBackUnchanged) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    const std::string given = "Jo;hn, \\the\nfirst";
    // Two-byte and three-byte characters across the 75-octet folds.
    std::string family = "x";
    // Thirty three-byte and thirty two-byte characters make 150 octets, 151 with the leading x. At
    // 75 octets a line the value needs at least two folds, and a fold that counted characters or
    // cut one in half would show in the comparison.
    for (int i = 0; i < 60; ++i)
        family += i % 2 ? "é" : "日";
    const std::string company = "Smith; Sons, Ltd \\ Co";
    // Semicolon, colon and comma are separators around a vCard parameter, so this label comes back
    // as a single type only if it is quoted in the file.
    const std::string odd = "my;odd:label, x=y";
    addContact({{"firstName", given},
                {"lastName", family},
                {"company", company},
                {"jobTitle", "Head\tof\x01 R\rD"},
                {"searchTerm", "line one\nline two; three, four"},
                {"phoneNumbers", json::array({{{"number", "+1 (555) 0100"}, {"type", odd}}, {{"number", "7"}}})},
                {"emails", json::array({{{"address", "a,b@x.org"}, {"type", "Büro zwei"}}})},
                {"address", {{"street", "1; Main, St\nFlat 2"}, {"city", "Zürich"}, {"postalCode", "8001"}}}});
    const json cards = readBack(env);
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].size(), 1u);
    const json& c = cards[0][0];
    EXPECT_EQ(c["version"], "4.0");
    EXPECT_EQ(c["given"], given);
    EXPECT_EQ(c["family"], family);
    EXPECT_EQ(c["fn"], given + " " + family);
    EXPECT_EQ(c["org"], json::array({company}));
    // The tab stays, while \x01 and the carriage return are dropped with nothing put in their
    // place: "of\x01 R\rD" becomes "of RD".
    EXPECT_EQ(c["title"], "Head\tof RD") << "control characters are gone";
    EXPECT_EQ(c["note"], "line one\nline two; three, four");
    EXPECT_EQ(c["tel"],
              json::array({{{"value", "+1 (555) 0100"}, {"type", {odd}}}, {{"value", "7"}, {"type", {"cell"}}}}));
    EXPECT_EQ(c["email"], json::array({{{"value", "a,b@x.org"}, {"type", {"Büro zwei"}}}}));
    EXPECT_EQ(c["adr"], json::array({{{"street", "1; Main, St\nFlat 2"},
                                      {"city", "Zürich"},
                                      {"region", ""},
                                      {"code", "8001"},
                                      {"country", ""},
                                      {"type", {"home"}}}}));
    // Every physical line stays within 75 octets.
    const QByteArray bytes = testsupport::readFile(contactsFolder(env) + QLatin1Char('/') + cardFiles(env).first());
    // Splitting at the line feed leaves the carriage return on each line, and QByteArray counts
    // octets, not characters, as the limit does.
    for (const QByteArray& line : bytes.split('\n'))
        EXPECT_LE(line.size(), 76) << line.toStdString(); // 75 plus the carriage return
}

TEST(VCardReadBack, AVeryLongNameAndOddLabelsReadBack) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    const std::string name(10000, 'n');
    // The label ends in a literal ^n, which the caret encoding uses for a line break. Unless the
    // caret itself is encoded, the label would come back with a line break in place of those two
    // characters.
    const std::string quoted = "say \"hi\" ^ caret^n";
    addContact({{"firstName", name}, {"phoneNumbers", json::array({{{"number", "1"}, {"type", quoted}}})}});
    const json cards = readBack(env);
    ASSERT_EQ(cards[0].size(), 1u);
    EXPECT_EQ(cards[0][0]["given"], name);
    // Our own reader undoes the caret forms that keep a double quote inside a parameter.
    const auto contacts = ContactStore::current()->unifiedContacts();
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts[0].phoneNumbers[0].label, QString::fromStdString(quoted));
    EXPECT_EQ(contacts[0].givenName.size(), 10000);
}

TEST(VCardReadBack, AnUpdateKeepsOtherCardsAndForeignProperties) {
    testsupport::TempEnvironment env;
    FakeOpener opener;
    const QByteArray before = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:other-1\r\nFN:Other One\r\nN:One;Other;;;\r\n"
                              "TEL:+4711\r\nX-CUSTOM;X-P=\"a;b\":kept\r\nEND:VCARD\r\n";
    QByteArray photo;
    for (int i = 0; i < 300; ++i)
        photo += char('A' + i % 26);
    QByteArray folded = "PHOTO;ENCODING=b;TYPE=JPEG:" + photo.toBase64();
    QByteArray foldedLines;
    // The 27 characters before the data and 400 of base64 give seven lines, each after the first
    // starting with the space that marks a continuation. Refolding at another width would change
    // these bytes.
    for (qsizetype i = 0; i < folded.size(); i += 70)
        foldedLines += (i ? " " : "") + folded.mid(i, 70) + "\r\n";
    const QByteArray match = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ola Nord\r\nN:Nord;Ola;;;\r\n" + foldedLines +
                             "BDAY:1990-02-03\r\nitem1.EMAIL;TYPE=INTERNET:ola@nord.no\r\nitem1.X-ABLabel:private\r\n"
                             "END:VCARD\r\n";
    const QByteArray after = "\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Third\r\nEMAIL:third@x.org\r\nEND:VCARD\r\n";
    writeCard(env, QStringLiteral("all.vcf"), before + match + after);
    // It carries the same address as the card to be updated, so it would be a candidate if the
    // line without a colon did not make it unreadable.
    const QByteArray broken = "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:ola@nord.no\r\nno colon here\r\nEND:VCARD\r\n";
    writeCard(env, QStringLiteral("broken.vcf"), broken);

    // The address differs from the stored one in case alone. It still finds the card, yet it is
    // added as a second address beside the first, as the readback further down shows.
    const auto result = addContact({{"firstName", "Ola"}, {"emails", {"OLA@nord.no"}}, {"phoneNumbers", {"+47 22"}}});
    EXPECT_EQ(result.message, QStringLiteral("Updated existing contact: Ola Nord"));

    const QByteArray written = testsupport::readFile(contactsFolder(env) + QStringLiteral("/all.vcf"));
    EXPECT_TRUE(written.startsWith(before));
    EXPECT_TRUE(written.endsWith(after));
    EXPECT_TRUE(written.contains(foldedLines)) << "the photo stays as written";
    EXPECT_EQ(testsupport::readFile(contactsFolder(env) + QStringLiteral("/broken.vcf")), broken)
        << "a file that does not read is never written";
    EXPECT_EQ(cardFiles(env), QStringList({"all.vcf", "broken.vcf"}));

    // Takes the unreadable file out of the contacts folder, because readBack passes every file
    // there to the Python reader.
    QFile::rename(contactsFolder(env) + QStringLiteral("/broken.vcf"), env.path(QStringLiteral("broken.vcf")));
    const json cards = readBack(env);
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].size(), 3u);
    const json& ola = cards[0][1];
    EXPECT_EQ(ola["photo"], 300);
    EXPECT_EQ(ola["bday"], "1990-02-03");
    EXPECT_EQ(ola["email"], json::array({{{"value", "ola@nord.no"}, {"type", {"INTERNET"}}},
                                         {{"value", "OLA@nord.no"}, {"type", {"home"}}}}));
    EXPECT_EQ(ola["tel"], json::array({{{"value", "+47 22"}, {"type", {"cell"}}}}));
}

} // namespace

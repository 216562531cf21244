// libFuzzer target: a contact file is read, one of its cards gets what an update adds (a note
// text, a phone number and an e-mail address with labels, a company and a job title), and the
// file must then read again with that card holding exactly those values and every other card
// unchanged byte for byte. Input: the file's bytes, a NUL, then the text used for the values.
#include "linux/ContactStoreVCardFolder.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "vcard round trip: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

const QString& folder() {
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

QList<QByteArray> splitLines(const QByteArray& bytes) {
    QByteArray normal = bytes;
    normal.replace("\r\n", "\n").replace('\r', '\n');
    return normal.split('\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const QByteArray file = nul < 0 ? input : input.left(nul);
    const QString text = nul < 0 ? QStringLiteral("a;b,c\\d\ne ^\"f\" 日本") : QString::fromUtf8(input.mid(nul + 1));
    const QString path = folder() + QStringLiteral("/card.vcf");
    const auto parsed = ContactStoreVCardFolder::parseCards(file, path);
    if (!parsed || parsed->isEmpty())
        return 0;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
        fail("cannot write the input");
    out.close();

    ContactStoreVCardFolder store(folder());
    const QList<StoredContact> before = store.unifiedContacts();
    if (before.size() != parsed->size())
        fail("the store reads another number of cards than the parser");
    const qsizetype index = qsizetype(uchar(file.at(file.size() / 2))) % before.size();
    StoredContact changed = before[index];
    const QString value = ContactStore::cleanText(text);
    // A label of the first seven characters, without cutting a surrogate pair in two (a lone half
    // is no text a contact can hold).
    const QString label = text.left(text.size() > 6 && text.at(6).isHighSurrogate() ? 6 : 7);
    changed.note = changed.note.isEmpty() ? text : changed.note + QStringLiteral("\n\n") + text;
    changed.phoneNumbers.append({text, QStringLiteral("+") + text});
    changed.emailAddresses.append({label, text + QStringLiteral("@x")});
    if (changed.organizationName.isEmpty())
        changed.organizationName = text;
    if (changed.jobTitle.isEmpty())
        changed.jobTitle = text;
    try {
        store.updateContact(changed);
    } catch (const ContactStoreError& e) {
        fail("the update failed:", e.localizedDescription());
    }

    const QList<StoredContact> after = store.unifiedContacts();
    if (after.size() != before.size())
        fail("cards were lost or gained");
    for (qsizetype i = 0; i < after.size(); ++i) {
        if (i != index) {
            if (after[i].storeOriginal != before[i].storeOriginal)
                fail("another card changed");
            continue;
        }
        const StoredContact& got = after[i];
        auto expect = [](const QString& what, const QString& got, const QString& wanted) {
            if (got != ContactStore::cleanText(wanted))
                fail(what.toUtf8().constData(), QStringLiteral("\n got: [%1]\nwant: [%2]").arg(got, wanted));
        };
        expect(QStringLiteral("note"), got.note, changed.note);
        expect(QStringLiteral("company"), got.organizationName, changed.organizationName);
        expect(QStringLiteral("job title"), got.jobTitle, changed.jobTitle);
        if (got.phoneNumbers.size() != changed.phoneNumbers.size() ||
            got.emailAddresses.size() != changed.emailAddresses.size())
            fail("numbers or addresses were lost or gained");
        expect(QStringLiteral("phone"), got.phoneNumbers.last().value, changed.phoneNumbers.last().value);
        if (!value.isEmpty())
            expect(QStringLiteral("phone label"), got.phoneNumbers.last().label, changed.phoneNumbers.last().label);
        expect(QStringLiteral("email"), got.emailAddresses.last().value, changed.emailAddresses.last().value);
        if (!ContactStore::cleanText(label).isEmpty())
            expect(QStringLiteral("email label"), got.emailAddresses.last().label, changed.emailAddresses.last().label);
        // Every line the update wrote ends in CRLF: a line with another end is one kept as it was.
        QSet<QByteArray> keptLines;
        for (const QByteArray& line : splitLines(before[i].storeOriginal))
            keptLines.insert(line);
        const QByteArray card = got.storeOriginal;
        for (qsizetype at = 0; at < card.size();) {
            qsizetype end = at;
            while (end < card.size() && card.at(end) != '\r' && card.at(end) != '\n')
                ++end;
            const bool crlf = end + 1 < card.size() && card.at(end) == '\r' && card.at(end + 1) == '\n';
            if (!crlf && end < card.size() && !keptLines.contains(card.mid(at, end - at)))
                fail("a written line does not end in CRLF:", QString::fromUtf8(card.mid(at, end - at)));
            at = crlf ? end + 2 : end + 1;
        }
    }
    return 0;
}

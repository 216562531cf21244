#include "ContactStoreVCardFolder.h"

#include "StoreFiles.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QUuid>

namespace {

constexpr int foldOctets = 75;
constexpr int maxNewFileTries = 16;
constexpr int revealTimeoutMs = 5000;

// ---- text forms ---------------------------------------------------------------------------

// The escapes of a text value. 4.0 escapes ';' only where it separates the parts of a compound
// value; 3.0 escapes it in every text value.
enum class Version { v3, v4 };

QString escapeText(const QString& text, bool compound, Version version = Version::v4) {
    compound = compound || version == Version::v3;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : ContactStore::cleanText(text)) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char(','))
            out += QStringLiteral("\\,");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char(';') && compound)
            out += QStringLiteral("\\;");
        else
            out += c;
    }
    return out;
}

// Splits a value at unescaped separators and undoes the escapes of each piece.
QStringList unescapeParts(const QString& value, QChar separator) {
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            current += next == QLatin1Char('n') || next == QLatin1Char('N') ? QChar(QLatin1Char('\n')) : next;
        } else if (c == separator) {
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.append(current);
    return parts;
}

QString unescapeText(const QString& value) {
    return unescapeParts(value, QChar(0)).join(QString());
}

// A label as a parameter value: quoted unless it is a plain token; a double quote, a line feed
// and a caret that would read as an escape take their caret forms, so no label can end its
// parameter or its line.
QString paramValue(const QString& label) {
    const QString cleaned = ContactStore::cleanText(label);
    bool plain = !cleaned.isEmpty();
    QString encoded;
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        const QChar c = cleaned.at(i);
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            plain = false;
        if (c == QLatin1Char('"'))
            encoded += QStringLiteral("^'");
        else if (c == QLatin1Char('\n'))
            encoded += QStringLiteral("^n");
        else if (c == QLatin1Char('^') && i + 1 < cleaned.size() &&
                 QStringLiteral("^'n\"\n").contains(cleaned.at(i + 1)))
            encoded += QStringLiteral("^^"); // a caret that would read as the start of an escape
        else
            encoded += c;
    }
    return plain ? encoded : QLatin1Char('"') + encoded + QLatin1Char('"');
}

QString decodeParamValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('^') && i + 1 < value.size()) {
            const QChar next = value.at(i + 1);
            if (next == QLatin1Char('^') || next == QLatin1Char('\'') || next == QLatin1Char('n')) {
                out += next == QLatin1Char('\'')  ? QChar(QLatin1Char('"'))
                       : next == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                                                  : next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// One content line, folded at 75 octets without cutting a UTF-8 sequence, ended by CRLF (whatever
// the rest of the file uses: a bare CR or LF is read, but CRLF is what every reader takes).
QByteArray foldLine(const QString& line) {
    const QByteArray lineEnd("\r\n");
    const QByteArray bytes = line.toUtf8();
    QByteArray out;
    qsizetype start = 0;
    int limit = foldOctets;
    while (bytes.size() - start > limit) {
        qsizetype cut = start + limit;
        while (cut > start && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
            --cut;
        out += bytes.mid(start, cut - start) + lineEnd + ' ';
        start = cut;
        limit = foldOctets - 1;
    }
    out += bytes.mid(start) + lineEnd;
    return out;
}

// ---- reading ------------------------------------------------------------------------------

struct Property {
    QString group;
    QString name;                              // upper case
    QList<QPair<QString, QStringList>> params; // upper-case key, decoded values
    QString rawParams;                         // as written, from the first ';' (may be empty)
    QString value;                             // raw, still escaped
};

QStringList splitOutsideQuotes(const QString& text, QChar separator) {
    QStringList parts;
    QString current;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.append(current);
    return parts;
}

std::optional<Property> parseProperty(const QString& line) {
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(':') && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon <= 0)
        return std::nullopt;
    Property p;
    const QString head = line.left(colon);
    p.value = line.mid(colon + 1);
    const qsizetype semicolon = head.indexOf(QLatin1Char(';'));
    QString name = semicolon < 0 ? head : head.left(semicolon);
    p.rawParams = semicolon < 0 ? QString() : head.mid(semicolon);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        p.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    if (name.isEmpty())
        return std::nullopt;
    for (const QChar c : name)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-'))))
            return std::nullopt;
    p.name = name.toUpper();
    if (semicolon >= 0) {
        const QStringList params = splitOutsideQuotes(p.rawParams.mid(1), QLatin1Char(';'));
        for (const QString& param : params) {
            const qsizetype eq = param.indexOf(QLatin1Char('='));
            // A bare value (the 2.1 form "TEL;CELL:") is a type.
            const QString key = eq < 0 ? QStringLiteral("TYPE") : param.left(eq).trimmed().toUpper();
            QStringList values;
            for (QString v : splitOutsideQuotes(eq < 0 ? param : param.mid(eq + 1), QLatin1Char(','))) {
                if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
                    v = v.mid(1, v.size() - 2);
                values.append(decodeParamValue(v));
            }
            p.params.append({key, values});
        }
    }
    return p;
}

QString labelOf(const Property& p) {
    QStringList types;
    for (const auto& [key, values] : p.params)
        if (key == QLatin1String("TYPE"))
            types += values;
    return types.join(QLatin1Char(','));
}

QString phoneValue(const Property& p) {
    QString value = unescapeText(p.value);
    if (value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        value = value.mid(4);
    return value;
}

struct Card {
    QList<Property> properties;
    QByteArray original;
    Version version = Version::v4;
};

// Reads the contact fields of a card's properties.
StoredContact contactOf(const Card& card) {
    StoredContact c;
    QString formatted;
    bool hasName = false;
    bool hasOrg = false, hasTitle = false, hasNote = false;
    for (const Property& p : card.properties) {
        if (p.name == QLatin1String("UID") && c.identifier.isEmpty()) {
            c.identifier = unescapeText(p.value);
        } else if (p.name == QLatin1String("N") && !hasName) {
            const QStringList parts = unescapeParts(p.value, QLatin1Char(';'));
            c.familyName = parts.value(0);
            c.givenName = parts.value(1);
            hasName = true;
        } else if (p.name == QLatin1String("FN") && formatted.isEmpty()) {
            formatted = unescapeText(p.value);
        } else if (p.name == QLatin1String("ORG") && !hasOrg) {
            c.organizationName = unescapeParts(p.value, QLatin1Char(';')).value(0);
            hasOrg = true;
        } else if (p.name == QLatin1String("TITLE") && !hasTitle) {
            c.jobTitle = unescapeText(p.value);
            hasTitle = true;
        } else if (p.name == QLatin1String("NOTE") && !hasNote) {
            c.note = unescapeText(p.value);
            hasNote = true;
        } else if (p.name == QLatin1String("TEL")) {
            c.phoneNumbers.append({labelOf(p), phoneValue(p)});
        } else if (p.name == QLatin1String("EMAIL")) {
            c.emailAddresses.append({labelOf(p), unescapeText(p.value)});
        } else if (p.name == QLatin1String("ADR")) {
            const QStringList parts = unescapeParts(p.value, QLatin1Char(';'));
            c.postalAddresses.append(
                {labelOf(p), parts.value(2), parts.value(3), parts.value(4), parts.value(5), parts.value(6)});
        }
    }
    if (!hasName)
        c.givenName = formatted; // a card with only a formatted name still shows it
    c.storeOriginal = card.original;
    return c;
}

// The physical lines of a text, each ended by CRLF, a bare CR or a bare LF (the last may have none).
struct Physical {
    qsizetype begin, end; // end includes the line break
    QByteArray text;
};

QList<Physical> physicalLines(const QByteArray& bytes) {
    QList<Physical> lines;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype textEnd = pos;
        while (textEnd < bytes.size() && bytes.at(textEnd) != '\r' && bytes.at(textEnd) != '\n')
            ++textEnd;
        qsizetype next = textEnd;
        if (next < bytes.size() && bytes.at(next) == '\r')
            ++next;
        if (next < bytes.size() && bytes.at(next) == '\n' && (next == textEnd || bytes.at(next - 1) == '\r'))
            ++next;
        lines.append({pos, next, bytes.mid(pos, textEnd - pos)});
        pos = next;
    }
    return lines;
}

bool isContinuation(const QByteArray& text) {
    return !text.isEmpty() && (text.at(0) == ' ' || text.at(0) == '\t');
}

struct ParsedFile {
    QList<Card> cards;
    QList<QPair<qsizetype, qsizetype>> spans; // byte range of each card
};

std::optional<ParsedFile> parseFile(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder.decode(bytes));
    if (decoder.hasError())
        return std::nullopt;

    const QList<Physical> physical = physicalLines(bytes);

    ParsedFile file;
    std::optional<Card> card;
    qsizetype cardBegin = 0;
    for (qsizetype i = 0; i < physical.size();) {
        // A logical line: this line and the folded continuations after it.
        const qsizetype begin = physical[i].begin;
        QByteArray logical = physical[i].text;
        qsizetype j = i + 1;
        while (j < physical.size() && isContinuation(physical[j].text)) {
            logical += physical[j].text.mid(1);
            ++j;
        }
        const qsizetype end = physical[j - 1].end;
        i = j;
        const QString line = QString::fromUtf8(logical);
        if (!card) {
            if (line.trimmed().isEmpty())
                continue;
            if (line.trimmed().compare(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive) != 0)
                return std::nullopt;
            card.emplace();
            cardBegin = begin;
            continue;
        }
        if (line.trimmed().compare(QLatin1String("END:VCARD"), Qt::CaseInsensitive) == 0) {
            card->original = bytes.mid(cardBegin, end - cardBegin);
            file.spans.append({cardBegin, end});
            file.cards.append(std::move(*card));
            card.reset();
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        if (line.trimmed().compare(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive) == 0)
            return std::nullopt; // a nested card
        auto property = parseProperty(line);
        if (!property)
            return std::nullopt;
        if (property->name == QLatin1String("VERSION") && property->value.trimmed().startsWith(QLatin1Char('4')))
            card->version = Version::v4;
        else if (property->name == QLatin1String("VERSION"))
            card->version = Version::v3;
        card->properties.append(std::move(*property));
    }
    if (card)
        return std::nullopt; // a card without its end
    return file;
}

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// ---- writing ------------------------------------------------------------------------------

QString labelParam(const QString& label, const QString& fallback) {
    return QStringLiteral(";TYPE=") + (label.isEmpty() ? fallback : paramValue(label));
}

QString telLine(const ContactLabeledValue& v, Version version = Version::v4) {
    return QStringLiteral("TEL") + labelParam(v.label, QStringLiteral("cell")) + QLatin1Char(':') +
           escapeText(v.value, false, version);
}

QString emailLine(const ContactLabeledValue& v, Version version = Version::v4) {
    return QStringLiteral("EMAIL") + labelParam(v.label, QStringLiteral("home")) + QLatin1Char(':') +
           escapeText(v.value, false, version);
}

QString adrLine(const ContactPostalAddress& a, Version version = Version::v4) {
    const QStringList parts = {QString(),
                               QString(),
                               escapeText(a.street, true, version),
                               escapeText(a.city, true, version),
                               escapeText(a.state, true, version),
                               escapeText(a.postalCode, true, version),
                               escapeText(a.country, true, version)};
    return QStringLiteral("ADR") + labelParam(a.label, QStringLiteral("home")) + QLatin1Char(':') +
           parts.join(QLatin1Char(';'));
}

QString nLine(const QString& given, const QString& family, Version version = Version::v4) {
    return QStringLiteral("N:") + escapeText(family, true, version) + QLatin1Char(';') +
           escapeText(given, true, version) + QStringLiteral(";;;");
}

QString fnLine(const QString& given, const QString& family, Version version = Version::v4) {
    return QStringLiteral("FN:") + escapeText((given + QLatin1Char(' ') + family).trimmed(), false, version);
}

// The line of a property with a new value, keeping its group and parameters as written.
QString rewritten(const Property& p, const QString& escapedValue) {
    return (p.group.isEmpty() ? QString() : p.group + QLatin1Char('.')) + p.name + p.rawParams + QLatin1Char(':') +
           escapedValue;
}

// The card with the contact's changes: changed single values are rewritten in place (or added),
// new phone numbers, addresses and postal addresses are appended; everything else stays as written.
QByteArray updatedCard(const Card& card, const StoredContact& before, const StoredContact& after) {
    // Re-split the original bytes into logical property lines so untouched ones stay byte for byte.
    QList<QByteArray> rawLines;
    {
        const QList<Physical> physical = physicalLines(card.original);
        for (qsizetype i = 0; i < physical.size();) {
            qsizetype j = i + 1;
            while (j < physical.size() && isContinuation(physical[j].text))
                ++j;
            rawLines.append(card.original.mid(physical[i].begin, physical[j - 1].end - physical[i].begin));
            i = j;
        }
    }
    // rawLines: BEGIN, the properties (blank lines may be among them), END.
    const Version v = card.version;
    bool setName = before.givenName != after.givenName || before.familyName != after.familyName;
    bool setOrg = before.organizationName != after.organizationName;
    bool setTitle = before.jobTitle != after.jobTitle;
    bool setNote = before.note != after.note;
    QList<QByteArray> out;
    qsizetype propertyIndex = 0;
    for (qsizetype i = 0; i < rawLines.size(); ++i) {
        const QByteArray trimmed = rawLines[i].trimmed();
        const bool isEnd = i == rawLines.size() - 1;
        if (i == 0 || trimmed.isEmpty()) {
            out.append(rawLines[i]);
            continue;
        }
        if (isEnd) {
            if (setName) {
                out.append(foldLine(nLine(after.givenName, after.familyName, v)));
                out.append(foldLine(fnLine(after.givenName, after.familyName, v)));
            }
            if (setOrg)
                out.append(foldLine(QStringLiteral("ORG:") + escapeText(after.organizationName, true, v)));
            if (setTitle)
                out.append(foldLine(QStringLiteral("TITLE:") + escapeText(after.jobTitle, false, v)));
            if (setNote)
                out.append(foldLine(QStringLiteral("NOTE:") + escapeText(after.note, false, v)));
            for (qsizetype k = before.phoneNumbers.size(); k < after.phoneNumbers.size(); ++k)
                out.append(foldLine(telLine(after.phoneNumbers[k], v)));
            for (qsizetype k = before.emailAddresses.size(); k < after.emailAddresses.size(); ++k)
                out.append(foldLine(emailLine(after.emailAddresses[k], v)));
            for (qsizetype k = before.postalAddresses.size(); k < after.postalAddresses.size(); ++k)
                out.append(foldLine(adrLine(after.postalAddresses[k], v)));
            out.append(rawLines[i]);
            continue;
        }
        const Property& p = card.properties[propertyIndex++];
        if (setName && p.name == QLatin1String("N")) {
            QStringList parts = unescapeParts(p.value, QLatin1Char(';'));
            while (parts.size() < 5)
                parts.append(QString());
            QStringList escaped;
            for (qsizetype k = 0; k < parts.size(); ++k)
                escaped.append(escapeText(k == 0 ? after.familyName : k == 1 ? after.givenName : parts[k], true, v));
            out.append(foldLine(rewritten(p, escaped.join(QLatin1Char(';')))));
            setName = false;
            continue;
        }
        if (setOrg && p.name == QLatin1String("ORG")) {
            QStringList parts = unescapeParts(p.value, QLatin1Char(';'));
            parts[0] = after.organizationName;
            QStringList escaped;
            for (const QString& part : parts)
                escaped.append(escapeText(part, true, v));
            out.append(foldLine(rewritten(p, escaped.join(QLatin1Char(';')))));
            setOrg = false;
            continue;
        }
        if (setTitle && p.name == QLatin1String("TITLE")) {
            out.append(foldLine(rewritten(p, escapeText(after.jobTitle, false, v))));
            setTitle = false;
            continue;
        }
        if (setNote && p.name == QLatin1String("NOTE")) {
            out.append(foldLine(rewritten(p, escapeText(after.note, false, v))));
            setNote = false;
            continue;
        }
        out.append(rawLines[i]);
    }
    QByteArray result;
    for (const QByteArray& line : out)
        result += line;
    return result;
}

bool sameFields(const StoredContact& a, const StoredContact& b) {
    return a.givenName == b.givenName && a.familyName == b.familyName && a.organizationName == b.organizationName &&
           a.jobTitle == b.jobTitle && a.note == b.note && a.phoneNumbers == b.phoneNumbers &&
           a.emailAddresses == b.emailAddresses && a.postalAddresses == b.postalAddresses;
}

template <typename T> bool startsWith(const QList<T>& list, const QList<T>& prefix) {
    if (prefix.size() > list.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (!(list[i] == prefix[i]))
            return false;
    return true;
}

} // namespace

ContactStoreVCardFolder::ContactStoreVCardFolder() {
    if (const auto base = AppPaths::applicationSupportBase())
        m_folder = *base + QStringLiteral("/contacts");
}

ContactStoreVCardFolder::ContactStoreVCardFolder(QString folder) : m_folder(std::move(folder)) {}

std::optional<QList<StoredContact>> ContactStoreVCardFolder::parseCards(const QByteArray& bytes,
                                                                        const QString& fileName) {
    const auto parsed = parseFile(bytes);
    if (!parsed)
        return std::nullopt;
    QList<StoredContact> contacts;
    for (qsizetype i = 0; i < parsed->cards.size(); ++i) {
        StoredContact c = contactOf(parsed->cards[i]);
        if (c.identifier.isEmpty())
            c.identifier = QFileInfo(fileName).fileName() + QLatin1Char('#') + QString::number(i);
        c.storeFile = fileName;
        c.storeIndex = int(i);
        contacts.append(std::move(c));
    }
    return contacts;
}

QList<StoredContact> ContactStoreVCardFolder::unifiedContacts() {
    if (m_folder.isEmpty())
        throw ContactStoreError(QStringLiteral("there is no data folder for contacts"));
    // New cards go through a temporary file: those of writes killed midway go at the first use in a
    // run. Only this folder, where ours are made: other programs may keep folders below it.
    storefiles::removeStaleTemporariesOnce(m_folder, false);
    QList<StoredContact> contacts;
    const QDir dir(m_folder);
    if (!dir.exists())
        return contacts;
    const QStringList names =
        dir.entryList({QStringLiteral("*.vcf"), QStringLiteral("*.vcard")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        const QString path = storefiles::joined(m_folder, name);
        const auto bytes = readFile(path);
        if (!bytes)
            continue;
        if (const auto cards = parseCards(*bytes, path))
            contacts += *cards;
    }
    return contacts;
}

void ContactStoreVCardFolder::updateContact(const StoredContact& contact) {
    const QString& path = contact.storeFile;
    const auto bytes = readFile(path);
    if (!bytes)
        throw ContactStoreError(QStringLiteral("could not read the contact file ") + path);
    const auto parsed = parseFile(*bytes);
    if (!parsed)
        throw ContactStoreError(QStringLiteral("the contact file ") + path + QStringLiteral(" no longer reads"));
    const qsizetype index = contact.storeIndex;
    if (index < 0 || index >= parsed->cards.size() || parsed->cards[index].original != contact.storeOriginal)
        throw ContactStoreError(QStringLiteral("the contact changed in ") + path + QStringLiteral(" meanwhile"));
    const Card& card = parsed->cards[index];
    const StoredContact before = contactOf(card);
    if (!startsWith(contact.phoneNumbers, before.phoneNumbers) ||
        !startsWith(contact.emailAddresses, before.emailAddresses) ||
        !startsWith(contact.postalAddresses, before.postalAddresses))
        throw ContactStoreError(QStringLiteral("only new numbers and addresses can be added to a contact"));
    if (sameFields(before, contact))
        return;
    const auto [begin, end] = parsed->spans[index];
    const QByteArray updated = bytes->left(begin) + updatedCard(card, before, contact) + bytes->mid(end);
    if (const auto reason = storefiles::replaceAtomically(path, updated))
        throw ContactStoreError(QStringLiteral("could not write ") + path + QStringLiteral(": ") + *reason);
}

QByteArray ContactStoreVCardFolder::newCard(const StoredContact& c, const QString& uid) {
    const QByteArray le("\r\n");
    QByteArray out = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    out += foldLine(QStringLiteral("UID:") + escapeText(uid, false));
    out += foldLine(fnLine(c.givenName, c.familyName));
    out += foldLine(nLine(c.givenName, c.familyName));
    if (!c.organizationName.isEmpty())
        out += foldLine(QStringLiteral("ORG:") + escapeText(c.organizationName, true));
    if (!c.jobTitle.isEmpty())
        out += foldLine(QStringLiteral("TITLE:") + escapeText(c.jobTitle, false));
    if (!c.note.isEmpty())
        out += foldLine(QStringLiteral("NOTE:") + escapeText(c.note, false));
    for (const auto& v : c.phoneNumbers)
        out += foldLine(telLine(v));
    for (const auto& v : c.emailAddresses)
        out += foldLine(emailLine(v));
    for (const auto& a : c.postalAddresses)
        out += foldLine(adrLine(a));
    out += "END:VCARD\r\n";
    return out;
}

StoredContact ContactStoreVCardFolder::addContact(const StoredContact& contact) {
    if (m_folder.isEmpty())
        throw ContactStoreError(QStringLiteral("there is no data folder for contacts"));
    storefiles::removeStaleTemporariesOnce(m_folder, false);
    if (const auto reason = storefiles::makeFolder(m_folder))
        throw ContactStoreError(QStringLiteral("could not make the contacts folder ") + m_folder +
                                QStringLiteral(": ") + *reason);
    for (int attempt = 0; attempt < maxNewFileTries; ++attempt) {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString uid = QStringLiteral("urn:uuid:") + uuid;
        const QString name = uuid + QStringLiteral(".vcf");
        const QByteArray bytes = newCard(contact, uid);
        QString reason;
        const auto created = storefiles::createNew(m_folder, name, bytes, &reason);
        if (!created)
            throw ContactStoreError(QStringLiteral("could not write a contact in ") + m_folder + QStringLiteral(": ") +
                                    reason);
        if (*created == storefiles::Created::nameTaken)
            continue;
        StoredContact saved = contact;
        saved.identifier = uid;
        saved.storeFile = storefiles::joined(m_folder, name);
        saved.storeIndex = 0;
        saved.storeOriginal = bytes;
        return saved;
    }
    throw ContactStoreError(QStringLiteral("no free file name for a contact in ") + m_folder);
}

std::optional<QUrl> ContactStoreVCardFolder::urlOfContact(const QString& identifier) {
    if (identifier.isEmpty())
        return std::nullopt;
    try {
        for (const StoredContact& c : unifiedContacts())
            if (c.identifier == identifier)
                return QUrl::fromLocalFile(c.storeFile);
    } catch (const ContactStoreError&) {
    }
    return std::nullopt;
}

namespace {

// The desktop entry with this id in the applications folders, first match wins.
QString desktopEntryPath(const QString& id) {
    QStringList roots{qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"))};
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    roots += dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& root : roots) {
        // An id with dashes may name a file in a subfolder ("kde4-dolphin.desktop").
        for (const QString& name : {id, QString(id).replace(QLatin1Char('-'), QLatin1Char('/'))}) {
            const QString path = root + QStringLiteral("/applications/") + name;
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    return {};
}

// Whether the desktop entry says it is a file manager ("FileManager" among its categories).
bool isFileManager(const QString& desktopEntry) {
    QFile file(desktopEntry);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.startsWith("Categories="))
            return line.mid(11).split(';').contains("FileManager");
    }
    return false;
}

// Opens the folder with the desktop's opener of folders only when that is a file manager: the
// opener can be a web browser, which would come up in front of the user and write into the home.
void openFolderInAFileManager(const QString& folder) {
    auto* query = new QProcess(QCoreApplication::instance());
    QObject::connect(query, &QProcess::finished, query, [query, folder](int code, QProcess::ExitStatus status) {
        const QString id = QString::fromLocal8Bit(query->readAllStandardOutput()).trimmed();
        query->deleteLater();
        const QString entry =
            status == QProcess::NormalExit && code == 0 && !id.isEmpty() ? desktopEntryPath(id) : QString();
        if (entry.isEmpty() || !isFileManager(entry)) {
            Console::line(QStringLiteral("No file manager to show ") + folder + QStringLiteral(" in: its opener is ") +
                          (id.isEmpty() ? QStringLiteral("none") : id));
            return;
        }
        QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
    });
    QObject::connect(query, &QProcess::errorOccurred, query, [query, folder](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        Console::line(QStringLiteral("No file manager to show ") + folder + QStringLiteral(" in: xdg-mime is missing"));
        query->deleteLater();
    });
    query->start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
}

} // namespace

void ContactStoreVCardFolder::reveal(const QUrl& url) {
    // Show the card in the file manager; opening the .vcf could import it into another address book.
    const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderInAFileManager(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, revealTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError())
            openFolderInAFileManager(folder);
        watcher->deleteLater();
    });
}

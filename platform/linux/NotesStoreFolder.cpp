#include "NotesStoreFolder.h"

#include "StoreFiles.h"
#include "platform/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
// A note larger than this is not read whole into a request.
constexpr qint64 maxNoteBytes = 8 * 1024 * 1024;
// Room for " 123.html" and the temporary name within the usual 255-byte limit.
constexpr qsizetype maxNameBytes = 200;
constexpr int maxUniqueTries = 10000;

const QString headStart = QStringLiteral(
    "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
    "img-src data:; base-uri 'none'; form-action 'none'\">\n<title>");
const QString headEnd = QStringLiteral("</title>\n");

QByteArray fileBytes(const QString& title, const QString& body) {
    return (headStart + title.toHtmlEscaped() + headEnd + body).toUtf8();
}

QString titleOfFile(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    if (!text.startsWith(headStart))
        return {};
    const qsizetype end = text.indexOf(headEnd, headStart.size());
    if (end < 0)
        return {};
    QString escaped = text.mid(headStart.size(), end - headStart.size());
    escaped.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return escaped;
}

// Regular files only: opening a FIFO would wait for a writer, and reading a device such as
// /dev/zero would never end. The limit holds also for a file that grows while it is read.
std::optional<QByteArray> readAll(const QString& path, qint64 limit = -1) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (limit < 0)
        return file.readAll();
    if (file.size() > limit)
        return std::nullopt;
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QChar(0));
}
} // namespace

NotesStoreFolder::NotesStoreFolder() {
    if (const auto base = AppPaths::applicationSupportBase())
        m_root = *base + QStringLiteral("/Vantiro/notes");
}

NotesStoreFolder::NotesStoreFolder(QString root) : m_root(std::move(root)) {}

void NotesStoreFolder::removeStaleWrites() const {
    if (!m_root.isEmpty())
        storefiles::removeStaleTemporariesOnce(m_root, true);
}

QString NotesStoreFolder::folderPath(const QString& folder) const {
    return m_root + QLatin1Char('/') + folder;
}

std::optional<QString> NotesStoreFolder::notePath(const QString& folder, const QString& noteId) const {
    if (m_root.isEmpty() || !isPlainName(noteId))
        return std::nullopt;
    return folderPath(folder) + QLatin1Char('/') + noteId;
}

void NotesStoreFolder::ensureFolder(const QString& folder) {
    if (m_root.isEmpty())
        throw NotesStoreError(QStringLiteral("there is no data folder for notes"));
    removeStaleWrites();
    const QString path = folderPath(folder);
    if (const auto reason = storefiles::makeFolder(path))
        throw NotesStoreError(QStringLiteral("could not make the folder ") + path + QStringLiteral(": ") + *reason);
}

std::optional<QString> NotesStoreFolder::findNote(const QString& folder, const QString& text) {
    if (m_root.isEmpty())
        return std::nullopt;
    removeStaleWrites();
    QDir dir(folderPath(folder));
    const QStringList names = dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (!isPlainName(name))
            continue;
        const auto bytes = readAll(storefiles::joined(dir.path(), name));
        if (bytes && bodyOfFile(*bytes).contains(text))
            return name;
    }
    return std::nullopt;
}

std::optional<QString> NotesStoreFolder::body(const QString& folder, const QString& noteId) {
    const auto path = notePath(folder, noteId);
    if (!path)
        return std::nullopt;
    const auto bytes = readAll(*path);
    if (!bytes)
        return std::nullopt;
    return bodyOfFile(*bytes);
}

void NotesStoreFolder::setBody(const QString& folder, const QString& noteId, const QString& body) {
    removeStaleWrites();
    const auto path = notePath(folder, noteId);
    if (!path || !QFileInfo(*path).isFile())
        throw NotesStoreError(QStringLiteral("the note ") + noteId + QStringLiteral(" does not exist"));
    const auto old = readAll(*path);
    if (!old)
        throw NotesStoreError(QStringLiteral("could not read the note ") + *path);
    QString title = titleOfFile(*old);
    if (title.isEmpty())
        title = QFileInfo(*path).completeBaseName();
    if (const auto reason = storefiles::replaceAtomically(*path, fileBytes(title, body)))
        throw NotesStoreError(QStringLiteral("could not write the note ") + *path + QStringLiteral(": ") + *reason);
}

// Control, format and line or paragraph separator characters are left out of file names: a
// right-to-left override would make "txt.exe" look like "exe.txt", a line separator would break
// every listing. The joiners stay, since words and emoji in some scripts need them.
bool NotesStoreFolder::belongsInName(QChar c) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
        return false;
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    case QChar::Other_Format:
        return c.unicode() == 0x200C || c.unicode() == 0x200D;
    default:
        return true;
    }
}

QString NotesStoreFolder::fileNameBase(const QString& title) {
    QString cleaned;
    cleaned.reserve(title.size());
    for (const QChar c : title) {
        if (!belongsInName(c))
            continue;
        cleaned.append(c);
    }
    // No leading dot (a hidden file) even behind blanks: "  ..  .x" loses all of "  ..  .".
    qsizetype lead = 0;
    while (lead < cleaned.size() && (cleaned.at(lead) == QLatin1Char('.') || cleaned.at(lead).isSpace()))
        ++lead;
    cleaned = cleaned.mid(lead).trimmed();
    // Cut to the byte cap on a whole character (a surrogate pair stays together).
    QString capped;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < cleaned.size();) {
        const qsizetype step = cleaned.at(i).isHighSurrogate() && i + 1 < cleaned.size() ? 2 : 1;
        const QString piece = cleaned.mid(i, step);
        const qsizetype pieceBytes = piece.toUtf8().size();
        if (bytes + pieceBytes > maxNameBytes)
            break;
        capped += piece;
        bytes += pieceBytes;
        i += step;
    }
    capped = capped.trimmed();
    if (capped.isEmpty() || capped == QLatin1String(".") || capped == QLatin1String(".."))
        return QStringLiteral("Note");
    return capped;
}

QString NotesStoreFolder::createNote(const QString& folder, const QString& title, const QString& body) {
    ensureFolder(folder);
    const QString dir = folderPath(folder);
    const QString base = fileNameBase(title);
    const QByteArray bytes = fileBytes(title, body);
    for (int n = 1; n <= maxUniqueTries; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".html") : base + QStringLiteral(" %1.html").arg(n);
        QString reason;
        const auto created = storefiles::createNew(dir, name, bytes, &reason);
        if (!created)
            throw NotesStoreError(QStringLiteral("could not write a note in ") + dir + QStringLiteral(": ") + reason);
        if (*created == storefiles::Created::yes)
            return name;
    }
    throw NotesStoreError(QStringLiteral("no free file name for the note in ") + dir);
}

QString NotesStoreFolder::newestNoteBody() {
    if (m_root.isEmpty())
        return {};
    removeStaleWrites();
    QFileInfo newest;
    QDirIterator it(m_root, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.fileName().startsWith(QLatin1Char('.')) || !info.isFile())
            continue;
        if (!newest.exists() || info.lastModified() > newest.lastModified())
            newest = info;
    }
    if (!newest.exists())
        return {};
    const auto bytes = readAll(newest.filePath(), maxNoteBytes);
    return bytes ? bodyOfFile(*bytes) : QString();
}

QString NotesStoreFolder::bodyOfFile(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    if (!text.startsWith(headStart))
        return text;
    const qsizetype end = text.indexOf(headEnd, headStart.size());
    if (end < 0)
        return text;
    return text.mid(end + headEnd.size());
}

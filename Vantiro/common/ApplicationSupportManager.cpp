/*
 * Keeps editable working copies of shipped files in one folder and decides on each start which of
 * them to replace. updateSupportFiles() compares dates, saves a differing copy under a dated name,
 * writes the shipped bytes, and then carries a new system.md over into the provider files that
 * exist. Reads try the working copy first and fall back to the shipped one, while writes go to the
 * folder only and throw on failure. Nearly all disk access passes through SupportFileSystem, so
 * the steps can be replaced one by one. Refused working copies are remembered in a mutex-guarded
 * set shared by concurrent readers.
 */
#include "common/ApplicationSupportManager.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

namespace {
const QString kPrefix = QStringLiteral("ApplicationSupportManager: ");

void log(const QString& text) {
    Console::line(kPrefix + text);
}

// Strict decoding: bytes that are not valid UTF-8 give no text, so readFile() falls back instead
// of returning replacement characters. An empty file is still a valid, empty text.
std::optional<QString> decodeUtf8(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return std::nullopt;
    // Stateless treats the bytes as the whole text, so a sequence cut off at the end counts as an
    // error instead of waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    // Meaningful only after the conversion to QString above, since decode() does its work when its
    // result is converted.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Lower-casing makes the lookup independent of how the caller spells the provider: "OpenAI" and
// "openai" both give "system-openai.md".
QString providerFileName(const QString& provider) {
    return QStringLiteral("system-") + provider.toLower() + QStringLiteral(".md");
}

// "user.md" last changed at 08:30:05 on 16 December 2026 -> "user.md.2026-12-16-083005.bak".
QString backupName(const QString& name, const QDateTime& date, int attempt) {
    QString backup = name + QLatin1Char('.') + date.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    // Names are only exact to the second, so different contents can claim the same one; attempt 1
    // then gives "user.md.2026-12-16-083005-1.bak".
    if (attempt > 0)
        backup += QLatin1Char('-') + QString::number(attempt);
    return backup + QStringLiteral(".bak");
}
} // namespace

// The codes thrown here are 1 for no folder, 2 for an unreadable system.md and 3 for a failed
// write. m_utf8 is built from the member, not from the parameter, which has already been moved
// from; this relies on the members' declaration order.
ApplicationSupportError::ApplicationSupportError(int code, QString description)
    : m_code(code), m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}

bool SupportFileSystem::exists(const QString& path) const {
    return QFileInfo::exists(path);
}

// An empty result has two meanings: with `error` set the file is missing, without it the file
// exists but has no valid date. needsRefresh() logs only the first.
std::optional<QDateTime> SupportFileSystem::modificationDate(const QString& path, QString* error) const {
    const QFileInfo info(path);
    if (!info.exists()) {
        if (error)
            *error =
                QStringLiteral("The file “%1” couldn’t be opened because there is no such file.").arg(info.fileName());
        return std::nullopt;
    }
    const QDateTime date = info.lastModified();
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

// mkpath() also creates missing parents and succeeds when the folder is already there.
bool SupportFileSystem::createDirectory(const QString& path, QString* error) {
    if (QDir().mkpath(path))
        return true;
    if (error)
        *error = QStringLiteral("You don’t have permission to create the folder “%1”.").arg(QFileInfo(path).fileName());
    return false;
}

bool SupportFileSystem::writeAtomically(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile file(path);
    // The target stays untouched until commit() succeeds; returning earlier discards the temporary
    // file.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Owner-writable whatever the source was (copies of compiled-in resources come out read-only),
    // and otherwise the access the file already had, so a private working copy stays private.
    const QFile::Permissions permissions = QFile::permissions(path);
    if ((permissions & (QFile::ReadOwner | QFile::WriteOwner)) != (QFile::ReadOwner | QFile::WriteOwner))
        QFile::setPermissions(path, permissions | QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

// Writes in place: opening empties the file, so the old content is gone before the new bytes
// arrive. Use writeAtomically() where the old file must survive a failure.
bool SupportFileSystem::writeDirectly(const QString& path, const QByteArray& data, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool SupportFileSystem::setModificationDate(const QString& path, const QDateTime& date) {
    QFile file(path);
    // setFileTime() needs an open file, and ReadWrite opens it without emptying it, which
    // WriteOnly alone would do.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(date, QFileDevice::FileModificationTime);
}

// Callers tell three outcomes apart: bytes, nothing with a reason in `refusal` (present but not
// acceptable), and nothing without a reason (absent or could not be opened).
std::optional<QByteArray> SupportFileSystem::read(const QString& path, QString* refusal) const {
    const auto refuse = [refusal](const QString& why) -> std::optional<QByteArray> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // A pipe or a device would block the reader or never end.
    if (!info.isFile())
        return refuse(QStringLiteral("is not a regular file"));
    const auto tooLarge = [&refuse](qint64 size) {
        return refuse(
            QStringLiteral("is %1 bytes, more than the %2 a support file may hold").arg(size).arg(maxSupportFileBytes));
    };
    if (info.size() > maxSupportFileBytes)
        return tooLarge(info.size());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte past the cap to notice growth since the size check: 262144 bytes are
    // accepted, while receiving 262145 proves the file is too large without reading the rest.
    QByteArray bytes = file.read(maxSupportFileBytes + 1);
    if (bytes.size() > maxSupportFileBytes) // it grew after it was measured
        return tooLarge(qMax(file.size(), qint64(bytes.size())));
    return bytes;
}

ApplicationSupportManager& ApplicationSupportManager::shared() {
    static ApplicationSupportManager instance; // created once, also when first used from two threads
    return instance;
}

// A file system passed in is not owned and must outlive the manager. Failing to create the folder
// is only logged, so construction succeeds and reads can still use shipped files.
ApplicationSupportManager::ApplicationSupportManager(SupportFileSystem* fm)
    : fileManager(fm ? fm : &m_defaultFileSystem) {
    const std::optional<QString> folder = supportDirectory();
    if (!folder || fileManager->exists(*folder))
        return;
    QString error;
    if (fileManager->createDirectory(*folder, &error))
        log(QStringLiteral("Created Application Support directory at ") + *folder);
    else
        log(QStringLiteral("Failed to create Application Support directory: ") + error);
}

const QStringList& ApplicationSupportManager::managedFiles() {
    static const QStringList files{QStringLiteral("tools-config.json"), QStringLiteral("user.md"),
                                   QStringLiteral("system.md")};
    return files;
}

// These are variants of system.md and are not in managedFiles(), so an update reaches them only
// through refreshProviderFiles().
const QStringList& ApplicationSupportManager::providerFiles() {
    static const QStringList files{providerFileName(QStringLiteral("openai")),
                                   providerFileName(QStringLiteral("anthropic")),
                                   providerFileName(QStringLiteral("gemini"))};
    return files;
}

std::optional<QString> ApplicationSupportManager::folderPath() {
    const std::optional<QString> base = AppPaths::applicationSupportBase();
    if (!base)
        return std::nullopt;
    return QDir(*base).filePath(QStringLiteral("Vantiro"));
}

std::optional<QString> ApplicationSupportManager::supportDirectory() const {
    std::optional<QString> folder = folderPath();
    if (!folder)
        log(QStringLiteral("Failed to get Application Support directory"));
    return folder;
}

std::optional<QString> ApplicationSupportManager::locateResource(const QString& name) const {
    // Splits at the last dot, as the resource lookup takes name and extension separately:
    // "tools-config.json" becomes "tools-config" and "json". Without a dot the extension is empty.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    return AppPaths::resource(base, extension);
}

// A missing copy needs a refresh without any date check. Where the dates cannot be compared the
// answer is false, which leaves the existing copy alone.
bool ApplicationSupportManager::needsRefresh(const QString& name, const QString& destination) const {
    if (!fileManager->exists(destination))
        return true;
    const std::optional<QString> resource = locateResource(name);
    if (!resource) {
        log(QStringLiteral("Bundle file not found: ") + name);
        return false;
    }
    QString error;
    const std::optional<QDateTime> resourceDate = fileManager->modificationDate(*resource, &error);
    // Skipped once the first lookup has failed, so the log names the first error.
    const std::optional<QDateTime> destinationDate =
        error.isEmpty() ? fileManager->modificationDate(destination, &error) : std::nullopt;
    if (!error.isEmpty()) {
        log(QStringLiteral("Error comparing file dates for %1: %2").arg(name, error));
        return false;
    }
    if (!resourceDate || !destinationDate)
        return false;
    // Strictly newer, because copyManagedFile() gives the copy the resource's own date. Shipped at
    // 10:00 and copied, both say 10:00 and nothing happens; edited at 11:00, the copy stays; a
    // resource dated 12:00 replaces it.
    return *resourceDate > *destinationDate;
}

// Order matters: read the shipped bytes, save the user's differing copy, then replace it. A
// failure in either of the first two steps leaves the destination unwritten.
bool ApplicationSupportManager::copyManagedFile(const QString& name, const QString& destination) {
    const std::optional<QString> resource = locateResource(name);
    if (!resource) {
        log(QStringLiteral("Bundle file not found: ") + name);
        return false;
    }
    QString error;
    std::optional<QByteArray> bytes = fileManager->read(*resource);
    if (!bytes)
        error = QStringLiteral("The file “%1” couldn’t be opened.").arg(name);
    else if (!keepReplacedCopy(name, destination, *bytes, &error))
        bytes.reset();
    // Replace through a temporary file: a failed copy must not cost the user's working copy.
    if (bytes && fileManager->writeAtomically(destination, *bytes, &error)) {
        // Keep the resource's date, as a file copy does, so the next start sees equal dates.
        if (const auto date = fileManager->modificationDate(*resource, nullptr))
            fileManager->setModificationDate(destination, *date);
        return true;
    }
    log(QStringLiteral("Failed to copy %1 to Application Support: %2").arg(name, error));
    return false;
}

bool ApplicationSupportManager::keepReplacedCopy(const QString& name, const QString& destination,
                                                 const QByteArray& replacement, QString* error) {
    if (!fileManager->exists(destination))
        return true;
    QString refusal;
    const std::optional<QByteArray> current = fileManager->read(destination, &refusal);
    if (!current && !refusal.isEmpty()) {
        // Too large to keep a copy of, or no file: left alone (reads pass it over for the shipped one).
        if (error)
            *error = QStringLiteral("the copy there %1").arg(refusal);
        return false;
    }
    // Nothing to keep when the texts are equal: only the dates differed, and a backup would
    // duplicate the shipped file.
    if (!current || *current == replacement)
        return true;
    // Taken before the copy is replaced, so the backup is named after the user's last change; the
    // current time stands in when no date is available.
    const QDateTime date = fileManager->modificationDate(destination, nullptr).value_or(QDateTime::currentDateTime());
    const QDir dir = QFileInfo(destination).dir();
    QString backup;
    // Looks for a free name, trying the plain date and then "-1", "-2" and so on. Existing backups
    // are never overwritten.
    for (int attempt = 0;; ++attempt) {
        backup = dir.filePath(backupName(name, date, attempt));
        if (!fileManager->exists(backup))
            break;
        // `current` holds a value here, so a backup that cannot be read compares unequal and the
        // search moves on to the next number.
        if (fileManager->read(backup) == current)
            return true; // kept by an earlier refresh
    }
    if (!fileManager->writeAtomically(backup, *current, error))
        return false;
    // As private as the copy it keeps.
    QFile::setPermissions(backup, QFile::permissions(destination));
    fileManager->setModificationDate(backup, date);
    log(QStringLiteral("Kept your copy of %1 as %2").arg(name, backup));
    return true;
}

// Must run after system.md has been replaced, since it copies the working file's new content.
// Returns the names it rewrote; one file's failure is logged and does not stop the others.
QStringList ApplicationSupportManager::refreshProviderFiles(const QString& folder) {
    const QDir dir(folder);
    const std::optional<QByteArray> system = fileManager->read(dir.filePath(QStringLiteral("system.md")));
    // Decoded only as a check: text that is not valid UTF-8 must not spread to the provider files.
    // The raw bytes are what gets written.
    if (!decodeUtf8(system)) {
        log(QStringLiteral("Could not read system.md content for provider file updates"));
        return {};
    }
    QStringList rewritten;
    for (const QString& name : providerFiles()) {
        const QString path = dir.filePath(name);
        // Absent provider files are not created here; that is left to
        // createProviderSpecificFiles().
        if (!fileManager->exists(path))
            continue;
        QString error;
        // An edited provider file is replaced whatever its date, so its text is saved first; if
        // that fails, the write is skipped.
        if (keepReplacedCopy(name, path, *system, &error) && fileManager->writeAtomically(path, *system, &error)) {
            rewritten.append(name);
            log(QStringLiteral("Updated %1 with new system.md content").arg(name));
        } else {
            log(QStringLiteral("Failed to update %1: %2").arg(name, error));
        }
    }
    return rewritten;
}

void ApplicationSupportManager::updateSupportFiles() {
    QStringList updated;
    QStringList upToDate;
    bool systemRefreshed = false;
    const std::optional<QString> folder = supportDirectory();
    if (folder) {
        const QDir dir(*folder);
        for (const QString& name : managedFiles()) {
            const QString destination = dir.filePath(name);
            if (!needsRefresh(name, destination)) {
                upToDate.append(name);
                continue;
            }
            // A file whose copy failed is reported by its own line, not as updated.
            if (copyManagedFile(name, destination)) {
                updated.append(name);
                if (name == QLatin1String("system.md"))
                    systemRefreshed = true;
            }
        }
        // Waits until the loop is done and runs only if system.md was really copied, so provider
        // files are left alone while it is unchanged.
        if (systemRefreshed)
            updated.append(refreshProviderFiles(*folder));
    }
    if (!updated.isEmpty())
        log(QStringLiteral("Updated %1 file(s): %2").arg(updated.size()).arg(updated.join(QStringLiteral(", "))));
    if (!upToDate.isEmpty())
        log(QStringLiteral("%1 file(s) up to date").arg(upToDate.size()));
}

// An empty `refusal` means the file was read. Too large twice in a row logs once; after a
// successful read the name is forgotten, and a later refusal logs again.
void ApplicationSupportManager::noteRefusal(const QString& name, const QString& refusal) const {
    {
        // The inner block releases the lock before the console line is written, so other readers
        // do not wait for output.
        std::lock_guard lock(m_refusedMutex);
        if (refusal.isEmpty()) {
            m_refused.remove(name);
            return;
        }
        if (m_refused.contains(name))
            return;
        m_refused.insert(name);
    }
    log(QStringLiteral("%1 %2; using the shipped copy").arg(name, refusal));
}

// Uses folderPath() rather than supportDirectory(), so a missing folder does not log on every
// read.
std::optional<QString> ApplicationSupportManager::readFile(const QString& name) const {
    if (const std::optional<QString> folder = folderPath()) {
        QString refusal;
        const std::optional<QByteArray> bytes = fileManager->read(QDir(*folder).filePath(name), &refusal);
        // A file that is absent or cannot be opened gives neither bytes nor a reason, and leaves
        // the remembered refusals as they are.
        if (bytes || !refusal.isEmpty())
            noteRefusal(name, refusal);
        // Tests for presence, not length: an emptied working copy is returned as empty text, while
        // one with invalid UTF-8 falls through to the shipped file.
        if (auto text = decodeUtf8(bytes))
            return text;
    }
    if (const std::optional<QString> resource = locateResource(name))
        return decodeUtf8(fileManager->read(*resource));
    return std::nullopt;
}

// Gives the path whether or not the file exists; it is empty only when there is no support folder.
std::optional<QString> ApplicationSupportManager::toolsConfigURL() const {
    const auto folder = supportDirectory();
    return folder ? std::optional<QString>(QDir(*folder).filePath(QStringLiteral("tools-config.json"))) : std::nullopt;
}
std::optional<QString> ApplicationSupportManager::userTemplateURL() const {
    const auto folder = supportDirectory();
    return folder ? std::optional<QString>(QDir(*folder).filePath(QStringLiteral("user.md"))) : std::nullopt;
}
std::optional<QString> ApplicationSupportManager::systemTemplateURL() const {
    const auto folder = supportDirectory();
    return folder ? std::optional<QString>(QDir(*folder).filePath(QStringLiteral("system.md"))) : std::nullopt;
}

std::optional<QString> ApplicationSupportManager::readToolsConfig() const {
    return readFile(QStringLiteral("tools-config.json"));
}
std::optional<QString> ApplicationSupportManager::readUserTemplate() const {
    return readFile(QStringLiteral("user.md"));
}
std::optional<QString> ApplicationSupportManager::readSystemTemplate() const {
    return readFile(QStringLiteral("system.md"));
}
// For "Gemini" the order is the working system-gemini.md, a shipped one if the lookup finds it,
// then the working system.md and finally the shipped system.md.
std::optional<QString> ApplicationSupportManager::readSystemTemplate(const QString& provider) const {
    if (auto text = readFile(providerFileName(provider)))
        return text;
    return readFile(QStringLiteral("system.md"));
}

// The writers have no fallback location, so a missing folder becomes an exception with code 1
// here, where reads would go on to the shipped file.
QString ApplicationSupportManager::requireFolder() const {
    const std::optional<QString> folder = supportDirectory();
    if (!folder)
        throw ApplicationSupportError(1, QStringLiteral("Application Support directory not available"));
    return *folder;
}

// Stores the text as UTF-8, the encoding readFile() expects, and replaces the old file only once
// the new one is complete.
void ApplicationSupportManager::writeFile(const QString& name, const QString& content) {
    QString error;
    if (!fileManager->writeAtomically(QDir(requireFolder()).filePath(name), content.toUtf8(), &error))
        throw ApplicationSupportError(3, error);
}

void ApplicationSupportManager::writeToolsConfig(const QString& c) {
    writeFile(QStringLiteral("tools-config.json"), c);
}
void ApplicationSupportManager::writeUserTemplate(const QString& c) {
    writeFile(QStringLiteral("user.md"), c);
}
void ApplicationSupportManager::writeSystemTemplate(const QString& c) {
    writeFile(QStringLiteral("system.md"), c);
}
void ApplicationSupportManager::writeSystemTemplate(const QString& c, const QString& provider) {
    writeFile(providerFileName(provider), c);
}

// Takes raw bytes without checking them; readFile() returns them as text only if they are valid
// UTF-8 and within the size cap.
void ApplicationSupportManager::writeData(const QString& name, const QByteArray& data) {
    QString error;
    if (!fileManager->writeDirectly(QDir(requireFolder()).filePath(name), data, &error))
        throw ApplicationSupportError(3, error);
}

void ApplicationSupportManager::openSupportFolder() const {
    const std::optional<QString> folder = folderPath();
    if (!folder) {
        log(QStringLiteral("Application Support directory not available"));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(*folder));
}

// Seeds each missing provider file with the current system.md text, the shipped one if the working
// copy is unusable. Calling it again is harmless to files already there.
void ApplicationSupportManager::createProviderSpecificFiles() {
    const QDir dir(requireFolder());
    const std::optional<QString> system = readFile(QStringLiteral("system.md"));
    if (!system)
        throw ApplicationSupportError(2, QStringLiteral("Could not read system.md"));
    QStringList created;
    for (const QString& name : providerFiles()) {
        const QString path = dir.filePath(name);
        // An existing file may hold the user's edits, so it is skipped, not compared or backed up.
        if (fileManager->exists(path))
            continue;
        QString error;
        // Stops at the first failure; files written earlier in the loop stay, and a later call
        // skips them and continues with the rest.
        if (!fileManager->writeAtomically(path, system->toUtf8(), &error))
            throw ApplicationSupportError(3, error);
        created.append(name);
    }
    if (!created.isEmpty())
        log(QStringLiteral("Created provider-specific files: ") + created.join(QStringLiteral(", ")));
}

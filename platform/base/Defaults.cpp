#include "platform/Defaults.h"

#include "platform/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <utility>

namespace {
std::atomic<Defaults*> installedDefaults{nullptr};

QString applicationDomainFile() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(QStringLiteral("Vantiro/Vantiro.conf"));
}

// Why one line cannot be read on its own, by the rules of Qt's INI reader: a line it would refuse,
// or one that would carry on into the next lines. None for a line it reads whole.
std::optional<QString> lineProblem(const QByteArray& line, QString* key) {
    qsizetype start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    if (start == line.size() || line[start] == ';')
        return std::nullopt; // blank, or a comment
    if (line[start] == '[') {
        if (line.indexOf(']', start) < 0)
            return QStringLiteral("a section name without its closing ']'");
        return std::nullopt;
    }
    bool inQuotes = false;
    bool joinsNext = false;
    qsizetype equals = -1;
    for (qsizetype i = start; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            joinsNext = i + 1 == line.size();
            ++i;
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == '=' && !inQuotes && equals < 0) {
            equals = i;
        } else if (c == ';' && !inQuotes) {
            break; // the rest is a comment
        }
    }
    if (equals >= 0)
        *key = QString::fromUtf8(line.mid(start, equals - start).trimmed()).left(80);
    if (joinsNext)
        return QStringLiteral("a backslash at its end, which would join the next line to it");
    if (inQuotes)
        return QStringLiteral("a quote that is never closed");
    if (equals < 0)
        return QStringLiteral("not a setting (no '=')");
    if (key->isEmpty())
        return QStringLiteral("a setting without a name");
    return std::nullopt;
}

struct Scan {
    QByteArray readable; // the file with the dropped lines blanked
    QList<Defaults::DroppedLine> dropped;
};

// Line by line: \n, \r\n and \r end a line, as they do for Qt's reader outside quotes. The lines
// under a section name that is never closed go with it: their section is unknown.
Scan scanLines(const QByteArray& data) {
    Scan scan;
    qsizetype pos = 0;
    if (data.startsWith("\xEF\xBB\xBF")) {
        scan.readable = data.left(3);
        pos = 3;
    }
    int number = 0;
    bool inBrokenSection = false;
    while (pos < data.size()) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
        const QByteArray line = data.mid(pos, end - pos);
        ++number;
        pos = end;
        if (pos < data.size() && data[pos] == '\r') {
            ++pos;
            if (pos < data.size() && data[pos] == '\n')
                ++pos;
        } else if (pos < data.size()) {
            ++pos; // '\n'
        }

        QString key;
        std::optional<QString> problem = lineProblem(line, &key);
        const QByteArray head = line.trimmed();
        if (head.startsWith('['))
            inBrokenSection = problem.has_value();
        else if (inBrokenSection && !problem && !head.isEmpty() && !head.startsWith(';'))
            problem = QStringLiteral("under a section name without its closing ']'");
        if (problem) {
            scan.dropped.append({number, key, *problem});
            scan.readable += '\n';
        } else {
            scan.readable += line + '\n';
        }
    }
    return scan;
}

// What the last read of each file found, for its Defaults to take in: the reader below is a plain
// function that QSettings calls.
struct ReadDamage {
    QList<Defaults::DroppedLine> dropped;
    QByteArray original;
    bool told = false; // once per damage, however often the file is read or opened
};
std::mutex damageMutex;
QHash<QString, ReadDamage>& damageByFile() {
    static QHash<QString, ReadDamage> damage;
    return damage;
}

// Reads and writes go through Qt's own INI reader and writer on a private copy, so values keep
// exactly the encoding of QSettings' INI files.
bool readLines(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray data = device.readAll();
    Scan scan = scanLines(data);
    const auto* file = qobject_cast<QFile*>(&device);
    {
        std::lock_guard lock(damageMutex);
        const QString path = file ? QFileInfo(file->fileName()).absoluteFilePath() : QString();
        if (scan.dropped.isEmpty()) {
            damageByFile().remove(path);
        } else {
            const auto known = damageByFile().constFind(path);
            const bool told = known != damageByFile().cend() && known->told && known->dropped == scan.dropped;
            damageByFile().insert(path, ReadDamage{scan.dropped, data, told});
        }
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString copy = dir.filePath(QStringLiteral("read.conf"));
    {
        QFile out(copy);
        if (!out.open(QIODevice::WriteOnly) || out.write(scan.readable) != scan.readable.size())
            return false;
    }
    const QSettings ini(copy, QSettings::IniFormat);
    for (const QString& key : ini.allKeys())
        map.insert(key, ini.value(key));
    return true;
}

bool writeLines(QIODevice& device, const QSettings::SettingsMap& map) {
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString copy = dir.filePath(QStringLiteral("write.conf"));
    {
        QSettings ini(copy, QSettings::IniFormat);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            ini.setValue(it.key(), it.value());
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    QFile in(copy);
    if (!in.open(QIODevice::ReadOnly))
        return !QFileInfo::exists(copy) && map.isEmpty(); // nothing to write: an empty file
    const QByteArray bytes = in.readAll();
    return device.write(bytes) == bytes.size();
}

QSettings::Format lineFormat() {
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("conf"), readLines, writeLines);
    return format;
}

QString describe(const Defaults::DroppedLine& line) {
    return line.key.isEmpty() ? QStringLiteral("line %1: %2").arg(line.number).arg(line.reason)
                              : QStringLiteral("line %1 (%2): %3").arg(line.number).arg(line.key, line.reason);
}
} // namespace

Defaults::Defaults(const QString& filePath, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(filePath, lineFormat())) {
    std::lock_guard lock(m_mutex);
    m_path = m_settings->fileName();
    if (noteRead())
        rewriteWithoutDroppedLines();
}

void Defaults::rewriteWithoutDroppedLines() {
    // Once the file as it was is kept, the file is written again as read, so the next start reads
    // it whole and says nothing; a write that cannot land leaves it for the next start to try.
    const QStringList keys = m_settings->allKeys();
    if (keys.isEmpty())
        return;
    m_settings->setValue(keys.first(), m_settings->value(keys.first()));
    m_settings->sync();
    if (m_settings->status() == QSettings::NoError) {
        std::lock_guard damageLock(damageMutex);
        damageByFile().remove(m_path);
    }
}

Defaults::~Defaults() = default;

Defaults& Defaults::standard() {
    if (Defaults* d = installedDefaults.load())
        return *d;
    static Defaults application(applicationDomainFile());
    return application;
}

void Defaults::setStandard(Defaults* defaults) {
    installedDefaults.store(defaults);
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

QVariant Defaults::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

QString Defaults::string(const QString& key, const QString& fallback) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

bool Defaults::boolean(const QString& key, bool fallback) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : fallback;
}

double Defaults::real(const QString& key, double fallback) const {
    const QVariant v = value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return v.isValid() && ok ? d : fallback;
}

qint64 Defaults::integer(const QString& key, qint64 fallback) const {
    const QVariant v = value(key);
    bool ok = false;
    const qint64 i = v.toLongLong(&ok);
    return v.isValid() && ok ? i : fallback;
}

QStringList Defaults::stringList(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return {};
    // INI keeps a one-element list as a plain string.
    if (v.typeId() == QMetaType::QString)
        return {v.toString()};
    return v.toStringList();
}

bool Defaults::write(const QString& key, const std::optional<QVariant>& value) {
    bool took = false;
    {
        std::lock_guard lock(m_mutex);
        // A QSettings keeps the first error it met for good: a fresh one judges this write by itself
        // (and first writes what an earlier refused write put back).
        if (m_settings->status() != QSettings::NoError) {
            m_settings.reset();
            m_settings = std::make_unique<QSettings>(m_path, lineFormat());
        }
        const std::optional<QVariant> previous =
            m_settings->contains(key) ? std::optional<QVariant>(m_settings->value(key)) : std::nullopt;
        // Removing a key that is not there writes nothing: it takes when the file could be written.
        const bool changes = value.has_value() || previous.has_value();
        if (value)
            m_settings->setValue(key, *value);
        else
            m_settings->remove(key);
        m_settings->sync();
        noteRead();
        took = m_settings->status() == QSettings::NoError && (changes || m_settings->isWritable());
        if (took) {
            // Written as read: the dropped lines are no longer in the file.
            std::lock_guard damageLock(damageMutex);
            damageByFile().remove(m_path);
        } else if (changes) {
            // QSettings keeps the refused value in memory; what the file holds is what readers must see.
            if (previous)
                m_settings->setValue(key, *previous);
            else
                m_settings->remove(key);
            m_settings->sync();
        }
    }
    if (took)
        Q_EMIT changed(key);
    else
        Q_EMIT writeFailed(key);
    return took;
}

bool Defaults::setValue(const QString& key, const QVariant& value) {
    return write(key, value);
}

bool Defaults::remove(const QString& key) {
    return write(key, std::nullopt);
}

QString Defaults::fileName() const {
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

QString Defaults::damagedCopyName() const {
    return m_path + QStringLiteral(".damaged");
}

QList<Defaults::DroppedLine> Defaults::droppedLines() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

QString Defaults::takeDamageNotice() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_notice, QString());
}

bool Defaults::noteRead() {
    ReadDamage damage;
    bool tell = false;
    {
        std::lock_guard lock(damageMutex);
        const auto found = damageByFile().find(m_path);
        if (found != damageByFile().end()) {
            damage = *found;
            tell = !found->told;
            found->told = true;
        }
    }
    m_dropped = damage.dropped;
    if (!tell)
        return false;
    // The next write leaves the dropped lines out of the file: the file as it was stays beside it.
    QSaveFile copy(damagedCopyName());
    const bool kept =
        copy.open(QIODevice::WriteOnly) && copy.write(damage.original) == damage.original.size() && copy.commit();
    if (kept)
        QFile::setPermissions(damagedCopyName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QStringList lines;
    for (const DroppedLine& line : std::as_const(m_dropped))
        lines << describe(line);
    const QString keptText = kept ? QStringLiteral("The file as it was is kept in %1.").arg(damagedCopyName())
                                  : QStringLiteral("A copy of the file as it was could not be kept.");
    Console::line(
        QStringLiteral("⚠️ Settings: %1 of %2 could not be read and %3 left out; every other setting "
                       "keeps its value:")
            .arg(m_dropped.size() == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(m_dropped.size()),
                 m_path, m_dropped.size() == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    for (const QString& line : std::as_const(lines))
        Console::line(QStringLiteral("   - ") + line);
    Console::line(QStringLiteral("   ") + keptText);
    m_notice = QStringLiteral("Some lines of Vantiro's settings file %1 could not be read and were left out:\n\n%2\n\n"
                              "Every other setting keeps its value. %3")
                   .arg(m_path, lines.join(QLatin1Char('\n')), keptText);
    return kept;
}

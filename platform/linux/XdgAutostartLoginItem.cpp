#include "linux/XdgAutostartLoginItem.h"
#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <atomic>

namespace {

std::atomic<LoginItem*> installedItem{nullptr};

// Characters that force quoting of an Exec argument.
const QString reservedCharacters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// Undoes the escapes of a desktop-entry string value.
QString unescapeString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += c;
            out += next;
            break;
        }
    }
    return out;
}

bool isFalse(const QString& value) {
    return value.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}
bool isTrue(const QString& value) {
    return value.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

LoginItem& LoginItem::mainApp() {
    if (LoginItem* item = installedItem.load())
        return *item;
    static XdgAutostartLoginItem own;
    return own;
}

void LoginItem::setMainApp(LoginItem* item) {
    installedItem.store(item);
}

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartFolder, QString executable)
    : m_folder(std::move(autostartFolder)), m_executable(std::move(executable)) {
    if (m_folder.isEmpty())
        m_folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                       .filePath(QStringLiteral("autostart"));
    if (m_executable.isEmpty())
        m_executable = QCoreApplication::applicationFilePath();
}

QString XdgAutostartLoginItem::entryPath() const {
    return QDir(m_folder).filePath(entryName);
}

QString XdgAutostartLoginItem::execValue(const QString& program) {
    QString argument = program;
    bool reserved = false;
    for (QChar c : program)
        reserved = reserved || reservedCharacters.contains(c);
    if (reserved) {
        QString quoted = QStringLiteral("\"");
        for (QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        argument = quoted + QLatin1Char('"');
    }
    QString value;
    for (QChar c : argument) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

QString XdgAutostartLoginItem::programOfExec(const QString& exec) {
    const QString text = unescapeString(exec).trimmed();
    QString program;
    if (text.startsWith(QLatin1Char('"'))) {
        qsizetype i = 1;
        for (; i < text.size(); ++i) {
            QChar c = text.at(i);
            if (c == QLatin1Char('"'))
                break;
            if (c == QLatin1Char('\\') && i + 1 < text.size())
                c = text.at(++i);
            program += c;
        }
        if (i >= text.size())
            return {}; // no closing quote
    } else {
        program = text.section(QLatin1Char(' '), 0, 0);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

LoginItem::Status XdgAutostartLoginItem::status() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Status::notRegistered;
    QTextStream in(&file);
    bool inMainGroup = false;
    QString exec;
    bool hidden = false;
    bool switchedOff = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("Hidden"))
            hidden = isTrue(value);
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            switchedOff = isFalse(value);
    }
    if (hidden || switchedOff || exec.isEmpty())
        return Status::notRegistered;
    const QString program = programOfExec(exec);
    if (program.isEmpty())
        return Status::notRegistered;
    return QFileInfo(program).canonicalFilePath() == QFileInfo(m_executable).canonicalFilePath() ||
                   program == m_executable
               ? Status::enabled
               : Status::notRegistered;
}

void XdgAutostartLoginItem::registerItem() {
    for (QChar c : m_executable)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw LoginItemError(QStringLiteral("The program path holds a control character: ") + entryPath());
    if (!QDir().mkpath(m_folder))
        throw LoginItemError(QStringLiteral("Cannot create the folder ") + m_folder);
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw LoginItemError(QStringLiteral("Cannot write ") + entryPath() + QStringLiteral(": ") + file.errorString());
    // TryExec: once the program is removed (the package purged), the session skips the entry.
    QString tryExec = m_executable;
    tryExec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Vantiro\n"
                                         "TryExec=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(tryExec, execValue(m_executable));
    file.write(entry.toUtf8());
    if (!file.commit())
        throw LoginItemError(QStringLiteral("Cannot write ") + entryPath() + QStringLiteral(": ") + file.errorString());
}

void XdgAutostartLoginItem::unregisterItem() {
    QFile file(entryPath());
    if (!file.exists())
        throw LoginItemError(QStringLiteral("No login item to remove at ") + entryPath());
    if (!file.remove())
        throw LoginItemError(QStringLiteral("Cannot remove ") + entryPath() + QStringLiteral(": ") +
                             file.errorString());
}

#include "TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace testsupport {

namespace {
const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
}

TempEnvironment::TempEnvironment() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    for (const char* name : kVariables)
        m_saved.append({name, qgetenv(name)});
    const QString root = m_dir.path();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/.cache").toUtf8());
    QDir(root).mkpath(".local/share");
    QDir(root).mkpath(".config");
}

TempEnvironment::~TempEnvironment() {
    for (const auto& [name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString TempEnvironment::dataHome() const {
    return m_dir.path() + "/.local/share";
}
QString TempEnvironment::configHome() const {
    return m_dir.path() + "/.config";
}
QString TempEnvironment::path(const QString& relative) const {
    return m_dir.filePath(relative);
}

bool writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace testsupport

#include "VTViewerUI/VTViewerBundle.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

const std::optional<VTViewerBundle>& VTViewerBundle::module() {
    static const std::optional<VTViewerBundle> bundle = [] {
        auto found = find(candidateFolders());
        if (!found)
            Console::line(QStringLiteral("unable to find bundle named VTViewer_VTViewerUI"));
        return found;
    }();
    return bundle;
}

QStringList VTViewerBundle::candidateFolders() {
    QStringList folders{AppPaths::resourcesRoot(), QStringLiteral(":/")};
    if (QCoreApplication::instance())
        folders.append(QCoreApplication::applicationDirPath());
    return folders;
}

std::optional<VTViewerBundle> VTViewerBundle::find(const QStringList& candidates) {
    for (const QString& folder : candidates) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        const QString path = QDir(folder).filePath(bundleName);
        if (QFileInfo(path).isDir())
            return VTViewerBundle(QDir::cleanPath(path));
    }
    return std::nullopt;
}

std::optional<QString> VTViewerBundle::url(const QString& resource, const QString& extension) const {
    const QString path = QDir(m_path).filePath(resource + QLatin1Char('.') + extension);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

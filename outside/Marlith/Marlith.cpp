#include "Marlith/Marlith.h"

#include "platform/AppPaths.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Marlith {
namespace {
// A note larger than this is not read whole into a request.
constexpr qint64 maxNoteBytes = 8 * 1024 * 1024;
} // namespace

QString read() {
    const auto base = AppPaths::applicationSupportBase();
    if (!base)
        return {};
    QFileInfo newest;
    QDirIterator it(*base + QStringLiteral("/Vantiro/notes"), {QStringLiteral("*.html")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!newest.exists() || info.lastModified() > newest.lastModified())
            newest = info;
    }
    if (!newest.exists() || newest.size() > maxNoteBytes)
        return {};
    QFile file(newest.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace Marlith

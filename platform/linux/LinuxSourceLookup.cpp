#include "platform/Pasteboard.h"
#include "platform/SourceLookup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <atomic>

namespace {

// Firefox writes its source address as UTF-16; Chromium as UTF-8. The address is the first line.
QString decodeSource(const QByteArray& data) {
    QString text;
    if (data.startsWith("\xff\xfe") || (data.size() >= 2 && data[1] == '\0'))
        text = QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::ConvertInitialBom).decode(data);
    else
        text = QString::fromUtf8(data);
    text.remove(QChar(0xFEFF));
    return text.section(QLatin1Char('\n'), 0, 0).remove(QChar('\0')).trimmed();
}

class LinuxSourceLookup final : public SourceLookup {
public:
    SourceLookupResult browserPageAddress(const FrontApplication&, const QString& sourceType,
                                          Pasteboard& pasteboard) override {
        SourceLookupResult result;
        if (sourceType.isEmpty())
            return result;
        result.status = SourceLookupResult::Status::found;
        if (pasteboard.hasType(sourceType))
            result.value = decodeSource(pasteboard.data(sourceType));
        return result;
    }

    SourceLookupResult documentPath(const FrontApplication& application) override {
        SourceLookupResult result;
        if (application.pid <= 0)
            return result;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(application.pid));
        if (!cmdline.open(QIODevice::ReadOnly)) {
            result.status = SourceLookupResult::Status::failed;
            result.error = QStringLiteral("The command line of process %1 cannot be read: %2")
                               .arg(application.pid)
                               .arg(cmdline.errorString());
            return result;
        }
        QList<QByteArray> args = cmdline.readAll().split('\0');
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(application.pid)).symLinkTarget();
        QStringList candidates;
        for (qsizetype i = 1; i < args.size(); ++i) {
            const QString arg = QString::fromLocal8Bit(args[i]);
            if (arg.isEmpty() || arg.startsWith(QLatin1Char('-')))
                continue;
            QString path;
            if (arg.startsWith(QLatin1String("file:"))) {
                path = QUrl(arg).toLocalFile();
            } else if (arg.startsWith(QLatin1Char('/'))) {
                path = arg;
            } else if (!cwd.isEmpty()) {
                path = cwd + QLatin1Char('/') + arg; // not QDir: a name starting with ':' is no resource here
            }
            if (!path.isEmpty() && QFileInfo(path).isFile())
                candidates.append(QDir::cleanPath(path));
        }
        result.status = SourceLookupResult::Status::found;
        // With several documents the one the window names is in front; else the last given.
        for (const QString& path : candidates) {
            if (!application.windowTitle.isEmpty() && application.windowTitle.contains(QFileInfo(path).fileName())) {
                result.value = path;
                return result;
            }
        }
        if (!candidates.isEmpty())
            result.value = candidates.last();
        return result;
    }
};

std::atomic<SourceLookup*> installed{nullptr};

} // namespace

SourceLookup& SourceLookup::shared() {
    if (SourceLookup* s = installed.load())
        return *s;
    static LinuxSourceLookup real;
    return real;
}

void SourceLookup::setShared(SourceLookup* lookup) {
    installed.store(lookup);
}

#include "linux/AtspiDocumentAddress.h"
#include "platform/Pasteboard.h"
#include "platform/SourceLookup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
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

// The kinds of file a document application is taken to have open (what the converter reads, and
// the office and viewer formats beside them).
bool isDocumentFile(const QFileInfo& file) {
    static const QSet<QString> suffixes{
        QStringLiteral("pdf"),  QStringLiteral("docx"), QStringLiteral("doc"), QStringLiteral("pptx"),
        QStringLiteral("ppt"),  QStringLiteral("xlsx"), QStringLiteral("xls"), QStringLiteral("html"),
        QStringLiteral("htm"),  QStringLiteral("txt"),  QStringLiteral("md"),  QStringLiteral("rtf"),
        QStringLiteral("odt"),  QStringLiteral("ods"),  QStringLiteral("odp"), QStringLiteral("epub"),
        QStringLiteral("djvu"), QStringLiteral("ps"),   QStringLiteral("xps"), QStringLiteral("cbz")};
    return file.isFile() && suffixes.contains(file.suffix().toLower());
}

// The document files the process holds open, in the order it opened them (lowest descriptor first).
QStringList openDocuments(qint64 pid) {
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    QList<int> descriptors;
    for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (ok)
            descriptors.append(fd);
    }
    std::sort(descriptors.begin(), descriptors.end());
    QStringList paths;
    for (int fd : descriptors) {
        const QString target = QFileInfo(folder + QLatin1Char('/') + QString::number(fd)).symLinkTarget();
        if (target.startsWith(QLatin1Char('/')) && isDocumentFile(QFileInfo(target)) && !paths.contains(target))
            paths.append(target);
    }
    return paths;
}

// With several documents the one the window names is in front; else the last.
QString inFront(const QStringList& candidates, const QString& windowTitle) {
    for (const QString& path : candidates) {
        if (!windowTitle.isEmpty() && windowTitle.contains(QFileInfo(path).fileName()))
            return path;
    }
    return candidates.isEmpty() ? QString() : candidates.last();
}

class LinuxSourceLookup final : public SourceLookup {
public:
    QCoro::Task<std::optional<QString>> publishedDocumentAddress(FrontApplication application) override {
        if (application.pid <= 0)
            co_return std::nullopt;
        // One thread of its own: an application slow to answer holds up only the next question.
        static QThreadPool* pool = [] {
            auto* p = new QThreadPool; // never torn down: its thread may still be in a call at exit
            p->setMaxThreadCount(1);
            p->setExpiryTimeout(-1);
            return p;
        }();
        const QDeadlineTimer deadline(publishedAddressLimit);
        const qint64 pid = application.pid;
        const QString title = application.windowTitle;
        const auto ask = [pid, title, deadline] { return AtspiDocumentAddress::read(pid, title, deadline); };
        auto asking = QtConcurrent::run(pool, ask); // named first (g++ 12)
        co_return co_await asking;
    }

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
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        result.status = SourceLookupResult::Status::found;
        // A viewer may change its working folder after start, so a relative name on its command
        // line can no longer be found from it: the file it holds open comes first.
        const QStringList open = openDocuments(application.pid);
        if (!open.isEmpty()) {
            result.value = inFront(open, application.windowTitle);
            return result;
        }
        // Some viewers name the document's whole path in their title.
        const QString title = application.windowTitle.trimmed();
        if (title.startsWith(QLatin1Char('/')) && isDocumentFile(QFileInfo(title))) {
            result.value = QDir::cleanPath(title);
            return result;
        }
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
        result.value = inFront(candidates, application.windowTitle);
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

// Converts one document to Markdown on stdout, the way the assistant does: the command that the
// paired benchmark (bench/docs-vs-reference) times against the reference tools.
//   DocsConvert <file>
#include "VTDocs/VTDocs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<void> convert(QString path, int& status) {
    try {
        const QString markdown = co_await VTDocs::shared().convertFile(QUrl::fromLocalFile(path));
        const QByteArray bytes = markdown.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        status = 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", describeError(error).toUtf8().constData());
        status = 1;
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: DocsConvert <file>\n");
        return 2;
    }
    int status = 1;
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QTimer::singleShot(0, [&] { convert(path, status); });
    app.exec();
    return status;
}

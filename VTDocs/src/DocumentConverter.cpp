/*
 * Converts data held in memory by writing it to a temporary file and running the URL overload on
 * that file, which is removed whether that overload returns or throws.
 */
#include "VTDocs/Converters.h"

#include "VTDocs/OffThread.h"
#include "VTDocs/PrivateFile.h"

QCoro::Task<DocumentStructure> DocumentConverter::convert(QByteArray data, FileType fileType,
                                                          ConversionOptions options) {
    const QString path = PrivateFile::temporaryPath(fileType.rawValue());
    co_await offThreadVoid([path, data] { PrivateFile::write(path, data); });
    try {
        DocumentStructure structure = co_await convert(QUrl::fromLocalFile(path), std::move(options));
        PrivateFile::remove(path);
        co_return structure;
    } catch (...) {
        PrivateFile::remove(path);
        throw;
    }
}

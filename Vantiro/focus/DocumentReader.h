#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <stop_token>

// What capture reads pages and documents with: the document-conversion facade in the
// application, a controllable double in tests. Both operations throw on failure; a stop request
// ends a page read early.
class DocumentReader {
public:
    virtual ~DocumentReader() = default;
    virtual QCoro::Task<QString> readWebPage(QUrl url, std::stop_token stop) = 0;
    virtual QCoro::Task<QString> readFile(QUrl fileUrl) = 0;

    // Over VTDocs.shared().
    static DocumentReader& shared();
};

#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>

// What capture reads pages and documents with: the document-conversion facade in the
// application, a controllable double in tests. Both operations throw on failure.
class DocumentReader {
public:
    virtual ~DocumentReader() = default;
    virtual QCoro::Task<QString> readWebPage(QUrl url) = 0;
    virtual QCoro::Task<QString> readFile(QUrl fileUrl) = 0;

    static DocumentReader& shared();
};

// The text of an error as capture logs it.
QString describeError(const std::exception_ptr& error);

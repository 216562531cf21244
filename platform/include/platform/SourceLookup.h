#pragma once

#include "platform/FrontWindow.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class Pasteboard;

// Finds what a browser or document application in front has open.
struct SourceLookupResult {
    enum class Status {
        unavailable, // this application offers no way to ask
        failed,      // asking went wrong; `error` says why
        found        // `value` holds the answer, possibly empty
    };
    Status status = Status::unavailable;
    QString value;
    QString error;
};

class SourceLookup {
public:
    // How long asking an application for its document may take before the request goes without.
    static constexpr std::chrono::milliseconds publishedAddressLimit{2000};

    virtual ~SourceLookup() = default;
    // The address of the document the application's window shows, as the application itself
    // publishes it (a browser's page address, a file's URL); none when it publishes none or does
    // not answer within publishedAddressLimit. The caller's thread never waits on the application.
    virtual QCoro::Task<std::optional<QString>> publishedDocumentAddress(FrontApplication application) {
        Q_UNUSED(application);
        co_return std::nullopt;
    }
    // The address of the page the browser last copied from, as it left it on the pasteboard
    // under `sourceType`.
    virtual SourceLookupResult browserPageAddress(const FrontApplication& application, const QString& sourceType,
                                                  Pasteboard& pasteboard) = 0;
    // The path of the document open in the application: the document file the process holds open
    // (the one the window names when it holds several), else one named on its command line.
    virtual SourceLookupResult documentPath(const FrontApplication& application) = 0;

    static SourceLookup& shared();
    static void setShared(SourceLookup* lookup); // nullptr restores the real one
};

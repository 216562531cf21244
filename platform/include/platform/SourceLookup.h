#pragma once

#include "platform/FrontWindow.h"

#include <QString>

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
    virtual ~SourceLookup() = default;
    // The address of the page the browser last copied from, as it left it on the pasteboard
    // under `sourceType`.
    virtual SourceLookupResult browserPageAddress(const FrontApplication& application, const QString& sourceType,
                                                  Pasteboard& pasteboard) = 0;
    // The path of the document open in the application, from its process's command line.
    virtual SourceLookupResult documentPath(const FrontApplication& application) = 0;

    static SourceLookup& shared();
    static void setShared(SourceLookup* lookup); // nullptr restores the real one
};

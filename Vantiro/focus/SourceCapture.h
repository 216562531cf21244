#pragma once

#include "platform/FrontWindow.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class DocumentReader;
class Pasteboard;
class SourceLookup;

// The page, document or note behind the front window: the browser's page address (as the browser
// publishes it, else from the copy), the document's path, the newest note; read within a limit of its kind and
// kept unless it is empty or a paywall. Fills the capture's fields; main thread only.
class SourceCapture {
public:
    // Whether the capture that asked is still the one wanted; once it is not, nothing more is
    // written or said.
    using Wanted = std::function<bool()>;

    // The capture's fields it reads and fills.
    struct Fields {
        std::optional<QString>& context;
        std::optional<QString>& source;
        std::optional<QString>& selectedText;
        const std::optional<QString>& appName;
        const std::optional<FrontApplication>& application;
    };
    struct Parts {
        Pasteboard& pasteboard;
        SourceLookup& lookup;
        DocumentReader& documents;
        // Application name to the clipboard type its source page is named under, and the
        // applications whose document is read.
        const QMap<QString, QString>& browsers;
        const QMap<QString, QString>& documentApps;
    };

    SourceCapture(Fields fields, Parts parts);

    // The source of the application in front, by its kind.
    QCoro::Task<> captureSource(Wanted wanted);
    // After a copy in a browser: the copied address or the page the copy came from.
    QCoro::Task<> readBrowserSourceFromCopy(Wanted wanted);
    QCoro::Task<> readURLContent(QString address, Wanted wanted);
    QCoro::Task<> readDocument(QString path, Wanted wanted);

private:
    // What the front application publishes as its document's address, if anything.
    QCoro::Task<std::optional<QString>> publishedAddress();
    // Reads the page the browser publishes when it is one (an origin alone is none): true when
    // the capture is over, with that page or because it is no longer wanted.
    QCoro::Task<bool> readPublishedPage(Wanted wanted);

    Fields m_fields;
    Parts m_parts;
};

#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <optional>

// The address of the document a window shows, as its application publishes it on the
// accessibility bus: the URL attribute of the showing document of its active frame (web browsers
// publish the page's address there). Talks to the bus itself, not through libatspi, so it needs
// none of that library's thread; each call blocks its thread until `deadline` at most.
namespace AtspiDocumentAddress {

// `pid` owns the window; `windowTitle` picks its frame when none is active. None when the
// application is not on the bus, publishes no address, or does not answer in time.
std::optional<QString> read(qint64 pid, const QString& windowTitle, QDeadlineTimer deadline);

} // namespace AtspiDocumentAddress

#pragma once

#include <QByteArray>
#include <QString>

// Text helpers shared by capture and the reference picker.
namespace focustext {

// User-perceived characters.
qsizetype graphemeCount(const QString& text);
// The first address of a text/uri-list (comment lines skipped); empty when there is none.
QString firstUri(const QByteArray& uriList);

} // namespace focustext

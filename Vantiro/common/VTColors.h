#pragma once

#include <QColor>
#include <QString>

// The application's named colours: "vt-teal", "vt-grey-tint", "vt-grey-dark", "vt-grey-light" and
// "vt-purple". Each is made once, on first use, and kept.
namespace VTColors {
QColor named(const QString& name); // an invalid colour for any other name
QColor teal();
QColor greyTint();
QColor greyDark();
QColor greyLight();
QColor purple();
} // namespace VTColors

// Our images compiled in from resources/images/: "vt-logo", "x-logo", ... (an empty pixmap when missing).
class QPixmap;
QPixmap vtImage(const QString& name);

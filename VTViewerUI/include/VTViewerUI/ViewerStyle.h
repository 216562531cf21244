#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QString>

class QWidget;

// The study pages' named colours, text styles and animation curves, in one place.
namespace ViewerStyle {

// Named colours (the platform's standard ones in the pages' dark theme).
namespace Colors {
inline const QColor white{255, 255, 255};
inline const QColor grey{142, 142, 147};
inline const QColor red{255, 59, 48};
inline const QColor blue{0, 122, 255};
inline const QColor green{52, 199, 89};
inline const QColor yellow{255, 204, 0};
inline const QColor purple{175, 82, 222};
inline const QColor pink{255, 45, 85};
inline const QColor orange{255, 149, 0};
inline const QColor black{0, 0, 0};
} // namespace Colors

inline QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

enum class TextStyle { title, title2, title3, headline, body, caption, caption2 };

// Pixel sizes chosen so the flashcard page with a one-line topic fits its 700 x 450 area.
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// The standard curves: ease-in-out, ease-in and ease-out cubic Béziers.
QEasingCurve easeInOut();
QEasingCurve easeIn();
QEasingCurve easeOut();
// A damped spring with the given response (seconds) and damping fraction, as a curve over the
// duration springDurationMs() returns for it. The pages use the damping fractions 0.825 and 1.0.
QEasingCurve spring(double response, double damping);
int springDurationMs(double response, double damping);

// The mark around a focused picture or button: the accent blue, 2 pixels, readable on the pages'
// black and dark grounds.
inline constexpr int focusMarkWidth = 2;
void paintFocusMark(QWidget& widget);

// A picture a keyboard can reach and a screen reader reads: it takes focus, and its accessible
// role is an image whose name and description are the widget's own.
void makeReadablePicture(QWidget& picture);

// The title a diagram's source gives itself (front matter "title:", "accTitle:" or a "title" line),
// empty when it gives none.
QString diagramTitle(const QString& mermaidCode);

} // namespace ViewerStyle

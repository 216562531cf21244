/*
 * Gives viewer widgets a shared look and behaviour: picture accessibility, a focus ring, titles
 * read from Mermaid source, fonts and animation curves. The functions stand alone except for the
 * springs, where springDurationMs supplies the running time and spring the curve, both based on
 * the settling time.
 */
#include "VTViewerUI/ViewerStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include <cmath>

namespace {

const char* const readablePictureProperty = "vtReadablePicture";

// Returning null leaves the object to Qt's other factories, so unmarked widgets keep their usual
// interface.
QAccessibleInterface* pictureFactory(const QString&, QObject* object) {
    if (object && object->isWidgetType() && object->property(readablePictureProperty).toBool())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}

// Strips one pair of matching quotes and the space inside it. The length test keeps a lone quote
// mark and guards front() against empty text.
QString unquoted(QString text) {
    text = text.trimmed();
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    return text.trimmed();
}

} // namespace

namespace ViewerStyle {

void makeReadablePicture(QWidget& picture) {
    static const bool installed = [] {
        QAccessible::installFactory(pictureFactory);
        return true;
    }();
    Q_UNUSED(installed);
    picture.setProperty(readablePictureProperty, true);
    picture.setFocusPolicy(Qt::StrongFocus);
    // An interface made before is the toolkit's: make ours instead.
    if (QAccessible::isActive()) {
        // Qt caches interfaces, so the property alone would not change one already built. It is
        // set before this query because the query may itself create the interface through
        // pictureFactory.
        QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&picture);
        if (made && made->role() != QAccessible::Graphic)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

// Call this from the widget's paint event, with no other painter active on it.
void paintFocusMark(QWidget& widget) {
    if (!widget.hasFocus())
        return;
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Colors::blue, focusMarkWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path, so moving in by half its width keeps the outer half from being
    // clipped.
    const double inset = focusMarkWidth / 2.0;
    painter.drawRoundedRect(QRectF(widget.rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
}

// Prefers a front matter title, then accTitle on any line, then a title line; empty when none is
// found.
QString diagramTitle(const QString& mermaidCode) {
    const QStringList lines = mermaidCode.split(QLatin1Char('\n'));
    qsizetype first = 0;
    while (first < lines.size() && lines.at(first).trimmed().isEmpty())
        ++first;
    // Front matter: the lines between "---" and "---" before the diagram.
    if (first < lines.size() && lines.at(first).trimmed() == QLatin1String("---")) {
        for (qsizetype i = first + 1; i < lines.size() && lines.at(i).trimmed() != QLatin1String("---"); ++i) {
            const QString line = lines.at(i).trimmed();
            if (line.startsWith(QLatin1String("title:")))
                return unquoted(line.mid(6));
        }
    }
    static const QRegularExpression accTitle(QStringLiteral("^\\s*accTitle\\s*:\\s*(.+)$"));
    // One word may precede the keyword, so "pie title Pets" yields "Pets".
    static const QRegularExpression titleLine(QStringLiteral("^\\s*(?:[A-Za-z-]+\\s+)?title\\s+(.+)$"));
    for (const QString& line : lines) {
        if (const auto m = accTitle.match(line); m.hasMatch())
            return unquoted(m.captured(1));
    }
    for (const QString& line : lines) {
        if (const auto m = titleLine.match(line); m.hasMatch())
            return unquoted(m.captured(1));
    }
    return {};
}

QFont textFont(TextStyle style, QFont::Weight weight) {
    QFont f = QApplication::font();
    int pixels = 13;
    switch (style) {
    case TextStyle::title:
        pixels = 17;
        break;
    case TextStyle::title2:
        pixels = 15;
        break;
    case TextStyle::title3:
        pixels = 14;
        break;
    case TextStyle::headline:
        pixels = 13;
        // A heavier requested weight is kept.
        weight = std::max(weight, QFont::DemiBold);
        break;
    case TextStyle::body:
        pixels = 13;
        break;
    case TextStyle::caption:
        pixels = 11;
        break;
    case TextStyle::caption2:
        pixels = 10;
        break;
    }
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

namespace {
QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The start (0, 0) is implied; the last point must be (1, 1) to end at full progress.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// Settling time of an under- or critically damped spring: its envelope falls below 0.1 %.
double settleSeconds(double response, double damping) {
    const double omega = 2 * M_PI / response;
    // Solves exp(-damping * omega * t) = 1/1000 for t. The floor of 0.05 avoids dividing by zero
    // damping; response must be above zero.
    return std::log(1000.0) / (std::max(damping, 0.05) * omega);
}

// Progress of a unit step through the spring at time t (seconds).
double springValue(double t, double response, double damping) {
    const double omega = 2 * M_PI / response;
    // The general formula below would divide by zero at damping 1 and take the root of a negative
    // number above it.
    if (damping >= 1.0)
        return 1.0 - std::exp(-omega * t) * (1.0 + omega * t);
    const double decay = damping * omega;
    const double damped = omega * std::sqrt(1.0 - damping * damping);
    return 1.0 - std::exp(-decay * t) * (std::cos(damped * t) + decay / damped * std::sin(damped * t));
}
} // namespace

QEasingCurve easeInOut() {
    return bezier(0.42, 0, 0.58, 1);
}
QEasingCurve easeIn() {
    return bezier(0.42, 0, 1, 1);
}
QEasingCurve easeOut() {
    return bezier(0, 0, 0.58, 1);
}

// Response 0.5 s with damping 1 gives 6.908 / 12.566 = 0.5497 s, rounded up to 550 ms.
int springDurationMs(double response, double damping) {
    return int(std::ceil(settleSeconds(response, damping) * 1000));
}

namespace {
// With time measured in settling times, a spring's step response depends on its damping alone.
template <int DampingPermille> qreal springCurve(qreal progress) {
    constexpr double damping = DampingPermille / 1000.0;
    return springValue(progress * settleSeconds(1.0, damping), 1.0, damping);
}
} // namespace

QEasingCurve spring(double, double damping) {
    QEasingCurve curve;
    // setCustomType takes a plain function pointer, which cannot carry a damping value, hence one
    // template instance per shape. Every damping below 1 gets the 0.825 shape.
    curve.setCustomType(damping >= 1.0 ? &springCurve<1000> : &springCurve<825>);
    return curve;
}

} // namespace ViewerStyle

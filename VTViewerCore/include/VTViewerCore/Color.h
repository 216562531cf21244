#pragma once

#include <QColor>
#include <QString>

// An sRGB colour read from a hex text such as "#1C1D1F": RGB, RRGGBB or AARRGGBB digits. Never fails:
// a text of any other length gives an opaque near-black (each channel 1/255).
class Color {
public:
    explicit Color(const QString& hex);

    // Components between 0 and 1.
    double red() const { return m_red; }
    double green() const { return m_green; }
    double blue() const { return m_blue; }
    double opacity() const { return m_opacity; }

    QColor toQColor() const { return QColor::fromRgbF(float(m_red), float(m_green), float(m_blue), float(m_opacity)); }
    operator QColor() const { return toQColor(); }

private:
    double m_red = 0, m_green = 0, m_blue = 0, m_opacity = 1;
};

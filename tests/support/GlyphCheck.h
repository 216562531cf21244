// Whether the fonts on this machine (the ones the program's packages install) draw a text: laid out
// as the program lays it out, with Qt's font fallback, no glyph may be the font's "missing" glyph.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace testsupport {

// The user-perceived characters of `text` that come out as notdef (glyph index 0) in `font`.
inline QStringList missingGlyphs(const QString& text, const QFont& font) {
    QStringList missing;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString cluster = text.mid(start, end - start);
        start = end;
        if (cluster.trimmed().isEmpty())
            continue;
        QTextLayout layout(cluster, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid())
            line.setLineWidth(100000);
        layout.endLayout();
        bool bad = false;
        for (const QGlyphRun& run : layout.glyphRuns())
            for (quint32 index : run.glyphIndexes())
                bad = bad || index == 0;
        if (bad && !missing.contains(cluster))
            missing.append(cluster);
    }
    return missing;
}

// An icon that draws something: not null, and some of its pixels are not transparent.
inline bool iconDraws(const QIcon& icon, int size = 24) {
    if (icon.isNull())
        return false;
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                return true;
    return false;
}

// The colour in `image` (inside `area`) farthest from `background`: the ink of text or an icon drawn
// on it.
inline QColor inkColour(const QImage& image, const QRect& area, const QColor& background) {
    QColor best = background;
    int bestDistance = -1;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}

// Sum of the channel differences.
inline int colourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The contrast ratio of two colours by their relative luminance: 1 for equal colours, 21 for black
// on white.
inline double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between two pictures of the same area, pixel by pixel: how far a focus
// mark (in one) stands out from what is there without it (in the other).
inline double strongestChange(const QImage& before, const QImage& after) {
    double strongest = 1.0;
    const int w = std::min(before.width(), after.width()), h = std::min(before.height(), after.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            strongest = std::max(strongest, contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)));
    return strongest;
}

// The strongest contrast between an area's most frequent colour (its background) and its ink.
inline double textContrast(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    const QColor ground = QColor::fromRgb(background);
    return contrastRatio(ground, inkColour(image, r, ground));
}

} // namespace testsupport

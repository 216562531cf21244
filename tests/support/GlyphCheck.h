// Whether the fonts on this machine (the ones the program's packages install) draw a text: laid out
// as the program lays it out, with Qt's font fallback, no glyph may be the font's "missing" glyph.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>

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

} // namespace testsupport

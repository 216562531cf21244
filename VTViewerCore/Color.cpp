/*
 * Reads a colour from a hex string such as #RRGGBB and stores each channel as a fraction from 0 to
 * 1. The constructor trims non-alphanumeric characters from both ends, scans the digits into one
 * integer and lets the number of characters choose how that integer is split. Unreadable text
 * raises no error but still yields a colour.
 */
#include "VTViewerCore/Color.h"

#include <QTextBoundaryFinder>

#include <cstdint>
#include <limits>

namespace {

bool isAlphanumeric(uint c) {
    const QChar::Category cat = QChar::category(c);
    switch (cat) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

int hexValue(uint c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// The longest leading run of hex digits, after an optional 0x; saturates instead of overflowing.
std::uint64_t scanHex(const QList<uint>& text) {
    qsizetype i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexValue(text[2]) >= 0)
        i = 2;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0)
            break;
        // Here the top four bits are already in use and another shift would lose them. Once at the
        // maximum, the value stays there for all further digits.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            value = std::numeric_limits<std::uint64_t>::max();
        else
            value = (value << 4) | std::uint64_t(digit);
    }
    return value;
}

qsizetype characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

Color::Color(const QString& hex) {
    QList<uint> codePoints = hex.toUcs4();
    qsizetype begin = 0, end = codePoints.size();
    while (begin < end && !isAlphanumeric(codePoints[begin]))
        ++begin;
    while (end > begin && !isAlphanumeric(codePoints[end - 1]))
        --end;
    const QList<uint> trimmed = codePoints.mid(begin, end - begin);
    const std::uint64_t v = scanHex(trimmed);

    std::uint64_t a = 255, r = 1, g = 1, b = 1;
    // The length is that of the trimmed text, not of the digits scanned: "12g" has three
    // characters and the value 0x12, which gives 0, 17 and 34.
    switch (characterCount(QString::fromUcs4(reinterpret_cast<const char32_t*>(trimmed.constData()), trimmed.size()))) {
    case 3:
        // Multiplying by 17 doubles a hex digit: "#FA0" gives red 15 * 17 = 255, green 10 * 17 =
        // 170 and blue 0.
        r = (v >> 8) * 17, g = ((v >> 4) & 15) * 17, b = (v & 15) * 17;
        break;
    case 6:
        // Red needs no mask, as six digits of four bits leave at most 255 after the shift.
        r = v >> 16, g = (v >> 8) & 255, b = v & 255;
        break;
    case 8:
        a = v >> 24, r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
        break;
    default:
        break;
    }
    m_red = double(r) / 255.0;
    m_green = double(g) / 255.0;
    m_blue = double(b) / 255.0;
    m_opacity = double(a) / 255.0;
}

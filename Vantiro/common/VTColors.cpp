/*
 * Looks colours up by name in a hash built from one small table on the first call, with a short
 * function for each entry, and loads images from the compiled-in resources by file name.
 */
#include "common/VTColors.h"

#include <QHash>
#include <QPixmap>

namespace VTColors {

namespace {
struct Entry {
    const char* name;
    QRgb rgb;
};
// The values carry no alpha byte; QColor::fromRgb() ignores alpha, so the colours come out opaque.
constexpr Entry table[] = {
    {"vt-teal", 0x2ec4b6},       {"vt-grey-tint", 0x9a9aa2}, {"vt-grey-dark", 0x1c1c1f},
    {"vt-grey-light", 0x3a3a3e}, {"vt-purple", 0x8b5cf6},
};
} // namespace

QColor named(const QString& name) {
    // Function-local statics: made once, thread-safe, on first use.
    static const QHash<QString, QColor> colors = [] {
        QHash<QString, QColor> map;
        for (const Entry& e : table)
            map.insert(QString::fromLatin1(e.name), QColor::fromRgb(e.rgb));
        return map;
    }();
    return colors.value(name);
}

QColor teal() {
    return named(QStringLiteral("vt-teal"));
}
QColor greyTint() {
    return named(QStringLiteral("vt-grey-tint"));
}
QColor greyDark() {
    return named(QStringLiteral("vt-grey-dark"));
}
QColor greyLight() {
    return named(QStringLiteral("vt-grey-light"));
}
QColor purple() {
    return named(QStringLiteral("vt-purple"));
}

} // namespace VTColors

QPixmap vtImage(const QString& name) {
    return QPixmap(QStringLiteral(":/resources/images/%1.png").arg(name));
}

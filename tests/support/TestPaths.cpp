/*
 * Joins a relative path onto the source or build root, both fixed at compile time.
 */
#include "TestPaths.h"

namespace testsupport {

namespace {
QString under(const char* root, const char* relative) {
    QString path = QString::fromUtf8(root);
    const QString rest = QString::fromUtf8(relative);
    // With root "/r", "a" and "/a" both give "/r/a", and an empty path gives "/r" without a
    // trailing slash.
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + rest;
}
} // namespace

QString sourcePath(const char* relative) {
    return under(VANTIRO_SOURCE_ROOT, relative);
}
QString buildPath(const char* relative) {
    return under(VANTIRO_BUILD_ROOT, relative);
}

} // namespace testsupport

#include "TestPaths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

// The shared library shows its own interface only: no symbol of the platform layer or of Corrial
// is defined in it for others to bind to, so no second copy of their objects can leak out.
TEST(CorvaleLinkage, ExportsOnlyItsOwnInterface) {
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                                    testsupport::buildPath(CORVALE_LIBRARY_PATH)});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());

    static const QRegularExpression entry(QStringLiteral(R"(^\S*\s+(\S)\s+(.*)$)"));
    static const QRegularExpression platform(QStringLiteral(
        R"(\b(HttpClient|QtHttpClient|HttpError|SecretStore|SecretServiceStore|Defaults|Console|AppPaths)\b)"));
    int own = 0;
    for (const QString& line : lines) {
        const auto m = entry.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const QString kind = m.captured(1), name = m.captured(2);
        EXPECT_FALSE(platform.match(name).hasMatch()) << name.toStdString();
        EXPECT_FALSE(name.startsWith(QLatin1String("Corrial::")) || name.contains(QLatin1String(" Corrial::")))
            << name.toStdString();
        // Strong definitions are Corvale's own; weak ones are template and inline copies of
        // the standard and Qt headers, which every library carries.
        if (kind == QLatin1String("T") || kind == QLatin1String("D") || kind == QLatin1String("B") ||
            kind == QLatin1String("R")) {
            // clang defines the type information and virtual tables of the library's own classes
            // where their key function is (g++ makes them weak): "vtable for Corvale::...".
            static const QRegularExpression classData(
                QStringLiteral(R"(^(vtable|typeinfo|typeinfo name|VTT|construction vtable) for )"));
            const QString named = QString(name).remove(classData);
            const bool ours = named.startsWith(QLatin1String("Corvale::")) || name.startsWith(QLatin1String("_")) ||
                              name.startsWith(QLatin1String("__odr_asan"));
            EXPECT_TRUE(ours) << name.toStdString();
            own += name.startsWith(QLatin1String("Corvale::"));
        }
    }
    EXPECT_GT(own, 10);
    for (const char* expected :
         {"Corvale::Request::shared()", "Corvale::User::fromJSON", "Corvale::UserAPI::headers() const"}) {
        EXPECT_TRUE(lines.filter(QString::fromLatin1(expected)).size() > 0) << expected;
    }
}

// Which installed model the recogniser takes for the user's locale: the locale's own, else
// American English's, also for the C locale (LANG=C.UTF-8) that names no language.
#include "VTSTT/SpeechRecognizer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// A model folder laid out as the packages install one: "<name>/<name>", its language model and a
// dictionary.
void installModel(const QTemporaryDir& root, const QString& name) {
    const QString folder = root.filePath(name);
    ASSERT_TRUE(QDir().mkpath(folder + QLatin1Char('/') + name));
    for (const QString& file : {name + QStringLiteral(".lm.bin"), QStringLiteral("cmudict-%1.dict").arg(name)}) {
        QFile f(folder + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
}
} // namespace

TEST(RecognizerLocale, TheLocalesOwnModelElseAmericanEnglish) {
    QTemporaryDir models;
    ASSERT_TRUE(models.isValid());
    installModel(models, QStringLiteral("en-us"));
    installModel(models, QStringLiteral("de-de"));
    const struct {
        QLocale locale;
        const char* model;
    } cases[] = {
        {QLocale::c(), "en-us"},
        {QLocale(QStringLiteral("C.UTF-8")), "en-us"},
        {QLocale(QStringLiteral("en_US")), "en-us"},
        {QLocale(QStringLiteral("en_GB")), "en-us"},
        {QLocale(QStringLiteral("de_DE")), "de-de"},
        {QLocale(QStringLiteral("de_AT")), "de-de"},
        {QLocale(QStringLiteral("fr_FR")), "en-us"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const auto config = SpeechRecognizer::configForLocale(c.locale, models.path());
        ASSERT_TRUE(config);
        EXPECT_EQ(config->acousticModel, models.filePath(QStringLiteral("%1/%1").arg(QLatin1String(c.model))));
    }

    // Without the English model, a locale whose language has none finds none.
    QTemporaryDir germanOnly;
    installModel(germanOnly, QStringLiteral("de-de"));
    EXPECT_FALSE(SpeechRecognizer::configForLocale(QLocale::c(), germanOnly.path()));
    EXPECT_FALSE(SpeechRecognizer::configForLocale(QLocale(QStringLiteral("fr_FR")), germanOnly.path()));
    EXPECT_TRUE(SpeechRecognizer::configForLocale(QLocale(QStringLiteral("de_DE")), germanOnly.path()));
}

#include "platform/Defaults.h"

#include <QDir>
#include <QStandardPaths>

#include <atomic>

Defaults::Defaults(const QString& filePath, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

Defaults::~Defaults() = default;

namespace {
std::atomic<Defaults*> installedDefaults{nullptr};

QString applicationDomainFile() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(QStringLiteral("Vantiro/Vantiro.conf"));
}
} // namespace

Defaults& Defaults::standard() {
    if (Defaults* d = installedDefaults.load())
        return *d;
    static Defaults application(applicationDomainFile());
    return application;
}

void Defaults::setStandard(Defaults* defaults) {
    installedDefaults.store(defaults);
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

QVariant Defaults::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

QString Defaults::string(const QString& key, const QString& fallback) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

bool Defaults::boolean(const QString& key, bool fallback) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : fallback;
}

double Defaults::real(const QString& key, double fallback) const {
    const QVariant v = value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return v.isValid() && ok ? d : fallback;
}

qint64 Defaults::integer(const QString& key, qint64 fallback) const {
    const QVariant v = value(key);
    bool ok = false;
    const qint64 i = v.toLongLong(&ok);
    return v.isValid() && ok ? i : fallback;
}

QStringList Defaults::stringList(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return {};
    // INI keeps a one-element list as a plain string.
    if (v.typeId() == QMetaType::QString)
        return {v.toString()};
    return v.toStringList();
}

bool Defaults::write(const QString& key, const std::optional<QVariant>& value) {
    bool took = false;
    {
        std::lock_guard lock(m_mutex);
        const std::optional<QVariant> previous =
            m_settings->contains(key) ? std::optional<QVariant>(m_settings->value(key)) : std::nullopt;
        if (value)
            m_settings->setValue(key, *value);
        else
            m_settings->remove(key);
        m_settings->sync();
        took = m_settings->status() == QSettings::NoError;
        if (!took) {
            // QSettings keeps the refused value in memory; what the file holds is what readers must see.
            if (previous)
                m_settings->setValue(key, *previous);
            else
                m_settings->remove(key);
            m_settings->sync();
        }
    }
    if (took)
        Q_EMIT changed(key);
    else
        Q_EMIT writeFailed(key);
    return took;
}

bool Defaults::setValue(const QString& key, const QVariant& value) {
    return write(key, value);
}

bool Defaults::remove(const QString& key) {
    return write(key, std::nullopt);
}

QString Defaults::fileName() const {
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

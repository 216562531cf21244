#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

// The user-defaults domain: one INI file of QSettings, with a change signal after every write.
// Safe to use from any thread; the signal is emitted on the writer's thread.
class Defaults : public QObject {
    Q_OBJECT
public:
    // A domain kept in the given INI file.
    explicit Defaults(const QString& filePath, QObject* parent = nullptr);
    ~Defaults() override;

    // The application's domain: $XDG_CONFIG_HOME/Vantiro/Vantiro.conf, unless a test installed another.
    static Defaults& standard();
    static void setStandard(Defaults* defaults); // nullptr restores the application's domain

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    QString string(const QString& key, const QString& fallback = {}) const;
    bool boolean(const QString& key, bool fallback = false) const;
    double real(const QString& key, double fallback = 0.0) const;
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    QStringList stringList(const QString& key) const;

    // Both write the file at once and say whether it took the write. When it did not (a read-only
    // folder, a full disk), the previous value is put back in memory and writeFailed(key) is emitted
    // instead of changed(key).
    bool setValue(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    QString fileName() const;

Q_SIGNALS:
    void changed(const QString& key);
    void writeFailed(const QString& key);

private:
    bool write(const QString& key, const std::optional<QVariant>& value);

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

#pragma once

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

// The user-defaults domain: one INI file of QSettings, with a change signal after every write.
// Safe to use from any thread; the signal is emitted on the writer's thread.
//
// The file is read line by line: a line that Qt's INI reader would refuse, or that would run on
// into the lines after it (a quote or a section name never closed, a backslash at its end), is
// left out on its own and said once on the console; every other line keeps its value. The file as
// it was is kept beside it, and the file is written again without those lines. It is written as
// QSettings writes INI files, so every reader of it reads it as before.
class Defaults : public QObject {
    Q_OBJECT
public:
    // A line of the file that was left out when it was read.
    struct DroppedLine {
        int number = 0; // counted from 1, as an editor shows it
        QString key;    // the setting it names, when it names one
        QString reason;
        bool operator==(const DroppedLine&) const = default;
    };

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

    // The lines left out when the file was last read; empty when it read whole.
    QList<DroppedLine> droppedLines() const;
    // What the user is told about them: the text once, empty afterwards and when none were dropped.
    QString takeDamageNotice();
    // Where a damaged file is kept as it was before a write replaces it: the file name + ".damaged".
    QString damagedCopyName() const;

Q_SIGNALS:
    void changed(const QString& key);
    void writeFailed(const QString& key);

private:
    bool write(const QString& key, const std::optional<QVariant>& value);
    // Takes in what the last read of the file found, under m_mutex; true when it told of dropped
    // lines and kept the file as it was.
    bool noteRead();
    void rewriteWithoutDroppedLines();

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QString m_path;
    QList<DroppedLine> m_dropped;
    QString m_notice;
};
